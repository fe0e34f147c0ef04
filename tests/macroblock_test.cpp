// Macroblock-level coding: header fields, block events, the mode decision and the motion search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/code_tables.h"
#include "encoder/dsp.h"
#include "encoder/h261_encoder.h"
#include "sources/raw_source.h"
#include "tests/support/bit_capture.h"

namespace {

struct Fixture {
    std::unique_ptr<H261Encoder> enc = std::make_unique<H261Encoder>();
    BitWriter bits;
    GobCoder& mb = enc->gobCoder;

    explicit Fixture(int format = kFormatQcif) {
        enc->Reset();
        const BITMAPINFOHEADER header = MakeRawFrameHeader(format);
        EXPECT_EQ(enc->SetupFormat(&header, format, 0), 1);
        mb.AttachWriter(bits);
        mb.quantStep = 2 * enc->quantizer;
    }
    std::string Take() {
        std::string out = PendingBits(bits);
        bits.Clear();
        return out;
    }
    // What `write` gives through a cursor of its own; a marker bit after it stores what is only
    // appended.
    template <typename Write>
    std::string Written(Write write) {
        BitWriter::Cursor out(bits);
        write(out);
        out.Put(1, 1);
        out.Finish();
        std::string written = Take();
        EXPECT_EQ(written.back(), '1');
        written.pop_back();
        return written;
    }
};

std::string BitsOf(uint32_t value, int length) {
    std::string out;
    for (int i = length - 1; i >= 0; --i) out += (value >> i) & 1 ? '1' : '0';
    return out;
}
std::string BitsOf(const VlcCode& c) {
    return BitsOf(uint32_t(c.code) >> (16 - c.length), c.length);
}

// A block's events from scan position `start` and its end of block, one at a time from the code
// tables: Table 5 with the sign, the one-bit form of an inter block's first ±1, or the escape.
std::string ExpectedEvents(const int32_t* block, int start, bool inter) {
    std::string out;
    int run = 0;
    bool first = inter;
    for (int i = start; i < 64; ++i) {
        const int level = block[i];
        if (level == 0) {
            ++run;
            continue;
        }
        const int m = std::abs(level);
        const std::string sign = level < 0 ? "1" : "0";
        if (first && run == 0 && m == 1) {
            out += BitsOf(kFirstRun0Level1) + sign;
        } else if (run <= kTcoeffMaxRun && m <= tcoeffTable.maxLevel[run]) {
            out += BitsOf(tcoeffTable.codes[run][m]) + sign;
        } else {
            out +=
                BitsOf(kEscapeCode) + BitsOf(uint32_t(run), 6) + BitsOf(uint32_t(level) & 0xFF, 8);
        }
        run = 0;
        first = false;
    }
    return out + BitsOf(kEndOfBlock);
}

TEST(MacroblockHeader, MbaMvdAndCbpCodes) {
    Fixture f;
    const auto mba = [&f](BitWriter::Cursor& out) { f.mb.WriteMba(out); };
    f.mb.lastMbAddress = 0;
    f.mb.mbAddress = 1;
    EXPECT_EQ(f.Written(mba), "1");
    f.mb.lastMbAddress = 0;
    f.mb.mbAddress = 33;
    EXPECT_EQ(f.Written(mba), Strip("0000 0011 000"));
    EXPECT_EQ(f.mb.lastMbAddress, 33);

    struct Mvd {
        int predX, predY, x, y;
        const char* bits;
    };
    const Mvd cases[] = {
        {0, 0, -1, 0, "011 1"},
        {-8, 0, 8, -8, "0000 0011 001 0000 0101 11"},  // 16, then -8
        {8, 0, -8, 0, "0000 0011 001 1"},              // -16
        {-15, 15, 15, -15, "0011 0010"},               // 30, then -30
        {0, 0, 3, -2, "0001 0 0011"},
    };
    const auto mvd = [&f](BitWriter::Cursor& out) { f.mb.WriteMvd(out); };
    for (const Mvd& c : cases) {
        f.mb.mcFlag = 1;
        f.mb.predMotionX = c.predX;
        f.mb.predMotionY = c.predY;
        f.mb.motionX = c.x;
        f.mb.motionY = c.y;
        EXPECT_EQ(f.Written(mvd), Strip(c.bits)) << c.x << "," << c.y;
        EXPECT_EQ(f.mb.predMotionX, c.x);
        EXPECT_EQ(f.mb.predMotionY, c.y);
    }
    f.mb.mcFlag = 0;
    EXPECT_EQ(f.Written(mvd), "");
    EXPECT_EQ(f.mb.predMotionX, 0);

    f.mb.codedFlag = 1;
    for (const auto& [cbp, code] : {std::pair{60, "111"}, {63, "001100"}, {1, "01011"}}) {
        f.mb.cbp = cbp;
        EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteCbp(out); }), code);
    }
}

