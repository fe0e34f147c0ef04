// corvane-dec on whole streams: ours against the reconstruction, ffmpeg's, cut and damaged ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoder/h261_decoder.h"
#include "tests/support/decode_run.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

// Checks whole H.261 streams along two routes. The tool tests run corvane-enc, ffmpeg and
// corvane-dec as commands inside a temporary folder, then compare exit status, messages and output
// files. The damage tests call the decoder in-process through Decode, measuring each damaged run
// against the pictures and end bits that MakeSmallStream took from the intact stream. In both
// routes, pictures completed ahead of a fault have to survive it unchanged. The last test replays
// stored inputs and asks only that decoding returns, with any fault placed inside the input.
struct EncodedCase {
    const char* name;
    Content content;
    bool cif;
    int quantizer;
    int frames;
};

class OurStream : public testing::TestWithParam<EncodedCase> {};

// corvane-enc --verify checks every picture as it goes; corvane-dec must then give the
// reconstruction byte for byte.
TEST_P(OurStream, DecodesToTheReconstruction) {
    const EncodedCase& c = GetParam();
    TempDir dir;
    const int width = c.cif ? 352 : 176, height = c.cif ? 288 : 144;
    // The command line below passes no picture size, so the extension is the one place where this
    // test states the format.
    const std::string input = dir.Path(std::string("clip") + (c.cif ? ".cif" : ".qcif"));
    WriteRawFile(input, c.content, width, height, c.frames, 3);
    // The stream's path is never passed to the encoder: the test relies on corvane-enc naming its
    // output after the input, clip.cif to clip.261, just as corvane-dec then names clip.yuv.
    const std::string stream = dir.Path("clip.261"), recon = dir.Path("recon.yuv");
    const ToolResult enc =
        RunTool("corvane-enc", "--verify -q " + std::to_string(c.quantizer) + " --recon " +
                                   Quote(recon) + " " + Quote(input));
    ASSERT_EQ(enc.status, 0) << enc.standardError;
    const ToolResult dec = RunTool("corvane-dec", Quote(stream));  // writes clip.yuv
    ASSERT_EQ(dec.status, 0) << dec.standardError;
    // The separators on both sides of the format matter: "pictures, CIF, " cannot match inside
    // "pictures, QCIF, ", nor in the "QCIF and CIF" line of a mixed stream.
    EXPECT_NE(dec.standardError.find("decoded " + std::to_string(c.frames) + " pictures, " +
                                     (c.cif ? "CIF" : "QCIF") + ", "),
              std::string::npos)
        << dec.standardError;
    const std::vector<uint8_t> decoded = ReadWholeFile(dir.Path("clip.yuv"));
    const std::vector<uint8_t> reconstruction = ReadWholeFile(recon);
    ASSERT_EQ(decoded.size(), reconstruction.size());
    // Comparing inside EXPECT_TRUE keeps gtest from printing vector elements on a mismatch; the
    // size check above already tells a missing picture from a wrong one.
    EXPECT_TRUE(decoded == reconstruction);
}

// The 250-picture clips outlast the 32 values of H.261's five-bit temporal reference, so the
// number has to repeat within them; the 30- and 5-picture clips are too short to force that.
const EncodedCase kOurStreams[] = {
    {"panning_qcif_q1_250", Content::kPanning, false, 1, 250},
    {"moving_qcif_q8_250", Content::kMovingSquare, false, 8, 250},
    {"panning_qcif_q31_250", Content::kPanning, false, 31, 250},
    {"moving_cif_q1_250", Content::kMovingSquare, true, 1, 250},
    {"panning_cif_q8_250", Content::kPanning, true, 8, 250},
    {"panning_cif_q31_250", Content::kPanning, true, 31, 250},
    {"cuts_cif_q8", Content::kSceneCuts, true, 8, 30},
    // Over 512,000 bytes, so the encoder's writer flushes inside a picture under --verify.
    {"noise_cif_q1", Content::kNoise, true, 1, 5},
};

