// Writes the pictures an AVI run hands the encoder (its source planes, I420) to standard output,
// for bench/avi.sh to measure how close they are to the decoded file: by default from the 24-bit
// DIB each frame is decoded to, with --planes from the decoder's planes as a run of a compressed
// stream takes them.
//
//   avi_source_dump [--planes] FILE.avi > source.yuv
#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/h261_encoder.h"
#include "platform/avi_file.h"
#include "sources/avi_thread.h"
#include "sources/program_records.h"
#include "sources/worker_thread.h"

int main(int argc, char** argv) {
    const bool planes = argc == 3 && std::string(argv[1]) == "--planes";
    if (argc != 2 && !planes) {
        std::fprintf(stderr, "usage: avi_source_dump [--planes] FILE.avi > source.yuv\n");
        return 2;
    }
    argv += planes ? 1 : 0;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    if (AVIFileOpenA(&file, argv[1], OF_READ) != AVIERR_OK ||
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) {
        std::fprintf(stderr, "avi_source_dump: %s: %s\n", argv[1], AviLastError().c_str());
        return 1;
    }
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    AVISTREAMINFO info;
    AVIStreamInfoA(stream, &info, sizeof info);
    const uint8_t* first = frames != nullptr ? AVIStreamGetFrame(frames, 0) : nullptr;
    if (first == nullptr) {
        std::fprintf(stderr, "avi_source_dump: %s: %s\n", argv[1], AviLastError().c_str());
        return 1;
    }
    const BITMAPINFOHEADER header = DibHeader(first);
    const int format = ChooseCodingFormat(header.biWidth, header.biHeight);
    H261Encoder encoder;
    if (format < 0 || encoder.SetupFormat(&header, format, 0) == 0) {
        std::fprintf(stderr, "avi_source_dump: the frames cannot be coded\n");
        return 1;
    }
    const size_t luma = format == kFormatCif ? 352 * 288 : 176 * 144;
    for (uint32_t i = 0; i < info.dwLength; ++i) {
        if (planes) {
            AviPlanes p;
            if (!AviStreamGetPlanes(frames, int32_t(i), &p)) break;
            const int w = encoder.width, h = encoder.height;
            for (int r = 0; r < h; ++r) {
                std::memcpy(
                    encoder.curY.get() + size_t(r) * size_t(w),
                    p.y + size_t(encoder.cropY + r) * size_t(p.yStride) + size_t(encoder.cropX),
                    size_t(w));
            }
            for (int r = 0; r < h / 2; ++r) {
                const size_t from =
                    size_t(encoder.cropY / 2 + r) * size_t(p.cStride) + size_t(encoder.cropX / 2);
                std::memcpy(encoder.curCb.get() + size_t(r) * size_t(w / 2), p.cb + from,
                            size_t(w / 2));
                std::memcpy(encoder.curCr.get() + size_t(r) * size_t(w / 2), p.cr + from,
                            size_t(w / 2));
            }
        } else {
            const uint8_t* frame = AVIStreamGetFrame(frames, int32_t(i));
            if (frame == nullptr) break;
            encoder.ConvertSource(DibBits(frame));
        }
        std::fwrite(encoder.curY.get(), 1, luma, stdout);
        std::fwrite(encoder.curCb.get(), 1, luma / 4, stdout);
        std::fwrite(encoder.curCr.get(), 1, luma / 4, stdout);
    }
    AVIStreamGetFrameClose(frames);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    return 0;
}
