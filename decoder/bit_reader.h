// Reads a bitstream most significant bit first from a buffer that has a hard end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/byte_io.h"

// A fault the syntax reveals, at the bit where it was found (counted from the first bit of the
// input).
struct StreamFault {
    uint64_t bit = 0;
    std::string reason;
    // The input ends inside a picture's last GOB, where no legal stream can end: the bit is where
    // its macroblocks stop.
    bool endsInsideGob = false;
};

class BitReader {
  public:
    // `bitLength` bits of `data` may be read (at most 8 × its bytes). Positions are reported as
    // `firstBit` + the offset into `data`, so that a window of a file names the file's bits.
    BitReader(const uint8_t* data, uint64_t bitLength, uint64_t firstBit = 0)
        : bytes(data), length(bitLength), base(firstBit) {}
    // Reads `source` through a window of its own that is refilled as bits are consumed, so that
    // memory stays bounded however long the input is. The source ends at its first short read.
    explicit BitReader(ByteSource& source);

    uint64_t Position() const { return base + offset; }
    // Bits that can still be read (for a source: in the window, which is refilled first).
    uint64_t BitsLeft() const {
        Refill();
        return length - offset;
    }
    // Moves to `bit` bits from the start of `data` (not beyond the end).
    void Seek(uint64_t bit) { offset = bit < length ? bit : length; }

    // The next `count` (1..32) bits, without consuming them; zeros stand for bits past the end.
    uint32_t Peek(int count) const;
    // Consumes `count` (0..32) bits; a read past the end is the fault "stream ends inside a code".
    uint32_t Read(int count);
    void Skip(int count) { Read(count); }
    // Consumes zero bits up to the next one bit or the end; returns how many there were.
    uint64_t SkipZeros();

    // Throws the fault with `reason` at `bit` (an absolute position as Position() gives).
    [[noreturn]] static void Fail(uint64_t bit, const std::string& reason);

  private:
    // With a source: slides the window and reads more when fewer than 64 bits are left in it.
    void Refill() const;

    // Mutable for the refill that const reads may make; Position() does not change by it.
    mutable const uint8_t* bytes;
    mutable uint64_t length;
    mutable uint64_t base;
    mutable uint64_t offset = 0;
    ByteSource* source = nullptr;
    mutable std::vector<uint8_t> window;
    mutable bool sourceEnded = false;
};
