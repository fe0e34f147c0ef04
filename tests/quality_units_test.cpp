// The decision units of the quality mode: code lengths against the encoder's own writers, levels
// chosen by cost, the full motion search and its AVX2 form, the refresh rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/inverse_dct.h"
#include "common/levels.h"
#include "encoder/code_costs.h"
#include "encoder/dsp.h"
#include "encoder/forward_dct.h"
#include "encoder/full_search.h"
#include "encoder/h261_encoder.h"
#include "encoder/quantizer.h"
#include "encoder/rd_quantizer.h"
#include "encoder/refresh.h"

namespace {

// The encoder's macroblock writers, and the bits each macroblock takes.
struct Writers {
    std::unique_ptr<H261Encoder> encoder = std::make_unique<H261Encoder>();
    BitWriter bits;
    GobCoder coder{*encoder};

    Writers() { coder.AttachWriter(bits); }
    void SetLevels(int block, const int32_t levels[64]) {
        std::memcpy(coder.levels[block], levels, sizeof coder.levels[block]);
        coder.levelMask[block] = 0;
        for (int i = 0; i < 64; ++i) {
            if (levels[i] != 0) coder.levelMask[block] |= uint64_t(1) << i;
        }
    }
    int Intra(int mbaDifference) {
        coder.lastMbAddress = 0;
        coder.mbAddress = mbaDifference;
        return Written([&] { coder.WriteIntraMacroblock(); });
    }
    int Inter(int mbaDifference) {
        coder.lastMbAddress = 0;
        coder.mbAddress = mbaDifference;
        return Written([&] { coder.WriteInterMacroblock(); });
    }
    template <typename F>
    int Written(F write) {
        bits.Clear();
        write();
        return bits.bitCount;
    }
};

// One coded inter block (Y1) holding `levels`: MBA 1, Inter, CBP 32, then the block.
int InterWithBlock(Writers& w, const int32_t levels[64]) {
    w.coder.mcFlag = 0;
    w.coder.codedFlag = 1;
    w.coder.filterFlag = 0;
    w.coder.mquantFlag = 0;
    w.coder.cbp = 32;
    for (int b = 0; b < 6; ++b) w.coder.blockCoded[b] = b == 0;
    w.SetLevels(0, levels);
    return w.Inter(1) - MbaBits(1) - MtypeBits(kMtypeInter) - CbpBits(32);
}

// An intra macroblock whose blocks all hold `levels`; the bits of one of them.
int IntraWithBlocks(Writers& w, const int32_t levels[64]) {
    for (int b = 0; b < 6; ++b) w.SetLevels(b, levels);
    w.coder.mquantFlag = 1;
    return (w.Intra(1) - MbaBits(1) - MtypeBits(kMtypeIntraMquant) - kMquantBits) / 6;
}

TEST(CodeCosts, EveryEventAsTheBlockWritersWriteIt) {
    Writers w;
    for (int run = 0; run < 64; ++run) {
        for (int level = -127; level <= 127; ++level) {
            if (level == 0) continue;
            int32_t inter[64] = {};
            inter[run] = level;
            ASSERT_EQ(InterWithBlock(w, inter), EventBits(run, level, true) + kEobBits)
                << "first event of an inter block, run " << run << " level " << level;
            ASSERT_EQ(InterBlockBits(inter), EventBits(run, level, true) + kEobBits);
            if (run == 63) continue;
            int32_t intra[64] = {100};
            intra[1 + run] = level;
            ASSERT_EQ(IntraWithBlocks(w, intra), kIntraDcBits + EventBits(run, level, false) + 2)
                << "intra run " << run << " level " << level;
            ASSERT_EQ(IntraBlockBits(intra), IntraWithBlocks(w, intra));
        }
    }
    // Blocks of several events, where the first and later events differ, and escapes among them.
    std::mt19937 random(29);
    for (int trial = 0; trial < 2000; ++trial) {
        int32_t levels[64] = {};
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            const int magnitude =
                random() % 4 == 0 ? 1 + int(random() % 127) : 1 + int(random() % 2);
            levels[random() % 64] = random() % 2 ? magnitude : -magnitude;
        }
        ASSERT_EQ(InterWithBlock(w, levels), InterBlockBits(levels)) << trial;
        levels[0] = 1 + int(random() % 254);
        ASSERT_EQ(IntraWithBlocks(w, levels), IntraBlockBits(levels)) << trial;
    }
}

TEST(CodeCosts, EventsNeverShortenAsTheirRunGrows) {
    // The trellis leaves out predecessors on this.
    for (const bool first : {false, true}) {
        for (int level = 1; level <= kMaxEventLevel; ++level) {
            for (int run = 1; run < 64; ++run) {
                ASSERT_GE(EventBits(run, level, false), EventBits(run - 1, level, first))
                    << run << " " << level;
            }
        }
    }
}

