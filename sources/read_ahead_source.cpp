// Reading a byte source ahead on a thread of its own.
#include "sources/read_ahead_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

ReadAheadSource::ReadAheadSource(ByteSource& inner, size_t blockSize, uint64_t limitBytes,
                                 int blockCount)
    : source(inner), blockBytes(blockSize), limit(limitBytes) {
    blocks.resize(size_t(std::max(blockCount, 2)));
}

ReadAheadSource::~ReadAheadSource() {
    Stop();
}

void ReadAheadSource::Start() {
    started = true;
    current = 0;
    taken = 0;
    finished = false;
    stopping = false;
    filledCount = 0;
    for (Block& block : blocks) {
        block.filled = false;
        block.size = 0;
        if (!block.bytes) block.bytes = AllocateCacheLineBytes(blockBytes);
        direct = direct || !block.bytes;
    }
    if (!direct) {
        try {
            reader = std::thread(&ReadAheadSource::ReadLoop, this);
        } catch (const std::system_error&) {
            direct = true;
        }
    }
    // Without a thread, or without the memory for the blocks, it reads as its source does.
    if (direct) directLeft = limit;
}

void ReadAheadSource::Stop() {
    if (reader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        freedOne.notify_all();
        reader.join();
    }
    started = false;
    direct = false;
}

int ReadAheadSource::SeekToBegin(uint64_t position) {
    Stop();
    return source.SeekToBegin(position);
}

void ReadAheadSource::ReadLoop() {
    uint64_t left = limit;
    size_t next = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (filledCount == blocks.size()) {
                readerWaits = true;
                freedOne.wait(lock, [&] { return stopping || filledCount <= WakeFilledCount(); });
                readerWaits = false;
            }
            if (stopping) return;
        }
        Block& block = blocks[next];
        const size_t want = size_t(std::min<uint64_t>(blockBytes, left));
        const size_t got = want > 0 ? source.Read(block.bytes.get(), want) : 0;
        left -= got;
        {
            std::lock_guard<std::mutex> lock(mutex);
            block.size = got;
            block.filled = true;
            ++filledCount;
        }
        filledOne.notify_one();
        // A short block is the last: the source has ended, failed, or the limit is reached.
        if (got < blockBytes) return;
        next = (next + 1) % blocks.size();
    }
}

const uint8_t* ReadAheadSource::PeekBlock(size_t& size) {
    if (!started) Start();
    if (direct || finished || taken != 0) return nullptr;
    Block& block = blocks[current];
    {
        std::unique_lock<std::mutex> lock(mutex);
        filledOne.wait(lock, [&] { return block.filled; });
    }
    size = block.size;
    return block.bytes.get();
}

void ReadAheadSource::TakeBlock() {
    taken = blocks[current].size;
    ReleaseIfTaken();
}

void ReadAheadSource::ReleaseIfTaken() {
    Block& block = blocks[current];
    if (taken != block.size) return;
    finished = block.size < blockBytes;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        block.filled = false;
        --filledCount;
        wake = readerWaits && filledCount == WakeFilledCount();
    }
    if (wake) freedOne.notify_one();
    current = (current + 1) % blocks.size();
    taken = 0;
}

size_t ReadAheadSource::Read(void* data, size_t count) {
    if (!started) Start();
    if (direct) {
        const size_t want = size_t(std::min<uint64_t>(count, directLeft));
        const size_t got = want > 0 ? source.Read(data, want) : 0;
        directLeft -= got;
        return got;
    }
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count && !finished) {
        Block& block = blocks[current];
        if (taken == 0) {
            std::unique_lock<std::mutex> lock(mutex);
            filledOne.wait(lock, [&] { return block.filled; });
        }
        const size_t n = std::min(count - done, block.size - taken);
        std::memcpy(out + done, block.bytes.get() + taken, n);
        done += n;
        taken += n;
        ReleaseIfTaken();
    }
    return done;
}