TEST(MacroblockHeader, InterMtypeByFlags) {
    struct Case {
        int mc, coded, filter, mquant;
        const char* bits;
    };
    const Case cases[] = {
        {0, 1, 0, 0, "1"},   {0, 1, 1, 1, "0000 1"},    {1, 0, 0, 0, "0000 0000 1"},
        {1, 0, 1, 1, "001"}, {1, 1, 0, 0, "0000 0001"}, {1, 1, 0, 1, "0000 0000 01"},
        {1, 1, 1, 0, "01"},  {1, 1, 1, 1, "0000 01"},   {0, 0, 1, 1, ""},
    };
    Fixture f;
    for (const Case& c : cases) {
        f.mb.mcFlag = c.mc;
        f.mb.codedFlag = c.coded;
        f.mb.filterFlag = c.filter;
        f.mb.mquantFlag = c.mquant;
        EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteInterMtype(out); }),
                  Strip(c.bits))
            << c.mc << c.coded << c.filter << c.mquant;
    }
    // Intra with and without MQUANT; MQUANT sends the macroblock's quantizer.
    f.mb.mquantFlag = 0;
    EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteIntraMtype(out); }), "0001");
    f.mb.mquantFlag = 1;
    EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteIntraMtype(out); }), "0000001");
    f.mb.mquant = 8;
    EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteMquant(out); }), "01000");
}

TEST(BlockLayer, InterBlocks) {
    struct Case {
        std::vector<std::pair<int, int>> levels;  // (scan position, level)
        const char* bits;
    };
    const Case cases[] = {
        {{{0, 1}}, "1 0 10"},
        {{{0, -1}, {1, 1}}, "1 1 11 0 10"},
        {{{3, 1}}, "0011 1 0 10"},
        {{{0, 16}}, "0000 01 000000 0001 0000 10"},
        {{{27, 1}}, "0000 01 011011 0000 0001 10"},
        {{{26, -1}}, "0000 0000 1101 1 1 10"},
        {{{0, -127}}, "0000 01 000000 1000 0001 10"},
        {{{63, 2}}, "0000 01 111111 0000 0010 10"},
        {{{0, 2}, {1, 1}}, "0100 0 11 0 10"},
    };
    Fixture f;
    for (const Case& c : cases) {
        std::memset(f.mb.levels, 0, sizeof f.mb.levels);
        std::memset(f.mb.blockCoded, 0, sizeof f.mb.blockCoded);
        for (const auto& [pos, level] : c.levels) f.mb.levels[2][pos] = level;
        f.mb.levelMask[2] = NonZeroLevels(f.mb.levels[2]);
        f.mb.blockCoded[2] = 1;
        EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteInterBlocks(out); }),
                  Strip(c.bits))
            << c.bits;
    }
}

