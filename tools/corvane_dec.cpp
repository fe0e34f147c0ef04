// corvane-dec: decodes H.261 streams into raw I420 or YUV4MPEG2 pictures.
#include <fcntl.h>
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

constexpr const char* kUsage =
    "usage: corvane-dec [--output OUT | -o OUT] INPUT.261\n"
    "\n"
    "  -o, --output FILE   the decoded pictures: raw I420, or YUV4MPEG2 when FILE ends in .y4m\n"
    "                      in any case (default: INPUT with the extension .yuv)\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "corvane-dec: %s\n%s", message.c_str(), kUsage);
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
    std::string input, output;
    bool optionsEnded = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            ++positional;
            input = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError("missing value for " + arg);
            output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0) {
            output = arg.substr(9);
            if (output.empty()) return UsageError("missing value for --output");
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (positional != 1)
        return UsageError(positional == 0 ? "no input file" : "more than one input file");
    if (output.empty()) {
        const size_t slash = input.find_last_of('/');
        const size_t dot = input.find_last_of('.');
        const bool hasExtension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash);
        output = (hasExtension ? input.substr(0, dot) : input) + ".yuv";
    }
    const bool y4m = HasExtension(output, ".y4m");
    // A closed pipe on the output is a write error to report, not a reason to die.
    ::signal(SIGPIPE, SIG_IGN);

    // Read, not mapped: a mapped file that another program cuts short kills the reader with
    // SIGBUS. The reader keeps a bounded window of it, however long the input is.
    CFile in;
    CFileException openError;
    if (!in.Open(input, CFile::modeRead | CFile::typeBinary, &openError)) {
        return Fail("corvane-dec: cannot read " + input, openError.m_cause);
    }
    struct stat si {
    }, so{};
    if (::stat(input.c_str(), &si) == 0 && ::stat(output.c_str(), &so) == 0 &&
        si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
        return Fail("corvane-dec: " + output + " is the input file; it would be overwritten");
    }
    CFile out;
    CFileException error;
    if (!out.Open(output, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary, &error)) {
        return Fail("Can't create output file " + output +
                        ", error = " + std::to_string(unsigned(error.m_cause)),
                    error.m_cause);
    }
    const auto writeFailed = [&](int cause) {
        return Fail(
            "Can't write output file " + output + ", error = " + std::to_string(unsigned(cause)),
            cause);
    };

    H261Decoder decoder;
    BitReader reader(in);
    ProgressLine progress;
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
    progress.Clear();
    if (in.LastError() != 0 && status == 0) {
        status = Fail("corvane-dec: cannot read " + input, in.LastError());
    }
    const double seconds = progress.ElapsedSeconds();
    if (const int cause = out.Close(); cause != 0 && status == 0) status = writeFailed(cause);

    const char* format = firstFormat < 0 ? "no format"
                         : mixed         ? "QCIF and CIF"
                                         : FormatName(firstFormat);
    std::fprintf(stderr, "decoded %lld pictures, %s, %llu bytes read, %.2f fps\n",
                 static_cast<long long>(pictures), format,
                 static_cast<unsigned long long>((reader.Position() + 7) / 8),
                 seconds > 0 ? double(pictures) / seconds : 0.0);
    return status;
}
