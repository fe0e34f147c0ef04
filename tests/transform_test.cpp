// Forward DCT and quantiser, inverse DCT and reconstruction, and the loop filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/inverse_dct.h"
#include "common/loop_filter.h"
#include "encoder/forward_dct.h"
#include "encoder/quantizer.h"

namespace {

// 8 × the orthonormal 2-D DCT, in double precision.
void ReferenceDct(const int32_t in[64], double out[64]) {
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += in[8 * y + x] * std::cos((2 * x + 1) * v * M_PI / 16) *
                           std::cos((2 * y + 1) * u * M_PI / 16);
                }
            }
            const double cu = u == 0 ? M_SQRT1_2 : 1, cv = v == 0 ? M_SQRT1_2 : 1;
            out[8 * u + v] = 8 * 0.25 * cu * cv * sum;
        }
    }
}

TEST(ForwardDct, TracksTheExactTransformOverRandomAndExtremeBlocks) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> residual(-255, 255);
    for (int trial = 0; trial < 300; ++trial) {
        int32_t in[64];
        for (int i = 0; i < 64; ++i) {
            in[i] =
                trial < 2 ? (trial == 0 ? 255 : -255) * ((i + i / 8) % 2 ? 1 : -1) : residual(rng);
        }
        int32_t out[64];
        double ref[64];
        ForwardDct8x8(in, out);
        ReferenceDct(in, ref);
        for (int i = 0; i < 64; ++i) {
            // The 9-bit constants and floor shifts cost a little under 1% plus a few units.
            ASSERT_NEAR(out[i], ref[i], 8 + std::fabs(ref[i]) * 0.01)
                << "trial " << trial << " i " << i;
        }
    }
}

// A value of the transform as a linear form of its 64 inputs plus an error interval, where the
// roundings of the shifts accumulate.
struct Affine {
    double form[64] = {};
    double low = 0, high = 0;
};

Affine Plus(const Affine& a, const Affine& b, double sign = 1) {
    Affine r;
    for (int i = 0; i < 64; ++i) r.form[i] = a.form[i] + sign * b.form[i];
    r.low = a.low + (sign > 0 ? b.low : -b.high);
    r.high = a.high + (sign > 0 ? b.high : -b.low);
    return r;
}

Affine Times(const Affine& a, double c) {
    Affine r;
    for (int i = 0; i < 64; ++i) r.form[i] = a.form[i] * c;
    r.low = std::min(a.low * c, a.high * c);
    r.high = std::max(a.low * c, a.high * c);
    return r;
}

// x >> k of an integer x lies within [x / 2^k - (2^k - 1) / 2^k, x / 2^k].
Affine Shift(const Affine& a, int k) {
    const double d = double(1 << k);
    Affine r = Times(a, 1 / d);
    r.low -= (d - 1) / d;
    return r;
}

// The steps of ForwardDct8x8's one-dimensional pass, on affine values.
void Transform1d(Affine x[8], bool firstPass) {
    auto p = [firstPass](const Affine& t) { return firstPass ? Times(t, 4) : Shift(t, 1); };
    const Affine s07 = p(Plus(x[0], x[7])), d07 = p(Plus(x[0], x[7], -1));
    const Affine s16 = p(Plus(x[1], x[6])), d16 = p(Plus(x[1], x[6], -1));
    const Affine s25 = p(Plus(x[2], x[5])), d25 = p(Plus(x[2], x[5], -1));
    const Affine s34 = p(Plus(x[3], x[4])), d34 = p(Plus(x[3], x[4], -1));
    const Affine a0 = Plus(s07, s34), a3 = Plus(s07, s34, -1);
    const Affine a1 = Plus(s16, s25), a2 = Plus(s16, s25, -1);
    x[0] = Shift(Times(Plus(a0, a1), 362), 9);
    x[4] = Shift(Times(Plus(a0, a1, -1), 362), 9);
    x[2] = Shift(Plus(Times(a3, 473), Times(a2, 196)), 9);
    x[6] = Shift(Plus(Times(a3, 196), Times(a2, 473), -1), 9);
    const Affine e1 = Shift(Times(Plus(d16, d25, -1), 362), 9);
    const Affine e2 = Shift(Times(Plus(d16, d25), 362), 9);
    const Affine f0 = Plus(d34, e1), f1 = Plus(d34, e1, -1);
    const Affine g0 = Plus(d07, e2), g1 = Plus(d07, e2, -1);
    x[1] = Shift(Plus(Times(g0, 502), Times(f0, 100)), 9);
    x[7] = Shift(Plus(Times(g0, 100), Times(f0, 502), -1), 9);
    x[3] = Shift(Plus(Times(g1, 426), Times(f1, 284), -1), 9);
    x[5] = Shift(Plus(Times(g1, 284), Times(f1, 426)), 9);
}

