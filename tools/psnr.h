// Squared error of pictures against their sources, per plane, and the PSNR it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlaneError {
    uint64_t squaredError = 0;
    uint64_t samples = 0;

    void Add(const uint8_t* a, const uint8_t* b, size_t count);
    // PSNR in dB for 8-bit samples; infinite when every sample matched.
    double Psnr() const;
};

// "48.13", or "inf".
std::string FormatPsnr(double psnr);
