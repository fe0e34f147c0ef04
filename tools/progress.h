// Progress on standard error, rewritten in place, shown only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

class ProgressLine {
  public:
    ProgressLine();
    // `total` is 0 when the number of frames is not known.
    void Update(int64_t frames, int64_t total, uint64_t bits, bool force = false);
    // Blanks the line so the summary starts on a clean one.
    void Clear();
    double ElapsedSeconds() const;

  private:
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
};

// Bit rate in kb/s of `bits` over `frames` pictures at 29.97 pictures per second.
double KilobitsPerSecond(uint64_t bits, int64_t frames);
