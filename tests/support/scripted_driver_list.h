// The tests' scripted capture drivers as the installed drivers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/capture_driver.h"
#include "tests/capture/scripted_driver.h"

// Drivers 0 to *count - 1 of `drivers`, named "Scripted 0" and so on; read at every listing.
inline CaptureDriverLister ScriptedDriverList(ScriptedDriverState* drivers, const int* count) {
    return [drivers, count] {
        std::vector<CaptureDriverEntry> entries;
        for (int i = 0; i < *count; ++i) {
            ScriptedDriverState* state = &drivers[i];
            entries.push_back({"Scripted " + std::to_string(i), "1.0",
                               [state] { return std::make_unique<ScriptedDriver>(*state); }});
        }
        return entries;
    };
}
