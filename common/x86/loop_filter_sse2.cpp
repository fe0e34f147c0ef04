// SSE2 form of the loop filter.
#include <emmintrin.h>

#include "common/reconstruction.h"

namespace {

// The loop filter on 16-bit rows: the column pass at 4× scale, then each row with its neighbours
// one lane over; the edge columns and rows keep only their own direction, as in the plain form.
void LoopFilterFromSse2(const uint8_t* source, int stride, uint8_t out[64]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i b[8];
    for (int r = 0; r < 8; ++r) {
        b[r] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + r * stride)), zero);
    }
    __m128i v[8];
    v[0] = _mm_slli_epi16(b[0], 2);
    v[7] = _mm_slli_epi16(b[7], 2);
    for (int r = 1; r < 7; ++r) {
        v[r] = _mm_add_epi16(_mm_add_epi16(b[r - 1], b[r + 1]), _mm_slli_epi16(b[r], 1));
    }
    const __m128i edges = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, -1);
    for (int r = 0; r < 8; ++r) {
        const __m128i left = _mm_slli_si128(v[r], 2), right = _mm_srli_si128(v[r], 2);
        const __m128i inner =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(left, right),
                                         _mm_add_epi16(_mm_slli_epi16(v[r], 1), _mm_set1_epi16(8))),
                           4);
        const __m128i edge = _mm_srli_epi16(_mm_add_epi16(v[r], _mm_set1_epi16(2)), 2);
        const __m128i rows =
            _mm_or_si128(_mm_and_si128(edges, edge), _mm_andnot_si128(edges, inner));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * r), _mm_packus_epi16(rows, rows));
    }
}

void LoopFilterSse2(uint8_t block[64]) {
    LoopFilterFromSse2(block, 8, block);
}

}  // namespace

void InitReconstructionDspSse2(ReconstructionDsp& dsp) {
    dsp.loopFilter = LoopFilterSse2;
    dsp.loopFilterFrom = LoopFilterFromSse2;
}
