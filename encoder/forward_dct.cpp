// The integer fast forward DCT of the encoder, Chen–Smith–Fralick butterflies with 9-bit constants.
#include "encoder/forward_dct.h"

namespace {

// x[0], x[stride], ... x[7 * stride] in, X0..X7 out at the same places. kFirstPass selects P().
template <bool kFirstPass>
inline void Transform1d(const int32_t* x, int stride, int32_t* out) {
    auto P = [](int32_t t) { return kFirstPass ? t * 4 : t >> 1; };
    const int32_t s07 = P(x[0] + x[7 * stride]), d07 = P(x[0] - x[7 * stride]);
    const int32_t s16 = P(x[stride] + x[6 * stride]), d16 = P(x[stride] - x[6 * stride]);
    const int32_t s25 = P(x[2 * stride] + x[5 * stride]), d25 = P(x[2 * stride] - x[5 * stride]);
    const int32_t s34 = P(x[3 * stride] + x[4 * stride]), d34 = P(x[3 * stride] - x[4 * stride]);

    const int32_t a0 = s07 + s34, a3 = s07 - s34, a1 = s16 + s25, a2 = s16 - s25;
    out[0] = (362 * (a0 + a1)) >> 9;
    out[4 * stride] = (362 * (a0 - a1)) >> 9;
    out[2 * stride] = (473 * a3 + 196 * a2) >> 9;
    out[6 * stride] = (196 * a3 - 473 * a2) >> 9;

    const int32_t e1 = (362 * (d16 - d25)) >> 9;
    const int32_t e2 = (362 * (d16 + d25)) >> 9;
    const int32_t f0 = d34 + e1, f1 = d34 - e1, g0 = d07 + e2, g1 = d07 - e2;
    out[1 * stride] = (502 * g0 + 100 * f0) >> 9;
    out[7 * stride] = (100 * g0 - 502 * f0) >> 9;
    out[3 * stride] = (426 * g1 - 284 * f1) >> 9;
    out[5 * stride] = (284 * g1 + 426 * f1) >> 9;
}

}  // namespace

void ForwardDct8x8(const int32_t input[64], int32_t output[64]) {
    int32_t temp[64];
    for (int k = 0; k < 8; ++k) Transform1d<true>(input + k, 8, temp + k);
    for (int r = 0; r < 8; ++r) {
        int32_t row[8];
        Transform1d<false>(temp + 8 * r, 1, row);
        for (int c = 0; c < 8; ++c) output[8 * r + c] = row[c];
    }
}
