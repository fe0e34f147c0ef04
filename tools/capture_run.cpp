// Capture runs of corvane-enc.
#include "tools/capture_run.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "encoder/h261_encoder.h"
#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "sources/capture_preview.h"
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
        if (progress != nullptr && progress->Enabled()) {
            uint64_t bits = 0;
            // The run's encoder is the program's one, whose writer the count sits in front of.
            if (produced.Count(TheEncoder(), bits)) {
                std::lock_guard<std::mutex> hold(ConsoleLock());
                progress->Update(number, limit > 0 ? limit : 0, bits, number == limit);
            }
        }
    }
    ProgressLine* progress = nullptr;
    bool Reached() const { return limit >= 0 && coded.load() >= limit; }
    std::atomic<int64_t> coded{0};

  private:
    int64_t limit;
    ProducedBits produced;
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
    SetCapturePreviewRate(window);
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
    H261Encoder& encoder = TheEncoder();
    encoder.quantizer = options.quantizer;
    encoder.bitRate = options.bitRate;
    encoder.SetSettings(options.coding);
    FrameLimit limit(options.frameLimit);
    limit.progress = options.progress;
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
        result->leftOut = encoder.skippedPictures;
        result->empty = encoder.emptyPictures;
        result->rateText = status->text;
        result->signalled = signals ? signals->Received() : 0;
    }
    return worker->ExitCode() == 0 && !face.lost ? 0 : 1;
}

int CaptureCommand(CaptureRunOptions options, ProgressLine::Show show, bool quiet) {
    // Ctrl+C and SIGTERM end a capture as they end a file run: the stream is ended properly.
    SignalWatcher::BlockSignals();
    options.stopOnSignals = true;
    ProgressLine progress(quiet ? ProgressLine::Show::kNever : show);
    options.progress = &progress;
    // A message starts on a line of its own, not after the progress line.
    PrintMessagesAbove(progress);
    CaptureRunResult result;
    int status = RunCapture(options, &result);
    SetMessageBoxHandler(nullptr);
    progress.Clear();
    if (!quiet && (status == 0 || result.frames > 0)) {
        struct stat info {};
        const long long bytes = ::stat(options.output.c_str(), &info) == 0 ? info.st_size : 0;
        const bool cif = result.width >= 352 && result.height >= 288;
        std::string end;
        if (result.signalled != 0) {
            end = std::string("; stopped by ") +
                  (result.signalled == SIGINT ? "Ctrl+C" : "SIGTERM") + " after " +
                  std::to_string(result.frames) + " pictures";
        } else if (status == 0 && options.frameLimit >= 0 && result.frames >= options.frameLimit) {
            end = "; ended at --frames " + std::to_string(options.frameLimit);
        } else if (status == 0 && options.secondsLimit >= 0) {
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "; ended at --seconds %g", options.secondsLimit);
            end = seconds;
        }
        // Pictures left out for the bit rate are not among the frames --frames counts.
        std::string leftOut;
        if (result.leftOut > 0) {
            leftOut =
                " (" + std::to_string(result.leftOut) + " more left out for the bit rate" +
                (result.empty > 0 ? ", " + std::to_string(result.empty) + " coded empty" : "") +
                ")";
        }
        std::fprintf(stderr,
                     "encoded %lld frames%s, %s, %lld bytes, %.2f kb/s at 29.97 pictures/s, from "
                     "%d x %d at %d bits, %s elapsed, %s%s\n",
                     static_cast<long long>(result.frames), leftOut.c_str(), cif ? "CIF" : "QCIF",
                     bytes, KilobitsPerSecond(uint64_t(bytes) * 8, result.frames + result.leftOut),
                     result.width, result.height, result.bitCount,
                     FormatDuration(progress.ElapsedSeconds()).c_str(), result.rateText.c_str(),
                     end.c_str());
    }
    if (status == 0 && result.signalled != 0) status = 128 + result.signalled;
    return status;
}
