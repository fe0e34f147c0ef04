// Loads the FFmpeg module at first use, so that runs without AVI files or cameras never pay for it.
#pragma once

#include <string>

#include "platform/ffmpeg_module_api.h"

// The module's table, or null with `error` (when given) saying why. Loaded once; thread safe.
// It is looked for in $CORVANE_FFMPEG_MODULE (a full path; nothing else is tried when set), next
// to the executable, in ../lib/corvane/ from the executable's folder (the installed layout), then,
// for a program inside the build tree, where the build put it.
const CorvaneFfmpegApi* LoadFfmpegModule(std::string* error = nullptr);

inline constexpr const char* kFfmpegModuleName = "corvane_ffmpeg.so";
