// The encoder's check against our decoder.
#include "tools/picture_verifier.h"

#include <algorithm>
#include <cstring>

void PictureBits::Take(const BitWriter& writer, uint64_t pictureStartBit) {
    writer.WaitForWrite();
    // The writer's buffer continues the flushed bytes (flushes end on a byte boundary); only the
    // picture's own bytes of it are copied, with its first byte, shared with the picture before.
    endBit = writer.TotalBits();
    flushedBytes = (endBit - uint64_t(writer.bitCount)) / 8;
    firstByte = std::max(flushedBytes, pictureStartBit / 8);
    const uint8_t* buffer = writer.outputBuffer.get();
    bytes.assign(buffer + (firstByte - flushedBytes), buffer + ((endBit + 7) / 8 - flushedBytes));
}

int PictureVerifier::Write(const void* data, size_t count) {
    const int result = target != nullptr ? target->Write(data, count) : 0;
    Append(data, count);
    return result;
}

void PictureVerifier::Append(const void* data, size_t count) {
    // Over a copy of the last picture's unflushed bytes, if any: the file's are the whole ones.
    const size_t at = size_t(appendedEnd - heldFirstByte);
    if (held.size() < at + count) held.resize(at + count);
    std::memcpy(held.data() + at, data, count);
    appendedEnd += count;
}

std::string PictureVerifier::CheckPicture(const BitWriter& writer, const uint8_t* y,
                                          const uint8_t* cb, const uint8_t* cr, int width,
                                          int height) {
    // A flush's write may still be going on beside the coding (a job of the encoder's helpers):
    // the bytes it carries, here or to the file, are whole only once it has ended (Take waits).
    taken.Take(writer, taken.endBit);
    return CheckPicture(taken, y, cb, cr, width, height);
}

std::string PictureVerifier::CheckPicture(const PictureBits& bits, const uint8_t* y,
                                          const uint8_t* cb, const uint8_t* cr, int width,
                                          int height) {
    ++pictures;
    const std::string name = "picture " + std::to_string(pictures);
    if (appendedEnd < bits.flushedBytes) {
        return name + ": the stream's bytes from byte " + std::to_string(appendedEnd) +
               " on are missing";
    }
    const size_t at = size_t(bits.firstByte - heldFirstByte);
    held.resize(at + bits.bytes.size());
    if (!bits.bytes.empty()) std::memcpy(held.data() + at, bits.bytes.data(), bits.bytes.size());
    BitReader reader(held.data(), bits.endBit - heldFirstByte * 8, heldFirstByte * 8);
    reader.Seek(nextBit - heldFirstByte * 8);
    const H261Decoder::Result result = decoder.DecodePicture(reader);
    if (result == H261Decoder::Result::kFault) {
        return name + ": the decoder finds the stream corrupt at bit " +
               std::to_string(decoder.Fault().bit) + ": " + decoder.Fault().reason;
    }
    if (result == H261Decoder::Result::kEnd) return name + ": the decoder finds no picture";
    nextBit = reader.Position();
    // Decoded flushed bytes are dropped once they are most of what is held, so that each byte is
    // moved about once, not once a picture. The next picture's unflushed bytes begin after them.
    const uint64_t dropEnd = std::min(nextBit / 8, appendedEnd);
    const size_t drop = size_t(dropEnd - heldFirstByte);
    if (drop >= kDropBytes && drop >= held.size() / 2) {
        held.erase(held.begin(), held.begin() + long(drop));
        heldFirstByte += drop;
    }

    const DecodedPicture& decoded = decoder.Picture();
    if (decoded.width != width || decoded.height != height) {
        return name + ": the decoder finds a " + std::to_string(decoded.width) + " x " +
               std::to_string(decoded.height) + " picture";
    }
    struct Plane {
        const char* label;
        const uint8_t* ours;
        const uint8_t* theirs;
        int w, h;
    };
    const Plane planes[3] = {{"Y", decoded.y, y, width, height},
                             {"Cb", decoded.cb, cb, width / 2, height / 2},
                             {"Cr", decoded.cr, cr, width / 2, height / 2}};
    for (const Plane& p : planes) {
        if (std::memcmp(p.ours, p.theirs, size_t(p.w) * size_t(p.h)) == 0) continue;
        for (int row = 0; row < p.h; ++row) {
            for (int col = 0; col < p.w; ++col) {
                const size_t i = size_t(row) * size_t(p.w) + size_t(col);
                if (p.ours[i] != p.theirs[i]) {
                    return name + " differs from the reconstruction: " + p.label + " sample (" +
                           std::to_string(col) + ", " + std::to_string(row) + ") is " +
                           std::to_string(p.ours[i]) + " decoded, " + std::to_string(p.theirs[i]) +
                           " in the encoder";
                }
            }
        }
    }
    return "";
}
