// corvane-enc and corvane-dec as users of other encoders expect them: every option in each of its
// forms, pipes, --recon as YUV4MPEG2, the progress line's bit rate, how a run ends, the inputs
// checked by their content, --version and --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

std::string Tool(const std::string& name) {
    return Quote(std::string(CORVANE_BIN_DIR) + "/" + name);
}

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A YUV4MPEG2 file of `frames` pictures of the given content.
void WriteY4m(const std::string& path, int width, int height, int frames) {
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" +
                               std::to_string(height) + " F30000:1001 Ip A1:1 C420jpeg\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> picture = MakePicture(Content::kMovingSquare, width, height, i);
        bytes.insert(bytes.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
        bytes.insert(bytes.end(), picture.begin(), picture.end());
    }
    WriteWholeFile(path, bytes);
}

// Each option of corvane-enc in its short, joined, "=" and prefix forms gives the same stream
// (and reconstruction) as its plain form, and says what the option is for.
TEST(ToolCommandLine, EveryEncoderOptionInEveryForm) {
    TempDir dir;
    const std::string input = dir.Path("in.qcif");
    WriteRawFile(input, Content::kMovingSquare, 176, 144, 4);
    WriteRawFile(dir.Path("-dash.qcif"), Content::kMovingSquare, 176, 144, 4);
    const std::string reference = dir.Path("ref.261"), referenceRecon = dir.Path("ref.yuv");
    ASSERT_EQ(RunTool("corvane-enc", "-q 5 --frames 2 --threads 2 " + Quote(input) + " -o " +
                                         Quote(reference) + " --recon " + Quote(referenceRecon))
                  .status,
              0);
    const std::vector<uint8_t> stream = ReadWholeFile(reference);
    const std::vector<uint8_t> recon = ReadWholeFile(referenceRecon);
    // IN, OUT and REC stand for the paths; "say" is what standard error must hold ("" for
    // nothing at all).
    const struct {
        std::string arguments, say;
    } cases[] = {
        {"-q 5 --frames 2 IN -o OUT", "encoded 2 frames"},
        {"-q5 --frames 2 IN -oOUT", "encoded 2 frames"},
        {"--quantizer=5 --frames=2 IN --output=OUT", "; ended at --frames 2"},
        {"--quantizer 5 --frames 2 IN --output OUT", "encoded 2 frames"},
        {"--quant=5 --fr=2 IN --out OUT", "encoded 2 frames"},
        {"--qua 5 --fra 2 --thr=3 IN --outp=OUT", "encoded 2 frames"},
        {"-q 5 --frames 2 --threads=1 --recon=REC IN -o OUT", "encoded 2 frames"},
        {"-q 5 --frames 2 --rec REC IN -o OUT", "encoded 2 frames"},
        {"-q 5 --frames 2 --verify IN -o OUT", "verified 2 pictures: identical"},
        {"-q 5 --frames 2 --veri IN -o OUT", "verified 2 pictures: identical"},
        {"-q 5 --frames 2 --psnr IN -o OUT", "PSNR Y "},
        {"-q 5 --frames 2 --ps IN -o OUT", "PSNR Y "},
        {"-q 5 --frames 2 --quiet IN -o OUT", ""},
        {"-q 5 --frames 2 --qui --verify --psnr IN -o OUT", ""},
        {"-q 5 --frames 2 --progress IN -o OUT", "2/2 frames (100.0%)"},
        {"-q 5 --frames 2 --prog IN -o OUT", "2/2 frames (100.0%)"},
        // Options after the input, and "--" before an input that looks like an option.
        {"IN -q 5 -o OUT --frames 2", "encoded 2 frames"},
        {"-q 5 --frames 2 -o OUT -- -dash.qcif", "encoded 2 frames"},
    };
    for (const auto& c : cases) {
        const std::string output = dir.Path("out.261"), reconPath = dir.Path("rec.yuv");
        std::remove(output.c_str());
        std::remove(reconPath.c_str());
        std::string arguments = Replace(c.arguments, "IN", Quote(input));
        arguments = Replace(Replace(arguments, "OUT", Quote(output)), "REC", Quote(reconPath));
        std::string errors;
        ASSERT_EQ(RunCommand("cd " + Quote(dir.Root()) + " && " + Tool("corvane-enc") + " " +
                                 arguments + " </dev/null",
                             &errors),
                  0)
            << c.arguments << ": " << errors;
        EXPECT_TRUE(ReadWholeFile(output) == stream) << c.arguments;
        if (Contains(c.arguments, "REC")) {
            EXPECT_TRUE(ReadWholeFile(reconPath) == recon) << c.arguments;
        }
        if (c.say.empty()) {
            EXPECT_EQ(errors, "") << c.arguments;
        } else {
            EXPECT_TRUE(Contains(errors, c.say)) << c.arguments << ": " << errors;
        }
    }
}

