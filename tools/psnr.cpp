// PSNR of reconstructed pictures.
#include "tools/psnr.h"

#include <cmath>
#include <cstdio>
#include <limits>

void PlaneError::Add(const uint8_t* a, const uint8_t* b, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum += uint64_t(d * d);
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
