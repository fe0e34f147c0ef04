// How a run of raw pictures reads ahead: the coding threads read the next frame themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/byte_io.h"
#include "common/cache_line_bytes.h"
#include "encoder/h261_encoder.h"
#include "encoder/parallel_coding.h"

// A raw file's frames for an encoder that codes on several threads: while they code frame n, each
// reads the rows of macroblocks of frame n + 1 under the rows it codes into the other of two
// buffers. The reading then takes no turn of its own, is shared out as the rows are, and each row
// lands in the cache that codes it; a run's rows come in one read per plane, as a small read costs
// the kernel nearly as much as a large one. The buffers start on cache lines, as the frames do in
// the file (see cache_line_bytes.h).
class RawFrameReadAhead : private ParallelCoding::RunWork {
  public:
    // The first `frameCount` frames of `file`, which must be readable at positions (CanReadAt),
    // for `encoder`, set up for the file's format and with helpers (SetThreadCount).
    RawFrameReadAhead(H261Encoder& encoder, ByteSource& file, int64_t frameCount);
    ~RawFrameReadAhead() override;
    RawFrameReadAhead(const RawFrameReadAhead&) = delete;
    RawFrameReadAhead& operator=(const RawFrameReadAhead&) = delete;

    // False where memory was short for the buffers.
    bool Ready() const { return frames[0] && frames[1]; }
    // Frame `i` (they come in order from 0) as the next picture's source: coded from where it was
    // read, or with `intoCurrentPlanes` copied there first by the coding threads, for a watcher
    // that looks there before coding. The next frame is read while it is coded. False where the
    // frame is short: the rest of it would be stale samples.
    bool Next(int64_t i, bool intoCurrentPlanes);

  private:
    void Do(int firstRow, int endRow) override;
    // The frames that the next work reads: frame `i` into `frame`.
    void Aim(int64_t i, uint8_t* frame);

    H261Encoder& encoder;
    ByteSource& file;
    const int64_t frameCount;
    const size_t frameBytes;
    CacheLineBytes frames[2];
    uint64_t position = 0;
    uint8_t* target = nullptr;
    std::atomic<bool> whole{true};
};
