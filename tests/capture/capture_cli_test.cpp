// corvane-enc --list-drivers and --capture, run as a user runs them.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kTool = std::string(CORVANE_BIN_DIR) + "/corvane-enc";

std::vector<std::string> Lines(const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CaptureCommandLine, ListsTheDriversAndCapturesTheTestPattern) {
    TempDir dir;
    ASSERT_EQ(RunCommand(kTool + " --list-drivers >" + dir.Path("list.txt")), 0);
    const std::vector<std::string> lines = Lines(dir.Path("list.txt"));
    ASSERT_FALSE(lines.empty());
    // The cameras come first; the test pattern is always the last driver.
    const std::string last = std::to_string(lines.size() - 1);
    EXPECT_EQ(lines.back(), last + ". Test pattern (corvane 1.0)");
    // A unique prefix is the option.
    ASSERT_EQ(RunCommand(kTool + " --list >" + dir.Path("prefix.txt")), 0);
    EXPECT_EQ(Lines(dir.Path("prefix.txt")), lines);

    std::string errors;
    const std::string out = dir.Path("pattern.261");
    ASSERT_EQ(
        RunCommand(kTool + " --capture " + last + " --frames 3 -q 12 --output " + out, &errors), 0)
        << errors;
    EXPECT_NE(errors.find("encoded 3 frames, CIF"), std::string::npos) << errors;
    const FfmpegDecodeResult decoded = DecodeWithFfmpeg(out);
    EXPECT_EQ(decoded.unexpectedStderr, "");
    EXPECT_EQ(decoded.frameCount(), 3);
}

// The capture's options in their joined, "=" and prefix forms; the progress line; the summary
// says how the run ended, and a signal ends it with the status of a file run's.
TEST(CaptureCommandLine, OptionFormsProgressAndEndings) {
    TempDir dir;
    ASSERT_EQ(RunCommand(kTool + " --list-drivers >" + dir.Path("list.txt")), 0);
    const std::string last = std::to_string(Lines(dir.Path("list.txt")).size() - 1);
    const std::string out = dir.Path("run.261");
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"--capture=" + last + " --frames=2 -q12 -o" + out, 0, "; ended at --frames 2\n"},
        {"--cap " + last + " --fr 2 --quant=12 --out=" + out, 0, "encoded 2 frames, CIF"},
        {"--capture " + last + " --seconds=0.4 --output " + out, 0, "; ended at --seconds 0.4\n"},
        {"--capture " + last + " --sec 0.4 -o " + out + " --progress", 0, " frames, "},
        {"--capture " + last + " --frames 3 -o " + out + " --prog", 0, "3/3 frames (100.0%)"},
        {"--capture " + last + " --frames 2 -o " + out + " --quiet", 0, ""},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(RunCommand(kTool + " " + c.arguments, &errors), c.status) << c.arguments;
        if (c.says.empty()) {
            EXPECT_EQ(errors, "") << c.arguments;
        } else {
            EXPECT_NE(errors.find(c.says), std::string::npos) << c.arguments << ": " << errors;
        }
        EXPECT_EQ(DecodeWithFfmpeg(out).unexpectedStderr, "") << c.arguments;
    }
    for (const auto& [signal, status, name] :
         {std::tuple{"INT", 130, "Ctrl+C"}, std::tuple{"TERM", 143, "SIGTERM"}}) {
        std::string errors;
        const std::string run = kTool + " --capture " + last + " -o " + out + " & pid=$!; " +
                                "sleep 0.7; kill -" + signal + " $pid; wait $pid";
        EXPECT_EQ(RunCommand("bash -c '" + run + "'", &errors), status) << signal;
        EXPECT_NE(errors.find(std::string("; stopped by ") + name + " after "), std::string::npos)
            << errors;
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(out);
        EXPECT_EQ(decoded.unexpectedStderr, "") << signal;
        EXPECT_GT(decoded.frameCount(), 0) << signal;
    }
}

TEST(CaptureCommandLine, RefusesBadCommandLines) {
    TempDir dir;
    const std::string out = " --output " + dir.Path("x.261");
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"--list-drivers --frames 3", 2, "--list-drivers takes no other options"},
        {"--capture x" + out, 2, "--capture takes a driver number from 0 to 9, not 'x'"},
        {"--capture 0", 2, "no output file"},
        {"--capture 0 --frames 3 --seconds 1" + out, 2, "do not go together"},
        {"--capture 0 --frames 0" + out, 2, "--frames takes a whole number above 0"},
        {"--capture 0 --seconds -1" + out, 2, "--seconds takes a number of seconds above 0"},
        {"--capture 0 --recon y.yuv" + out, 2, "--recon does not go with --capture"},
        {"--capture 0" + out + " --verify", 2, "--verify does not go with --capture"},
        {"--capture 0 in.cif" + out, 2, "a capture takes no input file ('in.cif')"},
        {"--seconds 2" + out + " in.cif", 2, "--seconds goes with --capture only"},
        {"--capture 9 --frames 1" + out, 1, "Can't connect driver number 9"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(RunCommand(kTool + " " + c.arguments, &errors), c.status) << c.arguments;
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.arguments << ": " << errors;
    }
}

}  // namespace