TEST(CodeCosts, HeadersAsTheMacroblockWritersWriteThem) {
    struct Flags {
        int mc, coded, filter, mquant;
        Mtype type;
    };
    const Flags types[] = {
        {0, 1, 0, 0, kMtypeInter},           {0, 1, 0, 1, kMtypeInterMquant},
        {1, 0, 0, 0, kMtypeInterMc},         {1, 0, 1, 0, kMtypeInterMcFil},
        {1, 1, 0, 0, kMtypeInterMcCoded},    {1, 1, 0, 1, kMtypeInterMcCodedMquant},
        {1, 1, 1, 0, kMtypeInterMcFilCoded}, {1, 1, 1, 1, kMtypeInterMcFilCodedMquant},
    };
    Writers w;
    const int32_t one[64] = {1};
    const int blockBits = InterBlockBits(one);
    for (const Flags& t : types) {
        for (int mba = 1; mba <= 33; ++mba) {
            for (int cbp = 1; cbp < 64; cbp += t.coded ? 1 : 64) {
                for (const auto& [x, px] :
                     {std::pair{0, 0}, {15, -15}, {-15, 15}, {-1, 0}, {7, 3}}) {
                    w.coder.mcFlag = t.mc;
                    w.coder.codedFlag = t.coded;
                    w.coder.filterFlag = t.filter;
                    w.coder.mquantFlag = t.mquant;
                    w.coder.motionX = x;
                    w.coder.motionY = px;
                    w.coder.predMotionX = px;
                    w.coder.predMotionY = x;
                    w.coder.cbp = cbp;
                    int blocks = 0;
                    for (int b = 0; b < 6; ++b) {
                        w.coder.blockCoded[b] = t.coded && (cbp & (32 >> b)) ? 1 : 0;
                        w.SetLevels(b, one);
                        blocks += w.coder.blockCoded[b];
                    }
                    ASSERT_EQ(w.Inter(mba) - blocks * blockBits,
                              MacroblockHeaderBits(mba, t.type, x - px, px - x, cbp))
                        << "type " << t.type << " mba " << mba << " cbp " << cbp << " x " << x;
                }
            }
        }
    }
    const int32_t dcOnly[64] = {128};
    for (int mba = 1; mba <= 33; ++mba) {
        for (int b = 0; b < 6; ++b) w.SetLevels(b, dcOnly);
        EXPECT_EQ(w.Intra(mba), MacroblockHeaderBits(mba, kMtypeIntraMquant, 0, 0, 0) +
                                    6 * (kIntraDcBits + kEobBits));
    }
}

TEST(CodeCosts, MotionPredictorFollowsTheRecommendation) {
    struct Case {
        int mbAddress, lastMbAddress;
        bool lastHadVector;
        int x, y;  // the predictor
    };
    const Case cases[] = {
        {2, 1, true, 4, -3},    // the previous macroblock, with a vector
        {13, 12, true, 4, -3},  // in the middle of the second row
        {12, 11, true, 0, 0},   // first of a row: 1, 12 and 23
        {23, 22, true, 0, 0},  {1, 0, true, 0, 0},
        {5, 3, true, 0, 0},   // a macroblock between them was not transmitted
        {5, 4, false, 0, 0},  // the previous one had no vector
    };
    for (const Case& c : cases) {
        const MotionPredictor p =
            PredictMotion(c.mbAddress, c.lastMbAddress, c.lastHadVector, 4, -3);
        EXPECT_EQ(p.x, c.x) << c.mbAddress;
        EXPECT_EQ(p.y, c.y) << c.mbAddress;
    }
}

// A block of samples and its transform.
struct TestBlock {
    int32_t samples[64];
    int32_t coefficients[64];
};

TestBlock RandomBlock(std::mt19937& random, bool intra, int spread) {
    TestBlock b;
    const int base = intra ? int(random() % 256) : 0;
    for (int& s : b.samples) {
        const int v = base + int(random() % (2 * spread + 1)) - spread;
        s = intra ? (v < 0 ? 0 : (v > 255 ? 255 : v)) : (v < -255 ? -255 : (v > 255 ? 255 : v));
    }
    ForwardDct8x8(b.samples, b.coefficients);
    return b;
}

// The textbook orthonormal 2-D DCT and its inverse, in double precision.
void Dct(const double in[64], double out[64], bool inverse) {
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) {
                for (int y = 0; y < 8; ++y) {
                    const int k = inverse ? x : u, l = inverse ? y : v;
                    const int i = inverse ? u : x, j = inverse ? v : y;
                    const double ck = k == 0 ? std::sqrt(0.125) : 0.5;
                    const double cl = l == 0 ? std::sqrt(0.125) : 0.5;
                    sum += ck * cl * in[8 * x + y] * std::cos((2 * i + 1) * k * M_PI / 16) *
                           std::cos((2 * j + 1) * l * M_PI / 16);
                }
            }
            out[8 * u + v] = sum;
        }
    }
}

