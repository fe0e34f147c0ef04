// Decodes every picture as the encoder writes it and compares it with the encoder's reconstruction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_io.h"
#include "decoder/h261_decoder.h"
#include "encoder/bit_writer.h"

// What the check of one picture needs of the stream beside the bytes flushed to the file, taken
// from the bit writer once the picture is coded: the writer goes on into the same buffer.
struct PictureBits {
    uint64_t flushedBytes = 0;   // bytes the writer had given its sink
    uint64_t firstByte = 0;      // where `bytes` begins in the stream (at least flushedBytes)
    std::vector<uint8_t> bytes;  // the writer's unflushed bytes from firstByte on
    uint64_t endBit = 0;         // the end of the picture's bits

    // The bits `writer` holds of the picture that began at `pictureStartBit`, once a write of its
    // flush that may still be going on has ended. The capacity of `bytes` is reused.
    void Take(const BitWriter& writer, uint64_t pictureStartBit);
};

class PictureVerifier : public ByteSink {
  public:
    // Without a file: the stream's bytes come through Append. With one: the verifier stands
    // between the encoder's bit writer and `file`, and keeps the bytes it has not decoded.
    PictureVerifier() = default;
    explicit PictureVerifier(ByteSink& file) : target(&file) {}

    int Write(const void* data, size_t count) override;
    // The next flushed bytes of the stream, as they reached the file.
    void Append(const void* data, size_t count);
    // The stream's bytes that have come through Append or Write.
    uint64_t BytesAppended() const { return appendedEnd; }
    // Decodes on the inverse DCT within the IEEE 1180 limits, for an encoder that rebuilds on it.
    void UseAccurateTransform() { decoder.UseAccurateTransform(); }
    // Decodes the GOBs of each picture side by side (H261Decoder::DecodeGobsWith): the same
    // pictures and messages.
    void DecodeGobsWith(int workers, H261Decoder::GobRunner run) {
        decoder.DecodeGobsWith(workers, std::move(run));
    }

    // Decodes the next picture from the flushed bytes, which must have come up to
    // bits.flushedBytes, and the rest in `bits`, and compares it with the planes (stride = width).
    // Returns "" when they are equal, else a message naming the picture (from 1) and the first
    // differing sample.
    std::string CheckPicture(const PictureBits& bits, const uint8_t* y, const uint8_t* cb,
                             const uint8_t* cr, int width, int height);
    // The same right after each picture, for a verifier that stands before the file: the bits
    // taken from `writer` itself.
    std::string CheckPicture(const BitWriter& writer, const uint8_t* y, const uint8_t* cb,
                             const uint8_t* cr, int width, int height);

  private:
    static constexpr size_t kDropBytes = 64 * 1024;

    ByteSink* target = nullptr;
    // The stream's bytes from byte heldFirstByte on: the flushed ones up to appendedEnd, then the
    // last picture's unflushed ones.
    std::vector<uint8_t> held;
    uint64_t heldFirstByte = 0;
    uint64_t appendedEnd = 0;
    uint64_t nextBit = 0;  // where the next picture begins
    int64_t pictures = 0;
    PictureBits taken;  // CheckPicture's from the writer
    H261Decoder decoder;
};