TEST(ToolCommandLine, EveryDecoderOptionInEveryForm) {
    TempDir dir;
    WriteRawFile(dir.Path("in.qcif"), Content::kMovingSquare, 176, 144, 3);
    ASSERT_EQ(RunTool("corvane-enc", Quote(dir.Path("in.qcif"))).status, 0);
    const std::string input = dir.Path("in.261");
    ASSERT_EQ(RunTool("corvane-dec", Quote(input) + " -o " + Quote(dir.Path("ref.yuv"))).status, 0);
    ASSERT_EQ(RunTool("corvane-dec", Quote(input) + " -o " + Quote(dir.Path("ref.y4m"))).status, 0);
    const std::vector<uint8_t> raw = ReadWholeFile(dir.Path("ref.yuv"));
    const std::vector<uint8_t> y4m = ReadWholeFile(dir.Path("ref.y4m"));
    ASSERT_EQ(raw.size(), 3u * 38016u);
    const struct {
        std::string arguments;
        bool y4m;
        std::string say;
    } cases[] = {
        {"IN -o OUT", false, "decoded 3 pictures, QCIF"},
        {"IN -oOUT", false, "decoded 3 pictures"},
        {"IN --output=OUT", false, "decoded 3 pictures"},
        {"--out OUT IN", false, "decoded 3 pictures"},
        {"--y4m IN -o OUT", true, "decoded 3 pictures"},
        {"--y4 IN --o=OUT", true, "decoded 3 pictures"},
        {"--quiet IN -o OUT", false, ""},
        {"--qu IN -o OUT", false, ""},
        {"--progress IN -o OUT", false, "3 frames, "},
        {"--pro IN -o OUT", false, "3 frames, "},
        {"-o OUT -- IN", false, "decoded 3 pictures"},
    };
    for (const auto& c : cases) {
        const std::string output = dir.Path("out.yuv");
        std::remove(output.c_str());
        const std::string arguments =
            Replace(Replace(c.arguments, "IN", Quote(input)), "OUT", Quote(output));
        const ToolResult r = RunTool("corvane-dec", arguments);
        ASSERT_EQ(r.status, 0) << c.arguments << ": " << r.standardError;
        EXPECT_TRUE(ReadWholeFile(output) == (c.y4m ? y4m : raw)) << c.arguments;
        if (c.say.empty()) {
            EXPECT_EQ(r.standardError, "") << c.arguments;
        } else {
            EXPECT_TRUE(Contains(r.standardError, c.say)) << c.arguments << ": " << r.standardError;
        }
    }
}

// corvane-dec --threads decodes each picture's GOBs side by side: the pictures, and where a cut
// stream fails with which message, are those of one thread.
TEST(ToolCommandLine, DecoderThreadsGiveTheOneThreadOutput) {
    TempDir dir;
    WriteRawFile(dir.Path("in.cif"), Content::kPanning, 352, 288, 6);
    ASSERT_EQ(RunTool("corvane-enc", "-q 4 " + Quote(dir.Path("in.cif"))).status, 0);
    std::vector<uint8_t> stream = ReadWholeFile(dir.Path("in.261"));
    stream.resize(stream.size() * 3 / 4);
    const std::string cut = dir.Path("cut.261");
    WriteWholeFile(cut, stream);
    for (const std::string& input : {dir.Path("in.261"), cut}) {
        std::vector<uint8_t> first;
        std::string firstMessage;
        for (const char* threads : {"1", "3", "12"}) {
            const std::string output = dir.Path(std::string("out") + threads + ".yuv");
            const ToolResult r =
                RunTool("corvane-dec", "--threads " + std::string(threads) + " -o " +
                                           Quote(output) + " " + Quote(input));
            // Its first line without the speed, which differs from run to run.
            const std::string line = r.standardError.substr(0, r.standardError.find('\n'));
            const std::string message =
                std::to_string(r.status) + line.substr(0, line.find(" fps") == std::string::npos
                                                              ? line.size()
                                                              : line.rfind(", "));
            if (first.empty()) {
                first = ReadWholeFile(output);
                firstMessage = message;
                ASSERT_FALSE(first.empty()) << r.standardError;
            } else {
                EXPECT_EQ(ReadWholeFile(output), first) << input << ", " << threads << " threads";
                EXPECT_EQ(message, firstMessage) << input << ", " << threads << " threads";
            }
        }
        EXPECT_EQ(firstMessage[0], input == cut ? '1' : '0') << firstMessage;
    }
}

