// Small helpers of the tools' command lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Strict decimal parse into [low, high]: digits only, no sign, no blanks.
inline bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Puts /dev/null on a closed standard input, output or error. Otherwise the first file the tool
// opens takes that number: its messages would be written into the output, and a read of standard
// input would wait on the tool's own pipe.
inline void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Descriptors are taken lowest first, so this one lands on `fd`.
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}
