// Every fast kernel against its plain form, on random and extreme inputs.
#include "encoder/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/forward_dct.h"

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

// Macroblocks of source and prediction: random samples, the extremes (constant, checkerboards,
// halves of 0 and 255 against each other) and small differences of every size, so that the levels
// fall on both sides of every quantizer's thresholds.
std::vector<std::vector<BlockSlot>> Macroblocks(int randomCount, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<BlockSlot>> out;
    for (int t = 0; t < randomCount; ++t) {
        std::vector<BlockSlot> mb(6);
        const int spread = 1 + t % 64;
        std::uniform_int_distribution<int> sample(0, 255), delta(-spread, spread);
        for (BlockSlot& slot : mb) {
            for (int i = 0; i < 64; ++i) {
                const int p = sample(rng);
                slot.prediction[i] = uint8_t(p);
                slot.pixels[i] =
                    uint8_t(t % 3 == 0 ? sample(rng) : std::clamp(p + delta(rng), 0, 255));
            }
        }
        out.push_back(mb);
    }
    const auto pattern = [](int kind, int i, int a, int b) {
        switch (kind) {
            case 0:
                return (i + i / 8) % 2 ? a : b;
            case 1:
                return i < 32 ? a : b;
            case 2:
                return i % 8 < 4 ? a : b;
            default:
                return a;
        }
    };
    for (int kind = 0; kind < 4; ++kind) {
        for (const auto& [a, b] : {std::pair{0, 255}, std::pair{255, 0}, std::pair{255, 255}}) {
            std::vector<BlockSlot> mb(6);
            for (int s = 0; s < 6; ++s) {
                for (int i = 0; i < 64; ++i) {
                    mb[size_t(s)].pixels[i] = uint8_t(pattern(kind, i, a, b));
                    mb[size_t(s)].prediction[i] = uint8_t(s % 2 ? 255 - pattern(kind, i, a, b) : 0);
                }
            }
            out.push_back(mb);
        }
    }
    // Differences that vary along the rows alone: levels in row 0 only, of every size; in every
    // other macroblock with the first vertical cosine added, for a level in row 1.
    for (int t = 0; t < 60; ++t) {
        std::vector<BlockSlot> mb(6);
        std::uniform_int_distribution<int> sample(64, 191), delta(-(4 << (t % 6)), 4 << (t % 6));
        for (BlockSlot& slot : mb) {
            int column[8];
            for (int& d : column) d = delta(rng);
            for (int i = 0; i < 64; ++i) {
                const int p = sample(rng);
                slot.prediction[i] = uint8_t(p);
                const int step =
                    t % 2 == 0 ? 0 : int(std::lround(24 * std::cos((2 * (i / 8) + 1) * M_PI / 16)));
                slot.pixels[i] = uint8_t(std::clamp(p + column[i % 8] + step, 0, 255));
            }
        }
        out.push_back(mb);
    }
    // Differences of ±255 at random: many large levels at once, whose reconstruction values sum
    // beyond what 16-bit lanes hold; in some, one block is almost its prediction.
    std::uniform_int_distribution<int> coin(0, 1);
    for (int t = 0; t < 40; ++t) {
        std::vector<BlockSlot> mb(6);
        for (int s = 0; s < 6; ++s) {
            BlockSlot& slot = mb[size_t(s)];
            for (int i = 0; i < 64; ++i) {
                const bool high = coin(rng) == 1;
                slot.pixels[i] = high ? 255 : 0;
                // One sample off: not coded, yet not the source either.
                const int source = slot.pixels[i];
                slot.prediction[i] =
                    uint8_t(t % 2 == 1 && s == t % 6 ? source ^ (i == 9 ? 1 : 0) : 255 - source);
            }
        }
        out.push_back(mb);
    }
    // Differences of ±255 with the signs of each basis function, and their negations: each drives
    // its coefficient, and the butterfly sums on its way, to the extreme.
    std::vector<BlockSlot> signs;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            for (const bool negated : {false, true}) {
                BlockSlot slot{};
                for (int i = 0; i < 64; ++i) {
                    const double basis = std::cos((2 * (i / 8) + 1) * u * M_PI / 16) *
                                         std::cos((2 * (i % 8) + 1) * v * M_PI / 16);
                    const bool high = (basis >= 0) != negated;
                    slot.pixels[i] = high ? 255 : 0;
                    slot.prediction[i] = high ? 0 : 255;
                }
                signs.push_back(slot);
            }
        }
    }
    for (size_t s = 0; s < signs.size(); s += 6) {
        std::vector<BlockSlot> mb(6);
        for (size_t k = 0; k < 6; ++k) mb[k] = signs[(s + k) % signs.size()];
        out.push_back(mb);
    }
    // Differences along one cosine (flat for the DC) on a flat offset, with just under the bounds
    // within which no block can be coded, at quantizers 4, 8, 16 and 31, or 1.5 or 3 times them,
    // the blocks of a pair unlike each other: those that may skip their transform, next to ones
    // that must not.
    for (const int q : {4, 8, 16, 31}) {
        for (int k = 0; k < 64; k += 9) {
            std::vector<BlockSlot> mb(6);
            for (int s = 0; s < 6; ++s) {
                const double times[6] = {0.95, 3, 1.5, 0.95, 0.95, 0.95};
                const double t = times[(s + k) % 6];
                // A flat part of just under the sum's bound on every other block: the spread of
                // 64 E - S² does not count it.
                const double offset = (s % 2 ? 0.9 : 0) * kZeroBlock.sum[q] / 64;
                double basis[64], energy = 0;
                for (int i = 0; i < 64; ++i) {
                    basis[i] = std::cos((2 * (i / 8) + 1) * (k / 8) * M_PI / 16) *
                               std::cos((2 * (i % 8) + 1) * (k % 8) * M_PI / 16);
                    energy += basis[i] * basis[i];
                }
                // The DC's sum, or the cosine's 64 E.
                const double scale = k == 0
                                         ? t * kZeroBlock.sum[q] / 64 * 0.98
                                         : std::sqrt(t * kZeroBlock.spread[q] / 64 / energy) * 0.98;
                for (int i = 0; i < 64; ++i) {
                    mb[size_t(s)].prediction[i] = 128;
                    mb[size_t(s)].pixels[i] =
                        uint8_t(128 + std::lround(scale * basis[i] + (k == 0 ? 0 : offset)));
                }
            }
            out.push_back(mb);
        }
    }
    return out;
}

