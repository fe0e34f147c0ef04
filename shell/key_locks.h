// The lock keys' state as the windowing system tells it, for the status bar's indicators.
#pragma once

#include <optional>

struct KeyLocks {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// None where the windowing system does not tell (offscreen, Wayland without X11).
std::optional<KeyLocks> ReadKeyLocks();