TEST(ToolCommandLine, UsageErrorsNameTheOptionAndWhatItTakes) {
    TempDir dir;
    const std::string in = Quote(dir.Path("a.qcif"));
    WriteRawFile(dir.Path("a.qcif"), Content::kFlat, 176, 144, 1);
    const struct {
        std::string tool, arguments, say;
    } cases[] = {
        {"corvane-enc", "--psnr=1 " + in, "--psnr takes no value"},
        {"corvane-enc", "--verify=yes " + in, "--verify takes no value"},
        {"corvane-enc", "--q 3 " + in, "option --q is ambiguous: --quantizer, --quiet"},
        {"corvane-enc", "-x " + in, "unknown option -x"},
        {"corvane-enc", "--bogus=3 " + in, "unknown option --bogus"},
        {"corvane-enc", in + " --threads", "missing value for --threads"},
        {"corvane-enc", in + " --rec", "missing value for --recon"},
        {"corvane-enc", "-q99 " + in, "the quantizer must be an integer from 1 to 31, not '99'"},
        {"corvane-enc", "--seconds 2 " + in, "--seconds goes with --capture only"},
        {"corvane-enc", "--help=1", "--help takes no value"},
        {"corvane-dec", "", "no input file"},
        {"corvane-dec", in + " " + in, "more than one input file"},
        {"corvane-dec", "--bogus " + in, "unknown option --bogus"},
        {"corvane-dec", in + " -o", "missing value for -o"},
        {"corvane-dec", in + " --y4m=1", "--y4m takes no value"},
        {"corvane-dec", "--threads 0 " + in, "--threads takes a whole number from 1 to 1024"},
        {"corvane-dec", "--idct fast " + in, "--idct takes exact or accurate, not 'fast'"},
        {"corvane-dec", "-", "with - as the input, name the output with -o"},
    };
    for (const auto& c : cases) {
        const ToolResult r = RunTool(c.tool, c.arguments);
        EXPECT_EQ(r.status, 2) << c.tool << " " << c.arguments;
        EXPECT_TRUE(Contains(r.standardError, c.say))
            << c.tool << " " << c.arguments << ": " << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, "usage: " + c.tool)) << c.arguments;
    }
}

TEST(ToolCommandLine, VersionAndHelp) {
    TempDir dir;
    for (const std::string tool : {"corvane-enc", "corvane-dec"}) {
        for (const std::string option : {"--version", "-V", "--vers"}) {
            const std::string out = dir.Path("version.txt");
            ASSERT_EQ(RunCommand(Tool(tool) + " " + option + " >" + Quote(out)), 0) << option;
            const std::vector<uint8_t> text = ReadWholeFile(out);
            EXPECT_TRUE(
                std::regex_match(std::string(text.begin(), text.end()),
                                 std::regex(tool + " [0-9]+\\.[0-9]+ \\(SIMD: "
                                                   "(AVX2|SSE2|none \\(plain C\\+\\+\\))\\)\n")))
                << tool << " " << option << ": " << std::string(text.begin(), text.end());
        }
        const std::string out = dir.Path("help.txt");
        ASSERT_EQ(RunCommand(Tool(tool) + " --help >" + Quote(out)), 0);
        const std::vector<uint8_t> bytes = ReadWholeFile(out);
        const std::string help(bytes.begin(), bytes.end());
        for (const std::string option : {"-h", "--he"}) {
            ASSERT_EQ(RunCommand(Tool(tool) + " " + option + " >" + Quote(out)), 0) << option;
            EXPECT_TRUE(ReadWholeFile(out) == bytes) << option;
        }
        const std::vector<std::string> groups =
            tool == "corvane-enc"
                ? std::vector<std::string>{"Input:",   "Output:",  "Coding:",  "Checking:",
                                           "Capture:", "Threads:", "Messages:"}
                : std::vector<std::string>{"Input:", "Output:", "Messages:"};
        for (const std::string& group : groups)
            EXPECT_TRUE(Contains(help, "\n" + group + "\n")) << group;
        EXPECT_TRUE(Contains(help, "(default 8)") || tool == "corvane-dec") << help;
    }
}

