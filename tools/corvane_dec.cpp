// corvane-dec: decodes H.261 streams into raw I420 or YUV4MPEG2 pictures.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/h261_decoder.h"
#include "encoder/h261_encoder.h"
#include "platform/file.h"
#include "tools/command_line.h"
#include "tools/progress.h"

namespace {

constexpr const char* kSynopsis = "usage: corvane-dec [OPTION...] INPUT.261|-\n";

constexpr const char* kOptions =
    "\n"
    "Input:\n"
    "  INPUT                 an H.261 stream; - reads standard input\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     the decoded pictures: raw I420, or YUV4MPEG2 when FILE ends in .y4m\n"
    "                        in any case; - for standard output (default: INPUT with the\n"
    "                        extension .yuv; needed for standard input)\n"
    "      --y4m             YUV4MPEG2 whatever the output's name (default: by the name)\n"
    "\n"
    "Messages:\n"
    "      --quiet           no progress line and no summary; errors are still given\n"
    "      --progress        the progress line even when standard error is not a terminal, an\n"
    "                        update a line (default: on a terminal only)\n"
    "  -h, --help            this help, then exit\n"
    "  -V, --version         the version and the SIMD level in use, then exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage.\n";

enum LongOnly : int { kY4m = 256, kQuiet, kProgress };

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"y4m", no_argument, nullptr, kY4m},
    {"quiet", no_argument, nullptr, kQuiet},
    {"progress", no_argument, nullptr, kProgress},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "corvane-dec: %s\n%s(corvane-dec --help lists every option)\n",
                 message.c_str(), kSynopsis);
    return 2;
}

int Fail(const std::string& message, int cause = 0) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (cause != 0) std::fprintf(stderr, "%s\n", std::strerror(cause));
    return 1;
}

// Whether `path` ends in `extension` (lower case, with its dot) in any case, as the encoder's
// sources are matched.
bool HasExtension(const std::string& path, const std::string& extension) {
    if (path.size() < extension.size()) return false;
    const size_t at = path.size() - extension.size();
    for (size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(path[at + i])) != extension[i]) return false;
    }
    return true;
}

