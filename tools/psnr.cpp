// PSNR of reconstructed pictures.
#include "tools/psnr.h"

#include <cmath>
#include <cstdio>
#include <limits>

void PlaneError::Add(const uint8_t* a, const uint8_t* b, size_t count) {
    // 32-bit partial sums over chunks that cannot overflow them, so that the loop vectorises.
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
    squaredError += sum;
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
