// corvane-enc --preset quality: streams that ffmpeg decodes without a word and our decoder, on
// the accurate inverse DCT, to the encoder's reconstruction exactly; the same for every thread
// count; the forced update of every macroblock; the picture size limits; a still picture mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "decoder/h261_decoder.h"
#include "tests/support/decode_run.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

struct Clip {
    const char* name;
    Content content;
    bool cif;
    int quantizer;
    int frames;
};

std::string RawName(const Clip& c) {
    return std::string(c.name) + (c.cif ? ".cif" : ".qcif");
}

// Codes the clip (written into `dir` first) with the quality preset and `threads`.
std::string Encode(TempDir& dir, const Clip& c, int threads, const std::string& extra = "") {
    const std::string input = dir.Path(RawName(c));
    const int width = c.cif ? 352 : 176, height = c.cif ? 288 : 144;
    if (ReadWholeFile(input).empty()) WriteRawFile(input, c.content, width, height, c.frames, 3);
    const std::string stream =
        dir.Path(std::string(c.name) + "-" + std::to_string(threads) + ".261");
    const ToolResult run =
        RunTool("corvane-enc", "--preset quality -q " + std::to_string(c.quantizer) +
                                   " --threads " + std::to_string(threads) + " " + extra + " -o " +
                                   Quote(stream) + " " + Quote(input));
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(EncodedFrames(run.standardError), c.frames) << run.standardError;
    if (extra.find("--verify") != std::string::npos) {
        EXPECT_NE(run.standardError.find("pictures: identical"), std::string::npos)
            << run.standardError;
    }
    return stream;
}

DecodeRun DecodeAccurately(const std::vector<uint8_t>& stream) {
    H261Decoder decoder;
    decoder.UseAccurateTransform();
    BitReader reader(stream.data(), uint64_t(stream.size()) * 8);
    return DecodeStream(reader, decoder);
}

class QualityStream : public testing::TestWithParam<Clip> {};

