// The integer fast forward DCT: output is eight times the orthonormal 2-D DCT.
#pragma once

#include <cstdint>

// Columns first (inputs scaled by 4), then rows (sums and differences halved). Raster order.
void ForwardDct8x8(const int32_t input[64], int32_t output[64]);

// An inter block whose residual x has sum S and sum of squares E has no nonzero level at quantizer
// q where 64 E - S² <= kZeroBlock.spread[q] and |S| <= kZeroBlock.sum[q], so that it need not be
// transformed. Why: each output of ForwardDct8x8 is L(x) + r, a linear form L of norm at most
// kFormNorm plus roundings r within ±kRoundingBound (a test derives both from the arithmetic). The
// forms of the AC outputs give 0 on a flat block (its butterfly differences are all 0), so L(x) =
// L(x - m) for the mean m, and |L(x)| <= kFormNorm √(E - S² / 64). The DC form is k S with k = 2 ×
// 362² / 2^18 < 1. A level is nonzero only where |F| >= t = 16 q + 8 (q >> 1) - 4, and F is whole,
// so none is where both bounds stay at or below t - 1.
struct ZeroBlockBound {
    static constexpr double kFormNorm = 8.00004;
    static constexpr double kRoundingBound = 8.56;
    // The room t - 1 - kRoundingBound left to L(x).
    static constexpr double Room(int q) { return 16 * q + 8 * (q >> 1) - 5 - kRoundingBound; }
    static constexpr int32_t Spread(int q) {
        const double root = Room(q) / kFormNorm;
        return int32_t(64 * root * root);
    }
    static constexpr int32_t Sum(int q) { return int32_t(Room(q)); }
};
// By quantizer (0 unused). Plain arrays: the AVX2 files read them without instantiating members.
struct ZeroBlockTables {
    int32_t spread[32];
    int32_t sum[32];
};
inline constexpr ZeroBlockTables kZeroBlock = [] {
    ZeroBlockTables t{};
    for (int q = 1; q < 32; ++q) {
        t.spread[q] = ZeroBlockBound::Spread(q);
        t.sum[q] = ZeroBlockBound::Sum(q);
    }
    return t;
}();