TEST(BlockLayer, IntraBlocks) {
    struct Case {
        int dc;
        std::vector<std::pair<int, int>> levels;
        const char* firstBlock;
    };
    const Case cases[] = {
        {100, {}, "0110 0100 10"},
        {128, {}, "1111 1111 10"},
        {254, {}, "1111 1110 10"},
        {1, {}, "0000 0001 10"},
        {100, {{63, 1}}, "0110 0100 0000 01 111110 0000 0001 10"},
        {100, {{1, 1}, {2, -1}}, "0110 0100 11 0 11 1 10"},
    };
    Fixture f;
    for (const Case& c : cases) {
        std::memset(f.mb.levels, 0, sizeof f.mb.levels);
        for (int b = 0; b < 6; ++b) f.mb.levels[b][0] = 128;
        f.mb.levels[0][0] = c.dc;
        for (const auto& [pos, level] : c.levels) f.mb.levels[0][pos] = level;
        for (int b = 0; b < 6; ++b) f.mb.levelMask[b] = NonZeroLevels(f.mb.levels[b]);
        std::string expected = Strip(c.firstBlock);
        for (int b = 1; b < 6; ++b) expected += "1111111110";
        EXPECT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteIntraBlocks(out); }), expected)
            << c.firstBlock;
    }
}

// The block writer, walking the mask of the nonzero levels with a table of whole events, writes
// the events one at a time from the code tables: random blocks of every density, with levels on
// both sides of each run's last table entry (where the escape takes over), and the extremes (full
// blocks of ±127 and of ±1, the last position alone, an empty intra block, an inter block led by
// ±1), six at a time as inter and as intra blocks.
TEST(BlockLayer, EventsOfRandomAndExtremeBlocks) {
    std::mt19937 rng(11);
    std::vector<std::vector<int32_t>> blocks;
    for (const int percent : {2, 10, 30, 60, 100}) {
        for (int t = 0; t < 300; ++t) {
            std::vector<int32_t> b(64, 0);
            int run = 0;
            for (int i = 0; i < 64; ++i) {
                if (int(rng() % 100) >= percent) {
                    ++run;
                    continue;
                }
                const int edge = run <= kTcoeffMaxRun ? tcoeffTable.maxLevel[run] : 0;
                int m;
                switch (rng() % 4) {
                    case 0:
                        m = 1 + int(rng() % 3);
                        break;
                    case 1:
                        m = std::max(1, edge + int(rng() % 2));
                        break;
                    default:
                        m = 1 + int(rng() % 127);
                }
                b[size_t(i)] = rng() % 2 ? m : -m;
                run = 0;
            }
            blocks.push_back(b);
        }
    }
    for (const int level : {127, -127, 1, -1}) blocks.emplace_back(64, level);
    std::vector<int32_t> alternating(64);
    for (int i = 0; i < 64; ++i) alternating[size_t(i)] = i % 2 ? 1 : -1;
    blocks.push_back(alternating);
    blocks.emplace_back(64, 0);
    for (const int level : {1, -1, 2, -2, 127}) {
        std::vector<int32_t> last(64, 0), first(64, 0);
        last[63] = level;
        first[0] = level;
        first[1] = -level;
        blocks.push_back(last);
        blocks.push_back(first);
    }

    Fixture f;
    for (size_t n = 0; n < blocks.size(); n += 6) {
        std::string inter, intra;
        for (int b = 0; b < 6; ++b) {
            const auto& block = blocks[(n + size_t(b)) % blocks.size()];
            std::copy(block.begin(), block.end(), f.mb.levels[b]);
            f.mb.levelMask[b] = NonZeroLevels(f.mb.levels[b]);
            f.mb.blockCoded[b] = 1;
            inter += ExpectedEvents(block.data(), 0, true);
            // An intra DC of 1..127 is its own code; the events start after it.
            const int dc = 1 + int((n + size_t(b)) % 127);
            intra += BitsOf(uint32_t(dc), 8) + ExpectedEvents(block.data(), 1, false);
        }
        ASSERT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteInterBlocks(out); }), inter)
            << "blocks from " << n;
        for (int b = 0; b < 6; ++b) {
            f.mb.levels[b][0] = 1 + int((n + size_t(b)) % 127);
            f.mb.levelMask[b] = NonZeroLevels(f.mb.levels[b]);
        }
        ASSERT_EQ(f.Written([&f](BitWriter::Cursor& out) { f.mb.WriteIntraBlocks(out); }), intra)
            << "blocks from " << n;
    }
}

