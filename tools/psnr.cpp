// PSNR of reconstructed pictures.
#include "tools/psnr.h"

#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint64_t SquaredErrorPlain(const uint8_t* a, const uint8_t* b, size_t count) {
    // 32-bit partial sums over chunks that cannot overflow them.
    constexpr size_t kChunk = 65536;  // 65536 × 255² < 2^32
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += kChunk) {
        const size_t end = count - start < kChunk ? count : start + kChunk;
        uint32_t part = 0;
        for (size_t i = start; i < end; ++i) {
            const int d = int(a[i]) - int(b[i]);
            part += uint32_t(d * d);
        }
        sum += part;
    }
    return sum;
}

#if defined(__SSE2__)
uint64_t SquaredErrorRows(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                          size_t rows) {
    // One sum for the whole area, the rows' tails by the plain loop. Each 32-bit lane gains at
    // most 4 × 255² per 16 samples, so 4096 steps between widenings keep it below 2^32.
    constexpr size_t kStepsPerChunk = 4096;
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero, part = zero;
    size_t steps = 0;
    uint64_t tails = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        size_t i = 0;
        for (; width - i >= 16; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
            const __m128i low = _mm_unpacklo_epi8(d, zero);
            const __m128i high = _mm_unpackhi_epi8(d, zero);
            part = _mm_add_epi32(part, _mm_madd_epi16(low, low));
            part = _mm_add_epi32(part, _mm_madd_epi16(high, high));
            if (++steps == kStepsPerChunk) {
                total = _mm_add_epi64(total, _mm_unpacklo_epi32(part, zero));
                total = _mm_add_epi64(total, _mm_unpackhi_epi32(part, zero));
                part = zero;
                steps = 0;
            }
        }
        if (i < width) tails += SquaredErrorPlain(a + i, b + i, width - i);
    }
    total = _mm_add_epi64(total, _mm_unpacklo_epi32(part, zero));
    total = _mm_add_epi64(total, _mm_unpackhi_epi32(part, zero));
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    return lanes[0] + lanes[1] + tails;
}
#else
uint64_t SquaredErrorRows(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                          size_t rows) {
    uint64_t sum = 0;
    for (size_t r = 0; r < rows; ++r)
        sum += SquaredErrorPlain(a + r * stride, b + r * stride, width);
    return sum;
}
#endif

uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t count) {
    return SquaredErrorRows(a, b, count, count, 1);
}

void PlaneError::Add(const uint8_t* a, const uint8_t* b, size_t count) {
    squaredError += SquaredError(a, b, count);
    samples += count;
}

double PlaneError::Psnr() const {
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    const double mse = double(squaredError) / double(samples);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string FormatPsnr(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}
