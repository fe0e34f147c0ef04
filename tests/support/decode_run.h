// Decodes a whole stream in the test's own process, keeping every picture and the first fault.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/h261_decoder.h"

struct DecodeRun {
    std::vector<std::vector<uint8_t>> pictures;  // I420 each
    std::vector<int> widths;
    std::vector<uint64_t> ends;  // the bit after each picture's last macroblock
    bool faulted = false;
    StreamFault fault;
};

// Decodes what `reader` holds with `decoder`.
inline DecodeRun DecodeStream(BitReader& reader, H261Decoder& decoder) {
    DecodeRun run;
    for (;;) {
        const H261Decoder::Result r = decoder.DecodePicture(reader);
        if (r == H261Decoder::Result::kEnd) break;
        if (r == H261Decoder::Result::kFault) {
            run.faulted = true;
            run.fault = decoder.Fault();
            break;
        }
        const DecodedPicture& p = decoder.Picture();
        const size_t luma = size_t(p.width) * size_t(p.height);
        std::vector<uint8_t> frame(p.y, p.y + luma);
        frame.insert(frame.end(), p.cb, p.cb + luma / 4);
        frame.insert(frame.end(), p.cr, p.cr + luma / 4);
        run.pictures.push_back(frame);
        run.widths.push_back(p.width);
        run.ends.push_back(reader.Position());
    }
    return run;
}

// Decodes the first `bits` bits of `data`.
inline DecodeRun DecodeStream(const uint8_t* data, uint64_t bits) {
    H261Decoder decoder;
    BitReader reader(data, bits);
    return DecodeStream(reader, decoder);
}
