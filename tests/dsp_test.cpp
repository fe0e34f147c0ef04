// Every fast kernel against its plain form, on random and extreme inputs.
#include "encoder/dsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Variant {
    std::string name;
    EncoderDsp dsp;
};

// The plain table and one table per instruction set this processor has.
std::vector<Variant> FastVariants() {
    std::vector<Variant> out;
    const unsigned have = DetectCpuFlags();
    unsigned flags = 0;
    for (const auto& [flag, name] : {std::pair{kCpuSse2, "sse2"}, std::pair{kCpuAvx2, "avx2"}}) {
        if ((have & flag) == 0) continue;
        flags |= flag;
        Variant v{name, {}};
        InitEncoderDsp(v.dsp, flags);
        out.push_back(v);
    }
    return out;
}

EncoderDsp Plain() {
    EncoderDsp dsp{};
    InitEncoderDsp(dsp, 0);
    return dsp;
}

// Random blocks in [low, high], then the worst cases: constant extremes and checkerboards.
std::vector<std::vector<int32_t>> Blocks(int low, int high, int randomCount, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<std::vector<int32_t>> out;
    for (int t = 0; t < randomCount; ++t) {
        std::vector<int32_t> b(64);
        for (int32_t& x : b) x = value(rng);
        out.push_back(b);
    }
    for (const int a : {low, high}) {
        for (const int b : {low, high, 0}) {
            std::vector<int32_t> v(64);
            for (int i = 0; i < 64; ++i) v[size_t(i)] = (i + i / 8) % 2 ? a : b;
            out.push_back(v);
            for (int i = 0; i < 64; ++i) v[size_t(i)] = i < 32 ? a : b;
            out.push_back(v);
            for (int i = 0; i < 64; ++i) v[size_t(i)] = i % 8 < 4 ? a : b;
            out.push_back(v);
        }
    }
    return out;
}

