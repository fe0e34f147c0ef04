// The table of functions that the FFmpeg module (corvane_ffmpeg.so) exports to the programs.
// Plain C types only: the programs load the module at first use and never see FFmpeg's headers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr uint32_t kCorvaneFfmpegApiVersion = 3;

// What the module tells of an AVI file and its first video stream.
struct CorvaneAviInfo {
    int32_t width;
    int32_t height;
    uint16_t bitCount;     // of the frames handed over: the stored depth for BI_RGB, else 24
    uint32_t fccHandler;   // the stream's codec tag (0 for BI_RGB)
    int64_t length;        // frames the stream delivers (see AviOpen in the module)
    uint32_t rate, scale;  // frames per second = rate / scale
    uint32_t streams;      // streams in the file
    uint32_t maxBytesPerSec;
    uint32_t suggestedBufferSize;
    char codecName[32];
    int32_t fileCut;     // the file is shorter than its RIFF header says
    int32_t compressed;  // the frames are decoded (not BI_RGB): aviGetPlanes delivers them
};

// A frame as YUV 4:2:0 planes of the stream's size (chroma (width + 1) / 2 × (height + 1) / 2),
// luma 16..235 and chroma 16..240 as the encoder's planes hold them.
struct CorvaneAviPlanes {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int32_t yStride, cStride;
};

struct CorvaneFfmpegApi {
    uint32_t version;  // kCorvaneFfmpegApiVersion

    // Opens `path` and its first video stream. Null on failure, with the reason in `error`.
    void* (*aviOpen)(const char* path, char* error, size_t errorSize);
    void (*aviInfo)(void* file, CorvaneAviInfo* info);
    // Frame `index` as a packed bottom-up DIB (header, colour table, bits) of `*size` bytes, owned
    // by the file and valid until the next call on it. Null, with the reason, when the stream
    // cannot deliver the frame; `*cut` (may be null) then says whether that is because a cut file
    // or a pipe ended there, rather than damage inside the stream.
    const uint8_t* (*aviGetFrame)(void* file, int64_t index, size_t* size, int32_t* cut,
                                  char* error, size_t errorSize);
    void (*aviClose)(void* file);

    // A converter of camera buffers in `fourcc` (the V4L2 codes: YUYV, UYVY, NV12, YU12, RGB3,
    // BGR3, GREY, MJPG) of the given size; `bytesPerLine` 0 means tightly packed.
    void* (*cameraOpen)(uint32_t fourcc, int32_t width, int32_t height, uint32_t bytesPerLine,
                        char* error, size_t errorSize);
    // Converts one buffer into 24-bit bottom-up DIB rows (each padded to 4 bytes) at `out`.
    // Returns 1, or 0 with the reason (a buffer too short, a broken JPEG).
    int (*cameraConvert)(void* converter, const uint8_t* data, size_t size, uint8_t* out,
                         size_t outSize, char* error, size_t errorSize);
    void (*cameraClose)(void* converter);

    // Frame `index` of a compressed stream as the decoder's planes, converted to 4:2:0 and the
    // video range without a detour through RGB; owned by the file and valid until the next call
    // on it. 1, or 0 with the reason and `*cut` as aviGetFrame gives them; for BI_RGB streams,
    // whose frames only aviGetFrame hands over, 0 and "its frames are not compressed".
    int32_t (*aviGetPlanes)(void* file, int64_t index, CorvaneAviPlanes* planes, int32_t* cut,
                            char* error, size_t errorSize);
    // Tightly packed 4:2:0 planes of width × height into a 24-bit bottom-up DIB (header, then
    // rows padded to 4 bytes) at `out`, which holds `outSize` bytes. 1, or 0 when it is too short
    // or the conversion fails.
    int32_t (*planesToDib)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width,
                           int32_t height, uint8_t* out, size_t outSize);
};

// The module's one exported symbol.
const CorvaneFfmpegApi* corvane_ffmpeg_api(void);
}
