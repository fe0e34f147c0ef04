// Synthetic I420 pictures for the tests: flat, gradients, noise, moving and panning content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// kRowsApart: a still picture that changes from frame to frame only in the first macroblock row of
// each GOB, left of x = 96 in the GOB, and in its last row, right of x = 64; the middle row is
// still.
enum class Content {
    kFlat,
    kGradient,
    kNoise,
    kMovingSquare,
    kPanning,
    kSceneCuts,
    kRowsApart,
    kRowEnds
};

// One I420 picture of `width` × `height` (even), frame number `index` of the given content.
std::vector<uint8_t> MakePicture(Content content, int width, int height, int index,
                                 uint32_t seed = 1);

// Writes `frames` pictures of the content to a raw file.
void WriteRawFile(const std::string& path, Content content, int width, int height, int frames,
                  uint32_t seed = 1);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// PSNR in dB of two equally long runs of 8-bit samples; infinite when they are equal.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