// The fused transform and quantiser of a macroblock against the plain loaders, transform and
// quantisers, for every quantizer; an inter block's outputs only count where it is coded. The masks
// of nonzero levels match too, and the plain one is that of its levels. The inter transform with
// the reconstruction gives the plain reconstruction's pixels (the extreme macroblocks rebuild
// blocks too wide for 16-bit lanes).
TEST(FastKernels, MacroblockTransformsMatchForEveryQuantizer) {
    struct Outputs {
        int32_t levels[6][64], dequant[6][64];
        uint64_t nonzero[6];
    };
    const auto same = [](const Outputs& want, const Outputs& got, int coded) {
        for (int b = 0; b < 6; ++b) {
            if ((coded & (32 >> b)) == 0) continue;
            for (int i = 0; i < 64; ++i) {
                if (((want.nonzero[b] >> i) & 1) != (want.levels[b][i] != 0 ? 1u : 0u))
                    return false;
            }
            if (std::memcmp(want.levels[b], got.levels[b], sizeof want.levels[b]) != 0 ||
                std::memcmp(want.dequant[b], got.dequant[b], sizeof want.dequant[b]) != 0 ||
                want.nonzero[b] != got.nonzero[b]) {
                return false;
            }
        }
        return true;
    };
    const EncoderDsp plain = Plain();
    const auto macroblocks = Macroblocks(400, 1);
    for (const Variant& v : FastVariants()) {
        for (int q = 1; q <= 31; ++q) {
            for (const auto& mb : macroblocks) {
                Outputs want, got;
                plain.transformIntraMacroblock(mb.data(), q, want.levels, want.nonzero,
                                               want.dequant);
                v.dsp.transformIntraMacroblock(mb.data(), q, got.levels, got.nonzero, got.dequant);
                ASSERT_TRUE(same(want, got, 63)) << v.name << " intra q " << q;
                const int pattern = plain.transformInterMacroblock(mb.data(), q, want.levels,
                                                                   want.nonzero, want.dequant);
                ASSERT_EQ(pattern, v.dsp.transformInterMacroblock(mb.data(), q, got.levels,
                                                                  got.nonzero, got.dequant))
                    << v.name << " q " << q;
                ASSERT_TRUE(same(want, got, pattern)) << v.name << " inter q " << q;

                // With the reconstruction: the same levels, and the same pixels in every slot.
                std::vector<BlockSlot> wantSlots = mb, gotSlots = mb;
                ASSERT_EQ(pattern, plain.transformReconstructInter(wantSlots.data(), q, want.levels,
                                                                   want.nonzero, want.dequant));
                ASSERT_EQ(pattern, v.dsp.transformReconstructInter(gotSlots.data(), q, got.levels,
                                                                   got.nonzero, got.dequant))
                    << v.name << " q " << q;
                for (int b = 0; b < 6; ++b) {
                    if ((pattern & (32 >> b)) != 0) {
                        ASSERT_EQ(0, std::memcmp(want.levels[b], got.levels[b], 256));
                        ASSERT_EQ(want.nonzero[b], got.nonzero[b]);
                    }
                    ASSERT_EQ(
                        0, std::memcmp(wantSlots[size_t(b)].pixels, gotSlots[size_t(b)].pixels, 64))
                        << v.name << " q " << q << " block " << b;
                }
            }
        }
    }
}

