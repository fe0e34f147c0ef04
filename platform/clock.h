// The high-resolution counter: steady-clock nanoseconds and their frequency.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t QueryPerformanceFrequency() {
    return 1000000000;
}

inline int64_t QueryPerformanceCounter() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
