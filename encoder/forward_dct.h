// The integer fast forward DCT: output is eight times the orthonormal 2-D DCT.
#pragma once

#include <cstdint>

// Columns first (inputs scaled by 4), then rows (sums and differences halved). Raster order.
void ForwardDct8x8(const int32_t input[64], int32_t output[64]);
