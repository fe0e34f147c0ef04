// A manual-reset event: once set it stays set, and every wait returns at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ManualResetEvent {
  public:
    void Set() {
        {
            std::lock_guard<std::mutex> hold(lock);
            signalled = true;
        }
        wake.notify_all();
    }
    bool IsSet() {
        std::lock_guard<std::mutex> hold(lock);
        return signalled;
    }
    // Waits at most `limit`; returns whether the event is set.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return wake.wait_for(hold, limit, [this] { return signalled; });
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [this] { return signalled; });
    }

  private:
    std::mutex lock;
    std::condition_variable wake;
    bool signalled = false;
};
