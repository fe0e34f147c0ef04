// corvane-enc --bitrate: the run keeps to the rate, leaves pictures out with gaps in the temporal
// references, and stays exact and decodable.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/h261_decoder.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

// The temporal references of every picture of the stream at `path`, by our decoder.
std::vector<int> TemporalReferences(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    BitReader reader(bytes.data(), uint64_t(bytes.size()) * 8);
    H261Decoder decoder;
    std::vector<int> references;
    while (decoder.DecodePicture(reader) == H261Decoder::Result::kPicture) {
        references.push_back(decoder.Picture().temporalReference);
    }
    return references;
}

// The number N of corvane-enc's "(N left out for the bit rate)", or 0.
int LeftOut(const std::string& standardError) {
    const size_t at = standardError.find(" left out for the bit rate");
    if (at == std::string::npos) return 0;
    const size_t open = standardError.rfind('(', at);
    return open == std::string::npos ? -1
                                     : std::stoi(standardError.substr(open + 1, at - open - 1));
}

// At 64 kbit/s a panning CIF picture costs several pictures' worth of the channel, so most are
// left out. Every run decodes exactly (--verify), in ffmpeg without a message, and is the same for
// one and four threads (whose coding threads read the raw file ahead, also past pictures left
// out); the temporal references step by one more for each picture left out; over 300 pictures
// the rate is kept to within the reference decoder's buffer and one picture's limit.
TEST(Bitrate, KeepsToTheRateAndShowsLeftOutPictures) {
    TempDir dir;
    struct Case {
        bool cif;
        const char* rate;
        double bitsPerSecond;
        int frames;
    };
    const Case cases[] = {
        {true, "64k", 64000, 60}, {false, "64k", 64000, 300}, {false, "384k", 384000, 300}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.rate) + (c.cif ? " CIF" : " QCIF");
        const std::string input = dir.Path(c.cif ? "pan.cif" : "pan.qcif");
        WriteRawFile(input, Content::kPanning, c.cif ? 352 : 176, c.cif ? 288 : 144, c.frames);
        std::vector<uint8_t> first;
        int leftOut = 0;
        for (const int threads : {1, 4}) {
            const std::string output = dir.Path("out" + std::to_string(threads) + ".261");
            const ToolResult r =
                RunTool("corvane-enc", "--bitrate " + std::string(c.rate) + " --verify --threads " +
                                           std::to_string(threads) + " -o " + Quote(output) + " " +
                                           Quote(input));
            ASSERT_EQ(r.status, 0) << r.standardError;
            EXPECT_EQ(EncodedFrames(r.standardError), c.frames) << r.standardError;
            EXPECT_TRUE(Contains(r.standardError, "pictures: identical")) << r.standardError;
            leftOut = LeftOut(r.standardError);
            const std::vector<uint8_t> stream = ReadWholeFile(output);
            if (first.empty()) {
                first = stream;
            } else {
                EXPECT_EQ(stream, first) << name << " with " << threads << " threads";
            }
        }
        if (c.cif) {
            EXPECT_GT(leftOut, c.frames / 2) << name;
        }
        if (c.frames >= 300) {
            const double slack = 4 * c.bitsPerSecond / 29.97 + 64 * 1024;
            EXPECT_NEAR(double(first.size()) * 8, c.bitsPerSecond * c.frames / 29.97, slack)
                << name;
        }

        const std::string path = dir.Path("out1.261");
        const std::vector<int> references = TemporalReferences(path);
        ASSERT_EQ(int(references.size()) + leftOut, c.frames) << name;
        int steps = 0;
        for (size_t i = 1; i < references.size(); ++i) {
            steps += (references[i] - references[i - 1] + 32) % 32;
        }
        // One step a frame, but for those left out after the last picture coded.
        EXPECT_LE(steps, c.frames - 1) << name;
        if (leftOut > 0) {
            EXPECT_GT(steps, int(references.size()) - 1) << name;
        }
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(path);
        EXPECT_TRUE(decoded.ran) << name;
        EXPECT_EQ(decoded.unexpectedStderr, "") << name;
        EXPECT_EQ(decoded.frameCount(), int(references.size())) << name;
    }
}

