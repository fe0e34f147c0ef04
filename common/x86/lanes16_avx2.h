// The 16-bit lane pieces of the AVX2 transforms, shared by the encoder's forward transform and
// quantiser and the reconstruction of narrow blocks: the butterflies' products, the transpose, the
// inverse butterflies and the pairs of working slots.
//
// A register holds one row of each of two blocks (the first in its low half). Every value stays
// within the lanes for the inputs described at each piece, so the results are exactly the plain
// forms'. Only for files compiled for AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/block_slot.h"
#include "common/reconstruction.h"

namespace lanes16 {

using V = __m256i;

// (ca × a + cb × b) >> 9 in every lane, in 32 bits, packed back to 16.
struct Pair {
    V low, high;
    Pair(V a, V b) : low(_mm256_unpacklo_epi16(a, b)), high(_mm256_unpackhi_epi16(a, b)) {}
    V Times(int ca, int cb) const {
        const V k = _mm256_set1_epi32(int32_t((uint32_t(cb) << 16) | (uint32_t(ca) & 0xFFFF)));
        return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(low, k), 9),
                                  _mm256_srai_epi32(_mm256_madd_epi16(high, k), 9));
    }
};

inline V Add(V a, V b) {
    return _mm256_add_epi16(a, b);
}
inline V Sub(V a, V b) {
    return _mm256_sub_epi16(a, b);
}

// (362 × 4 × s) >> 9 in the first pass, (362 × s) >> 9 in the second: the high half of s × 2^k × C
// is floor(s × 2^k × C / 2^16), the shifted product when 2^k × C = 362 × 4 × 2^7 (resp. 362 × 2^7).
// First pass: |s| <= 2,040, so s × 8 fits and C = 23,168. Second pass: |s| <= 27,316 leaves no room
// to shift and 46,336 does not fit, so C = 46,336 - 2^16 and s is added back (floor(y - s) is
// floor(y) - s for whole s).
template <bool kFirstPass>
inline V Times362(V s) {
    if (kFirstPass) return _mm256_mulhi_epi16(_mm256_slli_epi16(s, 3), _mm256_set1_epi16(23168));
    return Add(_mm256_mulhi_epi16(s, _mm256_set1_epi16(int16_t(46336 - 65536))), s);
}

// 8 × 8 transpose within each half: afterwards register k holds column k of each block.
__attribute__((always_inline)) inline void Transpose(V r[8]) {
    const V t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
    const V u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
    const V u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
    const V u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
    r[0] = _mm256_unpacklo_epi64(u0, u4);
    r[1] = _mm256_unpackhi_epi64(u0, u4);
    r[2] = _mm256_unpacklo_epi64(u1, u5);
    r[3] = _mm256_unpackhi_epi64(u1, u5);
    r[4] = _mm256_unpacklo_epi64(u2, u6);
    r[5] = _mm256_unpackhi_epi64(u2, u6);
    r[6] = _mm256_unpacklo_epi64(u3, u7);
    r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// Rows 2k and 2k + 1 of block a (low half) and of block b (high half), 32 bytes.
inline V RowPairs(const uint8_t* a, const uint8_t* b, int k) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Rows 2k and 2k + 1 of two blocks (A then B in each 16-byte half) widened to 16-bit rows.
inline void Widen(V bytes, V& even, V& odd) {
    const V zero = _mm256_setzero_si256();
    even = _mm256_unpacklo_epi8(bytes, zero);
    odd = _mm256_unpackhi_epi8(bytes, zero);
}

// A pair of blocks, where the transforms read them and rebuild them. Each gives rows 2k and 2k + 1
// of the samples and of the predictions as 16-bit rows (A's in the low half of each register, B's
// in the high half), stores rebuilt rows given as bytes (rows 2k and 2k + 1 of A in the low half,
// of B in the high half), and rebuilds a block from its prediction alone or by the 32-bit form.

// Two working slots, to read only.
struct SlotSamples {
    const BlockSlot& a;
    const BlockSlot& b;
    void Samples(int k, V& even, V& odd) const {
        Widen(RowPairs(a.pixels, b.pixels, k), even, odd);
    }
    void Predictions(int k, V& even, V& odd) const {
        Widen(RowPairs(a.prediction, b.prediction, k), even, odd);
    }
};

// Two working slots.
struct SlotPair {
    BlockSlot& a;
    BlockSlot& b;
    void Samples(int k, V& even, V& odd) const { SlotSamples{a, b}.Samples(k, even, odd); }
    void Predictions(int k, V& even, V& odd) const { SlotSamples{a, b}.Predictions(k, even, odd); }
    void Store(int k, V bytes) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a.pixels + 16 * k),
                         _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.pixels + 16 * k),
                         _mm256_extracti128_si256(bytes, 1));
    }
    void TakePredictions() const {
        TakePrediction(0);
        TakePrediction(1);
    }
    void TakePrediction(int block) const {
        BlockSlot& slot = block == 0 ? a : b;
        for (int h = 0; h < 2; ++h) {
            _mm256_storeu_si256(
                reinterpret_cast<V*>(slot.pixels + 32 * h),
                _mm256_loadu_si256(reinterpret_cast<const V*>(slot.prediction + 32 * h)));
        }
    }
    void RebuildWide(int block, const int32_t dequant[64]) const {
        BlockSlot& slot = block == 0 ? a : b;
        ReconstructWideBlockAvx2(dequant, slot.prediction, slot.pixels);
    }
};

