// GOB-parallel coding of a picture and row-parallel source conversion.
#include "encoder/parallel_coding.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

#include "common/code_tables.h"
#include "encoder/h261_encoder.h"

namespace {

// The most bytes of a macroblock: the longest headers (57 bits) and six blocks of 64 escaped
// coefficients (20 bits each) and their ends.
constexpr size_t kMacroblockBytes = (57 + 6 * (64 * 20 + 2) + 7) / 8;
// The writers' room, with the eight bytes past the end that a code's store may reach. A row of a
// GOB: its header (4 bytes) and 11 macroblocks. A thread's run, which may be every GOB of a
// picture; its writer's pages are taken only as they are written, and it is never flushed.
constexpr size_t kRowCapacityBytes = 4 + 11 * kMacroblockBytes + 8;
constexpr size_t kRunCapacityBytes = kMaxGobs * (4 + 33 * kMacroblockBytes) + 8;
static_assert(kRunCapacityBytes * 8 < size_t(BitWriter::kFlushBits));
// A run's head: one MBA code (at most 11 bits) and the eight bytes past it.
constexpr size_t kHeadCapacityBytes = 2 + 8;

// A time of the last picture into the running mean of its kind: a picture's own times vary by more
// than the shares do, and a plan made from them alone moved the runs at nearly every picture.
uint32_t Smoothed(uint32_t mean, int64_t took) {
    const int64_t now = std::clamp<int64_t>(took, 0, UINT32_MAX);
    if (mean == 0) return uint32_t(now);
    return uint32_t(int64_t(mean) + (now - int64_t(mean)) / 8);
}

}  // namespace

ParallelCoding::ParallelCoding(H261Encoder& owner, int threadCount)
    : encoder(owner), pool(threadCount) {
    for (int i = 0; i < pool.ThreadCount(); ++i)
        coders.push_back(std::make_unique<OwnCoder>(owner));
    for (int r = 0; r < kMaxGobRows; ++r)
        rowBits.push_back(std::make_unique<OwnWriter>(kRowCapacityBytes));
    // Threads beyond the rows have empty runs.
    for (int k = 0; k < std::min(pool.ThreadCount(), kMaxGobRows); ++k) {
        runBits.push_back(std::make_unique<OwnWriter>(kRunCapacityBytes));
        runHeads.push_back(std::make_unique<OwnWriter>(kHeadCapacityBytes));
    }
    for (int k = 0; k < pool.ThreadCount(); ++k)
        runJoinings.push_back(std::make_unique<RunJoining>());
    placing.at.assign(runBits.size(), 0);
    // The plans' room, once: planned before every picture, they allocate nothing then.
    const auto bounds = size_t(pool.ThreadCount()) + 1;
    runBounds.assign(bounds, 0);
    planBounds.assign(bounds, 0);
    planBanded.assign(bounds, 0);
}

