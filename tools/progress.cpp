// Progress line of the command-line tools.
#include "tools/progress.h"

#include <unistd.h>
#include <cstdio>

namespace {
constexpr double kPictureRate = 30000.0 / 1001.0;
}

// The average runs over playing time, not encoding time: 1,000,000 bits over 100 frames give about
// 299.7 kb/s. Zero frames return 0 before the division.
double KilobitsPerSecond(uint64_t bits, int64_t frames) {
    if (frames <= 0) return 0.0;
    return double(bits) * kPictureRate / double(frames) / 1000.0;
}

ProgressLine::ProgressLine()
    : enabled(isatty(STDERR_FILENO) == 1),
      start(std::chrono::steady_clock::now()),
      lastDraw(start) {}

double ProgressLine::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nothing here locks `lastDraw` and `shown`; corvane-enc calls this and Clear under its
// consoleLock.
void ProgressLine::Update(int64_t frames, int64_t total, uint64_t bits, bool force) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // lastDraw begins equal to start, so an unforced call in the first 100 ms draws nothing
    // either.
    if (!force && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    const double seconds = ElapsedSeconds();
    const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
    if (total > 0) {
        // Assumes the remaining frames go at the average speed so far: 300 left at 20 fps give 15
        // s, shown as 0:00:15.
        const double eta = fps > 0 ? double(total - frames) / fps : 0.0;
        const int etaSeconds = int(eta + 0.5);
        std::fprintf(stderr, "\r[%.1f%%] %lld/%lld frames, %.2f fps, %.2f kb/s, eta %d:%02d:%02d  ",
                     100.0 * double(frames) / double(total), static_cast<long long>(frames),
                     static_cast<long long>(total), fps, KilobitsPerSecond(bits, frames),
                     etaSeconds / 3600, etaSeconds / 60 % 60, etaSeconds % 60);
    } else {
        std::fprintf(stderr, "\r%lld frames, %.2f fps, %.2f kb/s  ", static_cast<long long>(frames),
                     fps, KilobitsPerSecond(bits, frames));
    }
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::Clear() {
    if (!shown) return;
    // The empty string padded to 80 columns overwrites the text, and the second \r puts the cursor
    // back at the left edge.
    std::fprintf(stderr, "\r%80s\r", "");
    std::fflush(stderr);
    shown = false;
}
