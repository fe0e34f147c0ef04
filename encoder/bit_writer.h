// The bit writer: packs left-aligned codes MSB first into a 512,000-byte buffer and flushes it to a
// sink.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder/byte_io.h"

class BitWriter {
  public:
    static constexpr int kBufferBytes = 512000;
    static constexpr int kFlushBits = kBufferBytes * 8;

    // `capacityBytes`: the buffer's size; a writer that is never flushed may have a smaller one.
    explicit BitWriter(size_t capacityBytes = kBufferBytes + 2);

    // Empties the writer: buffer zeroed, no bits held, no error, no sink.
    void Clear();

    // Appends the first `length` (1..16) bits of the left-aligned `code`.
    void PutBits(uint16_t code, int length);
    // PutBits with the same bytes and state, three bytes at a time instead of a byte per part:
    // the code's bits below `length` are cut, the bytes after the current one are still zero.
    void PutBitsFast(uint16_t code, int length) {
        const uint32_t window = uint32_t(code & uint16_t(0xFFFF << (16 - length)))
                                << (8 - bitsUsed);
        writePointer[0] |= uint8_t(window >> 16);
        writePointer[1] = uint8_t(window >> 8);
        writePointer[2] = uint8_t(window);
        bitsUsed += length;
        writePointer += bitsUsed >> 3;
        bitsUsed &= 7;
        bitsFree = 8 - bitsUsed;
        bitCount += length;
        if (bitCount >= kFlushBits) FlushBuffer();
    }
    // Pads with zero bits up to the next byte boundary.
    void AlignToByte();
    // Writes all whole bytes to the sink and keeps an unfinished last byte.
    void FlushBuffer();

    // Appends all bits of `other` (which is never flushed itself), flushing at the same
    // threshold as PutBits, then empties `other` for its next use.
    void AppendAndRewind(BitWriter& other);

    // The first write failure's cause code (errno), or 0. Once set, nothing more is written.
    int WriteError() const { return writeError; }

    // 512,000 bytes plus the two spare bytes a code may reach past the flush threshold.
    std::unique_ptr<uint8_t[]> outputBuffer;
    uint8_t* writePointer = nullptr;
    int bitsUsed = 0;
    int bitsFree = 8;
    int bitCount = 0;
    ByteSink* outputFile = nullptr;

  private:
    size_t capacity;
    int writeError = 0;
};
