// An AVI file's first video stream and its frame decompressor, opened as the document opens
// them, for the tests that read AVI files through the platform layer.
#pragma once

#include <string>

#include "platform/avi_file.h"

struct OpenAvi {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME frames = nullptr;
    AVISTREAMINFO info{};
    std::string error;  // why the file did not open, or empty

    explicit OpenAvi(const std::string& path) {
        if (AVIFileOpenA(&file, path.c_str(), OF_READ) != AVIERR_OK) {
            error = AviLastError();
            return;
        }
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
        frames = AVIStreamGetFrameOpen(stream, nullptr);
        AVIStreamInfoA(stream, &info, sizeof info);
    }
    ~OpenAvi() {
        AVIStreamGetFrameClose(frames);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
    OpenAvi(const OpenAvi&) = delete;
    OpenAvi& operator=(const OpenAvi&) = delete;
};
