// Synthetic pictures of the tests.
#include "tests/support/pictures.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Small deterministic generator, so fixtures are the same on every machine.
struct Lcg {
    uint32_t state;
    uint8_t Next() {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    }
};

// A textured "world" sampled at (x, y): smooth shapes plus fine detail.
uint8_t World(int x, int y, int plane) {
    const double fx = x * 0.05, fy = y * 0.07;
    const double v =
        128 + 60 * std::sin(fx + plane) * std::cos(fy) + 30 * std::sin(0.9 * x + 0.4 * y);
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

std::vector<uint8_t> MakePicture(Content content, int width, int height, int index, uint32_t seed) {
    const size_t luma = size_t(width) * size_t(height);
    std::vector<uint8_t> out(luma * 3 / 2);
    Lcg rng{seed * 2654435761u + uint32_t(index) * 40503u + 7};
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2;
        const int h = plane == 0 ? height : height / 2;
        const int scale = plane == 0 ? 1 : 2;
        uint8_t* p = out.data() + (plane == 0 ? 0 : luma + size_t(plane - 1) * luma / 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t v = 128;
                switch (content) {
                    case Content::kFlat:
                        v = uint8_t(plane == 0 ? 128 + 3 * (index % 5) : 128);
                        break;
                    case Content::kGradient:
                        v = uint8_t((x * 255 / (w - 1) + y * 255 / (h - 1) + 2 * index) / 2 % 256);
                        break;
                    case Content::kNoise:
                        v = rng.Next();
                        break;
                    case Content::kMovingSquare: {
                        const int sx = (index * 3) % (width - 48), sy = (index * 2) % (height - 48);
                        const int px = x * scale, py = y * scale;
                        const bool inside = px >= sx && px < sx + 48 && py >= sy && py < sy + 48;
                        v = inside ? uint8_t(plane == 0 ? 220 - (px - sx) : 90 + 40 * plane)
                                   : World(px / 4, py / 4, plane) / 2 + 40;
                        break;
                    }
                    case Content::kPanning:
                        v = World(x * scale + 2 * index, y * scale + index, plane);
                        break;
                    case Content::kRowsApart: {
                        // In a GOB of 176 × 48 luma samples.
                        const int px = (x * scale) % 176, py = (y * scale) % 48;
                        const bool changing = (py < 16 && px < 96) || (py >= 32 && px >= 64);
                        v = World(x * scale, y * scale, plane);
                        if (changing) v = uint8_t(v ^ ((index * 37 + px * 5 + py * 3) & 0x3F));
                        break;
                    }
                    case Content::kRowEnds: {
                        // In each GOB, new noise in the first macroblock of the first row, a
                        // fixed checkerboard brightening by 6 a picture in the first of the
                        // second, and still grey everywhere else.
                        const int px = (x * scale) % 176, py = (y * scale) % 48;
                        if (px < 16 && py < 16) {
                            v = rng.Next();
                        } else if (px < 16 && py < 32) {
                            v = uint8_t(((x / 2 + y / 2) % 2 != 0 ? 78 : 178) + 6 * index);
                        }
                        break;
                    }
                    case Content::kSceneCuts:
                        v = (index / 7) % 2 == 0
                                ? World(x * scale + index, y * scale, plane)
                                : uint8_t(255 - World(y * scale, x * scale + index, plane));
                        break;
                }
                p[size_t(y) * size_t(w) + size_t(x)] = v;
            }
        }
    }
    return out;
}

void WriteRawFile(const std::string& path, Content content, int width, int height, int frames,
                  uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> picture = MakePicture(content, width, height, i, seed);
        out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // In one read: byte by byte through a stream iterator took seconds in the sanitized trees.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    if (squared == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}