TEST(RdQuantizer, DistortionIsSixtyFourTimesThePixelError) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        const bool intra = trial % 2 == 0;
        const TestBlock b = RandomBlock(random, intra, 40);
        // The samples whose orthonormal DCT is exactly F / 8, so that only the quantisation error
        // is measured.
        double dct[64], samples[64], dequant[64], rebuilt[64];
        for (int i = 0; i < 64; ++i) dct[i] = b.coefficients[i] / 8.0;
        Dct(dct, samples, true);
        RdBlock out;
        const int quantizer = 1 + trial % 31;
        if (intra) {
            RdQuantizeIntraBlock(b.coefficients, quantizer, LambdaFromQuantizer(quantizer),
                                 RdSearch::kTrellis, out);
        } else {
            RdQuantizeInterBlock(b.coefficients, quantizer, LambdaFromQuantizer(quantizer),
                                 RdSearch::kTrellis, out);
        }
        for (int i = 0; i < 64; ++i) dequant[i] = out.dequant[i];
        Dct(dequant, rebuilt, true);
        double pixelError = 0;
        for (int i = 0; i < 64; ++i) pixelError += std::pow(samples[i] - rebuilt[i], 2);
        EXPECT_NEAR(double(out.distortion) / 64, pixelError, 1e-6 * pixelError + 1e-6) << trial;
        EXPECT_EQ(out.dequant[0],
                  intra ? 8 * out.levels[0] : ReconstructionLevel(quantizer, out.levels[0]));
        for (int pos = 1; pos < 64; ++pos) {
            EXPECT_EQ(out.dequant[scanToRaster[size_t(pos)]],
                      ReconstructionLevel(quantizer, out.levels[pos]))
                << pos;
        }
    }
}

TEST(RdQuantizer, MacroblockCostsMatchItsReconstruction) {
    // What the costs claim of each block against what the encoder's own reconstruction of it
    // gives.
    std::mt19937 random(31);
    for (int trial = 0; trial < 20; ++trial) {
        BlockSlot slots[6];
        const int base = int(random() % 200), noise = 2 + trial * 3;
        for (BlockSlot& slot : slots) {
            for (int i = 0; i < 64; ++i) {
                slot.pixels[i] = uint8_t(base + (i % 8) * 6 + int(random() % 12));
                const int p = slot.pixels[i] + int(random() % (2 * noise + 1)) - noise;
                slot.prediction[i] = uint8_t(p < 0 ? 0 : (p > 255 ? 255 : p));
            }
        }
        const int quantizer = 1 + trial % 16;
        for (const bool intra : {false, true}) {
            RdBlock out[6];
            if (intra) {
                RdQuantizeIntraMacroblock(slots, quantizer, LambdaFromQuantizer(quantizer),
                                          RdSearch::kTrellis, out);
            } else {
                RdQuantizeInterMacroblock(slots, quantizer, LambdaFromQuantizer(quantizer),
                                          RdSearch::kTrellis, out);
            }
            for (int b = 0; b < 6; ++b) {
                uint8_t rebuilt[64];
                const bool coded = intra || out[b].coded;
                if (coded) {
                    ReconstructBlock(out[b].dequant, intra ? nullptr : slots[b].prediction,
                                     rebuilt);
                } else {
                    std::memcpy(rebuilt, slots[b].prediction, 64);
                }
                double error = 0;
                for (int i = 0; i < 64; ++i) error += std::pow(slots[b].pixels[i] - rebuilt[i], 2);
                const double claimed =
                    double(coded ? out[b].distortion : out[b].uncodedDistortion) / 64;
                // The fixed-point transforms' roundings move a noisy block's figures by up to an
                // eighth; a wrong block, prediction or level moves them many times that.
                EXPECT_NEAR(claimed, error, 0.25 * error + 64)
                    << "trial " << trial << " block " << b << " intra " << intra;
            }
        }
    }
}

