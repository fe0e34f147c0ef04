// Reads a bitstream most significant bit first from a buffer that has a hard end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A fault the syntax reveals, at the bit where it was found (counted from the first bit of the
// input).
struct StreamFault {
    uint64_t bit = 0;
    std::string reason;
};

class BitReader {
  public:
    // `bitLength` bits of `data` may be read (at most 8 × its bytes). Positions are reported as
    // `firstBit` + the offset into `data`, so that a window of a file names the file's bits.
    BitReader(const uint8_t* data, uint64_t bitLength, uint64_t firstBit = 0)
        : bytes(data), length(bitLength), base(firstBit) {}

    uint64_t Position() const { return base + offset; }
    uint64_t BitsLeft() const { return length - offset; }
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
    const uint8_t* bytes;
    uint64_t length;
    uint64_t base;
    uint64_t offset = 0;
};