INSTANTIATE_TEST_SUITE_P(Contents, OurStream, testing::ValuesIn(kOurStreams),
                         [](const testing::TestParamInfo<EncodedCase>& p) {
                             // gtest builds the test's name from this, so each name must be unique
                             // in its table and hold only letters, digits and underscores.
                             return std::string(p.param.name);
                         });

struct FfmpegCase {
    const char* name;
    bool cif;
    int quantizer;
};

class FfmpegStream : public testing::TestWithParam<FfmpegCase> {};

// Streams of another encoder decode without a fault, to as many pictures as ffmpeg's own
// decoder gives and close to its pictures (the inverse transforms differ in rounding only).
TEST_P(FfmpegStream, DecodesLikeFfmpeg) {
    const FfmpegCase& c = GetParam();
    TempDir dir;
    const int width = c.cif ? 352 : 176, height = c.cif ? 288 : 144;
    const int frames = 40;
    const std::string raw = dir.Path("clip.yuv"), stream = dir.Path("clip.261");
    WriteRawFile(raw, Content::kPanning, width, height, frames, 5);
    std::string err;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Raw video has no header, so ffmpeg must be told size and pixel format. Input from /dev/null
    // keeps it from reading the terminal, and "-v error" leaves little but real errors in err.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i " +
                             Quote(raw) + " -c:v h261 -q:v " + std::to_string(c.quantizer) +
                             " -f h261 " + Quote(stream) + " </dev/null",
                         &err),
              0)
        << err;
    const FfmpegDecodeResult theirs = DecodeWithFfmpeg(stream);
    ASSERT_TRUE(theirs.ran);
    const std::string ours = dir.Path("ours.yuv");
    const ToolResult dec = RunTool("corvane-dec", "-o " + Quote(ours) + " " + Quote(stream));
    ASSERT_EQ(dec.status, 0) << dec.standardError;
    const std::vector<uint8_t> decoded = ReadWholeFile(ours);
    // Checked against the number of pictures written, not just against our decoder, so that two
    // decoders stopping equally early would not pass.
    ASSERT_EQ(theirs.frameCount(), frames);
    ASSERT_EQ(decoded.size(), theirs.frames.size());
    const double psnr = Psnr(decoded, theirs.frames);
    std::printf("%s: ours against ffmpeg's decoder %.2f dB\n", c.name, psnr);
    RecordProperty("psnr_ours_vs_ffmpeg", std::to_string(psnr));
    // Byte equality is out of reach: inter pictures are predicted from each decoder's own earlier
    // output, so rounding differences carry forward. With the usual peak of 255, 45 dB is a mean
    // squared error of about 2.06 (65025 / 10^4.5).
    EXPECT_GT(psnr, 45.0);
}

const FfmpegCase kFfmpegStreams[] = {
    {"qcif_q2", false, 2}, {"qcif_q8", false, 8}, {"qcif_q31", false, 31},
    {"cif_q2", true, 2},   {"cif_q8", true, 8},   {"cif_q31", true, 31},
};

INSTANTIATE_TEST_SUITE_P(Quantizers, FfmpegStream, testing::ValuesIn(kFfmpegStreams),
                         [](const testing::TestParamInfo<FfmpegCase>& p) {
                             return std::string(p.param.name);
                         });

// A small stream of ours and the bit at which each of its pictures ends.
struct SmallStream {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> pictures;
    // ends[i] belongs to pictures[i]. These are bit offsets, while bytes is indexed by byte, so
    // the tests multiply by 8 before comparing.
    std::vector<uint64_t> ends;
};

// Takes a size in bytes where DecodeStream wants bits. The size is widened before the
// multiplication, and 0 is a valid argument: the first cut below uses it.
DecodeRun Decode(const uint8_t* data, size_t size) {
    return DecodeStream(data, uint64_t(size) * 8);
}

