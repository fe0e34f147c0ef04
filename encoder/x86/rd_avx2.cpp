// AVX2 form of the quality mode's transform of a macroblock (RdTransformMacroblock), two blocks at
// a time: the residual's sums, the forward transform on 16-bit lanes (exactly the plain one's
// arithmetic), the energy and the masks of coefficients above the two thresholds.
//
// Every sum fits its lanes: a residual sample is within ±255, so a block's magnitudes stay below
// 2^15 in 16 bits per lane over eight rows (8 × 255) and its squares below 2^31; each |F| is at
// most 8 × 8 × 255 plus roundings, so F² and the pair sums of the multiply-add fit 32 bits, and a
// block's energy, 64 times its samples' squares within the roundings, stays far below 2^31.
#include <immintrin.h>

#include "common/levels.h"
#include "common/x86/lanes16_avx2.h"
#include "encoder/dsp.h"
#include "encoder/rd_quantizer.h"
#include "encoder/x86/forward_dct_avx2.h"

namespace {

using namespace lanes16;

// The 32-bit lanes of each half summed: the low half's total, then the high half's.
inline void HalfSums(V v, int32_t& low, int32_t& high) {
    v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
    low = _mm256_extract_epi32(v, 0);
    high = _mm256_extract_epi32(v, 4);
}

// x² − y² of 16-bit lanes (|x|, |y| < 2^15) in 32 bits: elements 0..3 of each half, then 4..7.
inline void SquaresLess(V x, V y, V& low, V& high) {
    const V xl = _mm256_mullo_epi16(x, x), xh = _mm256_mulhi_epi16(x, x);
    const V yl = _mm256_mullo_epi16(y, y), yh = _mm256_mulhi_epi16(y, y);
    low = _mm256_sub_epi32(_mm256_unpacklo_epi16(xl, xh), _mm256_unpacklo_epi16(yl, yh));
    high = _mm256_sub_epi32(_mm256_unpackhi_epi16(xl, xh), _mm256_unpackhi_epi16(yl, yh));
}

// The encoder's own levels of a pair's rows (x[r]: row r of A low, of B high) and what each
// saves against zero, as FillPlainLevels gives them (for every coefficient). The quotient of
// max(0, |F| + 4 − 8 z) / 16 (at most 1,024) by q is that of the rounded-up reciprocal (see
// transform_avx2.cpp's LevelQuantizer); REC within its limit and times 8 fits 16 bits.
void PlainLevelsPair(const V x[8], int quantizer, bool intra, RdTransformed& a, RdTransformed& b) {
    const int zone = intra ? 0 : quantizer >> 1;
    const V offset = _mm256_set1_epi16(int16_t(zone > 0 ? 8 * zone - 4 : 4));
    const V reciprocal =
        _mm256_set1_epi16(int16_t(quantizer > 1 ? (65536 + quantizer - 1) / quantizer : 0));
    const V twice = _mm256_set1_epi16(int16_t(2 * quantizer));
    const V odd = _mm256_set1_epi16(int16_t(quantizer % 2 == 0 ? quantizer - 1 : quantizer));
    const V zero = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        const V m = _mm256_abs_epi16(x[r]);
        V level = zone > 0 ? _mm256_subs_epu16(m, offset) : Add(m, offset);
        level = _mm256_srli_epi16(level, 4);
        if (quantizer > 1) level = _mm256_mulhi_epu16(level, reciprocal);
        level = _mm256_min_epi16(level, _mm256_set1_epi16(kMaxLevel));
        // 2047 above zero, 2048 below.
        const V limit = Sub(_mm256_set1_epi16(2047), _mm256_cmpgt_epi16(zero, x[r]));
        const V rec = _mm256_min_epi16(Add(_mm256_mullo_epi16(level, twice), odd), limit);
        const V error = Sub(m, _mm256_slli_epi16(rec, 3));
        V low, high;
        SquaresLess(m, error, low, high);
        const V levels = _mm256_sign_epi16(level, x[r]);
        _mm_store_si128(reinterpret_cast<__m128i*>(a.plainLevel + 8 * r),
                        _mm256_castsi256_si128(levels));
        _mm_store_si128(reinterpret_cast<__m128i*>(b.plainLevel + 8 * r),
                        _mm256_extracti128_si256(levels, 1));
        _mm256_store_si256(reinterpret_cast<V*>(a.plainSaving + 8 * r),
                           _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_store_si256(reinterpret_cast<V*>(b.plainSaving + 8 * r),
                           _mm256_permute2x128_si256(low, high, 0x31));
    }
}

void RdTransformMacroblockAvx2(const BlockSlot slots[6], bool intra, int quantizer,
                               RdTransformed out[6]) {
    if (quantizer < 1 || quantizer > 31) {
        RdTransformMacroblock(slots, intra, quantizer, out);
        return;
    }
    const V limit = _mm256_set1_epi16(int16_t(RdZeroLimit(quantizer, !intra)));
    const V plainLimit = _mm256_set1_epi16(int16_t(RdPlainLimit(quantizer, !intra)));
    const V ones = _mm256_set1_epi16(1);
    for (int pair = 0; pair < 3; ++pair) {
        const SlotSamples blocks{slots[2 * pair], slots[2 * pair + 1]};
        RdTransformed& a = out[2 * pair];
        RdTransformed& b = out[2 * pair + 1];
        V x[8];
        V magnitudes = _mm256_setzero_si256(), squares = _mm256_setzero_si256();
        for (int k = 0; k < 4; ++k) {
            blocks.Samples(k, x[2 * k], x[2 * k + 1]);
            if (!intra) {
                V even, odd;
                blocks.Predictions(k, even, odd);
                x[2 * k] = Sub(x[2 * k], even);
                x[2 * k + 1] = Sub(x[2 * k + 1], odd);
                for (int r = 2 * k; r < 2 * k + 2; ++r) {
                    magnitudes = Add(magnitudes, _mm256_abs_epi16(x[r]));
                    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x[r], x[r]));
                }
            }
        }
        a.sad = a.squares = b.sad = b.squares = 0;
        bool leftA = false, leftB = false;
        if (!intra) {
            HalfSums(_mm256_madd_epi16(magnitudes, ones), a.sad, b.sad);
            HalfSums(squares, a.squares, b.squares);
            leftA = RdBoundedUncoded(a.sad, quantizer);
            leftB = RdBoundedUncoded(b.sad, quantizer);
            if (leftA && leftB) {
                for (RdTransformed* t : {&a, &b}) {
                    t->above = t->plainAbove = 0;
                    t->energy = int64_t(64) * t->squares;
                }
                continue;
            }
        }
        Forward1d<true>(x);
        Transpose(x);
        Forward1d<false>(x);
        Transpose(x);  // rows again: x[r] holds row r of each block
        V energy = _mm256_setzero_si256();
        uint64_t aboveA = 0, aboveB = 0, plainA = 0, plainB = 0;
        for (int k = 0; k < 4; ++k) {
            const V r0 = x[2 * k], r1 = x[2 * k + 1];
            energy = _mm256_add_epi32(energy, _mm256_madd_epi16(r0, r0));
            energy = _mm256_add_epi32(energy, _mm256_madd_epi16(r1, r1));
            // Rows 2k and 2k + 1 of A in the low 16 bytes, of B in the high.
            const V m0 = _mm256_abs_epi16(r0), m1 = _mm256_abs_epi16(r1);
            const auto bits = uint32_t(_mm256_movemask_epi8(
                _mm256_packs_epi16(_mm256_cmpgt_epi16(m0, limit), _mm256_cmpgt_epi16(m1, limit))));
            aboveA |= uint64_t(bits & 0xFFFF) << (16 * k);
            aboveB |= uint64_t(bits >> 16) << (16 * k);
            const auto plainBits = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(
                _mm256_cmpgt_epi16(m0, plainLimit), _mm256_cmpgt_epi16(m1, plainLimit))));
            plainA |= uint64_t(plainBits & 0xFFFF) << (16 * k);
            plainB |= uint64_t(plainBits >> 16) << (16 * k);
            // Rows 2k, 2k + 1 of A, then of B.
            const V rowsA = _mm256_permute2x128_si256(r0, r1, 0x20);
            const V rowsB = _mm256_permute2x128_si256(r0, r1, 0x31);
            _mm256_store_si256(reinterpret_cast<V*>(a.f + 16 * k), rowsA);
            _mm256_store_si256(reinterpret_cast<V*>(b.f + 16 * k), rowsB);
        }
        int32_t energyA, energyB;
        HalfSums(energy, energyA, energyB);
        a.energy = energyA;
        b.energy = energyB;
        if (intra) {
            aboveA &= ~uint64_t(1);
            aboveB &= ~uint64_t(1);
            plainA &= ~uint64_t(1);
            plainB &= ~uint64_t(1);
        }
        if (leftA) {
            aboveA = plainA = 0;
            a.energy = int64_t(64) * a.squares;
        }
        if (leftB) {
            aboveB = plainB = 0;
            b.energy = int64_t(64) * b.squares;
        }
        a.above = aboveA;
        b.above = aboveB;
        a.plainAbove = plainA;
        b.plainAbove = plainB;
        if ((plainA | plainB) != 0) PlainLevelsPair(x, quantizer, intra, a, b);
    }
}

