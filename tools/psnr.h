// Squared error of pictures against their sources, per plane, and the PSNR it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The sum of (a[i] - b[i])² over `count` samples: the plain form, and the one Add uses (AVX2 where
// the processor has it, else SSE2, on x86-64). All give the same sum for any input.
uint64_t SquaredErrorPlain(const uint8_t* a, const uint8_t* b, size_t count);
uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t count);

// SquaredError over `rows` rows of `width` samples, each `stride` after the last in both planes.
uint64_t SquaredErrorRows(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                          size_t rows);

#if defined(__x86_64__)
// The forms SquaredErrorRows chooses from; the AVX2 one only where SquaredErrorHasAvx2().
uint64_t SquaredErrorRowsSse2(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                              size_t rows);
uint64_t SquaredErrorRowsAvx2(const uint8_t* a, const uint8_t* b, size_t stride, size_t width,
                              size_t rows);
bool SquaredErrorHasAvx2();
#endif

struct PlaneError {
    uint64_t squaredError = 0;
    uint64_t samples = 0;

    void Add(const uint8_t* a, const uint8_t* b, size_t count);
    // PSNR in dB for 8-bit samples; infinite when every sample matched.
    double Psnr() const;
};

// "48.13", or "inf".
std::string FormatPsnr(double psnr);