// The same macroblocks at rest in CIF planes (samples in the current planes, predictions in the
// reference), coded and rebuilt in place, or read from planes of their own and rebuilt into the
// current ones: the plain copies through slots and the fast forms give the same levels and the same
// planes, samples of their own stay as they were, and the reconstruction is stored in the copy
// planes too. Only the macroblock and a ring of a macroblock's width around it are set up and
// compared: a write past the macroblock shows in the ring.
TEST(FastKernels, MacroblocksAtRestMatchInThePlanes) {
    constexpr int kWidth = 352, kHeight = 288;
    constexpr size_t kLuma = size_t(kWidth) * kHeight;
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> sample(0, 255), column(0, 21), row(0, 17);
    std::vector<uint8_t> cur(kLuma * 3 / 2), ref(cur.size());
    for (uint8_t& p : cur) p = uint8_t(sample(rng));
    for (uint8_t& p : ref) p = uint8_t(sample(rng));
    std::vector<uint8_t> want(cur.size()), got(cur.size()), own(cur.size());
    std::vector<uint8_t> wantCopy(cur.size()), gotCopy(cur.size()), stored(cur.size());
    bool inPlace = false;
    const EncoderDsp plain = Plain();
    const auto macroblocks = Macroblocks(200, 13);
    for (const Variant& v : FastVariants()) {
        // Every third quantizer, and those on either side of where the transform's limits of
        // levels and values begin to count.
        for (const int q : {1, 4, 7, 8, 9, 10, 11, 12, 13, 16, 19, 22, 25, 28, 31}) {
            for (const auto& mb : macroblocks) {
                const int x = 16 * column(rng), y = 16 * row(rng);
                const size_t luma = size_t(y) * kWidth + size_t(x);
                const size_t half = size_t(y / 2) * (kWidth / 2) + size_t(x / 2);
                // The samples of the macroblock and its ring, plane by plane.
                std::vector<size_t> window;
                for (int plane = 0; plane < 3; ++plane) {
                    const int scale = plane == 0 ? 1 : 2, w = kWidth / scale, h = kHeight / scale;
                    const size_t base = plane == 0 ? 0 : kLuma + size_t(plane - 1) * kLuma / 4;
                    for (int r = std::max(0, (y - 16) / scale); r < std::min(h, (y + 32) / scale);
                         ++r) {
                        for (int c = std::max(0, (x - 16) / scale);
                             c < std::min(w, (x + 32) / scale); ++c) {
                            window.push_back(base + size_t(r * w + c));
                        }
                    }
                }
                for (const size_t p : window) {
                    want[p] = cur[p];
                    wantCopy[p] = stored[p] = 0x5A;
                }
                std::vector<size_t> area;  // the macroblock's samples in the planes
                for (int b = 0; b < 6; ++b) {
                    const size_t at = b < 4 ? luma + size_t(8 * (b / 2) * kWidth + 8 * (b % 2))
                                            : kLuma + size_t(b - 4) * kLuma / 4 + half;
                    const int stride = b < 4 ? kWidth : kWidth / 2;
                    for (int i = 0; i < 64; ++i) {
                        const size_t p = at + size_t((i / 8) * stride + i % 8);
                        area.push_back(p);
                        want[p] = mb[size_t(b)].pixels[i];
                        ref[p] = mb[size_t(b)].prediction[i];
                    }
                }
                inPlace = !inPlace;
                if (!inPlace) {
                    // The samples in planes of their own; the current planes hold other ones.
                    for (const size_t p : window) {
                        own[p] = want[p];
                        want[p] = cur[p];
                    }
                }
                // The copy planes start unlike the reference, so that a block taken from it shows.
                for (const size_t p : window) {
                    got[p] = want[p];
                    gotCopy[p] = wantCopy[p];
                }
                std::vector<uint8_t> ownBefore;
                for (const size_t p : window) ownBefore.push_back(own[p]);
                const auto planes = [&](std::vector<uint8_t>& plane, std::vector<uint8_t>& copy) {
                    const std::vector<uint8_t>& from = inPlace ? plane : own;
                    return MacroblockPlanes{from.data() + luma,
                                            from.data() + kLuma + half,
                                            from.data() + kLuma * 5 / 4 + half,
                                            plane.data() + luma,
                                            plane.data() + kLuma + half,
                                            plane.data() + kLuma * 5 / 4 + half,
                                            copy.data() + luma,
                                            copy.data() + kLuma + half,
                                            copy.data() + kLuma * 5 / 4 + half,
                                            ref.data() + luma,
                                            ref.data() + kLuma + half,
                                            ref.data() + kLuma * 5 / 4 + half,
                                            kWidth};
                };
                int32_t levelsA[6][64], levelsB[6][64], dequant[6][64];
                uint64_t nonzeroA[6], nonzeroB[6];
                // The luma's SAD is only a hint: the test for blocks without levels on and off.
                const int lumaSad = (x / 16 + y / 16) % 2 == 0 ? 0 : 1 << 20;
                const int pattern = plain.transformReconstructAtRest(
                    planes(want, wantCopy), q, lumaSad, levelsA, nonzeroA, dequant);
                ASSERT_EQ(pattern,
                          v.dsp.transformReconstructAtRest(planes(got, gotCopy), q, lumaSad,
                                                           levelsB, nonzeroB, dequant))
                    << v.name << " q " << q;
                for (int b = 0; b < 6; ++b) {
                    if ((pattern & (32 >> b)) == 0) continue;
                    ASSERT_EQ(0, std::memcmp(levelsA[b], levelsB[b], sizeof levelsA[b]));
                    ASSERT_EQ(nonzeroA[b], nonzeroB[b]);
                }
                for (const size_t p : area) stored[p] = want[p];
                bool same = true, ownKept = true, copied = true;
                for (size_t k = 0; k < window.size(); ++k) {
                    const size_t p = window[k];
                    same = same && want[p] == got[p];
                    ownKept = ownKept && own[p] == ownBefore[k];
                    copied = copied && wantCopy[p] == gotCopy[p] && wantCopy[p] == stored[p];
                }
                ASSERT_TRUE(same) << v.name << " q " << q << " at " << x << ", " << y;
                ASSERT_TRUE(ownKept) << v.name;
                ASSERT_TRUE(copied) << v.name;
            }
        }
    }
}

