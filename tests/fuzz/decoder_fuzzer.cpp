// libFuzzer target: the decoder on any byte string, to its end or its first fault.
#include <cstddef>
#include <cstdint>

#include "decoder/h261_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    H261Decoder decoder;
    BitReader reader(data, uint64_t(size) * 8);
    unsigned checksum = 0;
    while (decoder.DecodePicture(reader) == H261Decoder::Result::kPicture) {
        // Read the last sample of every plane, so that a plane shorter than its picture shows.
        const DecodedPicture& p = decoder.Picture();
        const size_t luma = size_t(p.width) * size_t(p.height);
        checksum += p.y[luma - 1] + p.cb[luma / 4 - 1] + p.cr[luma / 4 - 1];
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
