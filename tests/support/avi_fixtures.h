// Small AVI files for the tests, written with the ffmpeg command from pictures made here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Bgr {
    uint8_t b, g, r;
};

// A 24-bit picture, top row first, `width` × `height` pixels.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<Bgr> pixels;
    Bgr& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

RgbPicture FlatRgb(int width, int height, Bgr colour);

// ffmpeg options for an 8-bit palette AVI whose palette holds the pictures' colours exactly.
inline constexpr const char* kPal8AviOptions =
    "-vf 'split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse=dither=none' "
    "-c:v rawvideo -pix_fmt pal8";

// Writes `frames` copies of the picture (or the pictures in turn) as an AVI file with the ffmpeg
// options given (e.g. "-c:v rawvideo -pix_fmt rgb555le"). Returns whether ffmpeg succeeded.
bool WriteAvi(const std::string& path, const std::vector<RgbPicture>& pictures, int frames,
              const std::string& codecOptions);
