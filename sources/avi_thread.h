// The worker of an AVI run: every frame of the stream through the encoder, each drawn into the
// view.
#pragma once

#include "sources/worker_thread.h"

class AVIThread : public WorkerThread {
  public:
    AVIThread() : WorkerThread(RunKind::kAvi) {}

  protected:
    int Run() override;
};

// Bytes of a packed DIB: header, colour table and the bits of all its rows.
size_t PackedDibBytes(const BITMAPINFOHEADER& header);
