// The decoder's fast forms (coefficients read a word at a time, the encoder's fast reconstruction
// and loop filter, GOBs decoded side by side) against its plain form: the same pictures, and the
// same fault at the same bit, on streams of every kind of macroblock and on damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/code_tables.h"
#include "common/cpu.h"
#include "common/reconstruction.h"
#include "common/worker_pool.h"
#include "decoder/h261_decoder.h"
#include "encoder/dsp.h"
#include "tests/support/bit_capture.h"
#include "tests/support/decode_run.h"
#include "tests/support/pictures.h"
#include "tests/support/raw_encoder.h"
#include "tests/support/stream_builder.h"

namespace {

struct Outcome {
    std::vector<std::vector<uint8_t>> pictures;
    H261Decoder::Result last = H261Decoder::Result::kEnd;
    StreamFault fault;
    uint64_t endBit = 0;
};

using Reading = H261Decoder::CoefficientReading;

struct Variant {
    unsigned cpuFlags;
    Reading reading;
    int threads = 1;  // GOBs decoded side by side on a pool of these
};
constexpr Variant kPlain = {0, Reading::kChecked};

Outcome Decode(const std::vector<uint8_t>& stream, uint64_t bits, Variant variant) {
    H261Decoder decoder(variant.cpuFlags, variant.reading);
    WorkerPool pool(variant.threads);
    decoder.DecodeGobsWith(pool.ThreadCount(),
                           [&](int count, const auto& task) { pool.Run(count, task); });
    BitReader reader(stream.data(), bits);
    DecodeRun run = DecodeStream(reader, decoder);
    Outcome out;
    out.pictures = std::move(run.pictures);
    out.last = run.faulted ? H261Decoder::Result::kFault : H261Decoder::Result::kEnd;
    out.fault = run.fault;
    out.endBit = reader.Position();
    return out;
}

// Every fast choice this processor has.
std::vector<Variant> Variants() {
    std::vector<Variant> v = {{0, Reading::kWordAtATime}};
    const unsigned have = DetectCpuFlags();
    if (have & kCpuSse2) v.push_back({kCpuSse2, Reading::kWordAtATime});
    if (have & kCpuAvx2) v.push_back({kCpuAll, Reading::kWordAtATime});
    for (const int threads : {2, 3, 12})
        v.push_back({DetectCpuFlags(), Reading::kWordAtATime, threads});
    return v;
}

void ExpectSameAsPlain(const std::vector<uint8_t>& stream, uint64_t bits, const std::string& what) {
    const Outcome plain = Decode(stream, bits, kPlain);
    for (const Variant& variant : Variants()) {
        const std::string flags = std::to_string(variant.cpuFlags) + " on " +
                                  std::to_string(variant.threads) + " threads";
        const Outcome fast = Decode(stream, bits, variant);
        ASSERT_EQ(fast.last, plain.last) << what << ", flags " << flags;
        ASSERT_EQ(fast.pictures.size(), plain.pictures.size()) << what << ", flags " << flags;
        for (size_t i = 0; i < plain.pictures.size(); ++i)
            ASSERT_TRUE(fast.pictures[i] == plain.pictures[i])
                << what << ", flags " << flags << ", picture " << i + 1;
        EXPECT_EQ(fast.fault.bit, plain.fault.bit) << what << ", flags " << flags;
        EXPECT_EQ(fast.fault.reason, plain.fault.reason) << what << ", flags " << flags;
        EXPECT_EQ(fast.endBit, plain.endBit) << what << ", flags " << flags;
    }
}

// A legal stream of random macroblocks of every type, quantizers 1..31, vectors to the picture's
// edges, and blocks from a lone DC to 64 coefficients with escaped levels up to ±127 (sums that
// leave 0..255 on both sides).
std::vector<uint8_t> RandomStream(uint32_t seed, int pictures) {
    std::mt19937 rng(seed);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    StreamBuilder s;
    for (int p = 0; p < pictures; ++p) {
        const bool cif = p < 3 || uniform(0, 5) != 0;
        const int width = cif ? 352 : 176, height = cif ? 288 : 144;
        s.PictureHeader(cif, {}, p & 31);
        const int gobs = cif ? 12 : 3;
        for (int g = 0; g < gobs; ++g) {
            const int gn = cif ? g + 1 : 2 * g + 1;
            s.GobHeader(gn, uniform(1, 31));
            int last = 0, lastMx = 0, lastMy = 0;
            bool lastMc = false;
            for (;;) {
                const int difference = uniform(1, 3);
                const int mba = last + difference;
                if (mba > 33) break;
                // Before any reference of the format, every macroblock is intra.
                const Mtype m =
                    p == 0 || (p < 3 && !cif) ? Mtype(uniform(0, 1)) : Mtype(uniform(0, 9));
                const MtypeProperties& type = mtypeProperties[m];
                s.Mba(difference);
                s.Type(m);
                if (type.mquant) s.Quant(uniform(1, 31));
                if (type.mvd) {
                    const int x = 16 * ((cif ? 11 * (g % 2) : 0) + (mba - 1) % 11);
                    const int y = 16 * (3 * (cif ? g / 2 : g) + (mba - 1) / 11);
                    const bool predicts =
                        lastMc && difference == 1 && mba != 1 && mba != 12 && mba != 23;
                    const int mx = uniform(std::max(-15, -x), std::min(15, width - 16 - x));
                    const int my = uniform(std::max(-15, -y), std::min(15, height - 16 - y));
                    s.Mvd(mx - (predicts ? lastMx : 0));
                    s.Mvd(my - (predicts ? lastMy : 0));
                    lastMx = mx;
                    lastMy = my;
                }
                lastMc = type.mvd;
                int cbp = type.tcoeff ? 63 : 0;
                if (type.cbp) {
                    cbp = uniform(1, 63);
                    s.Cbp(cbp);
                }
                for (int b = 0; b < 6; ++b) {
                    if ((cbp & (32 >> b)) == 0) continue;
                    int position = 0;
                    if (type.intra) {
                        int dc = uniform(1, 254);
                        if (dc == 128) dc = 255;
                        s.Dc(dc);
                        position = 1;
                    }
                    const int shape = uniform(0, 3);  // none or DC alone, few, many, full
                    const int events = shape == 0   ? (type.intra ? 0 : 1)
                                       : shape == 1 ? uniform(1, 4)
                                       : shape == 2 ? uniform(5, 30)
                                                    : 64;
                    for (int e = 0; e < events && position < 64; ++e) {
                        const int run = shape == 3 ? 0 : std::min(uniform(0, 6), 63 - position);
                        int level = uniform(0, 9) < 7 ? uniform(1, 3) : uniform(4, 127);
                        if (uniform(0, 1)) level = -level;
                        s.Event(run, level, !type.intra && position == 0 && e == 0);
                        position += run + 1;
                    }
                    s.Eob();
                }
                last = mba;
            }
        }
    }
    return s.Finish();
}

TEST(DecoderKernels, RandomStreamsOfEveryMacroblockKind) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<uint8_t> stream = RandomStream(seed, 6);
        const Outcome plain = Decode(stream, uint64_t(stream.size()) * 8, kPlain);
        ASSERT_EQ(plain.last, H261Decoder::Result::kEnd)
            << "seed " << seed << ": " << plain.fault.reason << " at bit " << plain.fault.bit;
        ASSERT_EQ(plain.pictures.size(), 6u);
        ExpectSameAsPlain(stream, uint64_t(stream.size()) * 8, "seed " + std::to_string(seed));
    }
}