// Encodes four QCIF pictures and decodes them intact to get the reference. The checks are EXPECT
// rather than ASSERT because gtest's fatal assertions work only in functions that return void, so
// a caller goes on even after a failure here. The result owns its data and does not need the files
// in dir any longer.
SmallStream MakeSmallStream(TempDir& dir) {
    const std::string input = dir.Path("small.qcif");
    WriteRawFile(input, Content::kMovingSquare, 176, 144, 4, 9);
    const ToolResult enc = RunTool("corvane-enc", "-q 12 " + Quote(input));
    EXPECT_EQ(enc.status, 0) << enc.standardError;
    SmallStream s;
    s.bytes = ReadWholeFile(dir.Path("small.261"));
    const DecodeRun run = Decode(s.bytes.data(), s.bytes.size());
    EXPECT_FALSE(run.faulted);
    EXPECT_EQ(run.pictures.size(), 4u);
    s.pictures = run.pictures;
    s.ends = run.ends;
    return s;
}

TEST(DamagedStream, EveryCutKeepsThePicturesBeforeIt) {
    TempDir dir;
    const SmallStream s = MakeSmallStream(dir);
    // Each cut is decoded again from the first bit, so the cost grows with the square of the
    // stream's length; keep the sample short.
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
        const DecodeRun run = Decode(s.bytes.data(), cut);
        // Counts the pictures that end at or before the cut. For one ending at bit 1000, a cut at
        // byte 125 includes it (1000 <= 1000) and a cut at byte 124 does not (992).
        size_t whole = 0;
        while (whole < s.ends.size() && s.ends[whole] <= cut * 8) ++whole;
        // A cut after the last macroblock that a picture codes, or inside a start code, is a
        // legal end; a cut anywhere else is a fault that only a stream's end can cause.
        ASSERT_GE(run.pictures.size(), whole) << "cut at byte " << cut;
        ASSERT_LE(run.pictures.size(), whole + 1) << "cut at byte " << cut;
        // Only the first `whole` pictures are compared. The extra one that a legal end may deliver
        // was itself cut short, so its content is not checked.
        for (size_t i = 0; i < whole; ++i) ASSERT_TRUE(run.pictures[i] == s.pictures[i]) << cut;
        if (run.faulted) {
            // A fault must not deliver the picture it interrupts, so the one extra picture allowed
            // above is ruled out here.
            ASSERT_EQ(run.pictures.size(), whole);
            ASSERT_TRUE(run.fault.reason == "stream ends inside a code" ||
                        run.fault.reason == "stream ends before the picture's last GOB" ||
                        run.fault.reason == "stream ends inside a GOB")
                << "cut at byte " << cut << ": " << run.fault.reason;
            ASSERT_LE(run.fault.bit, cut * 8);
        }
    }
}