// A coded macroblock's codes, joined through one cursor, are its header fields and blocks each
// written on its own: every MBA difference, MTYPE flag combination (with and without MQUANT, every
// quantizer), MVD difference from -30 to 30 on both axes, and CBP, each with random blocks; the
// header state the writers leave (last MBA, vector predictor, MQUANT flag) is the same too.
TEST(MacroblockHeader, JoinedMacroblockCodesAreItsFieldsInOrder) {
    Fixture f;
    std::mt19937 rng(5);
    const auto randomLevels = [&](int b) {
        std::memset(f.mb.levels[b], 0, sizeof f.mb.levels[b]);
        for (int i = 0; i < 64; ++i) {
            if (rng() % 100 < 8 + 10 * unsigned(b)) {
                const int m = rng() % 4 ? 1 + int(rng() % 3) : 1 + int(rng() % 127);
                f.mb.levels[b][i] = rng() % 2 ? m : -m;
            }
        }
    };
    for (int i = 0; i < 63; ++i) {
        // Flags 0 to 15: MC, coded, filter, MQUANT of an inter macroblock (the four without MC
        // and coded blocks are not transmitted: MBA alone); 16: intra.
        for (int flags = 0; flags < 17; ++flags) {
            const bool intra = flags == 16;
            const int difference = 1 + i % 33, dx = -30 + (i * 7) % 61, dy = 30 - i % 61;
            const int cbp = 1 + i % 63;
            for (int b = 0; b < 6; ++b) randomLevels(b);
            if (intra) {
                for (int b = 0; b < 6; ++b) f.mb.levels[b][0] = 1 + int(rng() % 254);
            }
            std::string bits[2];
            int state[2][4];
            for (const bool joined : {false, true}) {
                f.enc->quantizer = 1 + i % 31;
                f.mb.mbAddress = 33;
                f.mb.lastMbAddress = 33 - difference;
                f.mb.mcFlag = (flags >> 3) & 1;
                f.mb.codedFlag = (flags >> 2) & 1;
                f.mb.filterFlag = (flags >> 1) & 1;
                f.mb.mquantFlag = flags & 1;
                f.mb.predMotionX = dx < 0 ? 15 : -15;
                f.mb.predMotionY = dy < 0 ? 15 : -15;
                f.mb.motionX = f.mb.predMotionX + dx;
                f.mb.motionY = f.mb.predMotionY + dy;
                f.mb.cbp = cbp;
                for (int b = 0; b < 6; ++b) {
                    f.mb.blockCoded[b] = (cbp >> (5 - b)) & 1;
                    f.mb.levelMask[b] = NonZeroLevels(f.mb.levels[b]);
                }
                if (joined) {
                    if (intra) {
                        f.mb.WriteIntraMacroblock();
                    } else {
                        f.mb.WriteInterMacroblock();
                    }
                    bits[1] = f.Take();
                } else {
                    using Writer = void (GobCoder::*)(BitWriter::Cursor&);
                    const std::vector<Writer> intraFields = {
                        &GobCoder::WriteMba, &GobCoder::WriteIntraMtype, &GobCoder::WriteMquant,
                        &GobCoder::WriteIntraBlocks};
                    const std::vector<Writer> interFields = {
                        &GobCoder::WriteMba,    &GobCoder::WriteInterMtype,
                        &GobCoder::WriteMquant, &GobCoder::WriteMvd,
                        &GobCoder::WriteCbp,    &GobCoder::WriteInterBlocks};
                    for (const Writer field : intra ? intraFields : interFields) {
                        bits[0] += f.Written([&](BitWriter::Cursor& out) { (f.mb.*field)(out); });
                    }
                }
                const int after[4] = {f.mb.lastMbAddress, f.mb.predMotionX, f.mb.predMotionY,
                                      f.mb.mquantFlag};
                std::copy(after, after + 4, state[joined]);
            }
            ASSERT_EQ(bits[0], bits[1]) << "case " << i << " flags " << flags;
            ASSERT_TRUE(std::equal(state[0], state[0] + 4, state[1])) << i << " " << flags;
        }
    }
}