TEST(FastKernels, BlockLoadsMatch) {
    const EncoderDsp plain = Plain();
    std::mt19937 rng(8);
    for (const Variant& v : FastVariants()) {
        for (int trial = 0; trial < 200; ++trial) {
            uint8_t source[64], prediction[64];
            for (int i = 0; i < 64; ++i) {
                source[i] = uint8_t(trial == 0 ? 255 : (trial == 1 ? 0 : rng()));
                prediction[i] = uint8_t(trial == 0 ? 0 : (trial == 1 ? 255 : rng()));
            }
            int32_t want[64], got[64];
            plain.loadIntra(source, want);
            v.dsp.loadIntra(source, got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << v.name;
            plain.loadResidual(want, source, prediction);
            v.dsp.loadResidual(got, source, prediction);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << v.name;
        }
    }
}

TEST(FastKernels, ForwardDctMatchesOnResidualAndIntraBlocks) {
    const EncoderDsp plain = Plain();
    for (const Variant& v : FastVariants()) {
        auto blocks = Blocks(-255, 255, 2000, 1);
        const auto intra = Blocks(0, 255, 500, 2);
        blocks.insert(blocks.end(), intra.begin(), intra.end());
        for (const auto& b : blocks) {
            int32_t want[64], got[64];
            plain.forwardDct(b.data(), want);
            v.dsp.forwardDct(b.data(), got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << v.name;
        }
    }
}

// Every quantizer over transform outputs, and a sweep of every coefficient value a block of
// 8-bit samples can produce (and beyond it, where the levels clamp).
TEST(FastKernels, QuantizersMatchForEveryQuantizer) {
    const EncoderDsp plain = Plain();
    std::vector<std::vector<int32_t>> inputs;
    for (const auto& b : Blocks(-255, 255, 200, 3)) {
        std::vector<int32_t> f(64);
        plain.forwardDct(b.data(), f.data());
        inputs.push_back(f);
    }
    for (int start = -20000; start < 20000; start += 64) {
        std::vector<int32_t> f(64);
        for (int i = 0; i < 64; ++i) f[size_t(i)] = start + (i * 37) % 64;
        inputs.push_back(f);
    }
    for (const Variant& v : FastVariants()) {
        for (int q = 1; q <= 31; ++q) {
            for (const auto& f : inputs) {
                int32_t wantLevels[64], wantDequant[64], gotLevels[64], gotDequant[64];
                plain.quantizeIntra(f.data(), q, 2 * q, wantLevels, wantDequant);
                v.dsp.quantizeIntra(f.data(), q, 2 * q, gotLevels, gotDequant);
                ASSERT_EQ(0, std::memcmp(wantLevels, gotLevels, sizeof wantLevels)) << v.name << q;
                ASSERT_EQ(0, std::memcmp(wantDequant, gotDequant, sizeof wantDequant))
                    << v.name << q;
                const int wantCoded =
                    plain.quantizeInter(f.data(), q, 2 * q, wantLevels, wantDequant);
                const int gotCoded = v.dsp.quantizeInter(f.data(), q, 2 * q, gotLevels, gotDequant);
                ASSERT_EQ(wantCoded, gotCoded) << v.name << q;
                ASSERT_EQ(0, std::memcmp(wantLevels, gotLevels, sizeof wantLevels)) << v.name << q;
                ASSERT_EQ(0, std::memcmp(wantDequant, gotDequant, sizeof wantDequant))
                    << v.name << q;
            }
        }
    }
}

TEST(FastKernels, ReconstructionMatchesWithAndWithoutPrediction) {
    const EncoderDsp plain = Plain();
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> sample(0, 255);
    auto blocks = Blocks(-2048, 2047, 2000, 5);
    const auto small = Blocks(-40, 40, 500, 6);
    blocks.insert(blocks.end(), small.begin(), small.end());
    for (const Variant& v : FastVariants()) {
        for (const auto& b : blocks) {
            uint8_t prediction[64];
            for (uint8_t& p : prediction) p = uint8_t(sample(rng));
            for (const uint8_t* pred :
                 {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(prediction)}) {
                uint8_t want[64], got[64];
                plain.reconstruct(b.data(), pred, want);
                v.dsp.reconstruct(b.data(), pred, got);
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << v.name;
            }
        }
    }
}

// Macroblock kernels over a reference plane of CIF stride: random, flat and extreme content, and
// limits that stop the SAD at every row.
TEST(FastKernels, MotionKernelsMatchIncludingWhereTheSearchGivesUp) {
    const EncoderDsp plain = Plain();
    constexpr int kStride = 352;
    std::mt19937 rng(7);
    std::vector<uint8_t> plane(size_t(kStride) * 17);
    uint8_t source[256];
    for (const Variant& v : FastVariants()) {
        for (int trial = 0; trial < 1500; ++trial) {
            const int kind = trial % 5;
            std::uniform_int_distribution<int> sample(0, 255), near(100, 110);
            for (uint8_t& p : plane)
                p = uint8_t(kind == 0 ? sample(rng) : (kind == 1 ? 255 : near(rng)));
            for (int i = 0; i < 256; ++i) {
                source[i] =
                    uint8_t(kind == 1 ? 0
                                      : (kind == 2 ? near(rng)
                                                   : (kind == 3 ? 255 * (i % 2) : sample(rng))));
            }
            if (kind == 4) std::memset(source, trial % 256, sizeof source);
            const uint8_t* ref = plane.data() + trial % 16;
            const ZeroVectorSums a = plain.zeroVectorSums(source, ref, kStride);
            const ZeroVectorSums b = v.dsp.zeroVectorSums(source, ref, kStride);
            ASSERT_EQ(a.sad, b.sad) << v.name;
            ASSERT_EQ(a.sum, b.sum) << v.name;
            ASSERT_EQ(a.deviation256, b.deviation256) << v.name << " trial " << trial;
            for (const int limit : {-1, 0, a.sad / 16, a.sad / 2, a.sad - 1, a.sad, 1 << 20}) {
                ASSERT_EQ(plain.sad16x16WithLimit(source, ref, kStride, limit),
                          v.dsp.sad16x16WithLimit(source, ref, kStride, limit))
                    << v.name << " limit " << limit;
            }
            ASSERT_EQ(plain.blockSad(source, ref), v.dsp.blockSad(source, ref)) << v.name;
        }
    }
}

}  // namespace
