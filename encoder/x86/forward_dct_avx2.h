// The butterflies of the encoder's forward transform on 16-bit lanes, for the AVX2 kernels that
// transform two blocks at a time (exact: see transform_avx2.cpp). Only for files compiled for
// AVX2.
#pragma once

#include "common/x86/lanes16_avx2.h"

namespace lanes16 {

// The butterflies of forward_dct.cpp on x[0..7], in place. The first pass's scaling by 4 goes
// into the constants where a product follows (the same products), and is applied to the two
// differences that are added unmultiplied.
template <bool kFirstPass>
__attribute__((always_inline)) inline void Forward1d(V x[8]) {
    auto P = [](V t) { return kFirstPass ? t : _mm256_srai_epi16(t, 1); };
    constexpr int k = kFirstPass ? 4 : 1;
    const V s07 = P(Add(x[0], x[7])), s16 = P(Add(x[1], x[6]));
    const V s25 = P(Add(x[2], x[5])), s34 = P(Add(x[3], x[4]));
    const V d16 = P(Sub(x[1], x[6])), d25 = P(Sub(x[2], x[5]));
    V d07 = P(Sub(x[0], x[7])), d34 = P(Sub(x[3], x[4]));
    if (kFirstPass) {
        d07 = _mm256_slli_epi16(d07, 2);
        d34 = _mm256_slli_epi16(d34, 2);
    }

    const V a0 = Add(s07, s34), a1 = Add(s16, s25);
    x[0] = Times362<kFirstPass>(Add(a0, a1));
    x[4] = Times362<kFirstPass>(Sub(a0, a1));
    const Pair a32(Sub(s07, s34), Sub(s16, s25));
    x[2] = a32.Times(473 * k, 196 * k);
    x[6] = a32.Times(196 * k, -473 * k);

    const V e1 = Times362<kFirstPass>(Sub(d16, d25)), e2 = Times362<kFirstPass>(Add(d16, d25));
    const Pair gf0(Add(d07, e2), Add(d34, e1));
    const Pair gf1(Sub(d07, e2), Sub(d34, e1));
    x[1] = gf0.Times(502, 100);
    x[7] = gf0.Times(100, -502);
    x[3] = gf1.Times(426, -284);
    x[5] = gf1.Times(284, 426);
}

}  // namespace lanes16