// Blocks whose magnitudes sum to exactly `sum`, on a few places (often one row or column, where
// the butterflies' sums grow most), each at most 2,047: either side of the 16-bit lanes' limit.
std::vector<std::vector<int32_t>> BlocksOfSum(int sum, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> place(0, 63), line(0, 7), sign(0, 1);
    std::vector<std::vector<int32_t>> out;
    for (int t = 0; t < count; ++t) {
        std::vector<int32_t> b(64, 0);
        const int fixed = line(rng);
        for (int left = sum; left > 0;) {
            const int at = t % 3 == 0 ? 8 * line(rng) + fixed
                                      : (t % 3 == 1 ? 8 * fixed + line(rng) : place(rng));
            const int room = 2047 - std::abs(b[size_t(at)]);
            const int add = std::min({left, room, 1 + int(rng() % 2047)});
            if (add <= 0) continue;
            b[size_t(at)] = b[size_t(at)] == 0 ? (sign(rng) ? add : -add)
                                               : b[size_t(at)] + (b[size_t(at)] > 0 ? add : -add);
            left -= add;
        }
        out.push_back(b);
    }
    return out;
}

// Macroblocks of every kind of block (dense, small, near the 16-bit limit, row 0, column 0 or the
// DC alone), with and without prediction and under varied block patterns, so that blocks are
// paired and left over in every way.
TEST(FastKernels, MacroblockReconstructionMatches) {
    const EncoderDsp plain = Plain();
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> sample(0, 255), pattern(0, 63);
    auto blocks = Blocks(-2048, 2047, 2000, 5);
    for (const auto& more :
         {Blocks(-40, 40, 500, 6), Blocks(-300, 300, 300, 8), BlocksOfSum(8191, 600, 9),
          BlocksOfSum(8192, 300, 10), BlocksOfSum(12000, 300, 11)}) {
        blocks.insert(blocks.end(), more.begin(), more.end());
    }
    const auto sparse = Blocks(-2048, 2047, 600, 7);
    for (size_t n = 0; n < sparse.size(); ++n) {
        std::vector<int32_t> b(64, 0);
        for (int i = 0; i < 64; ++i) {
            const bool keep = n % 3 == 0 ? i < 8 : (n % 3 == 1 ? i % 8 == 0 : i == 0);
            if (keep) b[size_t(i)] = sparse[n][size_t(i)] >> (n % 5 == 0 ? 0 : 4);
        }
        blocks.push_back(b);
    }
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (const Variant& v : FastVariants()) {
        for (size_t first = 0; first < blocks.size(); first += 5) {
            int32_t dequant[6][64];
            BlockSlot want[6], got[6];
            for (int i = 0; i < 6; ++i) {
                const auto& b = blocks[(first + size_t(i)) % blocks.size()];
                std::copy(b.begin(), b.end(), dequant[i]);
                for (int k = 0; k < 64; ++k) {
                    want[i].prediction[k] = uint8_t(sample(rng));
                    want[i].pixels[k] = uint8_t(sample(rng));
                }
                got[i] = want[i];
            }
            const bool intra = first % 4 == 0;
            const int coded = intra || first % 3 == 0 ? 63 : pattern(rng);
            plain.reconstructMacroblock(dequant, coded, intra, want);
            v.dsp.reconstructMacroblock(dequant, coded, intra, got);
            for (int i = 0; i < 6; ++i) {
                ASSERT_EQ(0, std::memcmp(want[i].pixels, got[i].pixels, 64))
                    << v.name << " block " << first + size_t(i) << " pattern " << coded;
            }
        }
    }
}

