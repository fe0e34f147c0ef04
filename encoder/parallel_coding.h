// Codes the GOBs of one picture, and converts the rows of its source, on several threads.
//
// Given the reference picture the GOBs are independent: each worker has its own GobCoder, and the
// GOBs are shared out by their rows of macroblocks, each row with a bit writer of its own. The
// rows' bits are joined in order, with the MBA codes that link the rows of a GOB, so the stream is
// the one-thread stream for every thread count: first into the writer of their thread's run of
// GOBs, by the coding threads, then the runs into the encoder's writer, side by side once every
// run is whole and so where each goes is known.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "common/byte_io.h"
#include "common/worker_pool.h"
#include "encoder/bit_writer.h"
#include "encoder/gob_coder.h"

class H261Encoder;

inline constexpr int kMaxGobs = 12;  // a CIF picture's
inline constexpr int kMaxGobRows = kMaxGobs * GobCoder::kGobRows;

class ParallelCoding {
  public:
    ParallelCoding(H261Encoder& owner, int threadCount);

    int ThreadCount() const { return pool.ThreadCount(); }
    WorkerPool& Pool() { return pool; }

    // The luma samples of a GOB's rows of macroblocks [firstRow, endRow) in a picture
    // `pictureWidth` wide; their chroma is half each way.
    struct GobArea {
        size_t x, y, width, height;
    };
    static GobArea AreaOfGob(int pictureWidth, int gob, int firstRow = 0,
                             int endRow = GobCoder::kGobRows);
    // An area of three planes (of a picture `pictureWidth` wide) into the same area of three
    // others.
    static void CopyArea(int pictureWidth, const GobArea& area, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr, uint8_t* toY, uint8_t* toCb, uint8_t* toCr);
    // Called by CodeGobs on the thread that codes each row of macroblocks of each GOB, just before
    // it is coded (`coded` false: the row's area of the current planes holds its source, unless
    // SourceBeingCoded() does) and just after (its reconstruction): a watcher of the pictures can
    // take the one and measure the other there, while they are in that thread's cache. Set or
    // cleared only while no picture is coded.
    std::function<void(int gob, int row, bool coded)> rowWatcher;
    // Every GOB of the current picture, appended to the encoder's bit writer in order.
    void CodeGobs();
    // The planes of a source picture into the current planes, each GOB's area by the thread that
    // will code it first, so that the GOB is in that thread's cache when it is coded.
    void CopySource(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);
    // Work that goes with the GOBs of each thread's run, for its next picture: getting that
    // picture's source ready, say, which is then shared out as the rows are and done by the
    // thread whose cache will code it.
    class RunWork {
      public:
        virtual ~RunWork() = default;
        // Rows [firstRow, endRow) of a run (GOB × rows + row of it; maybe none, and in CIF
        // whole GOBs); called once for every thread's run.
        virtual void Do(int firstRow, int endRow) = 0;
    };
    // While the next CodeGobs codes its picture, `work` for each thread's run of GOBs in that
    // picture's plan (mostly the next one's too), by that thread before or in the middle of its
    // own rows (or by another once it is done, for one that has not started). Its time counts in
    // the plan, so a thread with more of it gets fewer rows. Only for that CodeGobs; null: none.
    void WorkWhileCoding(RunWork* work) { runWork = work; }
    // `work` for each thread's run of the next picture now, by all the threads, with no coding.
    void WorkNow(RunWork& work);
    // The planes the picture being coded is read from when they are not the current planes (see
    // H261Encoder::SourceForNextPicture): a watcher of the GOBs reads the source there.
    const uint8_t* const* SourceBeingCoded() const;
    // ConvertSource, a band of rows per item.
    void ConvertSource(const uint8_t* bits);
    // MakeDisplayRgb, a band of rows per item.
    void MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);

  private:
    // A thread takes a row of another that has started only if that one would reach it after this
    // many more rows (see CodeGobs).
    static constexpr int kStealLead = 3;
    // The runs move to a new plan only if its longest share is shorter by this fraction of an
    // even share (1 / kPlanMargin).
    static constexpr int kPlanMargin = 8;
    // Runs rows(first, end) over bands of whole row pairs, a few per thread so that they even out.
    void ForRowBands(const std::function<void(int first, int end)>& rows);
    // Shares out the rows of `count` GOBs to the threads by their costs.
    void PlanRuns(int count);
    // The rows of run `run` that are done, in order from the first not yet joined, appended to the
    // run's writer. Called by each thread after each row it codes: the rows are joined on the
    // threads that coded them, mostly as each is done, and mostly on the thread whose run it is,
    // where the run's writer is. One thread joins a run at a time; the others leave their rows to
    // it.
    void JoinDoneRows(int run);
    // Row `row` (GOB × rows + row of it) into run `run`'s writer, with the MBA code that its coding
    // left out.
    void JoinRow(int run, int row);
    // Where each run goes in the encoder's writer, set by the thread that makes the last run whole.
    void PlaceRuns();
    // Run `run` into the encoder's writer once every run is whole, by the item of the same number
    // (mostly on the thread whose run it is), beside the other items placing theirs: a run can
    // only follow the ones before it, so joined in turn, most of them would be appended at the end
    // of the picture, one after another and from the caches of other threads. Where the bits
    // would reach the writer's flush threshold, the calling thread appends them in turn after the
    // items instead.
    void PlaceRun(int run);
    // runWork for thread `worker`'s own run, timed where there is any: its time is shared out
    // over the rows of the run (RowState::workNanoseconds).
    void OwnRunWork(int worker);
    // runWork for the runs of the threads after `worker` that have not started on this round.
    void OthersRunWork(int worker);
    // Claims run `run`'s work of this round for the calling thread; false if another has it.
    bool ClaimRunWork(int run) { return Claim(coders[size_t(run)]->workRound); }
    // A new round (a picture coded, work done or a source copied): nothing claimed, no thread
    // started, no GOB done. The flags hold the round that set them, so none is cleared: clearing
    // them would pull every flag's line to the calling thread before the round starts.
    void BeginRound() { ++round; }
    // Claims a GOB or a row (by its claim) for the calling thread; false if another has it.
    bool Claim(std::atomic<uint32_t>& taken) {
        // Looked at before it is taken: a look leaves the line shared, a claim takes it away.
        return taken.load(std::memory_order_relaxed) != round && taken.exchange(round) != round;
    }

    H261Encoder& encoder;
    WorkerPool pool;
    // Each on cache lines of its own: the writers' positions change with every code, and a
    // neighbour on another thread sharing their line would slow both down. What one thread writes
    // in a picture lies with it: a worker's start with its coder, a GOB's claim, time and end in
    // the GOB's state. Lines written by several threads at once travel between their caches,
    // slowly where the cores are far apart.
    struct alignas(64) OwnCoder {
        explicit OwnCoder(H261Encoder& owner) : coder(owner) {}
        GobCoder coder;
        // The last round it has started on; on the current one it does its own run's work.
        std::atomic<uint32_t> startedRound{0};
        // The last round whose work for its run some thread has claimed.
        std::atomic<uint32_t> workRound{0};
        // The round and the number of its own rows it has gone through, each claimed by it or by
        // another (round << 32 | count): a thread looking for rows to take skips a thread that has
        // gone through all of its own with one look, instead of one at each row's state.
        std::atomic<uint64_t> ownGoneThrough{0};
    };
    struct alignas(64) OwnWriter {
        explicit OwnWriter(size_t capacityBytes) : writer(capacityBytes) {}
        BitWriter writer;
    };
    // A row's claim, and then its end, on a line apart from its writer's: the joining thread waits
    // on it while the writer changes with every macroblock.
    struct alignas(64) RowState {
        std::atomic<uint32_t> claimRound{0};
        std::atomic<uint32_t> doneRound{0};  // the last round whose bits are ready to be joined
        uint32_t nanoseconds = 0;  // how long it takes, a running mean (at most about 4 s)
        // Its share of the run work (for the next picture) of the thread whose run it was in.
        uint32_t workNanoseconds = 0;
        // Its first and last transmitted MBA (0: none; see GobCoder::CodeGobRows).
        int firstTransmitted = 0, lastTransmitted = 0;
    };
    // A GOB's claim where it is copied.
    struct alignas(64) GobState {
        std::atomic<uint32_t> claimRound{0};
    };
    std::vector<std::unique_ptr<OwnCoder>> coders;    // one per worker
    std::vector<std::unique_ptr<OwnWriter>> rowBits;  // one per row of each GOB, never flushed
    std::vector<std::unique_ptr<OwnWriter>> runBits;  // one per thread's run, never flushed
    // The MBA code that starts a run beginning within a GOB, found once the runs before it are
    // whole (PlaceRuns); one per thread's run.
    std::vector<std::unique_ptr<OwnWriter>> runHeads;
    // Each thread has a run of consecutive rows that it codes first (runBounds: thread k's run
    // starts at row runBounds[k], GOB × rows + row of it; whole GOBs in CIF), planned by the rows'
    // times and kept from picture to picture while the shares stay even; a thread that is done
    // takes the rows that the others would reach last, from the ends of their runs.
    std::vector<int> runBounds;
    int plannedGobs = 0;  // the GOBs of the pictures that runBounds is for (0: none yet)
    std::vector<int> planBounds, planBanded;  // PlanRuns's candidates
    RowState rowStates[kMaxGobRows];
    GobState gobStates[kMaxGobs];
    // A run's joining of its rows: the next row to join and whether a thread is joining, on a line
    // of their own. Both change only with the turn, and each look and change of them is ordered
    // with the rows' ends (sequentially consistent): a thread that finds the turn taken after its
    // row is done leaves that row to the thread joining, which is sure to see it done when it looks
    // again after giving up the turn.
    struct alignas(64) RunJoining {
        std::atomic<int> next{0};
        std::atomic<bool> busy{false};
        // With the turn: in the GOB being joined, its last MBA (0 if none), and whether that is
        // known (not in a run that starts within a GOB until a row of it transmits); the first
        // MBA of such a run, whose code waits for PlaceRuns (0: none).
        int lastTransmitted = 0;
        bool lastKnown = true;
        int pendingMba = 0;
    };
    std::vector<std::unique_ptr<RunJoining>> runJoinings;  // one per thread's run
    // The placing of the runs: how many have rows and how many are whole in this round; then, from
    // the round set in readyRound on, where each goes in the encoder's writer, how many bits they
    // have in all and whether they are placed side by side.
    struct alignas(64) Placing {
        int runs = 0;
        std::atomic<int> wholeRuns{0};
        std::atomic<uint32_t> readyRound{0};
        std::vector<int> at;  // one per run's writer
        int bits = 0;
        bool inParallel = false;
    };
    Placing placing;
    uint32_t round = 0;          // the current round, from 1 (BeginRound)
    RunWork* runWork = nullptr;  // for the round under way (WorkWhileCoding, WorkNow)
};
