// SSE2 forms of the motion kernels: byte SADs with psadbw.
#include <emmintrin.h>

#include "encoder/dsp.h"

namespace {

inline int Total(__m128i sadPair) {
    return _mm_cvtsi128_si32(sadPair) + _mm_cvtsi128_si32(_mm_srli_si128(sadPair, 8));
}

// Checks the partial sum after every row, as the plain form does, so that a rejected candidate
// returns the same partial sum.
int Sad16x16WithLimitSse2(const uint8_t* source, const uint8_t* ref, int stride, int limit) {
    int sum = 0;
    for (int r = 0; r < 16; ++r) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * r));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * stride));
        sum += Total(_mm_sad_epu8(s, t));
        if (sum > limit) return sum;
    }
    return sum;
}

int BlockSad8x8Sse2(const uint8_t a[64], const uint8_t b[64]) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    return Total(acc);
}

// With sum = 256 m + r (0 <= r < 256), |256 p - sum| is 256 (p - m) - r for p > m and
// 256 (m - p) + r for p <= m, so the deviation is 256 × SAD(p, m) + r × (#(p <= m) - #(p > m)).
ZeroVectorSums ZeroVectorSums16x16Sse2(const uint8_t* source, int sourceStride, const uint8_t* ref,
                                       int stride, int restSad) {
    const __m128i zero = _mm_setzero_si128();
    __m128i rows[16];
    __m128i sad = zero, sum = zero;
    for (int r = 0; r < 16; ++r) {
        rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + r * sourceStride));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * stride));
        sad = _mm_add_epi64(sad, _mm_sad_epu8(rows[r], t));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(rows[r], zero));
    }
    ZeroVectorSums s;
    s.sad = Total(sad);
    s.sum = Total(sum);
    if (s.sad <= restSad) return s;
    const int m = s.sum >> 8, rest = s.sum & 255;
    const __m128i mean = _mm_set1_epi8(char(m));
    const __m128i one = _mm_set1_epi8(1);
    __m128i spread = zero, atMost = zero;
    for (int r = 0; r < 16; ++r) {
        spread = _mm_add_epi64(spread, _mm_sad_epu8(rows[r], mean));
        const __m128i le = _mm_cmpeq_epi8(_mm_min_epu8(rows[r], mean), rows[r]);
        atMost = _mm_add_epi64(atMost, _mm_sad_epu8(_mm_and_si128(le, one), zero));
    }
    const int below = Total(atMost);
    s.deviation256 = 256 * Total(spread) + rest * (2 * below - 256);
    return s;
}

}  // namespace

void InitEncoderDspSse2(EncoderDsp& dsp) {
    dsp.sad16x16WithLimit = Sad16x16WithLimitSse2;
    dsp.blockSad = BlockSad8x8Sse2;
    dsp.zeroVectorSums = ZeroVectorSums16x16Sse2;
}
