// The capture drivers' menu entries: one for each driver index 0 to 9.
#pragma once

#include <string>

struct DriverEntry {
    // "&%hd. " with the index, then the driver's description from character 4.
    char menuText[80] = {};
    char versionText[80] = {};
    unsigned commandId = 0;  // 32780 + index, fixed
    // The driver's name for good, whatever index it has (empty: none); see CaptureDriverIdentity.
    std::string identity = {};
};

inline constexpr int kDriverEntries = 10;
inline constexpr unsigned kFirstDriverCommand = 32780;

extern DriverEntry driverTable[kDriverEntries];

// Fills every entry and returns how many drivers answered.
int EnumerateDrivers();
// The index of the driver with that identity among the first `count`, or -1.
int FindDriverByIdentity(const std::string& identity, int count);