// The bounds of the inter blocks that cannot be coded, derived from the transform's arithmetic
// (norms of its linear forms, the AC forms' zero sum, the DC form and bounds of its roundings),
// hold for every quantizer; and blocks at the bounds, along each cosine where the energy counts
// most and at random, have no level.
TEST(ForwardDct, BlocksWithinTheZeroBoundsHaveNoLevels) {
    std::vector<Affine> v(64);
    for (int i = 0; i < 64; ++i) v[size_t(i)].form[i] = 1;
    for (int c = 0; c < 8; ++c) {
        Affine column[8];
        for (int r = 0; r < 8; ++r) column[r] = v[size_t(8 * r + c)];
        Transform1d(column, true);
        for (int r = 0; r < 8; ++r) v[size_t(8 * r + c)] = column[r];
    }
    for (int r = 0; r < 8; ++r) Transform1d(&v[size_t(8 * r)], false);
    double norm = 0, rounding = 0;
    for (size_t k = 0; k < 64; ++k) {
        double n = 0, sum = 0;
        for (const double f : v[k].form) {
            n += f * f;
            sum += f;
            if (k == 0) {
                EXPECT_EQ(f, v[0].form[0]) << "the DC form weighs every sample alike";
            }
        }
        if (k == 0) {
            EXPECT_LT(sum / 64, 1.0);
        } else {
            EXPECT_NEAR(sum, 0, 1e-12) << "AC form " << k << " on a flat block";
        }
        norm = std::max(norm, std::sqrt(n));
        rounding = std::max({rounding, -v[k].low, v[k].high});
    }
    EXPECT_LT(norm, ZeroBlockBound::kFormNorm);
    EXPECT_LT(rounding, ZeroBlockBound::kRoundingBound);

    const auto within = [](const int32_t block[64], int q) {
        int64_t energy = 0, sum = 0;
        for (int i = 0; i < 64; ++i) {
            energy += int64_t(block[i]) * block[i];
            sum += block[i];
        }
        return 64 * energy - sum * sum <= kZeroBlock.spread[q] &&
               std::abs(sum) <= kZeroBlock.sum[q];
    };
    const auto coded = [](const int32_t block[64], int q) {
        int32_t coefficients[64], levels[64], dequant[64];
        ForwardDct8x8(block, coefficients);
        return QuantizeInterBlock(coefficients, q, 2 * q, levels, dequant) != 0;
    };
    std::mt19937 rng(11);
    for (int q = 1; q <= 31; ++q) {
        SCOPED_TRACE(testing::Message() << "quantizer " << q);
        // The bounds stay within 32 bits where the kernels compute them.
        EXPECT_GT(kZeroBlock.spread[q], 0);
        EXPECT_GT(kZeroBlock.sum[q], 0);
        for (int k = 0; k < 64; ++k) {
            for (const int sign : {1, -1}) {
                // The cosine of coefficient k (on a level offset for the DC) scaled up while its
                // rounded samples stay within the bounds.
                double basis[64];
                for (int i = 0; i < 64; ++i) {
                    basis[i] = std::cos((2 * (i % 8) + 1) * (k % 8) * M_PI / 16) *
                               std::cos((2 * (i / 8) + 1) * (k / 8) * M_PI / 16);
                }
                int32_t block[64], best[64] = {};
                for (double scale = 0;; scale += 0.05) {
                    for (int i = 0; i < 64; ++i) {
                        block[i] = int32_t(std::lround(sign * scale * basis[i]));
                    }
                    if (!within(block, q)) break;
                    std::memcpy(best, block, sizeof best);
                }
                EXPECT_FALSE(coded(best, q)) << "cosine " << k;
            }
        }
        // Random blocks: a few large differences on a flat offset, scaled to the edge of the
        // bounds.
        for (int trial = 0; trial < 1500; ++trial) {
            double shape[64];
            std::normal_distribution<double> gauss(0, 1);
            const double offset = std::uniform_real_distribution<double>(-1.2, 1.2)(rng);
            const int spikes = 1 + trial % 8;
            for (double& x : shape) x = trial % 2 ? gauss(rng) : 0;
            for (int s = 0; s < spikes; ++s) shape[rng() % 64] += 4 * gauss(rng);
            int32_t block[64], best[64] = {};
            bool any = false;
            for (double scale = 0.25;; scale *= 1.05) {
                for (int i = 0; i < 64; ++i) {
                    block[i] = int32_t(std::lround(scale * (shape[i] + offset)));
                }
                if (!within(block, q)) break;
                std::memcpy(best, block, sizeof best);
                any = true;
            }
            if (any) {
                ASSERT_FALSE(coded(best, q)) << "trial " << trial;
            }
        }
    }
}