TEST(DamagedStream, FlippedBitsLeaveThePicturesBeforeThemWhole) {
    TempDir dir;
    const SmallStream s = MakeSmallStream(dir);
    // The fixed seed makes a failing trial repeat exactly, as mt19937 gives the same sequence
    // everywhere.
    std::mt19937 random(12);
    for (int trial = 0; trial < 1500; ++trial) {
        std::vector<uint8_t> bytes = s.bytes;
        const size_t bit = random() % (bytes.size() * 8);
        // Bits count from the top of each byte: bit 10 is mask 0x20 in byte 1.
        bytes[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        // Every third trial also damages a byte 1 to 16 places further on. It always lies after
        // the flipped bit, so `bit` stays the first damage and the count of intact pictures below
        // holds.
        const size_t later = bit / 8 + 1 + random() % 16;
        if (trial % 3 == 0 && later < bytes.size()) bytes[later] ^= uint8_t(random());
        const DecodeRun run = Decode(bytes.data(), bytes.size());
        // A picture ends where the next start code's 15 zeros begin: those must be intact too.
        size_t whole = 0;
        while (whole < s.ends.size() && s.ends[whole] + 15 <= bit) ++whole;
        // For a picture ending at bit 1000, the zeros fill bits 1000 to 1014: a flip at 1014
        // leaves it out of the count, one at 1015 keeps it in. There is no upper limit as in the
        // cut test, since damage can also create or hide start codes.
        ASSERT_GE(run.pictures.size(), whole) << "bit " << bit;
        for (size_t i = 0; i < whole; ++i) ASSERT_TRUE(run.pictures[i] == s.pictures[i]) << bit;
        // A fault is not required: a flipped bit may turn one legal code into another.
        if (run.faulted) {
            ASSERT_FALSE(run.fault.reason.empty());
            ASSERT_LE(run.fault.bit, bytes.size() * 8);
        }
    }
}

TEST(CorvaneDec, FaultMessageStatusAndPicturesBefore) {
    TempDir dir;
    const SmallStream s = MakeSmallStream(dir);
    // Cut inside the third picture's first GOB.
    const size_t cut = size_t(s.ends[1] / 8) + 40;
    std::vector<uint8_t> cutBytes(s.bytes.begin(), s.bytes.begin() + long(cut));
    WriteWholeFile(dir.Path("cut.261"), cutBytes);
    const ToolResult run = RunTool(
        "corvane-dec", "-o " + Quote(dir.Path("cut.yuv")) + " " + Quote(dir.Path("cut.261")));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standardError.find("corrupt H.261 stream at bit "), std::string::npos)
        << run.standardError;
    // The leading colon and the closing newline pin down the whole reason, not just a part of it.
    EXPECT_NE(run.standardError.find(": stream ends inside a code\n"), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find("decoded 2 pictures, QCIF"), std::string::npos)
        << run.standardError;
    // Raw output is plain pictures back to back, so the two before the fault are simply joined.
    // The tool must keep them although it exits with 1.
    std::vector<uint8_t> expected = s.pictures[0];
    expected.insert(expected.end(), s.pictures[1].begin(), s.pictures[1].end());
    EXPECT_TRUE(ReadWholeFile(dir.Path("cut.yuv")) == expected);

    // The GN of the first picture's second GOB (bits 32 + 26 + 16 on: after the picture header,
    // the first GOB header and its macroblocks) is found by the full decode's fault message.
    std::vector<uint8_t> bad = s.bytes;
    bad[0] ^= 0x01;  // PSC's 16th bit: no start code at the beginning
    WriteWholeFile(dir.Path("bad.261"), bad);
    const ToolResult badRun = RunTool("corvane-dec", Quote(dir.Path("bad.261")));
    EXPECT_EQ(badRun.status, 1);
    // Bits are numbered from 0 at the top of the first byte, so mask 0x01 in byte 0 is bit 7. That
    // leaves seven zeros and a one, too few zeros for a start code, and the fault points at that
    // one.
    EXPECT_NE(
        badRun.standardError.find("corrupt H.261 stream at bit 7: expected a picture start code\n"),
        std::string::npos)
        << badRun.standardError;
    EXPECT_NE(badRun.standardError.find("decoded 0 pictures"), std::string::npos);
}