void ParallelCoding::CodeGobs() {
    const int count = encoder.gobCount;
    constexpr int kRows = GobCoder::kGobRows;
    PlanRuns(count);
    BeginRound();
    const int threads = pool.ThreadCount();
    int runs = 0;
    for (int k = 0; k < threads; ++k) {
        RunJoining& joining = *runJoinings[size_t(k)];
        joining.next.store(runBounds[size_t(k)]);
        // A run that starts within a GOB does not know the GOB's last MBA before it.
        joining.lastKnown = runBounds[size_t(k)] % kRows == 0;
        joining.lastTransmitted = 0;
        joining.pendingMba = 0;
        if (runBounds[size_t(k)] < runBounds[size_t(k) + 1]) ++runs;
    }
    placing.runs = runs;
    placing.wholeRuns.store(0);
    pool.Run(threads, [this, threads](int item, int worker) {
        // A worker that runs a second item of the round (one of a helper that was late) has been
        // through its own GOBs and run work already: it goes on to the others'.
        std::atomic<uint32_t>& started = coders[size_t(worker)]->startedRound;
        const bool again = started.load(std::memory_order_relaxed) == round;
        started.store(round, std::memory_order_relaxed);
        GobCoder& coder = coders[size_t(worker)]->coder;
        // Row `unit` of the picture (GOB × rows + row of it), of thread `run`'s run.
        auto take = [&](int run, int unit) {
            const int gob = unit / kRows, row = unit % kRows;
            RowState& state = rowStates[unit];
            if (!Claim(state.claimRound)) return;
            const auto start = std::chrono::steady_clock::now();
            if (rowWatcher) rowWatcher(gob, row, false);
            coder.CodeGobRows(gob, row, row + 1, rowBits[size_t(unit)]->writer);
            if (rowWatcher) rowWatcher(gob, row, true);
            const int64_t took = (std::chrono::steady_clock::now() - start).count();
            state.nanoseconds = Smoothed(state.nanoseconds, took);
            state.firstTransmitted = coder.firstTransmitted;
            state.lastTransmitted = coder.LastTransmitted();
            state.doneRound.store(round);
            JoinDoneRows(run);
        };
        // Its own run's rows in picture order: they are then joined as they are coded, and those
        // taken from it by others are its last ones, so that the run is whole as soon as they are
        // done. (Its costliest GOBs first left its last rows to join at the end, waiting for one
        // taken from the middle.)
        //
        // And the run work of its own GOBs, for the picture it will code next: every other
        // thread does it before its rows, the others halfway through theirs. Reading the next
        // frame all at once after the rows, as the threads tend to finish together, each took
        // longer (the reads share the page cache's copy bandwidth), and work at the end of the
        // picture cannot be shared out as the rows are.
        if (!again) {
            const int first = runBounds[size_t(worker)];
            const int end = runBounds[size_t(worker) + 1];
            const int workAt = worker % 2 == 1 ? first : first + (end - first) / 2;
            std::atomic<uint64_t>& ownGoneThrough = coders[size_t(worker)]->ownGoneThrough;
            for (int unit = first; unit < end; ++unit) {
                if (unit == workAt) OwnRunWork(worker);
                take(worker, unit);
                ownGoneThrough.store(uint64_t(round) << 32 | uint32_t(unit + 1 - first),
                                     std::memory_order_relaxed);
            }
            if (first == end) OwnRunWork(worker);
        }
        // Then the rows of threads that are late or slow, from the ends of their runs: all of
        // those of a thread that has not started, and of one that has, those that it would reach
        // only after kStealLead more rows. A row coded on another thread than the one before costs
        // twice over, as its reference, source and reconstruction move between the caches (about
        // twice a row's time here, and again for its owner in the next picture): taken from an
        // owner that would soon be done with it, it held up the pictures more than it saved.
        for (int other = 1; other < threads; ++other) {
            const int owner = (worker + other) % threads;
            const int first = runBounds[size_t(owner)];
            const int end = runBounds[size_t(owner) + 1];
            const OwnCoder& ownerState = *coders[size_t(owner)];
            for (int unit = end - 1; unit >= first; --unit) {
                const uint64_t gone = ownerState.ownGoneThrough.load(std::memory_order_relaxed);
                if (gone == (uint64_t(round) << 32 | uint32_t(end - first))) break;
                if (ownerState.startedRound.load(std::memory_order_relaxed) == round) {
                    const int reached = first + (gone >> 32 == round ? int(uint32_t(gone)) : 0);
                    if (unit < reached + kStealLead) break;
                }
                take(owner, unit);
            }
        }
        if (runWork != nullptr) OthersRunWork(worker);
        // Every row is claimed by now (this thread took what was left), so every run comes.
        PlaceRun(item);
    });
    // Every item has placed its run, or none has (see PlaceRuns).
    BitWriter& out = encoder.bitWriter;
    if (placing.readyRound.load() == round && placing.inParallel) {
        out.Advance(placing.bits);
    } else {
        for (int run = 0; run < threads; ++run) {
            if (runBounds[size_t(run)] < runBounds[size_t(run) + 1]) {
                out.AppendAndRewind(runHeads[size_t(run)]->writer);
                out.AppendAndRewind(runBits[size_t(run)]->writer);
            }
        }
    }
    runWork = nullptr;
}

void ParallelCoding::JoinDoneRows(int run) {
    RunJoining& rows = *runJoinings[size_t(run)];
    const int end = runBounds[size_t(run) + 1];
    for (;;) {
        // Looked at before the turn is taken: most calls find the next row still being coded.
        int next = rows.next.load();
        if (next >= end || rowStates[next].doneRound.load() != round) return;
        // Another thread is joining: it looks again once it is done, and finds this one's row.
        if (rows.busy.exchange(true)) return;
        const int from = rows.next.load(std::memory_order_relaxed);
        next = from;
        while (next < end && rowStates[next].doneRound.load() == round) JoinRow(run, next++);
        rows.next.store(next);
        rows.busy.store(false);
        // Whole with this call's rows (a thread that took the turn after the last of them were
        // joined finds none).
        if (next == end && from < end) {
            // The last run to be whole sets where each is placed.
            if (placing.wholeRuns.fetch_add(1) + 1 == placing.runs) PlaceRuns();
            return;
        }
    }
}