TEST(Quantizer, FlatIntraBlocks) {
    for (int v : {0, 1, 100, 128, 254, 255}) {
        int32_t in[64], f[64], levels[64], dequant[64];
        for (int& x : in) x = v;
        ForwardDct8x8(in, f);
        QuantizeIntraBlock(f, 8, 16, levels, dequant);
        const int expected = v < 1 ? 1 : (v > 254 ? 254 : v);
        EXPECT_EQ(levels[0], expected) << v;
        EXPECT_EQ(dequant[0], 8 * expected) << v;
        for (int i = 1; i < 64; ++i) ASSERT_EQ(levels[i], 0) << v;
        if (v == 100) {
            EXPECT_EQ(f[0], 6397);
        }
    }
}

TEST(Quantizer, FlatInterDifferences) {
    struct Case {
        int difference, quantizer, level, rec;
    };
    const Case cases[] = {
        {10, 8, 4, 71},        {3, 8, 1, 23}, {255, 1, 127, 255},
        {-255, 1, -127, -255}, {0, 8, 0, 0},  {-10, 8, -4, -71},
    };
    for (const Case& c : cases) {
        int32_t in[64], f[64], levels[64], dequant[64];
        for (int& x : in) x = c.difference;
        ForwardDct8x8(in, f);
        const int coded = QuantizeInterBlock(f, c.quantizer, 2 * c.quantizer, levels, dequant);
        EXPECT_EQ(levels[0], c.level) << c.difference;
        EXPECT_EQ(dequant[0], c.rec) << c.difference;
        EXPECT_EQ(coded, c.level != 0) << c.difference;
        for (int i = 1; i < 64; ++i) ASSERT_EQ(levels[i], 0) << c.difference;
    }
}

TEST(Quantizer, ScanOrderAndReconstructionTable) {
    EXPECT_EQ(zigzagScan[8], 2);
    EXPECT_EQ(zigzagScan[2], 5);
    EXPECT_EQ(zigzagScan[63], 63);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(scanToRaster[zigzagScan[size_t(i)]], i);
    EXPECT_EQ(ReconstructionLevel(31, 127), 2047);
    EXPECT_EQ(ReconstructionLevel(31, -127), -2048);
    EXPECT_EQ(ReconstructionLevel(8, 4), 71);    // even Q: Q(2|L|+1) - 1
    EXPECT_EQ(ReconstructionLevel(7, -3), -49);  // odd Q: Q(2|L|+1)
    for (int q = 1; q <= 31; ++q) EXPECT_EQ(ReconstructionLevel(q, 0), 0);
}