// The least cost over every choice of nearest, lower and zero at each position, by enumeration.
int64_t EnumeratedCost(const TestBlock& b, int quantizer, int64_t lambda, bool intra) {
    RdBlock nearest;
    RdQuantizeInterBlock(b.coefficients, quantizer, 0, RdSearch::kTrellis, nearest);
    if (intra) RdQuantizeIntraBlock(b.coefficients, quantizer, 0, RdSearch::kTrellis, nearest);
    std::vector<int> positions;
    for (int pos = intra ? 1 : 0; pos < 64; ++pos) {
        if (nearest.levels[pos] != 0) positions.push_back(pos);
    }
    int64_t best = INT64_MAX;
    int choices = 1;
    for (size_t i = 0; i < positions.size(); ++i) choices *= 3;
    for (int pick = 0; pick < choices; ++pick) {
        int32_t levels[64];
        std::memcpy(levels, nearest.levels, sizeof levels);
        int64_t distortion =
            intra ? std::llround(std::pow(b.coefficients[0] - 64 * levels[0], 2)) : 0;
        int rest = pick;
        for (const int pos : positions) {
            const int l = levels[pos];
            const int option = rest % 3;
            rest /= 3;
            levels[pos] = option == 0 ? l : (option == 1 ? l - (l > 0 ? 1 : -1) : 0);
        }
        for (int pos = intra ? 1 : 0; pos < 64; ++pos) {
            const int64_t e = b.coefficients[scanToRaster[size_t(pos)]] -
                              8 * int64_t(ReconstructionLevel(quantizer, levels[pos]));
            distortion += e * e;
        }
        bool coded = false;
        for (int pos = 0; pos < 64; ++pos) coded = coded || levels[pos] != 0;
        const int bits = intra ? IntraBlockBits(levels) : (coded ? InterBlockBits(levels) : 0);
        best = std::min(best, distortion + lambda * bits);
    }
    return best;
}

TEST(RdQuantizer, TrellisFindsTheLeastCost) {
    std::mt19937 random(11);
    int checked = 0;
    for (int trial = 0; checked < 300; ++trial) {
        const bool intra = trial % 2 == 0;
        const int quantizer = 1 + int(random() % 31);
        const TestBlock b = RandomBlock(random, intra, 5 + int(random() % 120));
        RdBlock nearest;
        RdQuantizeInterBlock(b.coefficients, quantizer, 0, RdSearch::kTrellis, nearest);
        int nonzero = 0;
        for (int pos = intra ? 1 : 0; pos < 64; ++pos) nonzero += nearest.levels[pos] != 0;
        if (nonzero == 0 || nonzero > 7) continue;  // 3^7 choices at most
        ++checked;
        const int64_t lambda = LambdaFromQuantizer(quantizer) * int64_t(1 + random() % 3) / 2;
        RdBlock trellis, threshold;
        if (intra) {
            RdQuantizeIntraBlock(b.coefficients, quantizer, lambda, RdSearch::kTrellis, trellis);
            RdQuantizeIntraBlock(b.coefficients, quantizer, lambda, RdSearch::kThreshold,
                                 threshold);
        } else {
            RdQuantizeInterBlock(b.coefficients, quantizer, lambda, RdSearch::kTrellis, trellis);
            RdQuantizeInterBlock(b.coefficients, quantizer, lambda, RdSearch::kThreshold,
                                 threshold);
        }
        ASSERT_EQ(trellis.cost, EnumeratedCost(b, quantizer, lambda, intra))
            << "trial " << trial << " intra " << intra << " quantizer " << quantizer;
        ASSERT_LE(trellis.cost, threshold.cost);
        // The encoder's own levels are among the trellis's choices.
        int32_t plainLevels[64], plainDequant[64];
        if (intra) {
            QuantizeIntraBlock(b.coefficients, quantizer, 2 * quantizer, plainLevels, plainDequant);
        } else {
            QuantizeInterBlock(b.coefficients, quantizer, 2 * quantizer, plainLevels, plainDequant);
        }
        int64_t plainDistortion = 0;
        bool coded = false;
        for (int i = 0; i < 64; ++i) {
            plainDistortion += (b.coefficients[i] - 8 * int64_t(plainDequant[i])) *
                               (b.coefficients[i] - 8 * int64_t(plainDequant[i]));
            coded = coded || plainLevels[i] != 0;
        }
        const int plainBits =
            intra ? IntraBlockBits(plainLevels) : (coded ? InterBlockBits(plainLevels) : 0);
        ASSERT_LE(trellis.cost, plainDistortion + lambda * plainBits) << trial;
    }
}

TEST(RdQuantizer, IsolatedLevelsAndEmptyBlocks) {
    const int quantizer = 8;
    const int64_t lambda = LambdaFromQuantizer(quantizer);
    struct Case {
        const char* what;
        int raster[3];
        int32_t f[3];   // F of those coefficients
        int levels[3];  // at each search
        bool coded;
    };
    // REC(8, L) = 16 L + 7: level 1 rebuilds at F 184, 4 at 568, 7 at 952; run 63 is an escape.
    const Case cases[] = {
        {"one ±1 at the DC is cheap", {0, -1, -1}, {200, 0, 0}, {1, 0, 0}, true},
        {"a lone ±1 far out is not worth its bits", {63, -1, -1}, {200, 0, 0}, {0, 0, 0}, false},
        {"a large level keeps its run", {0, 63, -1}, {568, 200, 0}, {4, 0, 0}, true},
        {"a strong level far out is kept", {63, -1, -1}, {952, 0, 0}, {7, 0, 0}, true},
    };
    for (const RdSearch search : {RdSearch::kThreshold, RdSearch::kTrellis}) {
        for (const Case& c : cases) {
            int32_t coefficients[64] = {};
            for (int i = 0; i < 3; ++i) {
                if (c.raster[i] >= 0) coefficients[c.raster[i]] = c.f[i];
            }
            RdBlock out;
            RdQuantizeInterBlock(coefficients, quantizer, lambda, search, out);
            EXPECT_EQ(out.coded, c.coded) << c.what;
            for (int i = 0; i < 3; ++i) {
                if (c.raster[i] < 0) continue;
                EXPECT_EQ(out.levels[zigzagScan[size_t(c.raster[i])]], c.levels[i]) << c.what;
            }
        }
    }
}

