// PSNR of reconstructed pictures.
#include "tools/psnr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "encoder/dsp.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
namespace {

// Each 32-bit lane gains at most 4 × 255² per step (of 16 samples with SSE2, 32 with AVX2, half
// that in a step of 8), so 4096 steps between widenings keep it below 2^32.
constexpr size_t kStepsPerChunk = 4096;

inline __m128i SquaredErrorStep(__m128i part, const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    const __m128i low = _mm_unpacklo_epi8(d, zero);
    const __m128i high = _mm_unpackhi_epi8(d, zero);
    part = _mm_add_epi32(part, _mm_madd_epi16(low, low));
    return _mm_add_epi32(part, _mm_madd_epi16(high, high));
}

// SquaredErrorStep over 8 samples: the zeros loaded above them add nothing.
inline __m128i SquaredErrorHalfStep(__m128i part, const uint8_t* a, const uint8_t* b) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    const __m128i d = _mm_unpacklo_epi8(_mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)),
                                        _mm_setzero_si128());
    return _mm_add_epi32(part, _mm_madd_epi16(d, d));
}

inline __m128i Widen(__m128i total, __m128i part) {
    const __m128i zero = _mm_setzero_si128();
    total = _mm_add_epi64(total, _mm_unpacklo_epi32(part, zero));
    return _mm_add_epi64(total, _mm_unpackhi_epi32(part, zero));
}

inline uint64_t Lanes(__m128i total) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    return lanes[0] + lanes[1];
}

}  // namespace

// One sum for the whole area, the rows' tails by the plain loop.
uint64_t SquaredErrorRowsSse2(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                              size_t rows) {
    __m128i total = _mm_setzero_si128(), part = total;
    size_t steps = 0;
    uint64_t tails = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        size_t i = 0;
        for (; width - i >= 16; i += 16) {
            part = SquaredErrorStep(part, a + i, b + i);
            if (++steps == kStepsPerChunk) {
                total = Widen(total, part);
                part = _mm_setzero_si128();
                steps = 0;
            }
        }
        if (i < width) tails += SquaredErrorPlain(a + i, b + i, width - i);
    }
    return Lanes(Widen(total, part)) + tails;
}

