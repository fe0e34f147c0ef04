// The helper threads of the encoder.
#include "encoder/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Pictures follow each other within a fraction of a millisecond in a file run; a helper that
// spins this long before it sleeps is usually awake for the next one, saving the wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(200);

}  // namespace

WorkerPool::WorkerPool(int threadCount) {
    for (int worker = 1; worker < threadCount; ++worker) {
        try {
            helpers.emplace_back(&WorkerPool::HelperLoop, this, worker);
        } catch (const std::system_error&) {
            break;  // run with the helpers we have
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        generation.fetch_add(1);
    }
    wake.notify_all();
    for (std::thread& t : helpers) t.join();
}

void WorkerPool::Run(int count, const std::function<void(int, int)>& task) {
    if (helpers.empty() || count <= 1) {
        for (int i = 0; i < count; ++i) task(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentTask = &task;
        itemCount = count;
        nextItem.store(0);
        activeHelpers = std::min(int(helpers.size()), count - 1);
        busyHelpers.store(activeHelpers);
        generation.fetch_add(1, std::memory_order_release);
    }
    wake.notify_all();
    TakeItems(0);
    // The helpers are at work on their last items: wait for them awake. Yielding here could cost
    // a whole time slice on a busy machine.
    while (busyHelpers.load(std::memory_order_acquire) != 0) CpuRelax();
    currentTask = nullptr;
}

void WorkerPool::TakeItems(int worker) {
    for (int item = nextItem.fetch_add(1); item < itemCount; item = nextItem.fetch_add(1)) {
        (*currentTask)(item, worker);
    }
}

void WorkerPool::HelperLoop(int worker) {
    uint64_t seen = 0;
    for (;;) {
        const auto spinEnd = std::chrono::steady_clock::now() + kSpinTime;
        int spins = 0;
        while (generation.load(std::memory_order_acquire) == seen) {
            CpuRelax();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() > spinEnd) break;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return generation.load() != seen; });
            seen = generation.load();
            if (stopping) return;
            // Fewer items than helpers: this one is not needed this time.
            if (worker > activeHelpers) continue;
        }
        TakeItems(worker);
        busyHelpers.fetch_sub(1, std::memory_order_release);
    }
}