TEST(DecoderKernels, EncoderStreamsAtEveryQuantizerRange) {
    for (const int q : {1, 4, 31}) {
        MemorySink sink;
        auto enc = MakeRawEncoder(kFormatCif, sink, q);
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> picture = MakePicture(Content::kPanning, 352, 288, i);
            if (i == 2) picture = MakePicture(Content::kNoise, 352, 288, i);
            std::memcpy(enc->curY.get(), picture.data(), 352 * 288);
            std::memcpy(enc->curCb.get(), picture.data() + 352 * 288, 352 * 288 / 4);
            std::memcpy(enc->curCr.get(), picture.data() + 352 * 288 * 5 / 4, 352 * 288 / 4);
            enc->EncodeFrame(nullptr, 0);
        }
        enc->EndStream();
        ExpectSameAsPlain(sink.bytes, uint64_t(sink.bytes.size()) * 8, "q " + std::to_string(q));
    }
}

// Cuts and flipped bits meet the fast loop's way out to the checked reads: no code, forbidden
// escape levels, runs past the block's end, an input that ends inside a block.
TEST(DecoderKernels, DamagedStreamsFaultAtTheSameBit) {
    const std::vector<uint8_t> stream = RandomStream(99, 3);
    const uint64_t bits = uint64_t(stream.size()) * 8;
    std::mt19937 rng(7);
    for (int k = 0; k < 60; ++k) {
        const uint64_t cut = bits / 3 + rng() % (bits - bits / 3);
        ExpectSameAsPlain(stream, cut, "cut at bit " + std::to_string(cut));
        std::vector<uint8_t> damaged = stream;
        const uint64_t flip = bits / 3 + rng() % (bits - bits / 3);
        damaged[size_t(flip / 8)] ^= uint8_t(0x80 >> (flip % 8));
        ExpectSameAsPlain(damaged, bits, "bit " + std::to_string(flip) + " flipped");
    }
}

