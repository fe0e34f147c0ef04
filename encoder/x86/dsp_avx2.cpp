// AVX2 forms of the colour conversions and of the motion kernels.
#include <immintrin.h>

#include <cstring>

#include "common/x86/lanes32_avx2.h"
#include "encoder/dsp.h"

namespace {

using namespace lanes32;

// pshufb masks that put byte k of the B, G and R registers at byte 3k, 3k + 1 and 3k + 2 of the
// 48 output bytes: [output chunk][colour][byte], 0x80 for bytes of the other colours.
struct InterleaveMasks {
    alignas(16) uint8_t mask[3][3][16];
};

constexpr InterleaveMasks BuildInterleaveMasks() {
    InterleaveMasks m{};
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int colour = 0; colour < 3; ++colour) {
            for (int n = 0; n < 16; ++n) {
                const int at = 16 * chunk + n;
                m.mask[chunk][colour][n] = uint8_t(at % 3 == colour ? at / 3 : 0x80);
            }
        }
    }
    return m;
}

constexpr InterleaveMasks interleaveMasks = BuildInterleaveMasks();

// Eight int32 of each of two halves to sixteen saturated bytes, in order.
inline __m128i ToBytes(V low, V high) {
    const V words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Sixteen B, G, R bytes each, interleaved into 48 output bytes.
inline void StoreBgr(__m128i b, __m128i g, __m128i r, uint8_t* out) {
    const __m128i colours[3] = {b, g, r};
    for (int chunk = 0; chunk < 3; ++chunk) {
        __m128i bytes = _mm_setzero_si128();
        for (int colour = 0; colour < 3; ++colour) {
            const __m128i mask = _mm_load_si128(
                reinterpret_cast<const __m128i*>(interleaveMasks.mask[chunk][colour]));
            bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(colours[colour], mask));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * chunk), bytes);
    }
}

// The display conversion's tables are these products: yScale = 76309 (Y - 16), rFromCr =
// 104597 (Cr - 128), gFromCb = 25675 (Cb - 128), gFromCr = 53279 (Cr - 128), bFromCb = 132201
// (Cb - 128); the clip to 0..255 is the saturation of the packs. The colour terms of a chroma
// sample serve the four pixels of its two rows.
void DisplayRowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                        uint8_t* bgr0, uint8_t* bgr1, int width) {
    const V offset16 = _mm256_set1_epi32(16), offset128 = _mm256_set1_epi32(128);
    const V firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const V secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const V u = Sub(Widen(cb + i / 2), offset128), v = Sub(Widen(cr + i / 2), offset128);
        const V rTerm = Mul(104597, v), gTerm = Add(Mul(25675, u), Mul(53279, v));
        const V bTerm = Mul(132201, u);
        V rs[2], gs[2], bs[2];  // the terms of pixels 0..7 and 8..15
        for (int half = 0; half < 2; ++half) {
            const V order = half == 0 ? firstHalf : secondHalf;
            rs[half] = _mm256_permutevar8x32_epi32(rTerm, order);
            gs[half] = _mm256_permutevar8x32_epi32(gTerm, order);
            bs[half] = _mm256_permutevar8x32_epi32(bTerm, order);
        }
        for (int row = 0; row < 2; ++row) {
            const uint8_t* luma = (row == 0 ? y0 : y1) + i;
            V r[2], g[2], b[2];
            for (int half = 0; half < 2; ++half) {
                const V t = Mul(76309, Sub(Widen(luma + 8 * half), offset16));
                r[half] = _mm256_srai_epi32(Add(t, rs[half]), 16);
                g[half] = _mm256_srai_epi32(Sub(t, gs[half]), 16);
                b[half] = _mm256_srai_epi32(Add(t, bs[half]), 16);
            }
            StoreBgr(ToBytes(b[0], b[1]), ToBytes(g[0], g[1]), ToBytes(r[0], r[1]),
                     (row == 0 ? bgr0 : bgr1) + 3 * i);
        }
    }
    auto clip = [](int x) { return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x)); };
    for (; i < width; ++i) {
        const int u = cb[i / 2] - 128, v = cr[i / 2] - 128;
        for (int row = 0; row < 2; ++row) {
            const int t = 76309 * ((row == 0 ? y0 : y1)[i] - 16);
            uint8_t* out = (row == 0 ? bgr0 : bgr1) + 3 * i;
            out[2] = clip((t + 104597 * v) >> 16);
            out[1] = clip((t - 25675 * u - 53279 * v) >> 16);
            out[0] = clip((t + 132201 * u) >> 16);
        }
    }
}