TEST(RdQuantizer, ClippingIsReported) {
    struct Case {
        int quantizer;
        int32_t f;  // of one AC coefficient of an intra block
        bool clipped;
    };
    const Case cases[] = {
        {1, 8 * 300, true},   // level 150 at Q 1
        {2, 8 * 300, false},  // level 75 at Q 2
        {1, 8 * 255, false},  // 127 rebuilds at 255, the nearest
        {1, 8 * 258, true},   // 129 rebuilds at 259, nearer than 127 at 255
        {1, -8 * 300, true},
        {31, 8 * 2047, false},  // REC is held at 2047 beyond level 32: no level rebuilds closer
    };
    for (const Case& c : cases) {
        int32_t coefficients[64] = {8 * 8 * 100};
        coefficients[1] = c.f;
        RdBlock out;
        RdQuantizeIntraBlock(coefficients, c.quantizer, 0, RdSearch::kTrellis, out);
        EXPECT_EQ(out.clipped, c.clipped) << c.quantizer << " " << c.f;
        EXPECT_LE(std::abs(out.levels[1]), 127);
    }
}

TEST(RdQuantizer, FastTransformsGiveThePlainOnes) {
    // Every form the processor offers against the plain one, on random blocks, on smooth ones
    // (few coefficients above the threshold) and on the extremes: 255 over a prediction of 0 and
    // 0 over 255.
    EncoderDsp plain, fast;
    InitEncoderDsp(plain, 0);
    InitEncoderDsp(fast, DetectCpuFlags());
    if (fast.rdTransformMacroblock == plain.rdTransformMacroblock) GTEST_SKIP() << "plain only";
    std::mt19937 random(23);
    for (int trial = 0; trial < 300; ++trial) {
        BlockSlot slots[6];
        const int kind = trial % 4;
        for (BlockSlot& slot : slots) {
            for (int i = 0; i < 64; ++i) {
                const int smooth = 100 + (i % 8) * 3 + (i / 8) * 2;
                slot.pixels[i] = kind == 2   ? 255
                                 : kind == 3 ? 0
                                 : kind == 0 ? uint8_t(random())
                                             : uint8_t(smooth + int(random() % 5));
                slot.prediction[i] = kind == 2   ? 0
                                     : kind == 3 ? 255
                                     : kind == 0 ? uint8_t(random())
                                                 : uint8_t(smooth + int(random() % 5));
            }
        }
        const bool intra = trial % 8 < 4;
        const int quantizer = 1 + trial % 31;
        RdTransformed a[6], b[6];
        plain.rdTransformMacroblock(slots, intra, quantizer, a);
        fast.rdTransformMacroblock(slots, intra, quantizer, b);
        for (int k = 0; k < 6; ++k) {
            // A block left out by its SAD bound has no coefficients.
            const bool transformed = intra || !RdBoundedUncoded(a[k].sad, quantizer);
            if (transformed) {
                ASSERT_EQ(0, std::memcmp(a[k].f, b[k].f, sizeof a[k].f)) << trial << " " << k;
            }
            ASSERT_EQ(a[k].above, b[k].above) << trial << " " << k;
            ASSERT_EQ(a[k].plainAbove, b[k].plainAbove) << trial << " " << k;
            for (uint64_t m = a[k].plainAbove; m != 0; m &= m - 1) {
                const int i = __builtin_ctzll(m);
                ASSERT_EQ(a[k].plainLevel[i], b[k].plainLevel[i]) << trial << " " << i;
                ASSERT_EQ(a[k].plainSaving[i], b[k].plainSaving[i]) << trial << " " << i;
            }
            ASSERT_EQ(a[k].energy, b[k].energy) << trial << " " << k;
            ASSERT_EQ(a[k].sad, b[k].sad) << trial << " " << k;
            ASSERT_EQ(a[k].squares, b[k].squares) << trial << " " << k;
        }
        // The plain form is the encoder's transform.
        if (!intra && RdBoundedUncoded(a[0].sad, quantizer)) continue;
        int32_t samples[64], coefficients[64];
        for (int i = 0; i < 64; ++i) {
            samples[i] = intra ? slots[0].pixels[i] : slots[0].pixels[i] - slots[0].prediction[i];
        }
        ForwardDct8x8(samples, coefficients);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[0].f[i], coefficients[i]) << trial << " " << i;
    }
}