// Each fault inside a block, where the fast loop reads it (plenty of input follows).
TEST(DecoderKernels, FaultsInsideABlock) {
    struct Case {
        const char* reason;
        void (*write)(StreamBuilder& s);
        int intraDc = 100;  // a forbidden one faults at once, and only in intra blocks
    };
    const Case cases[] = {
        {"intra DC code 128 not allowed", [](StreamBuilder&) {}, 128},
        {"intra DC code 0 not allowed", [](StreamBuilder&) {}, 0},
        {"escape level 0 not allowed",
         [](StreamBuilder& s) {
             s.Code(kEscapeCode);
             s.Bits(5, 6);
             s.Bits(0, 8);
         }},
        {"escape level -128 not allowed",
         [](StreamBuilder& s) {
             s.Code(kEscapeCode);
             s.Bits(5, 6);
             s.Bits(0x80, 8);
         }},
        {"coefficients run past the end of the block", [](StreamBuilder& s) { s.Event(60, 1); }},
        {"TCOEFF code in no table", [](StreamBuilder& s) { s.Bits(0x000F, 16); }},
    };
    for (const Case& c : cases) {
        for (const bool intra : {true, false}) {
            if (!intra && c.intraDc != 100) continue;
            StreamBuilder s;
            // An intra picture first, so that the second may be inter.
            s.PictureHeader(true);
            for (int gn = 1; gn <= 12; ++gn) s.GobHeader(gn, 8);
            s.PictureHeader(true, {}, 1);
            s.GobHeader(1, 8);
            s.Mba(1);
            s.Type(intra ? kMtypeIntra : kMtypeInter);
            if (!intra) s.Cbp(32);
            if (intra) s.Dc(c.intraDc);
            s.Event(0, 1, !intra);
            s.Event(2, 3);
            c.write(s);
            for (int k = 0; k < 200; ++k) s.Bits(0xFFFF, 16);
            const std::vector<uint8_t> stream = s.Finish();
            const Outcome plain = Decode(stream, uint64_t(stream.size()) * 8, kPlain);
            ASSERT_EQ(plain.last, H261Decoder::Result::kFault);
            EXPECT_EQ(plain.fault.reason, c.reason);
            ExpectSameAsPlain(stream, uint64_t(stream.size()) * 8,
                              std::string(c.reason) + (intra ? ", intra" : ", inter"));
        }
    }
}