// The last stage both inverse butterflies share: the odd half's sums (u2 ± u1 through their
// multiply-add) joined with the even half's.
__attribute__((always_inline)) inline void InverseOutputs(V t0, V t1, V t2, V t3, V p0, V p1, V p2,
                                                          V p3, V x[8]) {
    const V u0 = Add(p0, p1), u1 = Sub(p0, p1), u2 = Sub(p3, p2), u3 = Add(p3, p2);
    const Pair a21(u2, u1);
    const V w0 = a21.Times(362, -362), w1 = a21.Times(362, 362);

    x[0] = Add(t0, u3);
    x[1] = Add(t2, w1);
    x[2] = Add(t3, w0);
    x[3] = Add(t1, u0);
    x[4] = Sub(t1, u0);
    x[5] = Sub(t3, w0);
    x[6] = Sub(t2, w1);
    x[7] = Sub(t0, u3);
}

// The inverse butterflies of inverse_dct.cpp on 16-bit lanes, in place: exact for blocks whose
// dequant magnitudes sum to at most kNarrowSum. Interval propagation through the butterflies
// (with each floor's error) bounds every value held in a lane by 4 × that sum in the first pass
// (its scaled inputs) and below 32,200 in the second; u2 ± u1 may not fit, so w0 and w1 take the
// multiply-add of u2 and u1. The first pass's scaling by 4 goes into the constants, and into the
// sums that the 362 products take.
template <bool kFirstPass>
__attribute__((always_inline)) inline void Inverse1d(V x[8]) {
    constexpr int k = kFirstPass ? 4 : 1;
    const Pair a17(x[1], x[7]), a35(x[3], x[5]), a26(x[2], x[6]);
    const V p0 = a17.Times(100 * k, -502 * k), p3 = a17.Times(502 * k, 100 * k);
    const V p1 = a35.Times(-284 * k, 426 * k), p2 = a35.Times(426 * k, 284 * k);
    V s04 = Add(x[0], x[4]), d04 = Sub(x[0], x[4]);
    if (kFirstPass) {
        s04 = _mm256_slli_epi16(s04, 2);
        d04 = _mm256_slli_epi16(d04, 2);
    }
    const V q0 = Times362<false>(s04), q1 = Times362<false>(d04);
    const V r0 = a26.Times(473 * k, 196 * k), r1 = a26.Times(196 * k, -473 * k);
    const V t0 = Add(q0, r0), t1 = Sub(q0, r0), t2 = Add(q1, r1), t3 = Sub(q1, r1);

    InverseOutputs(t0, t1, t2, t3, p0, p1, p2, p3, x);
}

// Inverse1d for inputs x[4..7] all zero, which it leaves unread: the same operations less the
// products and sums of those zeros, so the same values.
template <bool kFirstPass>
__attribute__((always_inline)) inline void Inverse1dFirstFour(V x[8]) {
    constexpr int k = kFirstPass ? 4 : 1;
    const Pair a13(x[1], x[3]), a2(x[2], _mm256_setzero_si256());
    const V p0 = a13.Times(100 * k, 0), p3 = a13.Times(502 * k, 0);
    const V p1 = a13.Times(0, -284 * k), p2 = a13.Times(0, 426 * k);
    const V q = Times362<false>(kFirstPass ? _mm256_slli_epi16(x[0], 2) : x[0]);
    const V r0 = a2.Times(473 * k, 0), r1 = a2.Times(196 * k, 0);
    const V t0 = Add(q, r0), t1 = Sub(q, r0), t2 = Add(q, r1), t3 = Sub(q, r1);

    InverseOutputs(t0, t1, t2, t3, p0, p1, p2, p3, x);
}

// Transpose for rows whose columns 4..7 are all zero: only rows 0..3 of the result are
// computed; rows 4..7 become zero.
__attribute__((always_inline)) inline void TransposeFirstFourColumns(V r[8]) {
    const V t0 = _mm256_unpacklo_epi16(r[0], r[1]), t2 = _mm256_unpacklo_epi16(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi16(r[4], r[5]), t6 = _mm256_unpacklo_epi16(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
    const V u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
    r[0] = _mm256_unpacklo_epi64(u0, u4);
    r[1] = _mm256_unpackhi_epi64(u0, u4);
    r[2] = _mm256_unpacklo_epi64(u1, u5);
    r[3] = _mm256_unpackhi_epi64(u1, u5);
    r[4] = r[5] = r[6] = r[7] = _mm256_setzero_si256();
}

// Division by 16 with halves away from zero; |y| + 8 stays below 2^16 unsigned.
inline V DivideBy16(V y) {
    return _mm256_sign_epi16(_mm256_srli_epi16(Add(_mm256_abs_epi16(y), _mm256_set1_epi16(8)), 4),
                             y);
}

// Two narrow blocks from their reconstruction values, row r of each in x[r] (A low, B high),
// on their predictions unless intra.
template <class Blocks>
__attribute__((always_inline)) inline void InverseNarrowPair(V x[8], bool intra,
                                                             const Blocks& blocks) {
    Inverse1d<true>(x);
    Transpose(x);
    Inverse1d<false>(x);
    Transpose(x);
    for (int k = 0; k < 4; ++k) {
        V d[2] = {DivideBy16(x[2 * k]), DivideBy16(x[2 * k + 1])};
        if (!intra) {
            V even, odd;
            blocks.Predictions(k, even, odd);
            d[0] = Add(d[0], even);
            d[1] = Add(d[1], odd);
        }
        // Clamped to 0..255.
        blocks.Store(k, _mm256_packus_epi16(d[0], d[1]));
    }
}

}  // namespace lanes16
