// The helper threads of the encoder.
#include "encoder/worker_pool.h"

#include <sched.h>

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

// Whether this process may run on fewer cores than `threads` (taskset, a container's CPU set).
bool MoreThreadsThanCores(int threads) {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) < threads;
#else
    return false;
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threadCount) {
    spinning = !MoreThreadsThanCores(threadCount);
    ownItems = std::make_unique<OwnItem[]>(size_t(std::max(threadCount, 1)));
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
        stopping.store(true);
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
    const uint32_t runGeneration = generation.load() + 1;
    const int own = std::min(count, ThreadCount());
    // The claims first: a helper still holding a claim of the last run fails with it from now on,
    // before the count and the task change under it. The own items are all taken by the end of a
    // run, so a late helper finds none of them free either.
    claim.store(uint64_t(runGeneration) << 32 | uint32_t(own));
    for (int k = 0; k < own; ++k) ownItems[k].state.store(runGeneration);
    ownCount.store(own);
    currentTask.store(&task);
    itemCount.store(count);
    unfinished.store(count);
    {
        std::lock_guard<std::mutex> lock(mutex);
        generation.store(runGeneration);
    }
    wake.notify_all();
    TakeItems(runGeneration, 0);
    // The last items are in the helpers' hands: wait for them awake. Yielding here could cost a
    // whole time slice on a busy machine. A helper that has not woken yet is not waited for.
    // With more threads than cores the helper waited for may be the one this core would run.
    Waiting wait(*this);
    while (unfinished.load() != 0) wait.Step();
}

void WorkerPool::Waiting::Step() {
    if (!spinning) {
        std::this_thread::yield();
        return;
    }
    if (steps == 0) eagerEnd = std::chrono::steady_clock::now() + kEagerSpin;
    // The clock only now and then: a look takes a few nanoseconds.
    if (steps == ~uint32_t(0) ||
        (++steps % 64 == 0 && std::chrono::steady_clock::now() > eagerEnd)) {
        steps = ~uint32_t(0);
        CpuRelax();
    }
}

void WorkerPool::TakeOwnItem(uint32_t runGeneration, int owner, int worker) {
    std::atomic<uint64_t>& state = ownItems[owner].state;
    uint64_t expected = runGeneration;
    // Looked at before it is claimed, as most are taken by their owners. Success means the run is
    // still on (its item is not done), so its task is current.
    if (state.load(std::memory_order_relaxed) != expected ||
        !state.compare_exchange_strong(expected, expected | kOwnItemTaken)) {
        return;
    }
    (*currentTask.load())(owner, worker);
    unfinished.fetch_sub(1);
}

void WorkerPool::TakeItems(uint32_t runGeneration, int worker) {
    if (worker < ownCount.load()) TakeOwnItem(runGeneration, worker, worker);
    uint64_t c = claim.load();
    for (;;) {
        if (uint32_t(c >> 32) != runGeneration) return;
        const auto item = int(uint32_t(c));
        if (item >= itemCount.load()) break;
        // Success means the run is still on (its item is not done), so its task is current.
        if (!claim.compare_exchange_weak(c, c + 1)) continue;
        (*currentTask.load())(item, worker);
        unfinished.fetch_sub(1);
        c = claim.load();
    }
    // Those of workers that are late, from the next one on.
    const int own = ownCount.load();
    for (int k = 1; k <= own; ++k) TakeOwnItem(runGeneration, (worker + k) % own, worker);
}

void WorkerPool::HelperLoop(int worker) {
    uint32_t seen = 0;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const auto spinEnd = start + (spinning ? kSpinTime : std::chrono::microseconds(0));
        const auto eagerEnd = start + kEagerSpin;
        bool eager = true;
        int spins = 0;
        uint32_t now;
        while ((now = generation.load()) == seen) {
            if (!eager) CpuRelax();
            if (++spins % 64 == 0) {
                const auto time = std::chrono::steady_clock::now();
                eager = time < eagerEnd;
                if (time > spinEnd) break;
            }
        }
        if (now == seen) {
            // Asleep until the next run. The mutex only for this: a helper that saw the run while
            // spinning goes straight to its items, without queueing on the lock behind the others.
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return generation.load() != seen; });
            now = generation.load();
        }
        seen = now;
        if (stopping.load()) return;
        TakeItems(seen, worker);
    }
}
