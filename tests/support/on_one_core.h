// Pins the calling thread, and the processes and threads it starts, to one core for a while:
// runs that must meet more threads than cores.
#pragma once

#include <sched.h>

class OnOneCore {
  public:
    OnOneCore() {
        CPU_ZERO(&saved);
        if (::sched_getaffinity(0, sizeof saved, &saved) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            changed = ::sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
    ~OnOneCore() {
        if (changed) ::sched_setaffinity(0, sizeof saved, &saved);
    }

  private:
    cpu_set_t saved;
    bool changed = false;
};
