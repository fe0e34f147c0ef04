// corvane-enc: encodes raw QCIF or CIF files into H.261 streams.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/h261_encoder.h"
#include "platform/file.h"
#include "sources/raw_source.h"
#include "tools/capture_run.h"
#include "tools/command_line.h"
#include "tools/progress.h"
#include "tools/psnr.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-enc [--quantizer N | -q N] [--output OUT.261 | -o OUT.261]\n"
    "                   [--recon FILE] [--frames N] INPUT.qcif|INPUT.cif\n"
    "\n"
    "  -q, --quantizer N   quantizer 1 to 31 (default 8)\n"
    "  -o, --output FILE   the H.261 stream (default: INPUT with the extension .261)\n"
    "      --recon FILE    write the reconstructed pictures as raw I420 frames\n"
    "      --frames N      code at most N frames\n";

struct Options {
    int quantizer = 8;
    int64_t frameLimit = -1;
    std::string input, output, recon;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "corvane-enc: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Returns -1 when the options are good, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto takeValue = [&](std::string& out) {
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-q" || arg == "--quantizer") {
            int64_t q = 0;
            if (!takeValue(text)) return UsageError("missing value for " + arg);
            if (!ParseNumber(text, 1, 31, q)) {
                return UsageError("the quantizer must be an integer from 1 to 31, not '" + text +
                                  "'");
            }
            options.quantizer = int(q);
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.output) || options.output.empty()) {
                return UsageError("missing value for " + arg);
            }
        } else if (arg == "--recon") {
            if (!takeValue(options.recon) || options.recon.empty()) {
                return UsageError("missing value for " + arg);
            }
        } else if (arg == "--frames") {
            if (!takeValue(text)) return UsageError("missing value for " + arg);
            if (!ParseNumber(text, 0, INT64_MAX / 2, options.frameLimit)) {
                return UsageError("--frames takes a whole number, not '" + text + "'");
            }
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (positional.size() != 1) {
        return UsageError(positional.empty() ? "no input file" : "more than one input file");
    }
    options.input = positional[0];
    if (options.output.empty()) {
        const size_t slash = options.input.find_last_of('/');
        const size_t dot = options.input.find_last_of('.');
        const bool hasExtension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash);
        options.output = (hasExtension ? options.input.substr(0, dot) : options.input) + ".261";
    }
    return -1;
}

int Fail(const std::string& message, int cause = 0) {
    std::fprintf(stderr, "%s", message.c_str());
    if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
    if (cause != 0) std::fprintf(stderr, "%s\n", std::strerror(cause));
    return 1;
}

std::string CreateFailed(const std::string& path, int cause) {
    return "Can't create output file " + path + ", error = " + std::to_string(unsigned(cause)) +
           "\n";
}

std::string WriteFailed(const std::string& path, int cause) {
    return "Can't write output file " + path + ", error = " + std::to_string(unsigned(cause)) +
           "\n";
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Counts the bytes that reach the output file, for the bit rate.
class CountingSink : public ByteSink {
  public:
    explicit CountingSink(ByteSink& target) : inner(target) {}
    int Write(const void* data, size_t count) override {
        const int result = inner.Write(data, count);
        if (result == 0) bytes += count;
        return result;
    }
    uint64_t bytes = 0;

  private:
    ByteSink& inner;
};

}  // namespace

