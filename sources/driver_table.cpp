// The driver table, filled from the capture services.
#include "sources/driver_table.h"

#include <cstdio>

#include "platform/capture.h"

DriverEntry driverTable[kDriverEntries] = {
    {{}, {}, kFirstDriverCommand + 0}, {{}, {}, kFirstDriverCommand + 1},
    {{}, {}, kFirstDriverCommand + 2}, {{}, {}, kFirstDriverCommand + 3},
    {{}, {}, kFirstDriverCommand + 4}, {{}, {}, kFirstDriverCommand + 5},
    {{}, {}, kFirstDriverCommand + 6}, {{}, {}, kFirstDriverCommand + 7},
    {{}, {}, kFirstDriverCommand + 8}, {{}, {}, kFirstDriverCommand + 9},
};

int EnumerateDrivers() {
    int found = 0;
    for (int i = 0; i < kDriverEntries; ++i) {
        DriverEntry& entry = driverTable[i];
        std::snprintf(entry.menuText, sizeof entry.menuText, "&%hd. ", short(i));
        entry.versionText[0] = '\0';
        entry.identity.clear();
        if (capGetDriverDescriptionA(i, entry.menuText + 4, 76, entry.versionText,
                                     sizeof entry.versionText) != 0) {
            entry.identity = CaptureDriverIdentity(i);
            found += 1;
        }
    }
    return found;
}

int FindDriverByIdentity(const std::string& identity, int count) {
    if (identity.empty()) return -1;
    for (int i = 0; i < count && i < kDriverEntries; ++i) {
        if (driverTable[i].identity == identity) return i;
    }
    return -1;
}