// A macroblock of the longest MBA, MTYPE and MVD codes and six blocks of 64 escapes, written
// through one cursor from just below the flush threshold, stays inside the buffer (the sanitizer
// build checks) and gives the bytes before it and then its bits as a fresh writer has them.
TEST(MacroblockHeader, LongestMacroblockAtTheFlushThreshold) {
    const auto longest = [](Fixture& f) {
        for (int b = 0; b < 6; ++b) {
            for (int i = 0; i < 64; ++i) f.mb.levels[b][i] = (i + b) % 2 ? 127 : -126;
            f.mb.levelMask[b] = NonZeroLevels(f.mb.levels[b]);
            f.mb.blockCoded[b] = 1;
        }
        f.mb.mbAddress = 33;
        f.mb.lastMbAddress = 0;
        f.mb.filterFlag = 0;
        f.mb.mcFlag = f.mb.codedFlag = f.mb.mquantFlag = 1;
        f.mb.predMotionX = f.mb.predMotionY = -15;
        f.mb.motionX = f.mb.motionY = 1;  // difference 16, an 11-bit code
        f.mb.cbp = 63;
        f.mb.WriteInterMacroblock();
    };
    Fixture alone;
    longest(alone);
    const std::string macroblock = alone.Take();
    ASSERT_EQ(macroblock.size(), size_t(11 + 10 + 5 + 22 + 6 + 6 * (64 * 20 + 2)));
    for (const int below : {1, 7, 64, 3000, 7000}) {
        Fixture f;
        MemorySink sink;
        f.bits.outputFile = &sink;
        std::string expected;
        while (f.bits.bitCount + 16 <= BitWriter::kFlushBits - below) {
            f.bits.PutBits(0xA5A5, 16);
            expected += "1010010110100101";
        }
        const int rest = BitWriter::kFlushBits - below - f.bits.bitCount;
        if (rest > 0) f.bits.PutBits(uint16_t(0xFFFF << (16 - rest)), rest);
        expected += std::string(size_t(rest), '1') + macroblock;
        longest(f);
        f.bits.AlignToByte();
        f.bits.FlushBuffer();
        ASSERT_GT(sink.bytes.size(), size_t(BitWriter::kBufferBytes));
        expected.resize(8 * sink.bytes.size(), '0');
        std::string written;
        for (const uint8_t b : sink.bytes) written += BitsOf(b, 8);
        EXPECT_TRUE(written == expected) << below;
    }
}

TEST(ModeDecision, ThresholdsAroundTheBiasAndTheMargin) {
    struct Case {
        int zeroVectorSad;
        float activity;
        int type;
    };
    // Up to kRestSad, at rest whatever the activity (ZeroVectorSumsAt leaves it out there).
    const Case cases[] = {{GobCoder::kRestSad, 0, kMbInter},
                          {GobCoder::kRestSad + 1, 0, kMbIntra},
                          {700, 150, kMbInter},
                          {700, 99, kMbIntra},
                          {0, 0, kMbInter}};
    Fixture f;
    for (const Case& c : cases) {
        f.mb.bestSad = c.zeroVectorSad - 100;
        f.mb.intraActivity = c.activity;
        EXPECT_EQ(f.mb.DecideMacroblockType(), c.type) << c.zeroVectorSad << " " << c.activity;
    }
}