void ParallelCoding::JoinRow(int run, int row) {
    const RowState& state = rowStates[row];
    RunJoining& rows = *runJoinings[size_t(run)];
    BitWriter& out = runBits[size_t(run)]->writer;
    if (row % GobCoder::kGobRows == 0) {
        rows.lastTransmitted = 0;  // a GOB's first row has its header and its first MBA
        rows.lastKnown = true;
    } else if (state.firstTransmitted != 0) {
        if (rows.lastKnown) {
            const VlcCode& mba = mbaCodes[state.firstTransmitted - rows.lastTransmitted];
            out.PutBits(mba.code, mba.length);
        } else {
            // The first bits of the run (the rows before it in the run have none): its code
            // goes before them once the runs before are whole (PlaceRuns).
            rows.pendingMba = state.firstTransmitted;
            rows.lastKnown = true;
        }
    }
    out.AppendAndRewind(rowBits[size_t(row)]->writer);
    if (state.lastTransmitted != 0) rows.lastTransmitted = state.lastTransmitted;
}

void ParallelCoding::PlaceRuns() {
    const BitWriter& out = encoder.bitWriter;
    int at = out.bitCount;
    for (size_t run = 0; run < runBits.size(); ++run) {
        placing.at[run] = at;
        if (runBounds[run] == runBounds[run + 1]) continue;
        const int pending = runJoinings[run]->pendingMba;
        if (pending != 0) {
            // The GOB's last MBA before the run, in the rows of the runs before it.
            const int first = runBounds[run];
            int before = 0;
            for (int row = first - 1; row >= first - first % GobCoder::kGobRows; --row) {
                if (rowStates[row].lastTransmitted != 0) {
                    before = rowStates[row].lastTransmitted;
                    break;
                }
            }
            const VlcCode& mba = mbaCodes[pending - before];
            runHeads[run]->writer.PutBits(mba.code, mba.length);
            at += runHeads[run]->writer.bitCount;
        }
        at += runBits[run]->writer.bitCount;
    }
    placing.bits = at - out.bitCount;
    // Bits up to the flush threshold fit into the writer's buffer as they are; past it, the runs
    // are appended one after another, flushing at the threshold.
    placing.inParallel = at < BitWriter::kFlushBits;
    placing.readyRound.store(round);
    pool.Wake();
}

void ParallelCoding::PlaceRun(int run) {
    if (runBounds[size_t(run)] == runBounds[size_t(run) + 1]) return;
    pool.Wait([this] { return placing.readyRound.load() == round; });
    if (!placing.inParallel) return;
    BitWriter& head = runHeads[size_t(run)]->writer;
    BitWriter& bits = runBits[size_t(run)]->writer;
    encoder.bitWriter.PlaceAt(head, placing.at[size_t(run)]);
    encoder.bitWriter.PlaceAt(bits, placing.at[size_t(run)] + head.bitCount);
    head.Rewind();
    bits.Rewind();
}

void ParallelCoding::OwnRunWork(int worker) {
    const int first = runBounds[size_t(worker)], end = runBounds[size_t(worker) + 1];
    int64_t took = 0;
    if (runWork != nullptr && ClaimRunWork(worker)) {
        const auto start = std::chrono::steady_clock::now();
        runWork->Do(first, end);
        took = (std::chrono::steady_clock::now() - start).count();
    }
    const auto share =
        uint32_t(std::clamp<int64_t>(took / std::max(end - first, 1), 0, UINT32_MAX));
    for (int row = first; row < end; ++row)
        rowStates[row].workNanoseconds = Smoothed(rowStates[row].workNanoseconds, share);
}

void ParallelCoding::OthersRunWork(int worker) {
    const int threads = pool.ThreadCount();
    for (int k = 1; k < threads; ++k) {
        const int run = (worker + k) % threads;
        // A thread that has started does its own, before or among its rows.
        if (coders[size_t(run)]->startedRound.load(std::memory_order_relaxed) == round) continue;
        if (ClaimRunWork(run)) runWork->Do(runBounds[size_t(run)], runBounds[size_t(run) + 1]);
    }
}

