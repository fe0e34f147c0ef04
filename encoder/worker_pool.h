// A small persistent pool of helper threads that run the items of one task with the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
    // when every item has finished. Only one thread calls Run at a time.
    void Run(int count, const std::function<void(int item, int worker)>& task);
    // The steps of a task's wait for another thread, where the pool spins: looks in a burst for
    // the first kEagerSpin, then with a pause between them. Else a yield each (with more threads
    // than cores the one waited for may need this core).
    class Waiting {
      public:
        explicit Waiting(const WorkerPool& pool) : spinning(pool.spinning) {}
        void Step();

      private:
        bool spinning;
        uint32_t steps = 0;
        std::chrono::steady_clock::time_point eagerEnd;
    };
    // How long a wait spins without pausing. Threads of a picture wait a few microseconds for each
    // other; a pause between looks saves power and a sibling hyperthread's share over a long wait,
    // but with it, threads waiting on virtual cores saw the change late (helpers started 1.4
    // instead of 0.8 us after the run, on six cores).
    static constexpr auto kEagerSpin = std::chrono::microseconds(20);

  private:
    void HelperLoop(int worker);
    // Claims and runs items of generation `runGeneration` until none is left: its own item
    // first, then those of the shared count, then the other workers' own items.
    void TakeItems(uint32_t runGeneration, int worker);
    // Runs worker `owner`'s own item of run `runGeneration` if it is still unclaimed.
    void TakeOwnItem(uint32_t runGeneration, int owner, int worker);

    // The first items of a run, one for each worker (item k for worker k), are claimed on lines of
    // their own, so that the workers starting a run do not queue on one line: each holds the
    // run's generation until it is claimed, then that with kOwnItemTaken. The others are claimed
    // by raising the low half of `claim`, whose high half names the run they belong to. Either
    // way a helper that wakes late for a run that has ended cannot take an item of the next.
    static constexpr uint64_t kOwnItemTaken = uint64_t(1) << 63;
    struct alignas(64) OwnItem {
        std::atomic<uint64_t> state{0};
    };
    std::unique_ptr<OwnItem[]> ownItems;  // one per worker
    std::atomic<int> ownCount{0};         // the current run's items claimed as own items
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> generation{0};
    std::atomic<int> itemCount{0};
    std::atomic<int> unfinished{0};  // items of the current run not yet done
    std::atomic<const std::function<void(int, int)>*> currentTask{nullptr};

    std::mutex mutex;  // with `wake`, for helpers that have stopped spinning
    std::condition_variable wake;
    std::atomic<bool> stopping{false};  // set before the generation that ends the helpers
    std::vector<std::thread> helpers;
    // Whether waiting threads spin: not with more threads than cores, where the thread waited
    // for may be kept from running by the one that waits.
    bool spinning = true;
};
