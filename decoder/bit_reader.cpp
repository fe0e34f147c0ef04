// The bit reader of the decoder.
#include "decoder/bit_reader.h"

#include <cstring>

namespace {
constexpr size_t kWindowBytes = 1 << 20;
}  // namespace

BitReader::BitReader(ByteSource& input)
    : bytes(nullptr), length(0), base(0), source(&input), window(kWindowBytes) {
    bytes = window.data();
    Refill();
}

void BitReader::Refill() const {
    if (source == nullptr || sourceEnded || length - offset >= kLowWaterBits) return;
    // Keep the bytes from the one being read on; earlier ones are never read again.
    const size_t keep = size_t(offset >> 3);
    size_t used = size_t((length + 7) >> 3);
    std::memmove(window.data(), window.data() + keep, used - keep);
    used -= keep;
    offset -= uint64_t(keep) * 8;
    base += uint64_t(keep) * 8;
    const size_t wanted = window.size() - used;
    const size_t n = source->Read(window.data() + used, wanted);
    used += n;
    if (n < wanted) sourceEnded = true;
    length = uint64_t(used) * 8;
}

void BitReader::Fail(uint64_t bit, const std::string& reason) {
    throw StreamFault{bit, reason};
}

uint32_t BitReader::PeekNearEnd(int count) const {
    // Gather the 40 bits that hold the wanted ones, with zeros past the last readable bit.
    const uint64_t first = offset >> 3;
    const uint64_t byteLength = (length + 7) >> 3;
    uint64_t word = 0;
    for (uint64_t i = 0; i < 5; ++i) {
        word <<= 8;
        if (first + i < byteLength) word |= bytes[first + i];
    }
    const int shift = int(offset & 7);
    word <<= 24 + shift;  // the wanted bits from bit 63 down
    uint32_t value = uint32_t(word >> (64 - count));
    const uint64_t left = length - offset;
    if (left == 0) return 0;
    if (left < uint64_t(count)) value &= ~((1u << (count - int(left))) - 1u);
    return value;
}

uint64_t BitReader::SkipZeros() {
    const uint64_t start = Position();
    while (BitsLeft() >= 32 && Peek(32) == 0) offset += 32;
    while (BitsLeft() > 0 && Peek(1) == 0) offset += 1;
    return Position() - start;
}
