// The integer fast forward DCT: output is eight times the orthonormal 2-D DCT.
#pragma once

#include <cstdint>

// Columns first (inputs scaled by 4), then rows (sums and differences halved). Raster order.
void ForwardDct8x8(const int32_t input[64], int32_t output[64]);

// By quantizer, the largest sum of squared differences of an inter block at which none of its
// levels can be nonzero, so that the block need not be transformed. Each output of ForwardDct8x8
// is a linear form of its inputs of norm at most 8.00004, plus roundings within ±8.56 (a test
// derives both from the arithmetic), so |F| <= 8.00004 √E + 8.56 stays below the threshold of a
// level, 16 q + 8 (q >> 1) − 4. Below quantizer 16 too few blocks lie that close to their
// prediction to pay for the test: 0 there, no test.
inline constexpr int32_t kZeroBlockEnergy[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    1467, 1624, 1875, 2052, 2333, 2530, 2841, 3058, 3399, 3636, 4007, 4264, 4665, 4942, 5373, 5670};
