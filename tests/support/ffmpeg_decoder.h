// Runs the ffmpeg command as a black-box H.261 decoder for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FfmpegDecodeResult {
    bool ran = false;              // the command ran and exited 0
    std::string unexpectedStderr;  // every line of standard error but the one allowed
    std::vector<uint8_t> frames;   // the decoded pictures, raw I420
    int width = 0, height = 0;     // picture size, from the stream's first picture header
    int frameCount() const;
};

// Decodes an H.261 file with `ffmpeg -f h261 -v warning -fps_mode passthrough` into raw I420.
// Only the line "first frame is no keyframe" is allowed on standard error.
FfmpegDecodeResult DecodeWithFfmpeg(const std::string& path);

// Runs a shell command; returns its exit status and (when given) fills its standard error.
int RunCommand(const std::string& command, std::string* standardError = nullptr);
