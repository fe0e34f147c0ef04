// The AVI run.
#include "sources/avi_thread.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "sources/program_records.h"

size_t PackedDibBytes(const BITMAPINFOHEADER& header) {
    const int32_t rows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    return DibPixelOffset(header) + DibRowStride(header.biWidth, header.biBitCount) * size_t(rows);
}

int AVIThread::Run() {
    if (!ownerDoc) return -1;
    WorkerDocument& doc = *ownerDoc;
    H261Encoder& encoder = TheEncoder();
    frequency = QueryPerformanceFrequency();

    BITMAPINFOHEADER header{};
    int format = -1;
    {
        std::lock_guard<std::mutex> hold(frameLock);
        encoder.Reset();
        PublishRunProgress(encoder);
        encoder.SetTemporalReferenceMode(0, 1);
        if (currentFrame == nullptr) {
            format = -2;
        } else {
            header = DibHeader(currentFrame);
            format = ChooseCodingFormat(header.biWidth, header.biHeight);
            if (format >= 0 && encoder.SetupFormat(&header, format, 0) == 0) format = -1;
            const uint32_t entries = DibColourTableEntries(header);
            if (format >= 0 && entries > 0) {
                encoder.SetPalette(DibColours(currentFrame), int(std::min<uint32_t>(entries, 256)));
            }
        }
    }
    if (format == -2) return FailureExit("Could not get frame from streamtypeVIDEO.", MB_OK);
    if (format < 0) return FailureExit(SizeMessage(header), MB_ICONERROR);

    int exit = 0;
    if (OpenOutput(&exit) == 0) return exit;
    startCounter = QueryPerformanceCounter();

    const int64_t length = doc.aviStreamInfo.dwLength;
    for (int64_t i = 0; i < length; ++i) {
        bool delivered = false;
        {
            std::lock_guard<std::mutex> hold(frameLock);
            const uint8_t* frame = AVIStreamGetFrame(doc.aviFrameSource, int32_t(i));
            // A frame the stream cannot deliver ends the run as at the end of the source. So does
            // one that changed its layout: the encoder was set up for the first.
            if (frame != nullptr && std::memcmp(frame, &header, sizeof header) == 0) {
                currentFrame = frame;
                delivered = true;
                if (observer != nullptr) {
                    encoder.ConvertSource(DibBits(frame));
                    observer->BeforeCoding(encoder.frameCount + 1, encoder);
                    encoder.EncodeFrame(nullptr, 0);
                    observer->AfterCoding(encoder.frameCount, encoder);
                } else {
                    encoder.EncodeFrame(DibBits(frame), 1);
                }
                PublishRunProgress(encoder);
                DrawFrame(frame, PackedDibBytes(header));
            }
        }
        if (!delivered) break;
        if (encoder.OutputError() != 0) break;
        if (stopEvent.IsSet()) return EndRun(true);
    }
    return EndRun(stopEvent.IsSet());
}