// -o - and corvane-dec's standard input and output give the bytes of the file forms.
TEST(ToolCommandLine, PipesGiveTheBytesOfFiles) {
    TempDir dir;
    const std::string cif = dir.Path("in.cif"), y4m = dir.Path("in.y4m");
    WriteRawFile(cif, Content::kPanning, 352, 288, 3);
    WriteY4m(y4m, 352, 288, 3);
    const std::string enc = Tool("corvane-enc"), dec = Tool("corvane-dec");
    const auto file = [&](const std::string& name) { return Quote(dir.Path(name)); };
    const struct {
        std::string piped, plain, pipedOutput, plainOutput;
    } cases[] = {
        {enc + " -o - " + file("in.cif") + " > " + file("a.261"),
         enc + " -o " + file("b.261") + " " + file("in.cif"), "a.261", "b.261"},
        {enc + " -o - - < " + file("in.y4m") + " > " + file("c.261"),
         enc + " -o " + file("d.261") + " " + file("in.y4m"), "c.261", "d.261"},
        {"cat " + file("b.261") + " | " + dec + " - -o - > " + file("a.yuv"),
         dec + " " + file("b.261") + " -o " + file("b.yuv"), "a.yuv", "b.yuv"},
        {dec + " --y4m -o - - < " + file("b.261") + " | cat > " + file("a.y4m"),
         dec + " " + file("b.261") + " -o " + file("b.y4m"), "a.y4m", "b.y4m"},
    };
    for (const auto& c : cases) {
        std::string errors;
        ASSERT_EQ(RunCommand(c.plain, &errors), 0) << c.plain << ": " << errors;
        ASSERT_EQ(RunCommand(c.piped, &errors), 0) << c.piped << ": " << errors;
        const std::vector<uint8_t> piped = ReadWholeFile(dir.Path(c.pipedOutput));
        EXPECT_FALSE(piped.empty()) << c.piped;
        EXPECT_TRUE(piped == ReadWholeFile(dir.Path(c.plainOutput))) << c.piped;
    }
    // Standard output keeps what the shell wrote there before, appended to or not.
    std::vector<uint8_t> expected = {'k', 'e', 'p', 't'};
    const std::vector<uint8_t> stream = ReadWholeFile(dir.Path("b.261"));
    expected.insert(expected.end(), stream.begin(), stream.end());
    for (const std::string& command :
         {"printf kept > " + file("e.261") + "; " + enc + " -o - " + file("in.cif") + " >> " +
              file("e.261"),
          "{ printf kept; " + enc + " -o - " + file("in.cif") + "; } > " + file("e.261")}) {
        ASSERT_EQ(RunCommand(command), 0) << command;
        EXPECT_TRUE(ReadWholeFile(dir.Path("e.261")) == expected) << command;
    }
}

// A stream is not written to a terminal (script(1) gives the tools one); the progress line is drawn
// there in place.
TEST(ToolCommandLine, TerminalsGetNoStreamAndAProgressLineInPlace) {
    TempDir dir;
    WriteRawFile(dir.Path("in.qcif"), Content::kFlat, 176, 144, 2);
    ASSERT_EQ(RunTool("corvane-enc", Quote(dir.Path("in.qcif"))).status, 0);
    const auto onTerminal = [&](const std::string& command, std::string* output) {
        const std::string log = dir.Path("terminal.txt");
        const int status =
            RunCommand("script -qec " + Quote(command) + " /dev/null > " + Quote(log));
        const std::vector<uint8_t> bytes = ReadWholeFile(log);
        *output = std::string(bytes.begin(), bytes.end());
        return status;
    };
    std::string output;
    for (const std::string& command :
         {Tool("corvane-enc") + " -o - " + Quote(dir.Path("in.qcif")),
          Tool("corvane-dec") + " -o - " + Quote(dir.Path("in.261"))}) {
        EXPECT_EQ(onTerminal(command, &output), 2) << command;
        EXPECT_TRUE(Contains(output,
                             "standard output is a terminal: redirect it, or name a file "
                             "with -o"))
            << output;
    }
    // The last picture's line, then blanked before the summary.
    EXPECT_EQ(onTerminal(Tool("corvane-enc") + " " + Quote(dir.Path("in.qcif")) + " -o " +
                             Quote(dir.Path("t.261")),
                         &output),
              0);
    EXPECT_TRUE(Contains(output, "\r2/2 frames (100.0%)")) << output;
    EXPECT_TRUE(Contains(output, "\nencoded 2 frames") || Contains(output, "\rencoded 2 frames"))
        << output;
}