// pshufb masks that take colour c (0 B, 1 G, 2 R) of eight packed pixels from bytes 0..15 (low)
// and bytes 8..23 (high) of their 24, into bytes 0..7; 0x80 elsewhere.
struct DeinterleaveMasks {
    alignas(16) uint8_t low[3][16];
    alignas(16) uint8_t high[3][16];
};

constexpr DeinterleaveMasks BuildDeinterleaveMasks() {
    DeinterleaveMasks m{};
    for (int colour = 0; colour < 3; ++colour) {
        for (int n = 0; n < 16; ++n) {
            const int at = 3 * n + colour;
            m.low[colour][n] = uint8_t(n < 8 && at < 16 ? at : 0x80);
            m.high[colour][n] = uint8_t(n < 8 && at >= 16 ? at - 8 : 0x80);
        }
    }
    return m;
}

constexpr DeinterleaveMasks deinterleaveMasks = BuildDeinterleaveMasks();

// B, G and R of eight packed pixels as 32-bit lanes; reads exactly their 24 bytes.
inline void LoadBgr(const uint8_t* p, V out[3]) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    for (int colour = 0; colour < 3; ++colour) {
        const __m128i a = _mm_shuffle_epi8(
            low, _mm_load_si128(reinterpret_cast<const __m128i*>(deinterleaveMasks.low[colour])));
        const __m128i b = _mm_shuffle_epi8(
            high, _mm_load_si128(reinterpret_cast<const __m128i*>(deinterleaveMasks.high[colour])));
        out[colour] = _mm256_cvtepu8_epi32(_mm_or_si128(a, b));
    }
}

// Eight 32-bit lanes holding bytes, stored as eight bytes.
inline void StoreEightBytes(uint8_t* out, V v) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// ConvertSource's tables are these products: yFromR = 16829 R, yFromG = 33039 G, yFromB = 6416 B,
// cbFromR/G/B = 9714, 19070, 28784, crFromR/G/B = 28784, 24103, 4681 times the component. Luma
// sums stay within 0..219 and chroma within -112..112 after the shift, so the clip tables only
// add their offsets, 16 and 128.
void ConvertRowPair24Avx2(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                          uint8_t* cb, uint8_t* cr, int width) {
    const V lumaOffset = _mm256_set1_epi32(16), chromaOffset = _mm256_set1_epi32(128);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        V top[3], bottom[3];
        LoadBgr(row0 + 3 * i, top);
        LoadBgr(row1 + 3 * i, bottom);
        for (int row = 0; row < 2; ++row) {
            const V* p = row == 0 ? top : bottom;
            const V luma = Add(Mul(16829, p[2]), Add(Mul(33039, p[1]), Mul(6416, p[0])));
            StoreEightBytes((row == 0 ? y0 : y1) + i, Add(_mm256_srai_epi32(luma, 16), lumaOffset));
        }
        // Sums of each 2 × 2 group in lanes 0, 1, 4 and 5, divided by 4.
        V mean[3];
        for (int colour = 0; colour < 3; ++colour) {
            const V columns = Add(top[colour], bottom[colour]);
            mean[colour] = _mm256_srai_epi32(_mm256_hadd_epi32(columns, columns), 2);
        }
        const V u =
            Add(_mm256_srai_epi32(
                    Sub(Sub(Mul(28784, mean[0]), Mul(19070, mean[1])), Mul(9714, mean[2])), 16),
                chromaOffset);
        const V v =
            Add(_mm256_srai_epi32(
                    Sub(Sub(Mul(28784, mean[2]), Mul(24103, mean[1])), Mul(4681, mean[0])), 16),
                chromaOffset);
        const V order = _mm256_setr_epi32(0, 1, 4, 5, 0, 1, 4, 5);
        alignas(8) uint8_t chroma[2][8];
        StoreEightBytes(chroma[0], _mm256_permutevar8x32_epi32(u, order));
        StoreEightBytes(chroma[1], _mm256_permutevar8x32_epi32(v, order));
        for (int k = 0; k < 4; ++k) {
            cb[i / 2 + k] = chroma[0][k];
            cr[i / 2 + k] = chroma[1][k];
        }
    }
    for (; i < width; i += 2) {
        int sums[3] = {0, 0, 0};
        for (int row = 0; row < 2; ++row) {
            for (int dx = 0; dx < 2; ++dx) {
                const uint8_t* p = (row == 0 ? row0 : row1) + 3 * (i + dx);
                (row == 0 ? y0 : y1)[i + dx] =
                    uint8_t(((16829 * p[2] + 33039 * p[1] + 6416 * p[0]) >> 16) + 16);
                for (int c = 0; c < 3; ++c) sums[c] += p[c];
            }
        }
        const int b = sums[0] >> 2, g = sums[1] >> 2, r = sums[2] >> 2;
        cb[i / 2] = uint8_t(((28784 * b - 19070 * g - 9714 * r) >> 16) + 128);
        cr[i / 2] = uint8_t(((28784 * r - 24103 * g - 4681 * b) >> 16) + 128);
    }
}

