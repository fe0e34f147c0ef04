// AVX2 form of the quality mode's transform of a macroblock (RdTransformMacroblock), two blocks at
// a time: the residual's sums, the forward transform on 16-bit lanes (exactly the plain one's
// arithmetic), the energy and the masks of coefficients above the two thresholds.
//
// Every sum fits its lanes: a residual sample is within ±255, so a block's magnitudes stay below
// 2^15 in 16 bits per lane over eight rows (8 × 255) and its squares below 2^31; each |F| is at
// most 8 × 8 × 255 plus roundings, so F² and the pair sums of the multiply-add fit 32 bits, and a
// block's energy, 64 times its samples' squares within the roundings, stays far below 2^31.
#include <immintrin.h>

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

void RdTransformMacroblockAvx2(const BlockSlot slots[6], bool intra, int quantizer,
                               RdTransformed out[6]) {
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
        if (!intra) {
            HalfSums(_mm256_madd_epi16(magnitudes, ones), a.sad, b.sad);
            HalfSums(squares, a.squares, b.squares);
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
        a.above = aboveA;
        b.above = aboveB;
        a.plainAbove = plainA;
        b.plainAbove = plainB;
    }
}

}  // namespace

void InitEncoderDspAvx2Rd(EncoderDsp& dsp) {
    dsp.rdTransformMacroblock = RdTransformMacroblockAvx2;
}
