// Capture runs of corvane-enc.
#include "tools/capture_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "sources/capture_thread.h"
#include "sources/driver_table.h"
#include "sources/program_records.h"
#include "tools/command_line.h"
#include "tools/signal_watcher.h"

namespace {

class ToolFace : public CaptureFace {
  public:
    void ShowPicture(const BITMAPINFOHEADER&, const uint8_t*) override {}
    void DriverLost() override { lost = true; }
    bool lost = false;
};

class StatusText : public StatusBarText {
  public:
    void SetText(const std::string& value) override { text = value; }
    std::string text;
};

// Counts the coded frames and closes the run at the limit, so that none is coded beyond it.
class FrameLimit : public PictureObserver {
  public:
    explicit FrameLimit(int64_t frameLimit) : limit(frameLimit) {}
    void BeforeCoding(int64_t, const H261Encoder&) override {}
    void AfterCoding(int64_t number, const H261Encoder&) override {
        coded.store(number);
        if (limit >= 0 && number >= limit) CloseCaptureRunLocked();
    }
    bool Reached() const { return limit >= 0 && coded.load() >= limit; }
    std::atomic<int64_t> coded{0};

  private:
    int64_t limit;
};

}  // namespace

int ListCaptureDrivers(std::FILE* out) {
    const int count = EnumerateDrivers();
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (const char* c = driverTable[i].menuText; *c != '\0'; ++c) {
            if (*c != '&') text += *c;
        }
        std::fprintf(out, "%s (%s)\n", text.c_str(), driverTable[i].versionText);
    }
    return count;
}

int RunCapture(const CaptureRunOptions& options, CaptureRunResult* result) {
    UiWorkQueue queue;
    queue.Install();
    ToolFace face;
    const int driverCount = EnumerateDrivers();
    const CaptureWindow window =
        capCreateCaptureWindowA("Brisolt", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, &face, 0);
    if (window == 0) {
        AfxMessageBox("Can't open capture window", MB_OK);
        return 1;
    }
    struct WindowCloser {
        CaptureWindow window;
        ~WindowCloser() { DestroyWindow(window); }
    } closer{window};

    char text[64];
    std::snprintf(text, sizeof text, "Can't connect driver number %d", options.driver);
    if (options.driver < 0 || options.driver >= driverCount ||
        capDriverConnect(window, options.driver) == 0) {
        AfxMessageBox(text, MB_OK);
        return 1;
    }
    capPreviewRate(window, 33);
    if (options.prepare) options.prepare(window);
    // Always preview, so that every captured picture is coded.
    capPreview(window, 1);
    if (result != nullptr) {
        BITMAPINFOHEADER header{};
        if (capGetVideoFormatSize(window) >= int(sizeof header)) {
            capGetVideoFormat(window, &header, sizeof header);
            result->width = header.biWidth;
            result->height = header.biHeight;
            result->bitCount = header.biBitCount;
        }
    }

    auto doc = std::make_shared<WorkerDocument>();
    auto status = std::make_shared<StatusText>();
    doc->statusBar = status;
    doc->captureWindow = window;
    doc->outputPath = options.output;
    TheEncoder().quantizer = options.quantizer;
    FrameLimit limit(options.frameLimit);
    auto worker = std::make_shared<CaptureThread>();
    worker->ownerDoc = doc;
    worker->observer = &limit;
    doc->captureThread.Set(worker);
    doc->captureState.store(kCaptureRunning);
    WorkerThread::Begin(worker, THREAD_PRIORITY_ABOVE_NORMAL);
    std::optional<SignalWatcher> signals;
    if (options.stopOnSignals) signals.emplace(queue, worker);

    const auto start = std::chrono::steady_clock::now();
    auto stopWanted = [&] {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return limit.Reached() || face.lost ||
               (options.secondsLimit >= 0 && elapsed >= options.secondsLimit);
    };
    while (!worker->HasExited() && !stopWanted()) {
        queue.RunUntil([&] { return worker->HasExited() || stopWanted(); },
                       std::chrono::milliseconds(50));
    }
    if (!worker->HasExited()) worker->RequestStop();
    doc->captureThread.Set(nullptr);
    worker->Join();
    // What the worker handed to this thread: the rate text, the capture stop.
    queue.RunPending();
    capPreview(window, 0);
    queue.RunPending();
    if (result != nullptr) {
        result->frames = limit.coded.load();
        result->rateText = status->text;
        result->signalled = signals ? signals->Received() : 0;
    }
    return worker->ExitCode() == 0 && !face.lost ? 0 : 1;
}

