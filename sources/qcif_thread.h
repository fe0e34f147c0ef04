// The worker of a raw QCIF/CIF run: the planes go straight into the encoder, with an RGB copy
// drawn into the view.
#pragma once

#include "sources/worker_thread.h"

class QCIFThread : public WorkerThread {
  public:
    QCIFThread() : WorkerThread(RunKind::kRaw) {}

  protected:
    int Run() override;
};
