// The integer inverse DCT and block reconstruction, shared by the encoder and the decoder.
#pragma once

#include <cstdint>

// Columns first (coefficients scaled by 4), then rows: 16 × the orthonormal inverse DCT.
void InverseDct8x8(const int32_t coefficients[64], int32_t output[64]);

// out = inverse transform of `dequant` divided by 16 (halves away from zero), plus `prediction`
// when it is not null, clamped to 0..255. All blocks 8 × 8 in raster order.
void ReconstructBlock(const int32_t dequant[64], const uint8_t* prediction, uint8_t out[64]);

// Inverse transforms of sparse blocks, divided by 16 as ReconstructBlock divides: for a block whose
// nonzero coefficients all lie in row 0, every row of the result is `out` (eight columns); for one
// whose nonzero coefficients all lie in column 0, row r is `out[r]` throughout.
void InverseDctOfRow0(const int32_t coefficients[64], int32_t out[8]);
void InverseDctOfColumn0(const int32_t coefficients[64], int32_t out[8]);