TEST(RdQuantizer, FastBlockDeviationsGiveThePlainOnes) {
    // Random, flat, one sample off a flat block, the extremes, and means that round up.
    EncoderDsp plain, fast;
    InitEncoderDsp(plain, 0);
    InitEncoderDsp(fast, DetectCpuFlags());
    if (fast.rdBlockDeviations == plain.rdBlockDeviations) GTEST_SKIP() << "plain only";
    std::mt19937 random(41);
    for (int trial = 0; trial < 60; ++trial) {
        BlockSlot slots[6];
        for (int b = 0; b < 6; ++b) {
            const int kind = (trial + b) % 5;
            for (int i = 0; i < 64; ++i) {
                slots[b].pixels[i] = kind == 0   ? uint8_t(random())
                                     : kind == 1 ? uint8_t(trial * 4)
                                     : kind == 2 ? uint8_t(i == 5 ? 255 : 17)
                                     : kind == 3 ? uint8_t(i % 2 == 0 ? 255 : 0)
                                                 : uint8_t(i < 32 ? 1 : 0);
            }
        }
        int32_t a[6], b[6];
        plain.rdBlockDeviations(slots, a);
        fast.rdBlockDeviations(slots, b);
        for (int k = 0; k < 6; ++k) ASSERT_EQ(a[k], b[k]) << trial << " " << k;
    }
    // The plain form's sums themselves: half the block one above the rest, mean rounded up.
    BlockSlot one[6] = {};
    for (int i = 0; i < 32; ++i) one[0].pixels[i] = 1;
    int32_t d[6];
    plain.rdBlockDeviations(one, d);
    EXPECT_EQ(d[0], 32);
    EXPECT_EQ(d[1], 0);
}

TEST(RdQuantizer, PatternLeavesOutBlocksNotWorthTheirBits) {
    RdBlock blocks[6] = {};
    for (RdBlock& b : blocks) {
        b.coded = true;
        b.cost = 1000;
        b.uncodedDistortion = 5000;
    }
    const int64_t lambda = 100;
    PatternChoice all = ChooseCodedPattern(blocks, lambda);
    EXPECT_EQ(all.cbp, 63);
    EXPECT_EQ(all.cost, 6000 + lambda * CbpBits(63));
    EXPECT_EQ(all.emptyCost, 30000);
    blocks[4].cost = 5050;  // Cb's bits outweigh what it saves, CBP bits included
    blocks[5].coded = false;
    const PatternChoice some = ChooseCodedPattern(blocks, lambda);
    EXPECT_EQ(some.cbp, 60);
    EXPECT_EQ(some.cost, 4000 + 10000 + lambda * CbpBits(60));
    for (RdBlock& b : blocks) b.coded = false;
    const PatternChoice none = ChooseCodedPattern(blocks, lambda);
    EXPECT_EQ(none.cbp, 0);
    EXPECT_EQ(none.cost, none.emptyCost);
}

// A plane of `width` × `height` samples of smooth texture with noise.
std::vector<uint8_t> Texture(int width, int height, std::mt19937& random, int noise) {
    std::vector<uint8_t> plane(size_t(width * height));
    const double a = 0.05 + double(random() % 100) / 400, b = 0.05 + double(random() % 100) / 300;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = 128 + 60 * std::sin(a * x + 0.3 * y) + 50 * std::cos(b * y - 0.2 * x);
            const int n = noise ? int(random() % (2 * noise + 1)) - noise : 0;
            const int s = int(v) + n;
            plane[size_t(y * width + x)] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
    }
    return plane;
}

void MacroblockOf(const std::vector<uint8_t>& plane, int width, int mbX, int mbY,
                  uint8_t out[256]) {
    for (int r = 0; r < 16; ++r)
        std::memcpy(out + 16 * r, &plane[size_t((mbY + r) * width + mbX)], 16);
}