// The last macroblock of GOB 1 in an inter picture, coded on the zero vector or after a search,
// on both sides of the decision's edge: the zero-vector SAD less its bias (100) and the margin
// (500) against the intra activity. A flat macroblock over a reference that differs there alone
// (activity 0): a SAD of 600 stays at rest, 601 is searched and sent with a vector. A macroblock
// of 160 samples of 115 and 96 of 100 over a flat 100 (the search finds nothing better): a SAD of
// 2,400 and an activity of 1,800 stay at rest; one of its 100s made 101 (SAD 2,401, activity
// 1,798.75) is intra.
TEST(ModeDecision, EitherSideOfTheZeroVectorEdge) {
    struct Case {
        int sad;       // flat source: the reference 3 brighter in sad / 3 samples, and the rest
        int brighter;  // two-level source: 1 for the sample made 101
        int type, mc;
    };
    const Case cases[] = {
        {600, -1, kMbInter, 0},
        {601, -1, kMbInter, 1},
        {0, 0, kMbInter, 0},
        {0, 1, kMbIntra, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        const int w = f.enc->width;
        for (uint8_t* plane : {f.enc->curY.get(), f.enc->refY.get()}) {
            std::memset(plane, 100, size_t(w * f.enc->height));
        }
        for (uint8_t* plane :
             {f.enc->curCb.get(), f.enc->curCr.get(), f.enc->refCb.get(), f.enc->refCr.get()}) {
            std::memset(plane, 128, size_t(w * f.enc->height / 4));
        }
        uint8_t* source = f.enc->curY.get() + 32 * w + 160;
        uint8_t* reference = f.enc->refY.get() + 32 * w + 160;
        if (c.brighter < 0) {
            for (int i = 0; i < c.sad / 3; ++i) reference[(i / 16) * w + i % 16] = 103;
            reference[15 * w + 15] = uint8_t(100 + c.sad % 3);
        } else {
            for (int i = 0; i < 160; ++i) source[(i / 16) * w + i % 16] = 115;
            if (c.brighter == 1) source[15 * w + 15] = 101;
        }
        f.enc->pictureType = kPictureInter;
        f.mb.CodeGob(0, f.bits);
        ASSERT_EQ(f.mb.mbAddress, 34);
        EXPECT_EQ(f.mb.mbType, c.type) << c.sad << " " << c.brighter;
        EXPECT_EQ(f.mb.mcFlag, c.mc) << c.sad << " " << c.brighter;
    }
}

// Top-left macroblock of a picture whose reference is dark but for the blocks at the offsets
// the first step may try: among equal candidates the first in scan order wins.
TEST(MotionSearch, FirstStepOrderAndTies) {
    struct Case {
        std::vector<std::pair<int, int>> brightOffsets;  // (x, y) of 16 × 16 bright blocks
        int expectedX, expectedY;
    };
    const Case cases[] = {
        {{{8, 0}, {0, 8}, {8, 8}}, 8, 0},
        {{{0, 8}, {8, 8}}, 0, 8},
        {{{8, 8}}, 8, 8},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::memset(f.enc->refY.get(), 0, 176 * 144);
        for (const auto& [x, y] : c.brightOffsets) {
            for (int r = 0; r < 16; ++r)
                std::memset(f.enc->refY.get() + (y + r) * 176 + x, 100, 16);
        }
        std::memset(f.mb.mbLuma, 100, sizeof f.mb.mbLuma);
        f.mb.mbX = f.mb.mbY = f.mb.mbLumaOffset = 0;
        f.mb.ZeroVectorMetrics(
            f.enc->dsp.zeroVectorSums(&f.mb.mbLuma[0][0], 16, f.enc->refY.get(), 176, -1));
        f.mb.MotionSearch();
        EXPECT_EQ(f.mb.motionX, c.expectedX);
        EXPECT_EQ(f.mb.motionY, c.expectedY);
        EXPECT_EQ(f.mb.bestSad, c.brightOffsets.empty() ? 100 * 256 - 100 : 0);
    }
}

// Every macroblock position of both formats over random references: the vector stays within
// ±15 and the displaced block inside the picture (the sanitizer build also checks each read).
TEST(MotionSearch, StaysInsideThePicture) {
    for (const int format : {kFormatQcif, kFormatCif}) {
        Fixture f(format);
        const int w = f.enc->width, h = f.enc->height;
        std::mt19937 rng(11);
        for (int i = 0; i < w * h; ++i) f.enc->refY[size_t(i)] = uint8_t(rng() % 64 + (i % w) / 2);
        for (int y = 0; y + 16 <= h; y += 16) {
            for (int x = 0; x + 16 <= w; x += 16) {
                for (auto& row : f.mb.mbLuma) {
                    for (uint8_t& s : row) s = uint8_t(rng());
                }
                f.mb.mbX = x;
                f.mb.mbY = y;
                f.mb.mbLumaOffset = y * w + x;
                // Stands in for ZeroVectorMetrics with a score that no SAD can reach, so the
                // search begins without a favoured zero vector.
                f.mb.bestSad = 1 << 30;
                f.mb.MotionSearch();
                ASSERT_LE(std::abs(f.mb.motionX), 15);
                ASSERT_LE(std::abs(f.mb.motionY), 15);
                ASSERT_GE(x + f.mb.motionX, 0);
                ASSERT_GE(y + f.mb.motionY, 0);
                // A macroblock in the last column starts at w - 16, 160 in QCIF, and may stay
                // there only with a zero component. With any other, the displaced block must start
                // before that column; the next check does the same for rows.
                ASSERT_LT(x + f.mb.motionX, w - 16 + (f.mb.motionX == 0 ? 1 : 0));
                ASSERT_LT(y + f.mb.motionY, h - 16 + (f.mb.motionY == 0 ? 1 : 0));
            }
        }
    }
}

// Inter pictures: an unchanged picture skips every macroblock; a vector with no residual is
// sent as MBA, MTYPE and MVD only, and its reconstruction is the prediction.
TEST(InterMacroblock, UnchangedPictureSkipsEveryMacroblock) {
    Fixture f;
    MemorySink sink;
    f.enc->SetOutputFile(&sink);
    f.enc->SetTemporalReferenceMode(0, 1);
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 176; ++x) f.enc->curY[size_t(y * 176 + x)] = uint8_t(3 * x + 2 * y);
    }
    std::memset(f.enc->curCb.get(), 128, 88 * 72);
    std::memset(f.enc->curCr.get(), 128, 88 * 72);
    f.enc->EncodeFrame(nullptr, 0);
    std::vector<uint8_t> reference(f.enc->refY.get(), f.enc->refY.get() + 176 * 144);
    // The input becomes the encoder's own reconstruction instead of the first picture, since
    // coding loses detail and the original would still leave a residual.
    std::memcpy(f.enc->curY.get(), reference.data(), reference.size());
    const int before = f.enc->bitWriter.bitCount;
    f.enc->EncodeFrame(nullptr, 0);
    // Only headers remain: 32 bits for the picture and 26 for each of QCIF's three groups of
    // blocks, 110 in all. Skipped macroblocks cost nothing, as addresses are sent only with the
    // next one written.
    EXPECT_EQ(f.enc->bitWriter.bitCount - before, 32 + 3 * 26);
    EXPECT_EQ(0, std::memcmp(f.enc->refY.get(), reference.data(), reference.size()));
}