namespace {

constexpr const char* kCaptureUsage =
    "usage: corvane-enc --list-drivers\n"
    "       corvane-enc --capture N [--frames K | --seconds S] [--quantizer Q] --output OUT.261\n"
    "\n"
    "  --list-drivers      the capture drivers, one a line: index, description, version\n"
    "  --capture N         code the pictures of driver N (preview mode) until the limit or Ctrl+C\n"
    "  --frames K          stop after K frames\n"
    "  --seconds S         stop after S seconds\n";

int CaptureUsageError(const std::string& message) {
    std::fprintf(stderr, "corvane-enc: %s\n%s", message.c_str(), kCaptureUsage);
    return 2;
}

bool ParseSeconds(const std::string& text, double& value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v > 0) || v > 1e7) return false;
    value = v;
    return true;
}

}  // namespace

int CaptureMain(int argc, char** argv) {
    bool list = false, capture = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        list = list || arg == "--list-drivers";
        capture = capture || arg == "--capture" || arg.rfind("--capture=", 0) == 0;
    }
    if (!list && !capture) return -1;
    if (list) {
        if (argc != 2) return CaptureUsageError("--list-drivers takes no other options");
        ListCaptureDrivers(stdout);
        return 0;
    }
    CaptureRunOptions options;
    bool haveDriver = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Every option of a capture takes a value: anything else is named as what it is.
        if (arg != "--capture" && arg != "--frames" && arg != "--seconds" && arg != "-q" &&
            arg != "--quantizer" && arg != "-o" && arg != "--output") {
            return CaptureUsageError("unknown option for a capture: " + arg);
        }
        if (!inlineValue) {
            if (i + 1 >= argc) return CaptureUsageError("missing value for " + arg);
            value = argv[++i];
        }
        int64_t number = 0;
        if (arg == "--capture") {
            if (!ParseNumber(value, 0, 9, number)) {
                return CaptureUsageError("--capture takes a driver number from 0 to 9, not '" +
                                         value + "'");
            }
            options.driver = int(number);
            haveDriver = true;
        } else if (arg == "--frames") {
            if (!ParseNumber(value, 1, INT64_MAX / 2, number)) {
                return CaptureUsageError("--frames takes a whole number above 0, not '" + value +
                                         "'");
            }
            options.frameLimit = number;
        } else if (arg == "--seconds") {
            if (!ParseSeconds(value, options.secondsLimit)) {
                return CaptureUsageError("--seconds takes a number of seconds above 0, not '" +
                                         value + "'");
            }
        } else if (arg == "-q" || arg == "--quantizer") {
            if (!ParseNumber(value, 1, 31, number)) {
                return CaptureUsageError("the quantizer must be an integer from 1 to 31, not '" +
                                         value + "'");
            }
            options.quantizer = int(number);
        } else {
            options.output = value;
        }
    }
    if (!haveDriver) return CaptureUsageError("no driver number");
    if (options.output.empty()) return CaptureUsageError("no output file (--output OUT.261)");
    if (options.frameLimit >= 0 && options.secondsLimit >= 0) {
        return CaptureUsageError("--frames and --seconds do not go together");
    }

    // Ctrl+C is how an unlimited capture ends: the run takes the stop path and succeeds.
    SignalWatcher::BlockSignals();
    options.stopOnSignals = true;
    CaptureRunResult result;
    const int status = RunCapture(options, &result);
    if (status == 0 || result.frames > 0) {
        struct stat info {};
        const long long bytes = ::stat(options.output.c_str(), &info) == 0 ? info.st_size : 0;
        const bool cif = result.width >= 352 && result.height >= 288;
        std::fprintf(stderr, "encoded %lld frames, %s, %lld bytes, from %d x %d at %d bits %s\n",
                     static_cast<long long>(result.frames), cif ? "CIF" : "QCIF", bytes,
                     result.width, result.height, result.bitCount, result.rateText.c_str());
    }
    return status;
}