namespace {

__attribute__((target("avx2"))) inline __m256i SquaredErrorWideStep(__m256i part, const uint8_t* a,
                                                                    const uint8_t* b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
    const __m256i low = _mm256_unpacklo_epi8(d, zero);
    const __m256i high = _mm256_unpackhi_epi8(d, zero);
    part = _mm256_add_epi32(part, _mm256_madd_epi16(low, low));
    return _mm256_add_epi32(part, _mm256_madd_epi16(high, high));
}

__attribute__((target("avx2"))) inline __m128i WidenWide(__m128i total, __m256i part) {
    return Widen(Widen(total, _mm256_castsi256_si128(part)), _mm256_extracti128_si256(part, 1));
}

// The AVX2 form for rows of a width known here (a GOB's, in either plane): each row's steps
// unrolled, and the sums widened after each run of rows that has at most kStepsPerChunk steps in
// either sum, instead of counting the steps one by one.
template <size_t kWidth>
__attribute__((target("avx2"))) uint64_t SquaredErrorFixedRowsAvx2(const uint8_t* a,
                                                                   const uint8_t* b, size_t stride,
                                                                   size_t rows) {
    static_assert(kWidth % 8 == 0);
    constexpr size_t kWide = kWidth / 32, kRowsPerRun = kStepsPerChunk / (kWide + 2);
    __m128i total = _mm_setzero_si128();
    for (size_t r = 0; r < rows;) {
        const size_t end = rows - r < kRowsPerRun ? rows : r + kRowsPerRun;
        __m256i part = _mm256_setzero_si256();
        __m128i narrow = _mm_setzero_si128();
        for (; r < end; ++r, a += stride, b += stride) {
            for (size_t i = 0; i < kWide; ++i)
                part = SquaredErrorWideStep(part, a + 32 * i, b + 32 * i);
            if constexpr (kWidth % 32 >= 16) {
                narrow = SquaredErrorStep(narrow, a + kWide * 32, b + kWide * 32);
            }
            if constexpr (kWidth % 16 == 8) {
                narrow = SquaredErrorHalfStep(narrow, a + kWidth - 8, b + kWidth - 8);
            }
        }
        total = Widen(WidenWide(total, part), narrow);
    }
    return Lanes(total);
}

// Rows of any width: 32 samples a step, then one of 16 and the plain loop for the rows' tails.
__attribute__((target("avx2"))) uint64_t SquaredErrorAnyRowsAvx2(const uint8_t* a, const uint8_t* b,
                                                                 size_t stride, size_t width,
                                                                 size_t rows) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i part = zero;
    __m128i total = _mm_setzero_si128(), narrow = total;
    size_t steps = 0;
    uint64_t tails = 0;
    for (size_t r = 0; r < rows; ++r, a += stride, b += stride) {
        size_t i = 0;
        for (; width - i >= 32; i += 32) {
            part = SquaredErrorWideStep(part, a + i, b + i);
            if (++steps == kStepsPerChunk) {
                total = WidenWide(total, part);
                part = zero;
                steps = 0;
            }
        }
        if (width - i >= 16) {
            narrow = SquaredErrorStep(narrow, a + i, b + i);
            i += 16;
            // The 16-sample steps are at most one a row, so they are widened with the rest.
            if (++steps == kStepsPerChunk) {
                total = Widen(WidenWide(total, part), narrow);
                part = zero;
                narrow = _mm_setzero_si128();
                steps = 0;
            }
        }
        if (i < width) tails += SquaredErrorPlain(a + i, b + i, width - i);
    }
    return Lanes(Widen(WidenWide(total, part), narrow)) + tails;
}

// One run of samples (a whole plane): two sums a step apart, widened after every kStepsPerChunk
// steps of each with no count kept per step; the last samples by the form for any rows.
__attribute__((target("avx2"))) uint64_t SquaredErrorRunAvx2(const uint8_t* a, const uint8_t* b,
                                                             size_t count) {
    __m128i total = _mm_setzero_si128();
    size_t i = 0;
    while (count - i >= 64) {
        const size_t steps = std::min((count - i) / 64, kStepsPerChunk);
        __m256i first = _mm256_setzero_si256(), second = first;
        for (size_t s = 0; s < steps; ++s, i += 64) {
            first = SquaredErrorWideStep(first, a + i, b + i);
            second = SquaredErrorWideStep(second, a + i + 32, b + i + 32);
        }
        total = WidenWide(WidenWide(total, first), second);
    }
    return Lanes(total) + (i < count ? SquaredErrorAnyRowsAvx2(a + i, b + i, 0, count - i, 1) : 0);
}

}  // namespace

// The widths of a GOB's rows by the fixed form, rows that follow each other without a gap as one
// run.
__attribute__((target("avx2"))) uint64_t SquaredErrorRowsAvx2(const uint8_t* a, const uint8_t* b,
                                                              size_t stride, size_t width,
                                                              size_t rows) {
    if (width == 176) return SquaredErrorFixedRowsAvx2<176>(a, b, stride, rows);
    if (width == 88) return SquaredErrorFixedRowsAvx2<88>(a, b, stride, rows);
    if (rows == 1 || stride == width) return SquaredErrorRunAvx2(a, b, width * rows);
    return SquaredErrorAnyRowsAvx2(a, b, stride, width, rows);
}

bool SquaredErrorHasAvx2() {
    static const bool has = (DetectCpuFlags() & kCpuAvx2) != 0;
    return has;
}

uint64_t SquaredErrorRows(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                          size_t rows) {
    return SquaredErrorHasAvx2() ? SquaredErrorRowsAvx2(a, b, stride, width, rows)
                                 : SquaredErrorRowsSse2(a, b, stride, width, rows);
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