void ParallelCoding::WorkNow(RunWork& work) {
    PlanRuns(encoder.gobCount);
    runWork = &work;
    BeginRound();
    pool.Run(pool.ThreadCount(), [this](int, int worker) {
        coders[size_t(worker)]->startedRound.store(round, std::memory_order_relaxed);
        if (ClaimRunWork(worker)) {
            runWork->Do(runBounds[size_t(worker)], runBounds[size_t(worker) + 1]);
        }
        OthersRunWork(worker);
    });
    runWork = nullptr;
}

namespace {

// The longest share when thread k takes GOBs [bounds[k], bounds[k + 1]).
int64_t LongestShare(const int64_t* cost, const std::vector<int>& bounds) {
    int64_t longest = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        int64_t share = 0;
        for (int g = bounds[k]; g < bounds[k + 1]; ++g) share += cost[g];
        longest = std::max(longest, share);
    }
    return longest;
}

// Into `bounds` (one more than the threads): runs of consecutive GOBs, of the `count` costs, whose
// longest share (LongestShare) is the shortest possible. Threads beyond the GOBs get empty runs. On
// the stack and with no allocation: it runs before every picture while the helpers wait.
void EvenRuns(const int64_t* cost, int count, std::vector<int>& bounds) {
    const int runs = std::min(int(bounds.size()) - 1, count);
    int64_t prefix[kMaxGobRows + 1];
    prefix[0] = 0;
    for (int g = 0; g < count; ++g) prefix[g + 1] = prefix[g] + cost[g];
    // best[k][i]: the longest share of the first i GOBs in k runs; from[k][i]: where run k starts.
    int64_t best[kMaxGobRows + 1][kMaxGobRows + 1];
    int from[kMaxGobRows + 1][kMaxGobRows + 1];
    for (int i = 0; i <= count; ++i) {
        best[1][i] = prefix[i];
        from[1][i] = 0;
    }
    // Over the start j of run k, max(best[k - 1][j], prefix[i] - prefix[j]) falls and then rises
    // (the one term grows with j, the other shrinks), and its lowest point moves right as i
    // grows: one walk along j for each k.
    for (int k = 2; k <= runs; ++k) {
        int j = 0;
        for (int i = 0; i <= count; ++i) {
            const auto longest = [&](int start) {
                return std::max(best[k - 1][start], prefix[i] - prefix[start]);
            };
            while (j < i && longest(j + 1) <= longest(j)) ++j;
            best[k][i] = longest(j);
            from[k][i] = j;
        }
    }
    std::fill(bounds.begin(), bounds.end(), count);
    for (int k = runs, i = count; k > 0; --k) {
        i = from[k][i];
        bounds[size_t(k) - 1] = i;
    }
}

}  // namespace

void ParallelCoding::PlanRuns(int count) {
    constexpr int kRows = GobCoder::kGobRows;
    const int threads = pool.ThreadCount();
    const int rows = count * kRows;
    // A plan, and times, for pictures of as many GOBs.
    const bool planned = plannedGobs == count;
    if (!planned) {
        for (RowState& state : rowStates) state.nanoseconds = state.workNanoseconds = 0;
    }
    // A row's cost is its coding and its share of its thread's run work: a thread with more rows
    // has more of that too.
    int64_t cost[kMaxGobRows] = {};
    for (int r = 0; r < rows; ++r) {
        cost[r] =
            std::max<int64_t>(int64_t(rowStates[r].nanoseconds) + rowStates[r].workNanoseconds, 1);
    }
    std::vector<int>& bounds = planBounds;
    if (encoder.width == int(AreaOfGob(encoder.width, 0).width)) {
        // One GOB across (QCIF): runs of rows, as even as the rows allow; three GOBs would
        // leave a thread with twice another's share, or threads without any.
        EvenRuns(cost, rows, bounds);
    } else {
        // Runs of GOBs in picture order: the neighbours above and below a GOB, whose reference
        // its motion search reads, are mostly coded on the same thread, so those rows are in its
        // cache.
        int64_t gobCost[kMaxGobs] = {};
        for (int g = 0; g < count; ++g) {
            for (int r = 0; r < kRows; ++r) gobCost[g] += cost[g * kRows + r];
        }
        EvenRuns(gobCost, count, bounds);
        // In CIF the two GOBs of a band lie side by side, and each row of the one shares a cache
        // line with the same row of the other (176 samples are not a whole number of lines):
        // coded on two threads, those lines would travel between their caches with every
        // macroblock row. So whole bands per thread where that makes the longest share no longer.
        // (Accepting a share up to an eighth longer for them was slower: the wait for the longest
        // share cost more.)
        if (count % 2 == 0) {
            int64_t bandCost[kMaxGobs / 2] = {};
            for (int b = 0; b < count / 2; ++b) bandCost[b] = gobCost[2 * b] + gobCost[2 * b + 1];
            std::vector<int>& banded = planBanded;
            EvenRuns(bandCost, count / 2, banded);
            for (int& bound : banded) bound *= 2;
            if (LongestShare(gobCost, banded) <= LongestShare(gobCost, bounds)) {
                bounds.swap(banded);
            }
        }
        for (int& bound : bounds) bound *= kRows;
    }
    // The runs move only when that shortens the longest share by a clear margin.
    if (planned) {
        const int64_t total = std::accumulate(cost, cost + rows, int64_t(0));
        if (LongestShare(cost, bounds) >
            LongestShare(cost, runBounds) - total / threads / kPlanMargin) {
            bounds = runBounds;
        }
    }
    runBounds.swap(bounds);
    plannedGobs = count;
}