TEST(Quantizer, LevelsStayWithinTheirRangesForExtremeInput) {
    for (int q = 1; q <= 31; ++q) {
        for (int sign : {1, -1}) {
            int32_t in[64], f[64], levels[64], dequant[64];
            for (int i = 0; i < 64; ++i) in[i] = sign * ((i + i / 8) % 2 ? 255 : -255);
            ForwardDct8x8(in, f);
            QuantizeInterBlock(f, q, 2 * q, levels, dequant);
            for (int i = 0; i < 64; ++i) {
                ASSERT_GE(levels[i], -127);
                ASSERT_LE(levels[i], 127);
                ASSERT_GE(dequant[i], -2048);
                ASSERT_LE(dequant[i], 2047);
            }
        }
    }
}

std::array<uint8_t, 64> Reconstructed(int index, int32_t value, int prediction) {
    int32_t dequant[64] = {};
    dequant[index] = value;
    uint8_t pred[64];
    std::memset(pred, prediction, 64);
    std::array<uint8_t, 64> out{};
    ReconstructBlock(dequant, prediction >= 0 ? pred : nullptr, out.data());
    return out;
}

TEST(Reconstruct, DcOnlyBlocks) {
    for (int v = 1; v <= 254; ++v) {
        for (uint8_t s : Reconstructed(0, 8 * v, -1)) ASSERT_EQ(s, v);
    }
    struct Case {
        int32_t dc;
        int prediction, expected;
    };
    for (const Case c :
         {Case{71, 50, 59}, Case{-71, 50, 41}, Case{2047, 200, 255}, Case{-2048, 50, 0}}) {
        for (uint8_t s : Reconstructed(0, c.dc, c.prediction)) ASSERT_EQ(s, c.expected) << c.dc;
    }
}

TEST(Reconstruct, FirstHorizontalAndVerticalBasis) {
    const auto row = Reconstructed(1, 100, 128);
    const uint8_t expectedRow[8] = {145, 143, 138, 131, 125, 118, 113, 111};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(row[size_t(c)], expectedRow[c]) << c;
    const auto column = Reconstructed(8, 100, 128);
    const uint8_t expectedColumn[8] = {145, 143, 138, 131, 124, 118, 113, 111};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(column[size_t(8 * r)], expectedColumn[r]) << r;
}

TEST(LoopFilter, ImpulsesAtCentreEdgeAndCorner) {
    struct Case {
        int row, column;
        std::vector<std::pair<int, int>> expected;  // (raster index, value)
    };
    const Case cases[] = {
        {3,
         3,
         {{27, 125},
          {19, 113},
          {35, 113},
          {26, 113},
          {28, 113},
          {18, 106},
          {20, 106},
          {34, 106},
          {36, 106}}},
        {0, 3, {{3, 150}, {2, 125}, {4, 125}, {11, 113}}},
        {0, 0, {{0, 200}, {1, 125}, {8, 125}, {9, 106}}},
    };
    for (const Case& c : cases) {
        uint8_t block[64];
        std::memset(block, 100, 64);
        block[8 * c.row + c.column] = 200;
        LoopFilter(block);
        for (const auto& [index, value] : c.expected) {
            EXPECT_EQ(block[index], value)
                << "impulse " << c.row << "," << c.column << " at " << index;
        }
    }
    uint8_t flat[64];
    std::memset(flat, 255, 64);
    LoopFilter(flat);
    for (uint8_t s : flat) EXPECT_EQ(s, 255);
}

TEST(LoopFilter, MatchesTheSeparableFilterInExactArithmetic) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t block[64], original[64];
        for (uint8_t& s : block) s = uint8_t(rng());
        std::memcpy(original, block, 64);
        LoopFilter(block);
        double columns[64];
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                columns[8 * r + c] = (r == 0 || r == 7)
                                         ? original[8 * r + c]
                                         : (original[8 * (r - 1) + c] + 2.0 * original[8 * r + c] +
                                            original[8 * (r + 1) + c]) /
                                               4;
            }
        }
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const double v = (c == 0 || c == 7)
                                     ? columns[8 * r + c]
                                     : (columns[8 * r + c - 1] + 2 * columns[8 * r + c] +
                                        columns[8 * r + c + 1]) /
                                           4;
                ASSERT_EQ(block[8 * r + c], int(std::floor(v + 0.5)))
                    << trial << " " << r << "," << c;
            }
        }
    }
}

}  // namespace
