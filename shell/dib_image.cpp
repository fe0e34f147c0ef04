// Packed DIBs as Qt images.
#include "shell/dib_image.h"

#include <cstring>

QImage DibToImage(const BITMAPINFOHEADER& header, const RGBQUAD* colours, const uint8_t* bits,
                  size_t bitsBytes) {
    const int depth = header.biBitCount;
    const int64_t width = header.biWidth;
    const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
    if (header.biCompression != 0 || width <= 0 || height <= 0 || width > 16384 ||
        height > 16384) {
        return {};
    }
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        return {};
    }
    if (depth <= 8 && colours == nullptr) return {};
    const size_t stride = DibRowStride(int32_t(width), depth);
    if (bitsBytes < stride * size_t(height)) return {};
    const uint32_t entries = depth <= 8 ? DibColourTableEntries(header) : 0;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + stride * size_t(header.biHeight > 0 ? height - 1 - y : y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (int64_t x = 0; x < width; ++x) {
            switch (depth) {
                case 16: {
                    const unsigned v = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
                    const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                    out[x] = qRgb(int(r << 3 | r >> 2), int(g << 3 | g >> 2), int(b << 3 | b >> 2));
                    break;
                }
                case 24:
                    out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                    break;
                case 32:
                    out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
                    break;
                default: {
                    const int64_t bit = x * depth;
                    const unsigned index =
                        (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                    const RGBQUAD c = index < entries ? colours[index] : RGBQUAD{};
                    out[x] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
                }
            }
        }
    }
    return image;
}

QImage PackedDibToImage(const uint8_t* dib, size_t bytes) {
    BITMAPINFOHEADER header;
    if (dib == nullptr || bytes < sizeof header) return {};
    std::memcpy(&header, dib, sizeof header);
    const size_t offset = DibPixelOffset(header);
    if (header.biSize < sizeof header || offset > bytes) return {};
    const auto* colours = reinterpret_cast<const RGBQUAD*>(dib + header.biSize);
    return DibToImage(header, colours, dib + offset, bytes - offset);
}