TEST(FullSearch, Avx2FormGivesThePlainSads) {
    if ((DetectCpuFlags() & kCpuAvx2) == 0) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(5);
    for (const auto& [width, height] : {std::pair{176, 144}, {352, 288}}) {
        // Random samples, and the extremes: a source of 255 over a reference of 0.
        std::vector<uint8_t> ref(size_t(width * height)), source(size_t(width * height));
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < ref.size(); ++i) {
                ref[i] = pass == 0 ? uint8_t(random()) : 0;
                source[i] = pass == 0 ? uint8_t(random()) : 255;
            }
            for (int mbY = 0; mbY < height; mbY += 16) {
                for (int mbX = 0; mbX < width; mbX += 16) {
                    uint8_t mb[256];
                    MacroblockOf(source, width, mbX, mbY, mb);
                    const SearchArea area{ref.data(), width, height, mbX, mbY};
                    const int left = std::max(-15, -mbX), top = std::max(-15, -mbY);
                    const int columns = std::min(15, width - 16 - mbX) - left + 1;
                    const int rows = std::min(15, height - 16 - mbY) - top + 1;
                    uint16_t plain[31 * 31], fast[31 * 31];
                    const uint8_t* corner = ref.data() + (mbY + top) * width + mbX + left;
                    SadWindow16x16(mb, corner, width, columns, rows, plain);
                    SadWindow16x16Avx2(mb, corner, width, columns, rows, fast);
                    ASSERT_EQ(0,
                              std::memcmp(plain, fast, sizeof(uint16_t) * size_t(columns * rows)))
                        << width << " " << mbX << "," << mbY;
                    if (pass == 1) {
                        ASSERT_EQ(plain[0], 65280);
                    }
                    const MotionChoice a = FullSearch(SadWindow16x16, mb, area, {}, 40);
                    const MotionChoice b = FullSearch(SadWindow16x16Avx2, mb, area, {}, 40);
                    ASSERT_EQ(a.x, b.x);
                    ASSERT_EQ(a.y, b.y);
                    ASSERT_EQ(a.cost, b.cost);
                }
            }
            // Windows of every width, the narrow ones (pictures under 32 samples) included.
            uint8_t mb[256];
            MacroblockOf(source, width, 32, 32, mb);
            for (int columns = 1; columns <= 31; ++columns) {
                uint16_t plain[31 * 3], fast[31 * 3];
                const uint8_t* corner = ref.data() + 20 * width + 20;
                SadWindow16x16(mb, corner, width, columns, 3, plain);
                SadWindow16x16Avx2(mb, corner, width, columns, 3, fast);
                ASSERT_EQ(0, std::memcmp(plain, fast, sizeof(uint16_t) * size_t(columns * 3)))
                    << columns;
            }
        }
    }
}

TEST(FullSearch, FindsEveryShiftInsideThePicture) {
    std::mt19937 random(3);
    const int width = 176, height = 144;
    const std::vector<uint8_t> ref = Texture(width, height, random, 40);
    // The source is the reference moved by (dx, dy): each macroblock's best vector is (dx, dy)
    // wherever the window holds it, with a SAD of 0.
    for (const auto& [dx, dy] : {std::pair{3, -2}, {-15, 15}, {15, -15}, {0, 0}, {-7, 9}}) {
        for (int mbY = 0; mbY < height; mbY += 16) {
            for (int mbX = 0; mbX < width; mbX += 16) {
                if (mbX + dx < 0 || mbX + dx > width - 16 || mbY + dy < 0 ||
                    mbY + dy > height - 16) {
                    continue;
                }
                uint8_t mb[256];
                MacroblockOf(ref, width, mbX + dx, mbY + dy, mb);
                const SearchArea area{ref.data(), width, height, mbX, mbY};
                const MotionChoice c =
                    FullSearch(SadWindowFor(DetectCpuFlags()), mb, area, {}, MotionLambda16(8));
                EXPECT_EQ(c.x, dx) << mbX << "," << mbY;
                EXPECT_EQ(c.y, dy);
                EXPECT_EQ(c.sad, 0);
            }
        }
    }
}

TEST(FullSearch, CostAndTiesDecide) {
    const int width = 176, height = 144;
    const std::vector<uint8_t> flat(size_t(width * height), 90);
    uint8_t mb[256];
    std::memset(mb, 100, sizeof mb);
    struct Case {
        int mbX, mbY;
        MotionPredictor predictor;
        int lambda16;
        int x, y;
    };
    const Case cases[] = {
        {80, 64, {0, 0}, 0, -15, -15},    // every SAD equal, no λ: the first in raster order
        {0, 0, {0, 0}, 0, 0, 0},          // the top-left corner: the window starts at (0, 0)
        {160, 128, {0, 0}, 0, -15, -15},  // bottom right: nothing right or below is tried
        {80, 64, {0, 0}, 16, 0, 0},       // the shortest MVD
        {80, 64, {-6, 4}, 16, -6, 4},     // the predictor's MVD is shortest
    };
    for (const Case& c : cases) {
        const MotionChoice m =
            FullSearch(SadWindowFor(DetectCpuFlags()), mb,
                       {flat.data(), width, height, c.mbX, c.mbY}, c.predictor, c.lambda16);
        EXPECT_EQ(m.x, c.x) << c.mbX << "," << c.mbY << " λ " << c.lambda16;
        EXPECT_EQ(m.y, c.y);
        EXPECT_EQ(m.sad, 2560);
        EXPECT_EQ(m.zeroSad, 2560);
        EXPECT_EQ(m.cost, 16 * 2560 + c.lambda16 * VectorBits(m.x, m.y, c.predictor));
    }
}

