// Synthetic I420 pictures for the tests: flat, gradients, noise, moving and panning content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Content { kFlat, kGradient, kNoise, kMovingSquare, kPanning, kSceneCuts };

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
