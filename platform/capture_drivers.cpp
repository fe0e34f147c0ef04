// The installed capture drivers: the cameras first, so that driver 0 is one when there is one.
#include "platform/capture_driver.h"
#include "platform/test_pattern.h"
#include "platform/v4l2_driver.h"

std::vector<CaptureDriverEntry> ListSystemCaptureDrivers() {
    // Nine cameras at most, so that the test pattern always has an index.
    std::vector<CaptureDriverEntry> entries = ListV4l2Drivers(CurrentV4l2System(), 9);
    entries.push_back(TestPatternDriverEntry());
    return entries;
}
