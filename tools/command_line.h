// Small helpers of the tools' command lines.
#pragma once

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