// The decoder's in-picture reconstruction of every kind of block pair (none coded, DC alone,
// narrow anywhere or in a corner, wide, mixed), intra and inter, on predictions of their own
// strides and a loop-filtered one, against the plain form: the same pixels, nothing written outside
// the blocks, dequant left zero.
TEST(DecoderKernels, RebuildInPictureMatchesThePlainForm) {
    ReconstructionDsp plain{}, fast{};
    InitReconstructionDsp(plain, 0);
    InitReconstructionDsp(fast, DetectCpuFlags());
    std::mt19937 rng(5);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    constexpr int kStride = 40;
    std::vector<uint8_t> reference(kStride * 26);
    for (uint8_t& v : reference) v = uint8_t(uniform(0, 255));
    enum Kind { kNone, kDc, kNarrow, kWide };
    for (int trial = 0; trial < 400; ++trial) {
        const bool intra = trial % 4 == 0;
        alignas(32) int32_t dequant[2][6][64] = {};
        int pattern = 0, narrow = 0, flat = 0;
        for (int b = 0; b < 6; ++b) {
            const Kind kind = intra ? Kind(uniform(1, 3)) : Kind(uniform(0, 3));
            if (kind == kNone) continue;
            pattern |= 32 >> b;
            int32_t* d = dequant[0][b];
            // Levels up to the extremes, so that the sums reach both sides of 0..255.
            d[0] = uniform(-2048, 2047);
            if (kind == kNarrow) {
                // Anywhere, or in the top four rows, the left four columns or both, where the
                // fast form skips what stays zero.
                const int region = uniform(0, 3), rows = region & 1 ? 3 : 7,
                          columns = region & 2 ? 3 : 7;
                for (int k = uniform(1, 8); k > 0; --k)
                    d[8 * uniform(0, rows) + uniform(0, columns)] = uniform(-600, 600);
            } else if (kind == kWide) {
                for (int i = 0; i < 64; ++i) d[i] = uniform(-2048, 2047);
            }
            int32_t sum = 0;
            for (int i = 0; i < 64; ++i) sum += d[i] < 0 ? -d[i] : d[i];
            if (sum <= kNarrowSum) narrow |= 32 >> b;
            if (kind == kDc) flat |= 32 >> b;
        }
        std::memcpy(dequant[1], dequant[0], sizeof dequant[0]);
        // Luma at an odd offset of the reference, chroma from a filtered copy or the reference.
        alignas(16) uint8_t filtered[2][64];
        plain.loopFilterFrom(reference.data() + 3 * kStride + 5, kStride, filtered[0]);
        fast.loopFilterFrom(reference.data() + 3 * kStride + 5, kStride, filtered[1]);
        ASSERT_EQ(std::memcmp(filtered[0], filtered[1], 64), 0);
        std::vector<uint8_t> pictures[2] = {std::vector<uint8_t>(kStride * 26, 7),
                                            std::vector<uint8_t>(kStride * 26, 7)};
        for (int v = 0; v < 2; ++v) {
            BlockPlace places[6];
            for (int b = 0; b < 6; ++b) {
                const int x = b < 4 ? 8 * (b & 1) : 16 + 8 * (b - 4), y = b < 4 ? 8 * (b >> 1) : 16;
                const uint8_t* prediction =
                    b == 5 ? filtered[v] : reference.data() + (y + 1) * kStride + x + 3;
                places[b] = {intra ? nullptr : prediction, b == 5 ? 8 : kStride,
                             pictures[v].data() + y * kStride + x + 1, kStride};
            }
            (v == 0 ? plain : fast).rebuildInPicture(dequant[v], pattern, narrow, flat, places);
        }
        ASSERT_TRUE(pictures[0] == pictures[1]) << "trial " << trial;
        for (int b = 0; b < 6; ++b) {
            for (int i = 0; i < 64; ++i) ASSERT_EQ(dequant[1][b][i], 0) << "trial " << trial;
        }
    }
}

}  // namespace