// The reconstruction as YUV4MPEG2 is what corvane-dec makes of the stream, byte for byte.
TEST(ToolCommandLine, ReconstructionAsYuv4mpeg2) {
    TempDir dir;
    for (const bool cif : {false, true}) {
        const std::string input = dir.Path(cif ? "in.cif" : "in.qcif");
        WriteRawFile(input, Content::kNoise, cif ? 352 : 176, cif ? 288 : 144, 3);
        for (const std::string threads : {"1", "4"}) {
            const std::string common = "-q 10 --threads " + threads + " " + Quote(input) + " -o " +
                                       Quote(dir.Path("s.261"));
            ASSERT_EQ(
                RunTool("corvane-enc", common + " --recon " + Quote(dir.Path("r.Y4M"))).status, 0);
            ASSERT_EQ(
                RunTool("corvane-dec", Quote(dir.Path("s.261")) + " -o " + Quote(dir.Path("d.y4m")))
                    .status,
                0);
            const std::vector<uint8_t> recon = ReadWholeFile(dir.Path("r.Y4M"));
            const std::string start(recon.begin(), recon.begin() + 9);
            EXPECT_EQ(start, "YUV4MPEG2");
            EXPECT_TRUE(recon == ReadWholeFile(dir.Path("d.y4m"))) << cif << ", " << threads;
        }
    }
}

// The progress line counts every byte: on a run that flushes its buffer several times (also on
// a helper thread), every line's bit rate is near the summary's, and the last one is it.
TEST(ToolCommandLine, ProgressBitRateCountsTheBytesWritten) {
    TempDir dir;
    const std::string input = dir.Path("noise.cif");
    const int frames = 30;
    WriteRawFile(input, Content::kNoise, 352, 288, frames);
    for (const std::string threads : {"1", "3"}) {
        const ToolResult r =
            RunTool("corvane-enc", "--progress -q 1 --threads " + threads + " " + Quote(input) +
                                       " -o " + Quote(dir.Path("noise.261")));
        ASSERT_EQ(r.status, 0) << r.standardError;
        ASSERT_GT(ReadWholeFile(dir.Path("noise.261")).size(), 4u * 512000u) << "a few flushes";
        const std::regex summary("encoded 30 frames, CIF, [0-9]+ bytes, ([0-9.]+) kb/s");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(r.standardError, match, summary)) << r.standardError;
        const double final = std::stod(match[1]);
        const std::regex line(
            "([0-9]+)/30 frames \\([0-9.]+%\\), [0-9.]+ fps, ([0-9.]+) kb/s, "
            "[0-9:]+ elapsed, [0-9:]+ left");
        int lines = 0;
        int64_t last = 0;
        double lastRate = 0;
        for (auto it = std::sregex_iterator(r.standardError.begin(), r.standardError.end(), line);
             it != std::sregex_iterator(); ++it) {
            ++lines;
            last = std::stoll((*it)[1]);
            lastRate = std::stod((*it)[2]);
            EXPECT_GT(lastRate, final * 0.8) << (*it)[0];
            EXPECT_LT(lastRate, final * 1.25) << (*it)[0];
        }
        ASSERT_GE(lines, 1) << r.standardError;
        EXPECT_EQ(last, frames);
        EXPECT_NEAR(lastRate, final, final * 0.001) << threads << " threads";
    }
}

