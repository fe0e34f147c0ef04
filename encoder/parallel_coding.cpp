// GOB-parallel coding of a picture and row-parallel source conversion.
#include "encoder/parallel_coding.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <numeric>

#include "encoder/h261_encoder.h"

namespace {

// The most bits one GOB can take: 33 macroblocks of six blocks of 64 escaped coefficients, with
// the longest headers, are just under 32,000 bytes.
constexpr size_t kGobCapacityBytes = 65536;

}  // namespace

ParallelCoding::ParallelCoding(H261Encoder& owner, int threadCount)
    : encoder(owner), pool(threadCount) {
    for (int i = 0; i < pool.ThreadCount(); ++i)
        coders.push_back(std::make_unique<OwnCoder>(owner));
    for (int g = 0; g < kMaxGobs; ++g)
        gobBits.push_back(std::make_unique<OwnWriter>(kGobCapacityBytes));
}

void ParallelCoding::CodeGobs() {
    const int count = encoder.gobCount;
    PlanGobs(count);
    const bool copy = PrepareNextReference();
    for (int g = 0; g < count; ++g) gobTaken[g].store(false, std::memory_order_relaxed);
    const int threads = pool.ThreadCount();
    pool.Run(threads, [this, copy, threads](int, int worker) {
        auto take = [&](int gob) {
            if (gobTaken[gob].exchange(true)) return;
            const auto start = std::chrono::steady_clock::now();
            if (gobWatcher) gobWatcher(gob, false);
            coders[size_t(worker)]->coder.CodeGob(gob, gobBits[size_t(gob)]->writer);
            if (copy) CopyGobToNextReference(gob);
            if (gobWatcher) gobWatcher(gob, true);
            gobNanoseconds[size_t(gob)] = (std::chrono::steady_clock::now() - start).count();
        };
        for (const int gob : gobLists[size_t(worker)]) take(gob);
        // Then the GOBs of threads that are late or slow, their cheapest first.
        for (int other = 1; other < threads; ++other) {
            const std::vector<int>& list = gobLists[size_t((worker + other) % threads)];
            for (auto gob = list.rbegin(); gob != list.rend(); ++gob) take(*gob);
        }
    });
    nextReferenceReady = copy;
    for (int g = 0; g < count; ++g) encoder.bitWriter.AppendAndRewind(gobBits[size_t(g)]->writer);
}

void ParallelCoding::PlanGobs(int count) {
    const int threads = pool.ThreadCount();
    if (int(gobNanoseconds.size()) != count) {
        gobNanoseconds.assign(size_t(count), 0);
        gobOwner.assign(size_t(count), -1);
    }
    std::vector<int64_t> cost(static_cast<size_t>(count));
    for (int g = 0; g < count; ++g)
        cost[size_t(g)] = std::max<int64_t>(gobNanoseconds[size_t(g)], 1);
    std::vector<int64_t> load(static_cast<size_t>(threads), 0);
    if (std::any_of(gobOwner.begin(), gobOwner.end(), [](int w) { return w < 0; })) {
        // The costliest GOB first, each to the least loaded thread.
        std::vector<int> order(static_cast<size_t>(count));
        for (int g = 0; g < count; ++g) order[size_t(g)] = g;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return cost[size_t(a)] > cost[size_t(b)]; });
        for (const int g : order) {
            const auto least = std::min_element(load.begin(), load.end()) - load.begin();
            gobOwner[size_t(g)] = int(least);
            load[size_t(least)] += cost[size_t(g)];
        }
    } else {
        for (int g = 0; g < count; ++g) load[size_t(gobOwner[size_t(g)])] += cost[size_t(g)];
        // Moves or swaps between the most and the least loaded thread while they shorten the
        // longest by a clear margin: small changes in the costs keep every GOB where it was, so
        // its reference and its bit writer stay in that thread's cache.
        const int64_t total = std::accumulate(load.begin(), load.end(), int64_t(0));
        const int64_t margin = total / threads / 32;
        for (int step = 0; step < count; ++step) {
            const int most = int(std::max_element(load.begin(), load.end()) - load.begin());
            const int least = int(std::min_element(load.begin(), load.end()) - load.begin());
            int64_t best = load[size_t(most)] - margin;
            int moved = -1, swapped = -1;
            for (int g = 0; g < count; ++g) {
                if (gobOwner[size_t(g)] != most) continue;
                const int64_t c = cost[size_t(g)];
                if (int64_t m = std::max(load[size_t(most)] - c, load[size_t(least)] + c);
                    m < best) {
                    best = m;
                    moved = g;
                    swapped = -1;
                }
                for (int h = 0; h < count; ++h) {
                    if (gobOwner[size_t(h)] != least || cost[size_t(h)] >= c) continue;
                    const int64_t d = c - cost[size_t(h)];
                    if (int64_t m = std::max(load[size_t(most)] - d, load[size_t(least)] + d);
                        m < best) {
                        best = m;
                        moved = g;
                        swapped = h;
                    }
                }
            }
            if (moved < 0) break;
            int64_t shift = cost[size_t(moved)];
            gobOwner[size_t(moved)] = least;
            if (swapped >= 0) {
                gobOwner[size_t(swapped)] = most;
                shift -= cost[size_t(swapped)];
            }
            load[size_t(most)] -= shift;
            load[size_t(least)] += shift;
        }
    }
    gobLists.resize(size_t(threads));
    for (std::vector<int>& list : gobLists) list.clear();
    for (int g = 0; g < count; ++g) gobLists[size_t(gobOwner[size_t(g)])].push_back(g);
    // Each thread's costliest first, so that what is left to take from it at the end is small.
    for (std::vector<int>& list : gobLists) {
        std::stable_sort(list.begin(), list.end(),
                         [&](int a, int b) { return cost[size_t(a)] > cost[size_t(b)]; });
    }
}

