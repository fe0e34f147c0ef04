// Posting to the UI thread.
#include "platform/ui_thread.h"

#include <utility>

namespace {

std::mutex posterLock;
// A local static is built on first use, so posting works even during the start-up of other files.
// Hold posterLock while using the reference.
UiThreadPoster& Poster() {
    static UiThreadPoster poster;
    return poster;
}

}  // namespace

void SetUiThreadPoster(UiThreadPoster poster) {
    std::lock_guard<std::mutex> hold(posterLock);
    Poster() = std::move(poster);
}

void PostToUiThread(UiWork work) {
    UiThreadPoster poster;
    {
        // The poster is copied under the lock and called outside it, so work that runs at once may
        // itself post or replace the poster.
        std::lock_guard<std::mutex> hold(posterLock);
        poster = Poster();
    }
    if (poster) {
        poster(std::move(work));
    } else if (work) {
        work();
    }
}

void UiWorkQueue::Install() {
    installed = true;
    SetUiThreadPoster([this](UiWork work) { Post(std::move(work)); });
}

UiWorkQueue::~UiWorkQueue() {
    if (installed) SetUiThreadPoster(nullptr);
}

void UiWorkQueue::Post(UiWork work) {
    {
        std::lock_guard<std::mutex> hold(lock);
        items.push_back(std::move(work));
    }
    wake.notify_all();
}

int UiWorkQueue::RunPending() {
    std::deque<UiWork> batch;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Work posted by a running item lands in the next batch, and posters never wait for
        // running work.
        batch.swap(items);
    }
    for (UiWork& work : batch) {
        if (work) work();
    }
    return int(batch.size());
}

bool UiWorkQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        RunPending();
        if (done()) return true;
        std::unique_lock<std::mutex> hold(lock);
        // Work that arrived since RunPending skips the wait. At the deadline done() is asked once
        // more, unlocked, since it may post.
        if (items.empty() && wake.wait_until(hold, deadline) == std::cv_status::timeout &&
            items.empty()) {
            hold.unlock();
            return done();
        }
    }
}