// Sum of the four 64-bit lanes of psadbw results.
inline int SadTotal(V sads) {
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sads), _mm256_extracti128_si256(sads, 1));
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8));
}

// Rows 2k and 2k + 1 of a 16-wide area (`stride` apart), one per half: two loads of 16, as mbLuma's
// rows were stored (one of 32 would wait for both stores).
inline V TwoRows(const uint8_t* p, int stride, int k) {
    const uint8_t* first = p + 2 * k * stride;
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + stride)), 1);
}

// The whole SAD, with no check per row: the partial sums only grow, so the whole sum is above the
// limit exactly where the plain form gives up, and most candidates run to the last rows anyway.
int Sad16x16WithLimitAvx2(const uint8_t* source, const uint8_t* ref, int stride, int) {
    V sum = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
        sum =
            _mm256_add_epi64(sum, _mm256_sad_epu8(TwoRows(source, 16, k), TwoRows(ref, stride, k)));
    }
    return SadTotal(sum);
}

// The SSE2 form's sums with two rows per register: with sum = 256 m + r (0 <= r < 256), the
// deviation is 256 × SAD(p, m) + r × (#(p <= m) - #(p > m)).
ZeroVectorSums ZeroVectorSums16x16Avx2(const uint8_t* source, int sourceStride, const uint8_t* ref,
                                       int stride, int restSad) {
    const V zero = _mm256_setzero_si256();
    V rows[8];
    V sad = zero, sum = zero;
    for (int k = 0; k < 8; ++k) {
        // Two loads of 16, as the rows of mbLuma were stored: one of 32 would wait for both.
        const uint8_t* p = source + 2 * k * sourceStride;
        rows[k] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + sourceStride)), 1);
        const uint8_t* r = ref + 2 * k * stride;
        const V t = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + stride)), 1);
        sad = _mm256_add_epi64(sad, _mm256_sad_epu8(rows[k], t));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(rows[k], zero));
    }
    ZeroVectorSums s;
    s.sad = SadTotal(sad);
    s.sum = SadTotal(sum);
    if (s.sad <= restSad) return s;
    const int m = s.sum >> 8, rest = s.sum & 255;
    const V mean = _mm256_set1_epi8(char(m));
    V spread = zero, atMost = zero;  // atMost counts down: -1 per sample at most the mean
    for (int k = 0; k < 8; ++k) {
        spread = _mm256_add_epi64(spread, _mm256_sad_epu8(rows[k], mean));
        atMost =
            _mm256_add_epi8(atMost, _mm256_cmpeq_epi8(_mm256_min_epu8(rows[k], mean), rows[k]));
    }
    // At most 8 per byte: the negated counts are small positive bytes.
    const int below = SadTotal(_mm256_sad_epu8(_mm256_sub_epi8(zero, atMost), zero));
    s.deviation256 = 256 * SadTotal(spread) + rest * (2 * below - 256);
    return s;
}

}  // namespace

void InitEncoderDspAvx2(EncoderDsp& dsp) {
    dsp.zeroVectorSums = ZeroVectorSums16x16Avx2;
    dsp.sad16x16WithLimit = Sad16x16WithLimitAvx2;
    dsp.displayRowPair = DisplayRowPairAvx2;
    dsp.convertRowPair24 = ConvertRowPair24Avx2;
}
