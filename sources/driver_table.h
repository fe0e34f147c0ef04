// The capture drivers' menu entries: one for each driver index 0 to 9.
#pragma once

struct DriverEntry {
    // "&%hd. " with the index, then the driver's description from character 4.
    char menuText[80] = {};
    char versionText[80] = {};
    unsigned commandId = 0;  // 32780 + index, fixed
};

inline constexpr int kDriverEntries = 10;
inline constexpr unsigned kFirstDriverCommand = 32780;

extern DriverEntry driverTable[kDriverEntries];

// Fills every entry and returns how many drivers answered.
int EnumerateDrivers();