TEST(CorvaneDec, WritesYuv4mpegAndStopsAtAFormatChange) {
    TempDir dir;
    WriteRawFile(dir.Path("a.qcif"), Content::kGradient, 176, 144, 2, 1);
    WriteRawFile(dir.Path("b.cif"), Content::kGradient, 352, 288, 1, 1);
    ASSERT_EQ(RunTool("corvane-enc",
                      "--recon " + Quote(dir.Path("a.rec")) + " " + Quote(dir.Path("a.qcif")))
                  .status,
              0);
    ASSERT_EQ(RunTool("corvane-enc",
                      "--recon " + Quote(dir.Path("b.rec")) + " " + Quote(dir.Path("b.cif")))
                  .status,
              0);
    const std::vector<uint8_t> a = ReadWholeFile(dir.Path("a.rec")),
                               b = ReadWholeFile(dir.Path("b.rec"));

    // Only the .y4m extension of the output name asks for YUV4MPEG2; the same option with a .yuv
    // name gives raw pictures.
    const ToolResult y4m = RunTool(
        "corvane-dec", "--output " + Quote(dir.Path("a.y4m")) + " " + Quote(dir.Path("a.261")));
    ASSERT_EQ(y4m.status, 0) << y4m.standardError;
    // The 12:11 pixel shape makes the picture 4:3: 176 * 12 / 11 = 192, and 192:144 is 4:3. The
    // rate 30000:1001 is about 29.97 pictures a second.
    const std::string header = "YUV4MPEG2 W176 H144 F30000:1001 Ip A12:11 C420jpeg\n";
    std::vector<uint8_t> expected(header.begin(), header.end());
    // One QCIF picture is 38,016 bytes, luma plus two quarter-size chroma planes, so the second
    // starts at that offset in a.rec.
    const size_t frame = 176 * 144 * 3 / 2;
    for (int i = 0; i < 2; ++i) {
        const std::string tag = "FRAME\n";
        expected.insert(expected.end(), tag.begin(), tag.end());
        expected.insert(expected.end(), a.begin() + long(i * frame),
                        a.begin() + long((i + 1) * frame));
    }
    EXPECT_TRUE(ReadWholeFile(dir.Path("a.y4m")) == expected);

    // QCIF pictures, then a CIF one: raw output holds all three, YUV4MPEG2 stops before the CIF.
    std::vector<uint8_t> both = ReadWholeFile(dir.Path("a.261"));
    const std::vector<uint8_t> second = ReadWholeFile(dir.Path("b.261"));
    both.insert(both.end(), second.begin(), second.end());
    WriteWholeFile(dir.Path("both.261"), both);
    const ToolResult raw = RunTool("corvane-dec", Quote(dir.Path("both.261")));
    ASSERT_EQ(raw.status, 0) << raw.standardError;
    EXPECT_NE(raw.standardError.find("decoded 3 pictures, QCIF and CIF"), std::string::npos)
        << raw.standardError;
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    // Nothing in the raw file marks the change of size: two pictures of 38,016 bytes are followed
    // directly by one of 152,064.
    EXPECT_TRUE(ReadWholeFile(dir.Path("both.yuv")) == all);
    const ToolResult stopped = RunTool(
        "corvane-dec", "-o " + Quote(dir.Path("both.y4m")) + " " + Quote(dir.Path("both.261")));
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.standardError.find("picture 3 is CIF after QCIF pictures"), std::string::npos)
        << stopped.standardError;
    // A YUV4MPEG2 header states one size for the whole file, so the CIF picture cannot follow.
    // What was written before the stop must equal a.y4m, with no partial frame after it.
    EXPECT_TRUE(ReadWholeFile(dir.Path("both.y4m")) == expected);
}

TEST(CorvaneEncVerify, NeedsAnOutputItCanReadBack) {
    TempDir dir;
    WriteRawFile(dir.Path("a.qcif"), Content::kFlat, 176, 144, 1, 1);
    const ToolResult run =
        RunTool("corvane-enc", "--verify -o /dev/null " + Quote(dir.Path("a.qcif")));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standardError.find("--verify reads /dev/null back, so it must be a regular file"),
              std::string::npos)
        << run.standardError;
}

// Status 2 means a bad command line, 1 a failure in the work itself. The cases are no input, an
// unknown option, two inputs and an option without its value. The test creates none of the named
// files, yet the answer must be 2, not the 1 of an unreadable input.
TEST(CorvaneDec, UsageErrors) {
    EXPECT_EQ(RunTool("corvane-dec", "").status, 2);
    EXPECT_EQ(RunTool("corvane-dec", "--frobnicate x.261").status, 2);
    EXPECT_EQ(RunTool("corvane-dec", "a.261 b.261").status, 2);
    EXPECT_EQ(RunTool("corvane-dec", "x.261 -o").status, 2);
    const ToolResult missing = RunTool("corvane-dec", "/nonexistent/x.261");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.standardError.find("cannot read /nonexistent/x.261"), std::string::npos);
}

}  // namespace

namespace {

// Every input the fuzzer has ever crashed on, and a few hand-made edge inputs, stays here.
TEST(DecoderRegressions, EveryKeptInputEndsOrFaultsCleanly) {
    // The inputs are read from the source tree at run time, so the test needs that folder present.
    // A file added there is picked up without a change here.
    const std::string folder = std::string(CORVANE_SOURCE_DIR) + "/tests/fuzz/regressions";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
        // The main check is that this call returns at all; whether an input ends or faults, and
        // with how many pictures, is left open.
        const DecodeRun run = Decode(bytes.data(), bytes.size());
        if (run.faulted) {
            EXPECT_LE(run.fault.bit, bytes.size() * 8) << name;
        }
        ++count;
    }
    // Without a minimum, an emptied folder would pass with nothing decoded.
    EXPECT_GE(count, 2);
}

}  // namespace