// The sum by one SAD against zero, the distances by a second against the mean in every byte.
void RdBlockDeviationsAvx2(const BlockSlot slots[6], int32_t out[6]) {
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < 6; ++b) {
        const auto* p = reinterpret_cast<const __m128i*>(slots[b].pixels);
        const __m128i r0 = _mm_loadu_si128(p), r1 = _mm_loadu_si128(p + 1);
        const __m128i r2 = _mm_loadu_si128(p + 2), r3 = _mm_loadu_si128(p + 3);
        __m128i sums = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(r0, zero), _mm_sad_epu8(r1, zero)),
                                     _mm_add_epi64(_mm_sad_epu8(r2, zero), _mm_sad_epu8(r3, zero)));
        const int sum = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        const __m128i mean = _mm_set1_epi8(char((sum + 32) >> 6));
        sums = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(r0, mean), _mm_sad_epu8(r1, mean)),
                             _mm_add_epi64(_mm_sad_epu8(r2, mean), _mm_sad_epu8(r3, mean)));
        out[b] = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
}

}  // namespace

void InitEncoderDspAvx2Rd(EncoderDsp& dsp) {
    dsp.rdTransformMacroblock = RdTransformMacroblockAvx2;
    dsp.rdBlockDeviations = RdBlockDeviationsAvx2;
}