void ParallelCoding::CopySource(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    const int count = encoder.gobCount;
    PlanRuns(count);
    BeginRound();
    const int threads = pool.ThreadCount();
    pool.Run(threads, [&](int, int worker) {
        auto take = [&](int gob) {
            if (!Claim(gobStates[gob].claimRound)) return;
            CopyArea(encoder.width, AreaOfGob(encoder.width, gob), y, cb, cr, encoder.curY.get(),
                     encoder.curCb.get(), encoder.curCr.get());
        };
        for (int other = 0; other < threads; ++other) {
            const int run = (worker + other) % threads;
            // The GOBs whose first row is in the run.
            constexpr int kRows = GobCoder::kGobRows;
            const int first = (runBounds[size_t(run)] + kRows - 1) / kRows;
            const int end = (runBounds[size_t(run) + 1] + kRows - 1) / kRows;
            for (int gob = first; gob < end; ++gob) take(gob);
        }
    });
}

const uint8_t* const* ParallelCoding::SourceBeingCoded() const {
    return encoder.SourceOfLastPicture();
}

ParallelCoding::GobArea ParallelCoding::AreaOfGob(int pictureWidth, int gob, int firstRow,
                                                  int endRow) {
    // A GOB is 176 × 48 luma samples, three rows of macroblocks; CIF has two side by side in each
    // band of 48 rows.
    constexpr size_t kGobWidth = 176, kGobHeight = 48, kRowHeight = 16;
    const size_t columns = size_t(pictureWidth) / kGobWidth;
    return {kGobWidth * (size_t(gob) % columns),
            kGobHeight * (size_t(gob) / columns) + kRowHeight * size_t(firstRow), kGobWidth,
            kRowHeight * size_t(endRow - firstRow)};
}

void ParallelCoding::CopyArea(int pictureWidth, const GobArea& area, const uint8_t* y,
                              const uint8_t* cb, const uint8_t* cr, uint8_t* toY, uint8_t* toCb,
                              uint8_t* toCr) {
    const size_t width = size_t(pictureWidth);
    for (size_t r = 0; r < area.height; ++r) {
        const size_t at = (area.y + r) * width + area.x;
        std::memcpy(toY + at, y + at, area.width);
    }
    for (size_t r = 0; r < area.height / 2; ++r) {
        const size_t at = (area.y / 2 + r) * (width / 2) + area.x / 2;
        std::memcpy(toCb + at, cb + at, area.width / 2);
        std::memcpy(toCr + at, cr + at, area.width / 2);
    }
}

void ParallelCoding::ForRowBands(const std::function<void(int, int)>& rows) {
    const int pairs = encoder.height / 2;
    const int bands = std::min(pool.ThreadCount() * 2, pairs);
    pool.Run(bands, [&](int band, int) {
        rows(2 * (pairs * band / bands), 2 * (pairs * (band + 1) / bands));
    });
}

void ParallelCoding::ConvertSource(const uint8_t* bits) {
    ForRowBands([&](int first, int end) { encoder.ConvertSourceRows(bits, first, end); });
}

void ParallelCoding::MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    ForRowBands([&](int first, int end) { encoder.MakeDisplayRgbRows(y, cb, cr, first, end); });
}