int main(int argc, char** argv) {
    if (const int status = CaptureMain(argc, argv); status >= 0) return status;
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;

    const SourceFileName name = ClassifySourceFile(options.input);
    int rawFormat;
    if (name.kind == SourceFileKind::kQcif) {
        rawFormat = kFormatQcif;
    } else if (name.kind == SourceFileKind::kCif) {
        rawFormat = kFormatCif;
    } else if (name.kind == SourceFileKind::kAvi) {
        return Fail("corvane-enc: AVI sources are not supported yet");
    } else {
        return Fail("Can't open unknow extension file : " + name.upperExtension);
    }

    CFile input;
    CFileException error;
    if (!input.Open(options.input, CFile::modeRead | CFile::typeBinary, &error)) {
        return Fail("corvane-enc: cannot open " + options.input, error.m_cause);
    }
    const int64_t length = input.GetLength();
    if (length < 0) return Fail("corvane-enc: cannot read " + options.input, input.LastError());
    int64_t frameCount = int64_t(RawFrameCount(uint64_t(length), rawFormat));
    if (frameCount == 0) return Fail("Can't open source file have 0 Frame");
    if (options.frameLimit >= 0 && options.frameLimit < frameCount) frameCount = options.frameLimit;

    for (const std::string* out : {&options.output, &options.recon}) {
        if (!out->empty() && SameFile(*out, options.input)) {
            return Fail("corvane-enc: " + *out + " is the input file; it would be overwritten");
        }
    }
    if (!options.recon.empty() && SameFile(options.recon, options.output)) {
        return Fail("corvane-enc: the output and the reconstruction are the same file");
    }

    auto encoder = std::make_unique<H261Encoder>();
    encoder->quantizer = options.quantizer;
    encoder->Reset();
    encoder->SetTemporalReferenceMode(0, 1);
    rawFrameHeader = MakeRawFrameHeader(rawFormat);
    if (encoder->SetupFormat(&rawFrameHeader, rawFormat, 0) == 0) return Fail("Not enough memory");

    CFile output;
    if (!output.Open(options.output, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary,
                     &error)) {
        return Fail(CreateFailed(options.output, error.m_cause), error.m_cause);
    }
    CFile recon;
    if (!options.recon.empty() &&
        !recon.Open(options.recon, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary,
                    &error)) {
        return Fail(CreateFailed(options.recon, error.m_cause), error.m_cause);
    }
    CountingSink sink(output);
    encoder->SetOutputFile(&sink);
    if (encoder->AttachSourceFile(&input) == 0) {
        return Fail("corvane-enc: cannot read " + options.input, input.LastError());
    }

    const int width = encoder->width, height = encoder->height;
    const size_t lumaBytes = size_t(width) * size_t(height);
    const size_t frameBytes = lumaBytes * 3 / 2;
    std::vector<uint8_t> source(frameBytes);
    PlaneError errors[3];
    ProgressLine progress;
    int status = 0;
    int64_t coded = 0;
    for (; coded < frameCount; ++coded) {
        if (encoder->ReadSourceFrame(encoder->curY.get(), encoder->curCb.get(),
                                     encoder->curCr.get()) == 0) {
            if (input.LastError() != 0) {
                status = Fail("corvane-enc: cannot read " + options.input, input.LastError());
            } else {
                std::fprintf(stderr, "corvane-enc: %s ended after %lld frames\n",
                             options.input.c_str(), static_cast<long long>(coded));
            }
            break;
        }
        std::memcpy(source.data(), encoder->curY.get(), lumaBytes);
        std::memcpy(source.data() + lumaBytes, encoder->curCb.get(), lumaBytes / 4);
        std::memcpy(source.data() + lumaBytes * 5 / 4, encoder->curCr.get(), lumaBytes / 4);
        encoder->EncodeFrame(nullptr, 0);
        errors[0].Add(source.data(), encoder->curY.get(), lumaBytes);
        errors[1].Add(source.data() + lumaBytes, encoder->curCb.get(), lumaBytes / 4);
        errors[2].Add(source.data() + lumaBytes * 5 / 4, encoder->curCr.get(), lumaBytes / 4);
        if (recon.IsOpen()) {
            int cause = recon.Write(encoder->curY.get(), lumaBytes);
            if (cause == 0) cause = recon.Write(encoder->curCb.get(), lumaBytes / 4);
            if (cause == 0) cause = recon.Write(encoder->curCr.get(), lumaBytes / 4);
            if (cause != 0) {
                status = Fail(WriteFailed(options.recon, cause), cause);
                ++coded;
                break;
            }
        }
        if (encoder->OutputError() != 0) {
            ++coded;
            break;
        }
        progress.Update(coded + 1, frameCount,
                        sink.bytes * 8 + uint64_t(encoder->bitWriter.bitCount));
    }
    encoder->EndStream();
    progress.Clear();
    const double seconds = progress.ElapsedSeconds();
    int cause = encoder->OutputError();
    if (const int closeCause = output.Close(); cause == 0) cause = closeCause;
    if (cause != 0) return Fail(WriteFailed(options.output, cause), cause);
    if (const int closeCause = recon.Close(); closeCause != 0 && status == 0) {
        status = Fail(WriteFailed(options.recon, closeCause), closeCause);
    }

    std::fprintf(stderr,
                 "encoded %lld frames, %s, %llu bytes, %.2f kb/s at 29.97 pictures/s, "
                 "PSNR Y %s Cb %s Cr %s, %.2f fps\n",
                 static_cast<long long>(coded), rawFormat == kFormatCif ? "CIF" : "QCIF",
                 static_cast<unsigned long long>(sink.bytes),
                 KilobitsPerSecond(sink.bytes * 8, coded), FormatPsnr(errors[0].Psnr()).c_str(),
                 FormatPsnr(errors[1].Psnr()).c_str(), FormatPsnr(errors[2].Psnr()).c_str(),
                 seconds > 0 ? double(coded) / seconds : 0.0);
    return status;
}