bool ParallelCoding::PrepareNextReference() {
    const size_t luma = size_t(encoder.width) * size_t(encoder.height);
    if (nextLumaBytes != luma) {
        nextLumaBytes = 0;
        nextY.reset(new (std::nothrow) uint8_t[luma]);
        nextCb.reset(new (std::nothrow) uint8_t[luma / 4]);
        nextCr.reset(new (std::nothrow) uint8_t[luma / 4]);
        // Without them the reference is copied after the picture instead.
        if (!nextY || !nextCb || !nextCr) return false;
        nextLumaBytes = luma;
    }
    return true;
}

ParallelCoding::GobArea ParallelCoding::AreaOfGob(int pictureWidth, int gob) {
    // A GOB is 176 × 48 luma samples; CIF has two side by side in each band of 48 rows.
    constexpr size_t kGobWidth = 176, kGobHeight = 48;
    const size_t columns = size_t(pictureWidth) / kGobWidth;
    return {kGobWidth * (size_t(gob) % columns), kGobHeight * (size_t(gob) / columns), kGobWidth,
            kGobHeight};
}

void ParallelCoding::CopyGobToNextReference(int gob) {
    const GobArea area = AreaOfGob(encoder.width, gob);
    const size_t width = size_t(encoder.width);
    for (size_t r = 0; r < area.height; ++r) {
        const size_t at = (area.y + r) * width + area.x;
        std::memcpy(nextY.get() + at, encoder.curY.get() + at, area.width);
    }
    for (size_t r = 0; r < area.height / 2; ++r) {
        const size_t at = (area.y / 2 + r) * (width / 2) + area.x / 2;
        std::memcpy(nextCb.get() + at, encoder.curCb.get() + at, area.width / 2);
        std::memcpy(nextCr.get() + at, encoder.curCr.get() + at, area.width / 2);
    }
}

void ParallelCoding::ForRowBands(const std::function<void(int, int)>& rows) {
    const int pairs = encoder.height / 2;
    const int bands = std::min(pool.ThreadCount() * 2, pairs);
    pool.Run(bands, [&](int band, int) {
        rows(2 * (pairs * band / bands), 2 * (pairs * (band + 1) / bands));
    });
}

void ParallelCoding::CopyReference() {
    if (nextReferenceReady) {
        encoder.refY.swap(nextY);
        encoder.refCb.swap(nextCb);
        encoder.refCr.swap(nextCr);
        nextReferenceReady = false;
        return;
    }
    const size_t width = size_t(encoder.width);
    ForRowBands([&](int first, int end) {
        const size_t rows = size_t(end - first);
        std::memcpy(encoder.refY.get() + size_t(first) * width,
                    encoder.curY.get() + size_t(first) * width, rows * width);
        const size_t chroma = size_t(first / 2) * (width / 2), chromaBytes = rows / 2 * (width / 2);
        std::memcpy(encoder.refCb.get() + chroma, encoder.curCb.get() + chroma, chromaBytes);
        std::memcpy(encoder.refCr.get() + chroma, encoder.curCr.get() + chroma, chromaBytes);
    });
}

void ParallelCoding::ConvertSource(const uint8_t* bits) {
    ForRowBands([&](int first, int end) { encoder.ConvertSourceRows(bits, first, end); });
}

void ParallelCoding::MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    ForRowBands([&](int first, int end) { encoder.MakeDisplayRgbRows(y, cb, cr, first, end); });
}
