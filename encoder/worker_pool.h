// A small persistent pool of helper threads that run the items of one task with the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
  public:
    // Starts up to `threadCount - 1` helpers; fewer if the system has no more threads to give.
    explicit WorkerPool(int threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The helpers plus the calling thread.
    int ThreadCount() const { return int(helpers.size()) + 1; }

    // Runs task(item, worker) for every item in [0, count), each once, on the helpers and the
    // caller (worker 0 .. ThreadCount() - 1, each worker running one item at a time); returns
    // when every item has finished.
    void Run(int count, const std::function<void(int item, int worker)>& task);

  private:
    void HelperLoop(int worker);
    void TakeItems(int worker);

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<uint64_t> generation{0};
    int activeHelpers = 0;  // helpers 1..activeHelpers take part in the current generation
    std::atomic<int> busyHelpers{0};  // of those, the ones not yet done with it
    bool stopping = false;
    const std::function<void(int, int)>* currentTask = nullptr;
    int itemCount = 0;
    std::atomic<int> nextItem{0};
    std::vector<std::thread> helpers;
};
