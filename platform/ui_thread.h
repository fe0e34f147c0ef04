// Posting work to the thread that owns the windows (the UI thread), never waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

using UiWork = std::function<void()>;
using UiThreadPoster = std::function<void(UiWork work)>;

// Installs the poster (the shell's queued call, or a UiWorkQueue). Without one, posted work runs at
// once on the posting thread, which suits tools that have no windows.
void SetUiThreadPoster(UiThreadPoster poster);

// Hands `work` to the UI thread and returns without waiting for it to run.
void PostToUiThread(UiWork work);

// A plain UI loop for the tools and tests: the thread that pumps it is their UI thread.
class UiWorkQueue {
  public:
    // Makes this queue the target of PostToUiThread until it is destroyed.
    void Install();
    ~UiWorkQueue();

    void Post(UiWork work);
    // Runs the work posted so far; returns how many items ran.
    int RunPending();
    // Runs posted work until `done` holds (checked after each item and each wake-up) or the time
    // is up. Returns whether `done` held. Post an empty item to make it look at `done` again.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    std::mutex lock;
    std::condition_variable wake;
    std::deque<UiWork> items;
    bool installed = false;
};
