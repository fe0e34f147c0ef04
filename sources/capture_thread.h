// The capture run: the worker prepares the run and waits for the stop; the frames are coded in
// CaptureFrameCallback on the thread that owns the capture window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture.h"
#include "sources/worker_thread.h"

class CaptureThread : public WorkerThread {
  public:
    CaptureThread() : WorkerThread(RunKind::kCapture) {}
    ~CaptureThread() override;

    // The capture format (header and colour table); empty until Run fills it.
    std::vector<uint8_t> formatBlock;

  protected:
    int Run() override;
};

// Codes the frame while a capture run is open. Returns 0.
int CaptureFrameCallback(CaptureWindow window, VIDEOHDR* header);

// Closes the run for the callback at once, so that no further frame is coded: for a picture
// observer that has seen enough. Call with frameLock held.
void CloseCaptureRunLocked();
