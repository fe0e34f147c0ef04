// corvane-enc's capture runs: a capture window on this thread (the tool's UI thread) and a
// CaptureThread, until a frame or time limit, an interrupt, or the driver's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "encoder/encoder_settings.h"
#include "platform/capture.h"
#include "tools/progress.h"

struct CaptureRunOptions {
    int driver = 0;
    int64_t frameLimit = -1;   // frames to code, or -1
    double secondsLimit = -1;  // seconds to run, or -1
    std::string output;
    int quantizer = 8;
    int64_t bitRate = 0;  // bit/s; 0: no rate control
    EncoderSettings coding;
    // Called with the connected window before the run starts (tests choose a format there).
    std::function<void(CaptureWindow window)> prepare;
    // Ctrl+C and SIGTERM stop the run (they must be blocked before any thread starts).
    bool stopOnSignals = false;
    // Drawn from the coding thread after each picture, when given.
    ProgressLine* progress = nullptr;
};

struct CaptureRunResult {
    int64_t frames = 0;                       // frames coded
    int64_t leftOut = 0, empty = 0;           // by rate control (H261Encoder's counts)
    std::string rateText;                     // the status bar's "[%.2f fps]"
    int width = 0, height = 0, bitCount = 0;  // the capture format
    int signalled = 0;                        // the signal that stopped the run, or 0
};

// Runs the capture; returns the exit status (0 success, 1 failure after its message).
int RunCapture(const CaptureRunOptions& options, CaptureRunResult* result = nullptr);

// Prints "N. description version" for each driver; returns how many there are.
int ListCaptureDrivers(std::FILE* out);

// corvane-enc --capture: the run with its progress line and summary (none when `quiet`). Returns
// the exit status: 0 at the run's limit, 1 on failure, 128 + the signal that stopped it.
int CaptureCommand(CaptureRunOptions options, ProgressLine::Show show, bool quiet);