TEST(InterMacroblock, VectorWithoutResidual) {
    Fixture f;
    std::memset(f.enc->curY.get(), 0, 176 * 144);
    std::memset(f.enc->refY.get(), 0, 176 * 144);
    for (uint8_t* plane :
         {f.enc->curCb.get(), f.enc->curCr.get(), f.enc->refCb.get(), f.enc->refCr.get()}) {
        std::memset(plane, 128, 88 * 72);
    }
    // A bright square at (32, 16) now, 4 pixels to the right in the reference.
    for (int r = 0; r < 16; ++r) {
        std::memset(f.enc->curY.get() + (16 + r) * 176 + 32, 100, 16);
        std::memset(f.enc->refY.get() + (16 + r) * 176 + 36, 100, 16);
    }
    // CodeGob is called directly, so the picture type that it works by has to be set here.
    f.enc->pictureType = kPictureInter;
    f.mb.CodeGob(0, f.bits);
    // MBA 14: vector (4, 0). MBA 15, all dark: the first dark candidate in scan order is the
    // upper right one, (8, -8), a difference of (4, -8).
    const std::string expected = Strip(
        "0000 0000 0000 0001 0001 01000 0"
        "0000 0111 0000 0000 1 0000 110 1"
        "1 0000 0000 1 0000 110 0000 0101 11");
    EXPECT_EQ(PendingBits(f.bits), expected);
    // CodeGob leaves the reconstruction in the current planes, so these are the predicted samples
    // of macroblocks 14 and 15: the bright square fetched from 4 pixels to the right, and the dark
    // area beside it.
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(f.enc->curY[size_t((16 + r) * 176 + 32 + c)], 100);
            ASSERT_EQ(f.enc->curY[size_t((16 + r) * 176 + 48 + c)], 0);
        }
    }
}

}  // namespace