TEST_P(QualityStream, DecodesExactlyOnTheAccurateTransformAndInFfmpeg) {
    const Clip& c = GetParam();
    TempDir dir;
    const std::string recon = dir.Path("recon.yuv");
    // --verify decodes on the transform of the encoder's loop: it finds every picture equal.
    const std::string stream = Encode(dir, c, 1, "--verify --recon " + Quote(recon));
    const std::vector<uint8_t> bytes = ReadWholeFile(stream);

    const DecodeRun ours = DecodeAccurately(bytes);
    ASSERT_FALSE(ours.faulted) << ours.fault.reason;
    ASSERT_EQ(int(ours.pictures.size()), c.frames);
    std::vector<uint8_t> decoded;
    for (const auto& p : ours.pictures) decoded.insert(decoded.end(), p.begin(), p.end());
    EXPECT_TRUE(decoded == ReadWholeFile(recon));
    // corvane-dec likewise with --idct accurate, on one thread and on several.
    for (const char* threads : {"1", "4"}) {
        const std::string output = dir.Path("decoded.yuv");
        const ToolResult run =
            RunTool("corvane-dec", "--idct accurate --threads " + std::string(threads) + " -o " +
                                       Quote(output) + " " + Quote(stream));
        EXPECT_EQ(run.status, 0) << run.standardError;
        EXPECT_TRUE(ReadWholeFile(output) == decoded) << threads << " threads";
    }

    const FfmpegDecodeResult theirs = DecodeWithFfmpeg(stream);
    ASSERT_TRUE(theirs.ran);
    EXPECT_EQ(theirs.unexpectedStderr, "");
    ASSERT_EQ(theirs.frameCount(), c.frames);
    // Only the transforms' rounding differs, and the refresh keeps it from piling up.
    const double drift = Psnr(theirs.frames, decoded);
    std::printf("%s: ffmpeg against the reconstruction %.2f dB\n", c.name, drift);
    EXPECT_GT(drift, 45.0);

    // Six threads code the rows of a GOB apart: the decisions look at nothing they share.
    EXPECT_TRUE(ReadWholeFile(Encode(dir, c, 6)) == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, QualityStream,
    testing::Values(Clip{"panning_cif_q8", Content::kPanning, true, 8, 12},
                    Clip{"square_qcif_q4", Content::kMovingSquare, false, 4, 20},
                    Clip{"cuts_qcif_q12", Content::kSceneCuts, false, 12, 20},
                    Clip{"noise_cif_q2", Content::kNoise, true, 2, 4}),
    [](const testing::TestParamInfo<Clip>& p) { return std::string(p.param.name); });

// ffmpeg's log of each picture's macroblock types (-debug mb_type): a row of letters per row of
// macroblocks, 'i' for intra, 'S' for skipped.
std::vector<std::string> MacroblockTypes(const std::string& stream, int macroblocksPerPicture) {
    std::string log;
    RunCommand("ffmpeg -hide_banner -debug mb_type -f h261 -i " + Quote(stream) + " -f null -",
               &log);
    std::vector<std::string> pictures;
    std::istringstream lines(log);
    std::string line, types;
    while (std::getline(lines, line)) {
        if (line.rfind("[h261 @", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(']') + 1));
        std::string word, row;
        while (words >> word) {
            if (word.size() != 1) break;
            row += word;
        }
        if (word.size() != 1 && !row.empty()) continue;
        if (row.empty()) continue;
        types += row;
        if (int(types.size()) == macroblocksPerPicture) {
            pictures.push_back(types);
            types.clear();
        }
    }
    return pictures;
}

TEST(QualityRefresh, EveryMacroblockIntraWithin132Transmissions) {
    // Long enough for the rotation to come round, and moving, so most macroblocks are sent.
    const Clip c{"refresh_qcif", Content::kPanning, false, 10, 300};
    TempDir dir;
    const std::string stream = Encode(dir, c, 1);
    std::vector<std::string> pictures = MacroblockTypes(stream, 99);
    // Probing the input decodes the first picture once more before the run.
    if (int(pictures.size()) == c.frames + 1) pictures.erase(pictures.begin());
    ASSERT_EQ(int(pictures.size()), c.frames);
    std::vector<int> sinceIntra(99, 0);
    int worst = 0, intraPictures = 0;
    for (const std::string& types : pictures) {
        if (types.find_first_not_of('i') == std::string::npos) ++intraPictures;
        for (size_t mb = 0; mb < types.size(); ++mb) {
            if (types[mb] == 'i') {
                sinceIntra[mb] = 0;
            } else if (types[mb] != 'S') {
                worst = std::max(worst, ++sinceIntra[mb]);
            }
        }
    }
    EXPECT_LE(worst, 131);
    // Spread, not whole intra pictures: only the first is.
    EXPECT_EQ(intraPictures, 1);
}

TEST(QualityConformance, NoPictureOverTheLimitAtQuantizer1) {
    for (const bool cif : {false, true}) {
        const Clip c{cif ? "noise_cif_q1" : "noise_qcif_q1", Content::kNoise, cif, 1, 4};
        TempDir dir;
        const DecodeRun run = DecodeAccurately(ReadWholeFile(Encode(dir, c, 1)));
        ASSERT_FALSE(run.faulted) << run.fault.reason;
        ASSERT_EQ(int(run.pictures.size()), c.frames);
        const uint64_t limit = cif ? 256 * 1024 : 64 * 1024;
        uint64_t start = 0;
        for (size_t i = 0; i < run.ends.size(); ++i) {
            EXPECT_LE(run.ends[i] - start, limit) << c.name << " picture " << i;
            // Near the limit, not far below it: the quantizer rises only as far as it must.
            EXPECT_GT(run.ends[i] - start, limit / 2) << c.name << " picture " << i;
            start = run.ends[i];
        }
    }
}

// The picture limit raises the quantizer for the noise that starts each GOB; the rest of the row
// is still, but its last macroblock must code something to send the GOB's quantizer back, or the
// next row's checkerboard is rebuilt on the raised one.
TEST(QualityConformance, EveryRowEndsOnTheGobsQuantizer) {
    for (const bool cif : {false, true}) {
        const Clip c{cif ? "row_ends_cif_q1" : "row_ends_qcif_q1", Content::kRowEnds, cif, 1, 3};
        TempDir dir;
        Encode(dir, c, 1, "--verify");
    }
}

// A fine texture fades out over eight pictures and leaves a flat picture that then stands still.
// Each picture of the fade leaves small errors that no one picture's bits would pay to mend, and
// skipped macroblocks keep them for good, unless the still picture's errors weigh by how long
// they stay.
TEST(QualityStill, ASceneThatComesToRestIsMendedWhileItStaysStill) {
    constexpr int kWidth = 176, kHeight = 144, kFade = 8, kFrames = 40;
    constexpr size_t kLuma = size_t(kWidth) * kHeight, kSize = kLuma * 3 / 2;
    std::vector<int> texture(kSize);
    uint32_t state = 12345;
    for (int& t : texture) {
        state = state * 1103515245u + 12345u;
        t = int((state >> 16) % 81) - 40;
    }
    std::vector<uint8_t> frames;
    for (int k = 0; k < kFrames; ++k) {
        const int amplitude = std::max(0, kFade - k);
        for (size_t i = 0; i < kSize; ++i) {
            const int flat = i < kLuma ? 100 : (i < kLuma * 5 / 4 ? 120 : 136);
            frames.push_back(uint8_t(std::clamp(flat + texture[i] * amplitude / kFade, 0, 255)));
        }
    }
    TempDir dir;
    const std::string input = dir.Path("fade.qcif");
    WriteWholeFile(input, frames);
    // Without the weighing: 50.1 and 36.1 dB at the last picture; with it 54.2 and 44.3.
    struct Case {
        int quantizer;
        double atRest;  // dB, the last picture
    };
    for (const Case c : {Case{12, 52.0}, Case{20, 41.0}}) {
        const std::string stream = dir.Path("fade.261"), recon = dir.Path("fade.yuv");
        const ToolResult run = RunTool(
            "corvane-enc", "--preset quality -q " + std::to_string(c.quantizer) + " --recon " +
                               Quote(recon) + " -o " + Quote(stream) + " " + Quote(input));
        ASSERT_EQ(run.status, 0) << run.standardError;
        const std::vector<uint8_t> rebuilt = ReadWholeFile(recon);
        ASSERT_EQ(rebuilt.size(), frames.size());
        const auto last = [](const std::vector<uint8_t>& v) {
            return std::vector<uint8_t>(v.end() - kSize, v.end());
        };
        const double psnr = Psnr(last(frames), last(rebuilt));
        std::printf("quantizer %d: the still picture at %.2f dB\n", c.quantizer, psnr);
        EXPECT_GT(psnr, c.atRest) << "quantizer " << c.quantizer;
    }
}

// A still flat picture whose samples flicker between two levels: once coded, its macroblocks are
// skipped, even at a fine quantizer that could follow the flicker (the flicker does not stay, so
// the still picture's weighing must not chase it).
TEST(QualityStill, FlickerIsNotChased) {
    constexpr int kWidth = 176, kHeight = 144, kFrames = 40;
    constexpr size_t kLuma = size_t(kWidth) * kHeight;
    std::vector<uint8_t> frames;
    uint32_t state = 777;
    for (int k = 0; k < kFrames; ++k) {
        for (size_t i = 0; i < kLuma; ++i) {
            state = state * 1103515245u + 12345u;
            frames.push_back(uint8_t(91 + ((state >> 16) & 1)));
        }
        frames.insert(frames.end(), kLuma / 4, 120);
        frames.insert(frames.end(), kLuma / 4, 136);
    }
    TempDir dir;
    const Clip c{"flicker", Content::kFlat, false, 2, kFrames};
    WriteWholeFile(dir.Path(RawName(c)), frames);
    const DecodeRun run = DecodeAccurately(ReadWholeFile(Encode(dir, c, 1)));
    ASSERT_FALSE(run.faulted) << run.fault.reason;
    ASSERT_EQ(int(run.ends.size()), kFrames);
    // Measured: 110 bits a picture, its headers and a few macroblocks; chasing the flicker took
    // 490.
    const uint64_t lastTwenty = run.ends.back() - run.ends[kFrames - 21];
    EXPECT_LE(lastTwenty, uint64_t(20 * 160));
}

// Each part switched on alone over the exact encoder, and off alone from the quality preset: the
// stream still decodes to the reconstruction (on the transform its loop used).
TEST(QualityParts, EachAloneDecodesToItsReconstruction) {
    TempDir dir;
    const std::string input = dir.Path("square.qcif");
    WriteRawFile(input, Content::kMovingSquare, 176, 144, 8, 5);
    const char* const parts[] = {"search",  "full-search",   "filter",  "rd-levels",
                                 "trellis", "accurate-idct", "refresh", "conformance"};
    for (const char* part : parts) {
        for (const bool on : {true, false}) {
            const std::string options = on ? std::string("--with ") + part
                                           : std::string("--preset quality --without ") + part;
            const std::string stream = dir.Path("s.261"), recon = dir.Path("r.yuv");
            const ToolResult run =
                RunTool("corvane-enc", options + " -q 6 -o " + Quote(stream) + " --recon " +
                                           Quote(recon) + " " + Quote(input));
            ASSERT_EQ(run.status, 0) << options << ": " << run.standardError;
            const bool accurate = (on && std::string(part) == "accurate-idct") ||
                                  (!on && std::string(part) != "accurate-idct");
            H261Decoder decoder;
            if (accurate) decoder.UseAccurateTransform();
            const std::vector<uint8_t> bytes = ReadWholeFile(stream);
            BitReader reader(bytes.data(), uint64_t(bytes.size()) * 8);
            const DecodeRun decoded = DecodeStream(reader, decoder);
            ASSERT_FALSE(decoded.faulted) << options << ": " << decoded.fault.reason;
            std::vector<uint8_t> pictures;
            for (const auto& p : decoded.pictures)
                pictures.insert(pictures.end(), p.begin(), p.end());
            EXPECT_TRUE(pictures == ReadWholeFile(recon)) << options;
        }
    }
}

TEST(QualityParts, UnknownNamesAreUsageErrors) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--preset best x.qcif", "--preset takes exact or quality, not 'best'"},
        {"--with search,speed x.qcif", "--with knows no part 'speed'"},
        {"--without , x.qcif", "--without knows no part ''"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool("corvane-enc", c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_TRUE(Contains(r.standardError, c.message)) << c.arguments << ": " << r.standardError;
    }
}

}  // namespace
