// YCbCr 4:2:0 planes to the 24-bit bottom-up display picture.
#include "encoder/h261_encoder.h"
#include "encoder/parallel_coding.h"

void H261Encoder::MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    if (parallel) {
        parallel->MakeDisplayRgb(y, cb, cr);
    } else {
        MakeDisplayRgbRows(y, cb, cr, 0, height);
    }
}

void H261Encoder::MakeDisplayRgbRows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                     int firstRow, int endRow) {
    const size_t rowBytes = size_t(width) * 3;
    for (int j = firstRow; j < endRow; ++j) {
        uint8_t* out = displayRgb.get() + size_t(height - 1 - j) * rowBytes;
        const uint8_t* yRow = y + size_t(j) * size_t(width);
        const uint8_t* cbRow = cb + size_t(j / 2) * size_t(width / 2);
        const uint8_t* crRow = cr + size_t(j / 2) * size_t(width / 2);
        if (dsp.displayRowPair != nullptr && j % 2 == 0 && j + 1 < endRow) {
            dsp.displayRowPair(yRow, yRow + width, cbRow, crRow, out, out - rowBytes, width);
            ++j;
            continue;
        }
        for (int i = 0; i < width; ++i) {
            const int t = yScale[yRow[i]];
            const int u = cbRow[i / 2], v = crRow[i / 2];
            out[3 * i + 2] = clipRgb[384 + ((t + rFromCr[v]) >> 16)];
            out[3 * i + 1] = clipRgb[384 + ((t - gFromCb[u] - gFromCr[v]) >> 16)];
            out[3 * i + 0] = clipRgb[384 + ((t + bFromCb[u]) >> 16)];
        }
    }
}