TEST(PredictiveSearch, NeverBelowTheFullSearchAndFindsAPan) {
    std::mt19937 random(17);
    const int width = 352, height = 288;
    const std::vector<uint8_t> ref = Texture(width, height, random, 6);
    const int dx = 5, dy = -3;
    int same = 0, total = 0;
    for (int mbY = 16; mbY < height - 16; mbY += 16) {
        for (int mbX = 16; mbX < width - 16; mbX += 16) {
            uint8_t mb[256];
            MacroblockOf(ref, width, mbX + dx, mbY + dy, mb);
            const SearchArea area{ref.data(), width, height, mbX, mbY};
            const MotionChoice full = FullSearch(SadWindow16x16, mb, area, {}, MotionLambda16(8));
            const MotionPredictor start{dx, dy};
            const MotionChoice predictive =
                PredictiveSearch(mb, area, {}, MotionLambda16(8), &start, 1);
            ASSERT_GE(predictive.cost, full.cost);
            same += predictive.x == full.x && predictive.y == full.y;
            ++total;
        }
    }
    EXPECT_EQ(same, total);
    EXPECT_EQ(MedianVector({1, 9}, {5, -2}, {3, 4}).x, 3);
    EXPECT_EQ(MedianVector({1, 9}, {5, -2}, {3, 4}).y, 4);
}

TEST(RefreshSchedule, EveryMacroblockIntraWithinItsTransmissions) {
    struct Case {
        int macroblocks, period;
        int transmitPercent, intraPercent;  // of the decisions made between turns
    };
    const Case cases[] = {
        {396, 132, 100, 0}, {99, 132, 100, 0}, {396, 132, 70, 3}, {99, 33, 50, 1}, {396, 14, 90, 0},
    };
    for (const Case& c : cases) {
        RefreshSchedule schedule(c.macroblocks, c.period);
        std::mt19937 random(uint32_t(c.macroblocks + c.period));
        std::vector<int> sinceIntra(size_t(c.macroblocks), 0), forcedIn(size_t(c.macroblocks), 0);
        for (int picture = 0; picture < 1000; ++picture) {
            int forced = 0;
            for (int mb = 0; mb < c.macroblocks; ++mb) {
                const bool transmitted = int(random() % 100) < c.transmitPercent;
                bool intra = transmitted && int(random() % 100) < c.intraPercent;
                if (transmitted && schedule.MustCodeIntra(mb)) {
                    intra = true;
                    ++forced;
                    ++forcedIn[size_t(mb)];
                }
                int& count = sinceIntra[size_t(mb)];
                if (intra) {
                    count = 0;
                } else if (transmitted) {
                    ASSERT_LT(++count, 132) << "macroblock " << mb << " picture " << picture;
                }
                schedule.Coded(mb, transmitted, intra);
            }
            schedule.EndPicture();
            // Spread: a few each picture, never a whole intra picture.
            ASSERT_LE(forced, (c.macroblocks + c.period - 1) / c.period + 8) << picture;
        }
        // Where every macroblock is sent every time, each one is refreshed once per rotation.
        if (c.transmitPercent == 100 && c.intraPercent == 0) {
            for (const int n : forcedIn) EXPECT_NEAR(n, 1000 / c.period, 1);
        }
    }
}

TEST(SceneCutTest, IntraCheaperOverMostOfThePictureAndASuddenChange) {
    struct Case {
        int interCost, intraCost, count;  // repeated
        int interCost2, intraCost2, count2;
        int64_t lastInterTotal;  // of the picture before
        bool cut;
    };
    const Case cases[] = {
        {100, 900, 99, 0, 0, 0, 0, false},        // well predicted
        {1200, 900, 99, 0, 0, 0, 0, true},        // nothing predicts
        {1200, 900, 40, 100, 900, 59, 0, false},  // a part of the picture is new
        {1200, 900, 60, 100, 900, 39, 0, false},  // most of it, but prediction still pays overall
        {3000, 900, 60, 100, 900, 39, 0, true},
        {1100, 900, 99, 0, 0, 0, 0, false},  // intra cheaper, but not far: noise
        // Hard to predict, but no harder than the picture before (a flat picture under a pan).
        {1200, 900, 99, 0, 0, 0, 99 * 1200 * 2 / 5 + 1, false},
        {1200, 900, 99, 0, 0, 0, 99 * 1200 * 2 / 5 - 1, true},
        {1200, 900, 99, 0, 0, 0, -1, false},  // the first inter picture: nothing to compare with
    };
    for (const Case& c : cases) {
        SceneCutTest test;
        for (int i = 0; i < c.count; ++i) test.Add(c.interCost, c.intraCost);
        for (int i = 0; i < c.count2; ++i) test.Add(c.interCost2, c.intraCost2);
        EXPECT_EQ(test.IsSceneCut(c.lastInterTotal), c.cut)
            << c.interCost << " " << c.count << " " << c.lastInterTotal;
    }
    SceneCutTest empty;
    EXPECT_FALSE(empty.IsSceneCut(0));
}

}  // namespace
