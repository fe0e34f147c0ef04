// The options of corvane-enc.
#include "tools/enc_options.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "encoder/rate_control.h"
#include "platform/file.h"
#include "tools/command_line.h"
#include "tools/output_files.h"

namespace {

constexpr const char* kSynopsis =
    "usage: corvane-enc [OPTION...] INPUT.avi|INPUT.qcif|INPUT.cif|INPUT.y4m|-\n"
    "       corvane-enc --capture N [--frames K | --seconds S] [-q Q | --bitrate R]\n"
    "                   [--preset P] [--with PARTS] [--without PARTS] -o OUT.261\n"
    "       corvane-enc --list-drivers\n";

constexpr const char* kOptions =
    "\n"
    "Input:\n"
    "  INPUT                 .avi (any codec FFmpeg decodes), .qcif or .cif (raw I420 frames),\n"
    "                        .y4m (YUV4MPEG2 4:2:0); - reads YUV4MPEG2 from standard input\n"
    "      --frames N        code at most N frames (default: all)\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     the H.261 stream; - for standard output (default: INPUT with the\n"
    "                        extension .261; needed for standard input)\n"
    "      --recon FILE      the reconstructed pictures in coding order: YUV4MPEG2 when FILE\n"
    "                        ends in .y4m, else raw I420 (default: none)\n"
    "\n"
    "Coding:\n"
    "  -q, --quantizer N     quantizer 1 to 31 (default 8)\n"
    "      --bitrate R       code to R bit/s instead (1 to 2048000; 64k, 1.5M): the quantizer\n"
    "                        follows the rate, one per picture, and pictures are left out where\n"
    "                        the reference decoder's buffer would overflow; a capture keeps\n"
    "                        to the rate at its camera's picture rate (default: off)\n"
    "      --preset P        exact (the default): the specified encoder, byte for byte;\n"
    "                        quality: every decision by bits and distortion, all of the parts\n"
    "                        below (slower; decoders differ from its pictures only by their\n"
    "                        own inverse transform's rounding)\n"
    "      --with PARTS      switch parts on after the preset, comma-separated:\n"
    "                        search (predictive motion search of every macroblock),\n"
    "                        full-search (every vector within 15 pels instead), filter (loop\n"
    "                        filter and mode by cost), rd-levels (levels and skips by cost),\n"
    "                        trellis (the chosen mode's levels by a trellis), accurate-idct\n"
    "                        (the inverse DCT within the IEEE 1180 limits), refresh (forced\n"
    "                        update spread over the pictures, no intra picture every 100th),\n"
    "                        conformance (picture size limits, no costly clipped levels)\n"
    "      --without PARTS   switch parts off after the preset\n"
    "\n"
    "Checking:\n"
    "      --verify          decode every picture as it is written and stop at the first one\n"
    "                        that differs from the reconstruction (default: off)\n"
    "      --psnr            the PSNR of each plane in the summary (default: off)\n"
    "\n"
    "Capture:\n"
    "      --list-drivers    the capture drivers, one a line: index, description, version\n"
    "      --capture N       code the pictures of driver N (0 to 9) until --frames (pictures\n"
    "                        coded), --seconds or Ctrl+C; needs --output; takes -q or\n"
    "                        --bitrate, --preset, --with and --without\n"
    "      --seconds S       stop the capture after S seconds (default: no limit)\n"
    "\n"
    "Threads:\n"
    "      --threads N       threads that code each picture, 1 to 1024 (default: the cores the\n"
    "                        tool may run on, at most 12)\n"
    "\n";

// After the Messages part.
constexpr const char* kExitStatus =
    "Exit status: 0 success, 1 failure, 2 usage, 130 after Ctrl+C, 143 after SIGTERM.\n";

enum LongOnly : int {
    kRecon = 256,
    kFrames,
    kVerify,
    kPsnr,
    kThreads,
    kListDrivers,
    kCapture,
    kSeconds,
    kBitrate,
    kPreset,
    kWith,
    kWithout,
};

constexpr option kOwnLongOptions[] = {
    {"quantizer", required_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"recon", required_argument, nullptr, kRecon},
    {"frames", required_argument, nullptr, kFrames},
    {"verify", no_argument, nullptr, kVerify},
    {"psnr", no_argument, nullptr, kPsnr},
    {"threads", required_argument, nullptr, kThreads},
    {"list-drivers", no_argument, nullptr, kListDrivers},
    {"capture", required_argument, nullptr, kCapture},
    {"seconds", required_argument, nullptr, kSeconds},
    {"bitrate", required_argument, nullptr, kBitrate},
    {"preset", required_argument, nullptr, kPreset},
    {"with", required_argument, nullptr, kWith},
    {"without", required_argument, nullptr, kWithout},
};
constexpr auto kLongOptions = WithMessageOptions(kOwnLongOptions);

const ToolHelp kHelp = {"corvane-enc", kSynopsis, kOptions, kExitStatus};

int Usage(const std::string& message) {
    return UsageError(kHelp, message);
}

bool ParseSeconds(const std::string& text, double& value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v > 0) || v > 1e7) return false;
    value = v;
    return true;
}

// A bit rate: a number of bit/s, with k for thousands or M for millions.
bool ParseBitRate(const std::string& text, int64_t& value) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || end == text.c_str()) return false;
    if (*end == 'k' || *end == 'K') {
        v *= 1e3;
        ++end;
    } else if (*end == 'M') {
        v *= 1e6;
        ++end;
    }
    if (*end != '\0' || !(v >= 0.5) || v > double(RateController::kMaxBitRate)) return false;
    value = std::llround(v);
    return true;
}

