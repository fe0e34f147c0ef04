// The program-wide records.
#include "sources/program_records.h"

#include <cstring>

std::mutex frameLock;
const uint8_t* currentFrame = nullptr;
RunProgressRecord runProgress;

H261Encoder& TheEncoder() {
    static H261Encoder encoder;
    return encoder;
}

BITMAPINFOHEADER DibHeader(const uint8_t* dib) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    return header;
}

const uint8_t* DibBits(const uint8_t* dib) {
    return dib + DibPixelOffset(DibHeader(dib));
}

const RGBQUAD* DibColours(const uint8_t* dib) {
    return reinterpret_cast<const RGBQUAD*>(dib + DibHeader(dib).biSize);
}
