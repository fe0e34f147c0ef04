// DIB frames (24-bit BGR, 16-bit 5-5-5, 8-bit palette) to the encoder's YCbCr 4:2:0 planes.
#include <cstring>

#include "encoder/h261_encoder.h"
#include "encoder/parallel_coding.h"

namespace {

// Repeats the top three bits below the five, so that the full range is reached: 0 stays 0, 16
// becomes 132 and 31 becomes 255.
inline int Widen5(int t) {
    return (t << 3) | (t >> 2);
}

struct Rgb {
    int r, g, b;
};

inline Rgb Pixel24(const uint8_t* row, int x) {
    const uint8_t* p = row + 3 * x;
    return {p[2], p[1], p[0]};
}

// Low byte first, red in bits 10 to 14; bit 15 is ignored.
inline Rgb Pixel16(const uint8_t* row, int x) {
    const int w = row[2 * x] | (row[2 * x + 1] << 8);
    return {Widen5((w >> 10) & 31), Widen5((w >> 5) & 31), Widen5(w & 31)};
}

}  // namespace

void H261Encoder::ConvertSource(const uint8_t* bits) {
    if (parallel) {
        parallel->ConvertSource(bits);
    } else {
        ConvertSourceRows(bits, 0, height);
    }
}

// `firstRow` must be even: each pass fills two luma rows and the chroma row j / 2. Bands split at
// even rows write separate parts of the planes, so they can run at the same time.
void H261Encoder::ConvertSourceRows(const uint8_t* bits, int firstRow, int endRow) {
    const int depth = sourceHeader.biBitCount;
    const size_t stride = DibRowStride(sourceWidth, depth);
    const int chromaWidth = width / 2;
    for (int j = firstRow; j < endRow; j += 2) {
        // The bitmap's rows are stored bottom up: with 288 source rows and no crop, picture row 0
        // is stored row 287, and the row below it in the picture lies one stride earlier in
        // memory.
        const uint8_t* row0 = bits + size_t(sourceHeight - cropY - 1 - j) * stride;
        const uint8_t* row1 = row0 - stride;
        uint8_t* y0 = curY.get() + size_t(j) * size_t(width);
        uint8_t* y1 = y0 + width;
        uint8_t* cb = curCb.get() + size_t(j / 2) * size_t(chromaWidth);
        uint8_t* cr = curCr.get() + size_t(j / 2) * size_t(chromaWidth);
        if (depth == 24 && dsp.convertRowPair24 != nullptr) {
            dsp.convertRowPair24(row0 + 3 * cropX, row1 + 3 * cropX, y0, y1, cb, cr, width);
            continue;
        }
        for (int i = 0; i < width; i += 2) {
            const int x = cropX + i;
            if (depth == 8) {
                const uint8_t p00 = row0[x], p01 = row0[x + 1], p10 = row1[x], p11 = row1[x + 1];
                y0[i] = paletteY[p00];
                y0[i + 1] = paletteY[p01];
                y1[i] = paletteY[p10];
                y1[i + 1] = paletteY[p11];
                // The tables already hold chroma, so here the four chroma samples are averaged,
                // whereas the RGB depths average the colours first. Both drop the fraction.
                cb[i / 2] = uint8_t(
                    (paletteCb[p00] + paletteCb[p01] + paletteCb[p10] + paletteCb[p11]) >> 2);
                cr[i / 2] = uint8_t(
                    (paletteCr[p00] + paletteCr[p01] + paletteCr[p10] + paletteCr[p11]) >> 2);
                continue;
            }
            Rgb px[4];
            if (depth == 24) {
                px[0] = Pixel24(row0, x);
                px[1] = Pixel24(row0, x + 1);
                px[2] = Pixel24(row1, x);
                px[3] = Pixel24(row1, x + 1);
            } else {
                px[0] = Pixel16(row0, x);
                px[1] = Pixel16(row0, x + 1);
                px[2] = Pixel16(row1, x);
                px[3] = Pixel16(row1, x + 1);
            }
            uint8_t* out[4] = {y0 + i, y0 + i + 1, y1 + i, y1 + i + 1};
            // The tables are scaled by 65536. The offset of 384 keeps the index valid for sums
            // somewhat below zero, which the clip table then brings into range.
            for (int k = 0; k < 4; ++k) {
                *out[k] =
                    clipLuma[384 + ((yFromR[px[k].r] + yFromG[px[k].g] + yFromB[px[k].b]) >> 16)];
            }
            const int r = (px[0].r + px[1].r + px[2].r + px[3].r) >> 2;
            const int g = (px[0].g + px[1].g + px[2].g + px[3].g) >> 2;
            const int b = (px[0].b + px[1].b + px[2].b + px[3].b) >> 2;
            cb[i / 2] = clipChroma[512 + ((cbFromB[b] - cbFromG[g] - cbFromR[r]) >> 16)];
            cr[i / 2] = clipChroma[512 + ((crFromR[r] - crFromG[g] - crFromB[b]) >> 16)];
        }
    }
}

// Entries from `count` on keep their earlier colours and table values, as only the first `count`
// are copied and rebuilt.
void H261Encoder::SetPalette(const RGBQUAD* colours, int count) {
    if (count > 256) count = 256;
    if (count < 0) count = 0;
    std::memcpy(palette, colours, size_t(count) * sizeof(RGBQUAD));
    paletteCount = count;
    BuildPaletteTables();
}

namespace {

// Clamped before the half is added, so that 255 becomes 255.5 and truncates to 255 instead of
// overflowing the byte.
inline uint8_t RoundToSample(double v) {
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    return uint8_t(int(v + 0.5));
}

}  // namespace

void H261Encoder::BuildPaletteTables() {
    for (int i = 0; i < paletteCount; ++i) {
        const double r = palette[i].rgbRed, g = palette[i].rgbGreen, b = palette[i].rgbBlue;
        // Black gives 16 and white about 235; for greys the chroma weights cancel and leave 128.
        // Luma and Cb are narrowed to float before rounding while Cr stays double: a value close
        // to a half may round differently in the other type, so changing either can change the
        // samples.
        const float y = float(double(0.25678906f) * r + double(0.50412893f) * g +
                              double(0.09790625f) * b + 16.0);
        const float cb = float(-double(0.14822266f) * r - double(0.2909922f) * g +
                               double(0.43921486f) * b + 128.0);
        const double cr =
            double(0.43921486f) * r - double(0.36778906f) * g - double(0.07142578f) * b + 128.0;
        paletteY[i] = RoundToSample(y);
        paletteCb[i] = RoundToSample(cb);
        paletteCr[i] = RoundToSample(cr);
    }
}
