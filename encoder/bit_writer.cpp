// The bit writer of the encoder.
#include "encoder/bit_writer.h"

#include <cstring>

namespace {
constexpr int kTotalBytes = BitWriter::kBufferBytes + 2;
}

BitWriter::BitWriter() : outputBuffer(new uint8_t[kTotalBytes]) {
    Clear();
}

void BitWriter::Clear() {
    std::memset(outputBuffer.get(), 0, kTotalBytes);
    writePointer = outputBuffer.get();
    bitsUsed = 0;
    bitsFree = 8;
    bitCount = 0;
    outputFile = nullptr;
    writeError = 0;
}

void BitWriter::PutBits(uint16_t code, int length) {
    const uint8_t parts[2] = {uint8_t(code >> 8), uint8_t(code)};
    const int counts[2] = {length < 8 ? length : 8, length - 8};
    for (int p = 0; p < 2; ++p) {
        const int n = counts[p];
        if (n <= 0) break;
        const uint8_t b = parts[p];
        const int previous = bitsUsed;
        *writePointer |= uint8_t(b >> previous);
        bitsUsed += n;
        if (bitsUsed >= 8) {
            bitsUsed -= 8;
            ++writePointer;
            if (bitsUsed != 0) *writePointer |= uint8_t(b << (8 - previous));
        }
        bitsFree = 8 - bitsUsed;
    }
    bitCount += length;
    if (bitCount >= kFlushBits) FlushBuffer();
}

void BitWriter::AlignToByte() {
    const int rest = bitCount % 8;
    if (rest != 0) PutBits(0, 8 - rest);
}

void BitWriter::FlushBuffer() {
    const int whole = bitCount / 8;
    const int rest = bitCount % 8;
    bitsUsed = rest;
    bitsFree = 8 - rest;
    const uint8_t unfinished = rest != 0 ? outputBuffer[whole] : 0;
    if (outputFile != nullptr && writeError == 0) {
        writeError = outputFile->Write(outputBuffer.get(), size_t(whole));
    }
    std::memset(outputBuffer.get(), 0, kTotalBytes);
    if (rest != 0) outputBuffer[0] = unfinished;
    writePointer = outputBuffer.get();
    bitCount = rest;
}