// The summary says how the run ended, and the exit status follows it.
TEST(ToolCommandLine, SummaryOfEachWayOfEnding) {
    TempDir dir;
    WriteY4m(dir.Path("in.y4m"), 176, 144, 5);
    std::vector<uint8_t> cut = ReadWholeFile(dir.Path("in.y4m"));
    cut.resize(cut.size() - 1000);
    WriteWholeFile(dir.Path("cut.y4m"), cut);
    const std::string enc = Tool("corvane-enc");
    const std::string out = " -o " + Quote(dir.Path("out.261"));
    // A stream on a FIFO whose writer stays open, so that only the signal ends the run.
    const auto signalled = [&](const std::string& signal, const std::string& options = "") {
        const std::string fifo = Quote(dir.Path("fifo"));
        return "rm -f " + fifo + "; mkfifo " + fifo + "; " + enc + options + " -" + out + " < " +
               fifo + " & pid=$!; exec 3>" + fifo + "; cat " + Quote(dir.Path("in.y4m")) +
               " >&3; sleep 1; kill -" + signal +
               " $pid; wait $pid; status=$?; exec 3>&-; exit $status";
    };
    const struct {
        std::string command;
        int status;
        std::string say;
    } cases[] = {
        {enc + " " + Quote(dir.Path("in.y4m")) + out, 0, "; ended at the end of the input\n"},
        {enc + " --frames 2 " + Quote(dir.Path("in.y4m")) + out, 0, "; ended at --frames 2\n"},
        {enc + " " + Quote(dir.Path("cut.y4m")) + out, 0, "; the input was cut short\n"},
        {signalled("INT"), 130, "; stopped by Ctrl+C after 5 pictures\n"},
        {signalled("TERM"), 143, "; stopped by SIGTERM after 5 pictures\n"},
        // The check behind the coding has every picture checked before the summary.
        {signalled("INT", " --verify"), 130, "verified 5 pictures: identical\nencoded 5 frames"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(RunCommand("bash -c " + Quote(c.command), &errors), c.status) << c.command;
        EXPECT_TRUE(Contains(errors, c.say)) << c.command << ": " << errors;
        EXPECT_TRUE(Contains(errors, "pictures a second from start to end")) << errors;
        // The stream is ended properly however the run ended.
        EXPECT_EQ(DecodeWithFfmpeg(dir.Path("out.261")).unexpectedStderr, "") << c.command;
    }
}

// Raw files are checked where their name can lie; a crop is said in one line.
TEST(ToolCommandLine, InputsCheckedByTheirContent) {
    TempDir dir;
    WriteY4m(dir.Path("stream.cif"), 352, 288, 2);
    std::vector<uint8_t> riff(3 * 38016, 0x40);
    riff[0] = 'R', riff[1] = 'I', riff[2] = 'F', riff[3] = 'F';
    WriteWholeFile(dir.Path("riff.qcif"), riff);
    WriteWholeFile(dir.Path("tail.qcif"), std::vector<uint8_t>(2 * 38016 + 100, 128));
    WriteY4m(dir.Path("large.y4m"), 400, 300, 1);
    WriteY4m(dir.Path("qcif.y4m"), 320, 240, 1);
    WriteY4m(dir.Path("exact.y4m"), 352, 288, 1);
    const struct {
        std::string name;
        int status;
        std::string say, notSay;
    } cases[] = {
        {"stream.cif", 1, "stream.cif is a YUV4MPEG2 stream, not raw CIF frames: name it .y4m", ""},
        {"riff.qcif", 1, "riff.qcif is a RIFF file (such as AVI), not raw QCIF frames", ""},
        {"tail.qcif", 0, "the last 100 bytes are ignored", ""},
        {"large.y4m", 0, "corvane-enc: 352 x 288 cut from the centre of 400 x 300\n", ""},
        {"qcif.y4m", 0, "corvane-enc: 176 x 144 cut from the centre of 320 x 240\n", ""},
        {"exact.y4m", 0, "encoded 1 frames, CIF", "cut from"},
    };
    for (const auto& c : cases) {
        const ToolResult r =
            RunTool("corvane-enc", Quote(dir.Path(c.name)) + " -o " + Quote(dir.Path("out.261")));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, c.say)) << c.name << ": " << r.standardError;
        if (!c.notSay.empty()) {
            EXPECT_FALSE(Contains(r.standardError, c.notSay)) << r.standardError;
        }
    }
}

TEST(ToolCommandLine, DecoderFailsOnAnInputWithoutAPicture) {
    TempDir dir;
    WriteWholeFile(dir.Path("empty.261"), {});
    WriteWholeFile(dir.Path("zeros.261"), std::vector<uint8_t>(4096, 0));
    for (const std::string name : {"empty.261", "zeros.261"}) {
        const ToolResult r =
            RunTool("corvane-dec", Quote(dir.Path(name)) + " -o " + Quote(dir.Path("out.yuv")));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(Contains(r.standardError, name + " holds no H.261 picture")) << r.standardError;
    }
    std::string errors;
    EXPECT_EQ(RunCommand(Tool("corvane-dec") + " - -o - < /dev/null > /dev/null", &errors), 1);
    EXPECT_TRUE(Contains(errors, "standard input holds no H.261 picture")) << errors;
}

}  // namespace