// At a few kbit/s a CIF picture costs many intervals' bits, so runs of pictures left out would
// pass 32 and their temporal references could not show the gap: before then an empty picture is
// coded (every macroblock left out), with every preset and thread count. Every gap between
// coded pictures stays 1 to 31, the empty pictures keep the picture shown, and the run decodes
// exactly and in ffmpeg.
TEST(Bitrate, LongRunsLeftOutEndInEmptyPictures) {
    TempDir dir;
    const int frames = 200;
    const std::string input = dir.Path("pan.cif");
    WriteRawFile(input, Content::kPanning, 352, 288, frames);
    for (const char* options : {"--preset exact --threads 1", "--preset quality --threads 3"}) {
        const std::string output = dir.Path("slow.261");
        const ToolResult r =
            RunTool("corvane-enc", std::string("--bitrate 3k --verify ") + options + " -o " +
                                       Quote(output) + " " + Quote(input));
        ASSERT_EQ(r.status, 0) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, "pictures: identical")) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, " coded empty)")) << r.standardError;
        const std::vector<int> references = TemporalReferences(output);
        ASSERT_GE(references.size(), 3u) << options;
        int steps = 0;
        for (size_t i = 1; i < references.size(); ++i) {
            const int step = (references[i] - references[i - 1] + 32) % 32;
            EXPECT_GE(step, 1) << options << " picture " << i;
            steps += step;
        }
        EXPECT_EQ(int(references.size()) + LeftOut(r.standardError), frames) << r.standardError;
        EXPECT_LE(steps, frames - 1) << options;
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(output);
        EXPECT_TRUE(decoded.ran) << options;
        EXPECT_EQ(decoded.unexpectedStderr, "") << options;
        EXPECT_EQ(decoded.frameCount(), int(references.size())) << options;
        // Near the rate: the first picture's bits, then the empty ones' (344 bits each).
        EXPECT_LT(double(ReadWholeFile(output).size()) * 8, 256.0 * 1024 + 3000.0 * frames / 29.97)
            << options;
    }
}

// A capture codes to the rate at the camera's own picture rate, with either preset: the test
// pattern's CIF pictures at 64 kbit/s leave most of them out, and the stream decodes in ffmpeg
// without a message, with temporal references 1 to 31 apart.
TEST(Bitrate, CaptureKeepsToTheRate) {
    TempDir dir;
    const std::string list = dir.Path("drivers.txt");
    ASSERT_EQ(RunCommand(std::string(CORVANE_BIN_DIR) + "/corvane-enc --list-drivers >" + list), 0);
    const std::vector<uint8_t> text = ReadWholeFile(list);
    const int drivers = int(std::count(text.begin(), text.end(), '\n'));
    ASSERT_GT(drivers, 0);
    // The test pattern is always the last driver.
    const std::string pattern = std::to_string(drivers - 1);
    for (const char* preset : {"exact", "quality"}) {
        const std::string output = dir.Path(std::string(preset) + ".261");
        const ToolResult r =
            RunTool("corvane-enc", "--capture " + pattern + " --bitrate 64k --seconds 2 --preset " +
                                       preset + " -o " + Quote(output));
        ASSERT_EQ(r.status, 0) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, " more left out for the bit rate"))
            << r.standardError;
        const std::vector<int> references = TemporalReferences(output);
        ASSERT_GE(references.size(), 2u) << preset;
        for (size_t i = 1; i < references.size(); ++i) {
            EXPECT_NE(references[i], references[i - 1]) << preset << " picture " << i;
        }
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(output);
        EXPECT_EQ(decoded.unexpectedStderr, "") << preset;
        EXPECT_EQ(decoded.frameCount(), int(references.size())) << preset;
        // About two seconds at 64 kbit/s: the first picture's bits, then the rate.
        EXPECT_LT(double(ReadWholeFile(output).size()) * 8, 256.0 * 1024 + 2.5 * 64000) << preset;
    }
}

TEST(Bitrate, BadRatesAreUsageErrors) {
    TempDir dir;
    const std::string input = dir.Path("a.qcif");
    WriteRawFile(input, Content::kFlat, 176, 144, 1);
    const std::string in = Quote(input);
    const std::string rates[] = {"0", "-64k", "2.1M", "64x", "k", "1e9"};
    for (const std::string& rate : rates) {
        const ToolResult r = RunTool("corvane-enc", "--bitrate " + rate + " " + in);
        EXPECT_EQ(r.status, 2) << rate;
        EXPECT_TRUE(Contains(r.standardError, "--bitrate takes a rate from 1 to 2048000"))
            << rate << ": " << r.standardError;
    }
    EXPECT_TRUE(Contains(RunTool("corvane-enc", "--bitrate 64k -q 4 " + in).standardError,
                         "--bitrate and --quantizer do not go together"));
    EXPECT_TRUE(
        Contains(RunTool("corvane-enc", "--capture 0 --bitrate 64k -q 4 -o x.261").standardError,
                 "--bitrate and --quantizer do not go together"));
    // A rate with its unit: 1.5M is 1,500,000 bit/s.
    EXPECT_EQ(
        RunTool("corvane-enc", "--bitrate 1.5M -o " + Quote(dir.Path("b.261")) + " " + in).status,
        0);
}

}  // namespace
