// Ctrl+C for the tools: a stop request for the running worker, posted to the UI queue.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/ui_thread.h"
#include "sources/worker_thread.h"

// Turns Ctrl+C (and SIGTERM) into a stop request on the UI queue, from a thread that waits for
// the signals; SIGUSR2 ends that thread.
class SignalWatcher {
  public:
    explicit SignalWatcher(UiWorkQueue& uiQueue, std::shared_ptr<WorkerThread> stoppable)
        : queue(uiQueue), worker(std::move(stoppable)) {
        thread = std::thread([this] { Watch(); });
    }
    ~SignalWatcher() {
        ::pthread_kill(thread.native_handle(), SIGUSR2);
        thread.join();
    }
    int Received() const { return received.load(); }

    static void BlockSignals() {
        sigset_t set = Signals();
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

  private:
    static sigset_t Signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR2);
        return set;
    }
    void Watch() {
        const sigset_t set = Signals();
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0 || signal == SIGUSR2) return;
            // A second one means the user will not wait for the stream to be ended.
            if (received.exchange(signal) != 0) ::_exit(128 + signal);
            queue.Post([w = worker] { w->RequestStop(); });
        }
    }

    UiWorkQueue& queue;
    std::shared_ptr<WorkerThread> worker;
    std::atomic<int> received{0};
    std::thread thread;
};