const char* FormatName(int format) {
    return format == kFormatCif ? "CIF" : "QCIF";
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    std::string output;
    bool forceY4m = false, quiet = false, forceProgress = false;
    for (;;) {
        std::string error;
        const int c = NextOption(argc, argv, ":o:hV", kLongOptions, error);
        if (c == -1) break;
        switch (c) {
            case 'h':
                std::printf("%s%s", kSynopsis, kOptions);
                return 0;
            case 'V':
                std::printf("corvane-dec %s (SIMD: %s)\n", CORVANE_VERSION, SimdLevelName());
                return 0;
            case 'o':
                output = optarg;
                if (output.empty()) return UsageError("missing value for --output");
                break;
            case kY4m:
                forceY4m = true;
                break;
            case kQuiet:
                quiet = true;
                break;
            case kProgress:
                forceProgress = true;
                break;
            default:
                return UsageError(c == '?' ? error : "unknown option");
        }
    }
    const int positional = argc - optind;
    if (positional != 1)
        return UsageError(positional == 0 ? "no input file" : "more than one input file");
    const std::string input = argv[optind];
    const bool fromStandardInput = input == "-";
    const bool toStandardOutput = output == "-";
    if (output.empty()) {
        if (fromStandardInput) {
            return UsageError(
                "with - as the input, name the output with -o (- for standard "
                "output)");
        }
        const size_t slash = input.find_last_of('/');
        const size_t dot = input.find_last_of('.');
        const bool hasExtension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash);
        output = (hasExtension ? input.substr(0, dot) : input) + ".yuv";
    }
    if (toStandardOutput && ::isatty(STDOUT_FILENO) == 1) {
        return UsageError("standard output is a terminal: redirect it, or name a file with -o");
    }
    const bool y4m = forceY4m || (!toStandardOutput && HasExtension(output, ".y4m"));
    const std::string inputName = fromStandardInput ? "standard input" : input;
    const std::string outputName = toStandardOutput ? "standard output" : output;
    // A closed pipe on the output is a write error to report, not a reason to die.
    ::signal(SIGPIPE, SIG_IGN);

    // Read, not mapped: a mapped file that another program cuts short kills the reader with
    // SIGBUS. The reader keeps a bounded window of it, however long the input is.
    CFile in;
    CFileException openError;
    if (fromStandardInput) {
        in.Attach(STDIN_FILENO, inputName);
    } else if (!in.Open(input, CFile::modeRead | CFile::typeBinary, &openError)) {
        return Fail("corvane-dec: cannot read " + input, openError.m_cause);
    }
    struct stat si {
    }, so{};
    const bool inputKnown =
        fromStandardInput ? ::fstat(STDIN_FILENO, &si) == 0 : ::stat(input.c_str(), &si) == 0;
    const bool outputExists =
        toStandardOutput ? ::fstat(STDOUT_FILENO, &so) == 0 : ::stat(output.c_str(), &so) == 0;
    if (inputKnown && outputExists && S_ISREG(si.st_mode) && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino) {
        return Fail("corvane-dec: " + outputName + " is the input file; it would be overwritten");
    }
    CFile out;
    CFileException error;
    if (toStandardOutput) {
        out.Attach(STDOUT_FILENO, outputName);
    } else if (!out.Open(output, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary,
                         &error)) {
        return Fail("Can't create output file " + output +
                        ", error = " + std::to_string(unsigned(error.m_cause)),
                    error.m_cause);
    }
    const auto writeFailed = [&](int cause) {
        return Fail("Can't write output file " + outputName +
                        ", error = " + std::to_string(unsigned(cause)),
                    cause);
    };

    H261Decoder decoder;
    BitReader reader(in);
    ProgressLine progress(quiet           ? ProgressLine::Show::kNever
                          : forceProgress ? ProgressLine::Show::kAlways
                                          : ProgressLine::Show::kOnTerminal);
    int64_t pictures = 0;
    int firstFormat = -1;
    bool mixed = false;
    int status = 0;
    for (;;) {
        const H261Decoder::Result result = decoder.DecodePicture(reader);
        if (result == H261Decoder::Result::kEnd) break;
        if (result == H261Decoder::Result::kFault) {
            progress.Clear();
            const StreamFault& fault = decoder.Fault();
            status = Fail(fault.endsInsideGob
                              ? "stream ends inside a GOB at bit " + std::to_string(fault.bit)
                              : "corrupt H.261 stream at bit " + std::to_string(fault.bit) + ": " +
                                    fault.reason);
            break;
        }
        const DecodedPicture& p = decoder.Picture();
        if (firstFormat < 0) {
            firstFormat = p.sourceFormat;
            if (y4m) {
                const std::string header = "YUV4MPEG2 W" + std::to_string(p.width) + " H" +
                                           std::to_string(p.height) +
                                           " F30000:1001 Ip A12:11 C420jpeg\n";
                if (const int cause = out.Write(header.data(), header.size()); cause != 0) {
                    status = writeFailed(cause);
                    break;
                }
            }
        } else if (p.sourceFormat != firstFormat) {
            mixed = true;
            if (y4m) {
                progress.Clear();
                status = Fail(
                    "corvane-dec: picture " + std::to_string(pictures + 1) + " is " +
                    FormatName(p.sourceFormat) + " after " + FormatName(firstFormat) +
                    " pictures; a YUV4MPEG2 file holds one picture size, so decoding stops here");
                break;
            }
        }
        const size_t luma = size_t(p.width) * size_t(p.height);
        int cause = 0;
        if (y4m) cause = out.Write("FRAME\n", 6);
        if (cause == 0) cause = out.Write(p.y, luma);
        if (cause == 0) cause = out.Write(p.cb, luma / 4);
        if (cause == 0) cause = out.Write(p.cr, luma / 4);
        if (cause != 0) {
            status = writeFailed(cause);
            break;
        }
        ++pictures;
        progress.Update(pictures, 0, reader.Position());
    }
    // The last figures, whatever the time since the update before.
    if (pictures > 0) progress.Update(pictures, 0, reader.Position(), true);
    progress.Clear();
    if (in.LastError() != 0 && status == 0) {
        status = Fail("corvane-dec: cannot read " + inputName, in.LastError());
    }
    // An empty or all-zero input is no stream: nothing was decoded, and a script must see it.
    if (status == 0 && pictures == 0) {
        status = Fail("corvane-dec: " + inputName + " holds no H.261 picture (" +
                      std::to_string((reader.Position() + 7) / 8) + " bytes read)");
    }
    const double seconds = progress.ElapsedSeconds();
    if (const int cause = out.Close(); cause != 0 && status == 0) status = writeFailed(cause);

    const char* format = firstFormat < 0 ? "no format"
                         : mixed         ? "QCIF and CIF"
                                         : FormatName(firstFormat);
    if (!quiet) {
        std::fprintf(stderr, "decoded %lld pictures, %s, %llu bytes read, %.2f fps\n",
                     static_cast<long long>(pictures), format,
                     static_cast<unsigned long long>((reader.Position() + 7) / 8),
                     seconds > 0 ? double(pictures) / seconds : 0.0);
    }
    return status;
}