// Macroblock kernels over a reference plane of CIF stride: random, flat and extreme content, and
// limits that stop the SAD at every row; the loop filter on blocks of the same content.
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
            // The deviation made, or left out at or below a SAD of its bound.
            const int restSad = trial % 3 == 0 ? 1 << 20 : (trial % 3 == 1 ? -1 : 600);
            const ZeroVectorSums a = plain.zeroVectorSums(source, 16, ref, kStride, restSad);
            const ZeroVectorSums b = v.dsp.zeroVectorSums(source, 16, ref, kStride, restSad);
            ASSERT_EQ(a.sad, b.sad) << v.name;
            ASSERT_EQ(a.sum, b.sum) << v.name;
            ASSERT_EQ(a.deviation256, b.deviation256) << v.name << " trial " << trial;
            // A source in a plane of its own stride: the reference plane's other columns.
            const uint8_t* inPlane = plane.data() + 160 + trial % 32;
            const ZeroVectorSums c = plain.zeroVectorSums(inPlane, kStride, ref, kStride, restSad);
            const ZeroVectorSums d = v.dsp.zeroVectorSums(inPlane, kStride, ref, kStride, restSad);
            ASSERT_EQ(c.sad, d.sad) << v.name;
            ASSERT_EQ(c.sum, d.sum) << v.name;
            ASSERT_EQ(c.deviation256, d.deviation256) << v.name << " trial " << trial;
            // The SAD where it is within the limit; above it, any value above the limit.
            for (const int limit : {-1, 0, a.sad / 16, a.sad / 2, a.sad - 1, a.sad, 1 << 20}) {
                const int want = plain.sad16x16WithLimit(source, ref, kStride, limit);
                const int got = v.dsp.sad16x16WithLimit(source, ref, kStride, limit);
                if (want <= limit) {
                    ASSERT_EQ(want, got) << v.name << " limit " << limit;
                } else {
                    ASSERT_GT(got, limit) << v.name << " limit " << limit;
                }
            }
            ASSERT_EQ(plain.blockSad(source, ref), v.dsp.blockSad(source, ref)) << v.name;
            uint8_t want[64], got[64];
            std::memcpy(want, source + 64 * (trial % 4), 64);
            std::memcpy(got, want, 64);
            plain.loopFilter(want);
            v.dsp.loopFilter(got);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << v.name << " trial " << trial;
        }
    }
}

}  // namespace