// Switches each of the comma-separated `parts` on or off in `s`; false at a name it does not know,
// which is left in `unknown`.
bool SwitchParts(const std::string& parts, bool on, EncoderSettings& s, std::string& unknown) {
    size_t from = 0;
    for (;;) {
        const size_t comma = parts.find(',', from);
        const std::string part = parts.substr(from, comma - from);
        if (part == "search" || part == "full-search") {
            const MotionSearchMode mode =
                part == "search" ? MotionSearchMode::kPredictive : MotionSearchMode::kFull;
            if (on) {
                s.search = mode;
            } else if (s.search == mode) {
                s.search = MotionSearchMode::kSteps;
            }
        } else if (part == "filter") {
            s.filterDecision = on;
        } else if (part == "rd-levels") {
            s.rdLevels = on;
        } else if (part == "trellis") {
            s.trellis = on;
        } else if (part == "accurate-idct") {
            s.accurateTransform = on;
        } else if (part == "refresh") {
            s.spreadRefresh = on;
        } else if (part == "conformance") {
            s.conformance = on;
        } else {
            unknown = part;
            return false;
        }
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

}  // namespace

int ParseEncoderOptions(int argc, char** argv, EncoderOptions& options) {
    // The options a capture takes; any other one is named when it comes with --capture.
    std::string fileOnly;
    bool haveFrames = false, haveQuantizer = false;
    // --with and --without apply after the preset, in their order.
    std::vector<std::pair<std::string, bool>> switches;
    for (;;) {
        std::string error;
        const int c = NextOption(argc, argv, ":q:o:hV", kLongOptions.data(), error);
        if (c == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        int64_t number = 0;
        if (int status; TakeMessageOption(c, kHelp, options.quiet, options.progress, status)) {
            if (status >= 0) return status;
            continue;
        }
        switch (c) {
            case '?':
                return Usage(error);
            case 'q':
                if (!ParseNumber(value, 1, 31, number)) {
                    return Usage("the quantizer must be an integer from 1 to 31, not '" + value +
                                 "'");
                }
                options.quantizer = int(number);
                haveQuantizer = true;
                break;
            case 'o':
                if (value.empty()) return Usage("missing value for --output");
                options.output = value;
                break;
            case kRecon:
                if (value.empty()) return Usage("missing value for --recon");
                options.recon = value;
                fileOnly = "--recon";
                break;
            case kFrames:
                if (!ParseNumber(value, 0, INT64_MAX / 2, options.frameLimit)) {
                    return Usage("--frames takes a whole number, not '" + value + "'");
                }
                haveFrames = true;
                break;
            case kVerify:
                options.verify = true;
                fileOnly = "--verify";
                break;
            case kPsnr:
                options.psnr = true;
                fileOnly = "--psnr";
                break;
            case kThreads:
                if (!ParseNumber(value, 1, 1024, number)) {
                    return Usage("--threads takes a whole number from 1 to 1024, not '" + value +
                                 "'");
                }
                options.threads = int(number);
                fileOnly = "--threads";
                break;
            case kListDrivers:
                options.listDrivers = true;
                break;
            case kCapture:
                if (!ParseNumber(value, 0, 9, number)) {
                    return Usage("--capture takes a driver number from 0 to 9, not '" + value +
                                 "'");
                }
                options.captureDriver = int(number);
                break;
            case kBitrate:
                if (!ParseBitRate(value, options.bitRate)) {
                    return Usage(
                        "--bitrate takes a rate from 1 to 2048000 bit/s (64k, 1.5M), not '" +
                        value + "'");
                }
                break;
            case kPreset:
                if (value == "exact") {
                    options.coding = EncoderSettings::Exact();
                } else if (value == "quality") {
                    options.coding = EncoderSettings::Quality();
                } else {
                    return Usage("--preset takes exact or quality, not '" + value + "'");
                }
                break;
            case kWith:
            case kWithout:
                switches.emplace_back(value, c == kWith);
                break;
            case kSeconds:
                if (!ParseSeconds(value, options.secondsLimit)) {
                    return Usage("--seconds takes a number of seconds above 0, not '" + value +
                                 "'");
                }
                break;
            default:
                return Usage("unknown option");
        }
    }
    std::vector<std::string> positional(argv + optind, argv + argc);
    for (const auto& [parts, on] : switches) {
        if (std::string unknown; !SwitchParts(parts, on, options.coding, unknown)) {
            return Usage(std::string(on ? "--with" : "--without") + " knows no part '" + unknown +
                         "'");
        }
    }
    if (haveQuantizer && options.bitRate > 0) {
        return Usage("--bitrate and --quantizer do not go together");
    }
    if (options.listDrivers) {
        if (argc != 2) return Usage("--list-drivers takes no other options");
        return -1;
    }
    if (options.captureDriver >= 0) {
        if (!fileOnly.empty()) return Usage(fileOnly + " does not go with --capture");
        if (!positional.empty()) {
            return Usage("a capture takes no input file ('" + positional[0] + "')");
        }
        if (options.output.empty()) return Usage("no output file (--output OUT.261)");
        if (haveFrames && options.secondsLimit >= 0) {
            return Usage("--frames and --seconds do not go together");
        }
        if (haveFrames && options.frameLimit == 0) {
            return Usage("--frames takes a whole number above 0 for a capture, not '0'");
        }
        return -1;
    }
    if (options.secondsLimit >= 0) return Usage("--seconds goes with --capture only");
    if (positional.size() != 1) {
        return Usage(positional.empty() ? "no input file" : "more than one input file");
    }
    options.input = positional[0];
    if (const std::string error =
            ApplyOutputRule(options.input, ".261", options.output, options.toStandardOutput);
        !error.empty()) {
        return Usage(error);
    }
    if (options.toStandardOutput) options.output = kStandardOutputPath;
    return -1;
}
