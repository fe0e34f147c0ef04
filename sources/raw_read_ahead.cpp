// The coding threads reading a raw file's next frame.
#include "sources/raw_read_ahead.h"

RawFrameReadAhead::RawFrameReadAhead(H261Encoder& owner, ByteSource& from, int64_t count)
    : encoder(owner),
      file(from),
      frameCount(count),
      frameBytes(size_t(owner.width) * size_t(owner.height) * 3 / 2) {
    for (CacheLineBytes& frame : frames) frame = AllocateCacheLineBytes(frameBytes);
}

RawFrameReadAhead::~RawFrameReadAhead() {
    // A run that ends before it codes the picture it read for leaves no work behind.
    if (encoder.parallel) encoder.parallel->WorkWhileCoding(nullptr);
}

void RawFrameReadAhead::Aim(int64_t i, uint8_t* frame) {
    position = uint64_t(i) * frameBytes;
    target = frame;
    whole.store(true, std::memory_order_relaxed);
}

bool RawFrameReadAhead::Next(int64_t i, bool intoCurrentPlanes) {
    ParallelCoding& threads = *encoder.parallel;
    uint8_t* frame = frames[i % 2].get();
    if (i == 0) {
        Aim(0, frame);
        threads.WorkNow(*this);
    }
    // A picture left out for the bit rate was not coded, and so did not read this frame.
    if (i > 0 && encoder.PictureSkipped()) threads.WorkNow(*this);
    // Read by the round before (WorkNow, or the coding of the picture before), which is over.
    if (!whole.load(std::memory_order_relaxed)) return false;
    const size_t luma = frameBytes * 2 / 3;
    if (intoCurrentPlanes) {
        threads.CopySource(frame, frame + luma, frame + luma * 5 / 4);
    } else {
        encoder.SourceForNextPicture(frame, frame + luma, frame + luma * 5 / 4);
    }
    if (i + 1 < frameCount) {
        Aim(i + 1, frames[(i + 1) % 2].get());
        threads.WorkWhileCoding(this);
    }
    return true;
}

void RawFrameReadAhead::Do(int firstRow, int endRow) {
    const size_t width = size_t(encoder.width), luma = width * size_t(encoder.height);
    const int columns = encoder.width / int(ParallelCoding::AreaOfGob(encoder.width, 0).width);
    constexpr int kRows = GobCoder::kGobRows;
    // A row of macroblocks across the picture is read with the run that holds it in its first
    // GOB: in CIF a run may begin with the second GOB of a band, which the run before then reads.
    // The run's rows across the picture follow each other.
    auto unitOf = [&](int pictureRow) {
        return (pictureRow / kRows) * columns * kRows + pictureRow % kRows;
    };
    const int pictureRows = encoder.height / 16;
    int first = 0;
    while (first < pictureRows && unitOf(first) < firstRow) ++first;
    int end = first;
    while (end < pictureRows && unitOf(end) < endRow) ++end;
    if (first >= end) return;
    // The rows' chroma too, with their luma: read with the last band, the chroma of every band
    // was in that one thread's cache, and every other thread's rows read theirs from there, which
    // cost more than the two reads more.
    const size_t rowBytes = 16 * width, chromaRowBytes = rowBytes / 4;
    const size_t spans[3][2] = {
        {size_t(first) * rowBytes, size_t(end - first) * rowBytes},
        {luma + size_t(first) * chromaRowBytes, size_t(end - first) * chromaRowBytes},
        {luma * 5 / 4 + size_t(first) * chromaRowBytes, size_t(end - first) * chromaRowBytes}};
    for (const auto& span : spans) {
        if (file.ReadAt(position + span[0], target + span[0], span[1]) != span[1]) {
            whole.store(false, std::memory_order_relaxed);
        }
    }
}
