// The worker of an AVI run: every frame of the stream through the encoder, each drawn into the
// view.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/avi_file.h"
#include "sources/worker_thread.h"

class AVIThread : public WorkerThread {
  public:
    AVIThread() : WorkerThread(RunKind::kAvi) {}

  protected:
    int Run() override;
};

// Bytes of a packed DIB: header, colour table and the bits of all its rows.
size_t PackedDibBytes(const BITMAPINFOHEADER& header);

// Frames 0 .. length - 1 of an AVI stream fetched on a thread of its own, at most `depth` of them
// held at once (the one in use among them), so that the decompressor works while the encoder
// codes and memory stays flat however long the stream is. Each frame is a copy of the packed DIB
// that AVIStreamGetFrame gave, or with `planes` of a compressed stream of width × height, its
// AviStreamGetPlanes planes packed tightly: Y, then Cb and Cr of (width + 1) / 2 ×
// (height + 1) / 2.
class AviFrameReadAhead {
  public:
    // Fetches through a handle of its own on `frames` (AviGetFrameShare).
    AviFrameReadAhead(PGETFRAME frames, int64_t length, int depth = 4, bool planes = false,
                      int width = 0, int height = 0);
    // Stops the fetching and waits for a fetch under way to end.
    ~AviFrameReadAhead();
    AviFrameReadAhead(const AviFrameReadAhead&) = delete;
    AviFrameReadAhead& operator=(const AviFrameReadAhead&) = delete;

    // The next frame in order, waiting for it; null once the stream could not deliver one (or
    // after the last), or when `stop` says so while waiting. Valid until the Release that follows
    // the next call: the frame before it is given back only then.
    const std::vector<uint8_t>* Next(const std::function<bool()>& stop);
    // Gives back every frame before the last one Next returned.
    void Release();
    // Frames held at most, the one in use among them.
    int Depth() const { return int(held.size()); }

  private:
    void Loop();

    PGETFRAME handle;
    const int64_t length;
    const bool planes;
    const int width, height;
    std::vector<std::vector<uint8_t>> held;
    std::mutex mutex;
    std::condition_variable filled, freed;
    int64_t fetched = 0;   // frames put into `held` so far
    int64_t taken = 0;     // frames Next has returned
    int64_t released = 0;  // frames given back
    bool ended = false;    // the stream delivers no more
    bool stopping = false;
    std::thread thread;
};
