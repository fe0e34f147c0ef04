// Zero-vector metrics, the logarithmic step search and the intra/inter decision.
#include "encoder/dsp.h"
#include "encoder/h261_encoder.h"

int Sad16x16WithLimit(const uint8_t* source, const uint8_t* ref, int stride, int limit) {
    int sum = 0;
    for (int r = 0; r < 16; ++r) {
        const uint8_t* row = ref + r * stride;
        for (int c = 0; c < 16; ++c) {
            const int d = source[16 * r + c] - row[c];
            sum += d < 0 ? -d : d;
        }
        if (sum > limit) return sum;
    }
    return sum;
}

ZeroVectorSums ZeroVectorSums16x16(const uint8_t* source, int sourceStride, const uint8_t* ref,
                                   int stride, int restSad) {
    ZeroVectorSums s;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const int d = source[r * sourceStride + c] - ref[r * stride + c];
            s.sad += d < 0 ? -d : d;
            s.sum += source[r * sourceStride + c];
        }
    }
    if (s.sad <= restSad) return s;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const int d = 256 * source[r * sourceStride + c] - s.sum;
            s.deviation256 += d < 0 ? -d : d;
        }
    }
    return s;
}

ZeroVectorSums GobCoder::ZeroVectorSumsAt(int lumaOffset) const {
    return encoder.dsp.zeroVectorSums(source[0] + lumaOffset, encoder.width,
                                      encoder.refY.get() + lumaOffset, encoder.width, kRestSad);
}

void GobCoder::ZeroVectorMetrics(const ZeroVectorSums& s) {
    motionX = motionY = 0;
    bestSad = s.sad - 100;
    // Deviations scaled by 256 are whole numbers below 2^24, so the float result is exact.
    mbMean = float(s.sum) / 256.0f;
    intraActivity = float(s.deviation256) / 256.0f;
}

int GobCoder::DecideMacroblockType() {
    return double(bestSad) - 500.0 > double(intraActivity) ? kMbIntra : kMbInter;
}

void GobCoder::MotionSearch() {
    const int stride = encoder.width;
    const int width = encoder.width;
    const int height = encoder.height;
    const uint8_t* refY = encoder.refY.get();
    int mx = 0, my = 0;
    for (int d = 8; d >= 1; d /= 2) {
        const int x = mbX + mx;
        const int y = mbY + my;
        const int top = y - d >= 0 ? -d : 0;
        const int bottom = y + d < height - 16 ? d : 0;
        const int left = x - d >= 0 ? -d : 0;
        const int right = x + d < width - 16 ? d : 0;
        int stepX = 0, stepY = 0;
        for (int oy = top; oy <= bottom; oy += d) {
            for (int ox = left; ox <= right; ox += d) {
                if (ox == 0 && oy == 0) continue;
                const uint8_t* candidate = refY + (y + oy) * stride + x + ox;
                const int sad =
                    encoder.dsp.sad16x16WithLimit(&mbLuma[0][0], candidate, stride, bestSad);
                if (sad < bestSad) {
                    bestSad = sad;
                    stepX = ox;
                    stepY = oy;
                }
            }
        }
        mx += stepX;
        my += stepY;
    }
    motionX = mx;
    motionY = my;
}
