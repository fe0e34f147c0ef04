// What a capture driver gives the capture window, and the table of installed drivers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

// One picture from a driver: its pixel bits in the format of the given generation.
struct CapturedPicture {
    std::vector<uint8_t> bits;
    uint32_t timeMs = 0;  // since the stream started
};

// Where a streaming driver sends its pictures and failures, from its own thread.
class CaptureSink {
  public:
    virtual ~CaptureSink() = default;
    virtual void Picture(std::shared_ptr<CapturedPicture> picture) = 0;
    // A message for the user; the driver says each kind of trouble once per connection.
    virtual void Warning(const std::string& message) = 0;
    // The stream ended for good (the device failed or went away); the driver's thread is ending.
    virtual void Lost(const std::string& message) = 0;
};

class CaptureDriver {
  public:
    virtual ~CaptureDriver() = default;
    // Opens the device and settles its format. On failure `error` says why (empty: no reason).
    virtual bool Connect(std::string& error) = 0;
    // Stops streaming and releases the device.
    virtual void Disconnect() = 0;
    virtual CAPDRIVERCAPS Caps() const = 0;
    // The packed format: a BITMAPINFOHEADER and its colour table.
    virtual std::vector<uint8_t> VideoFormat() const = 0;
    // Starts delivering pictures to `sink` from the driver's own thread.
    virtual bool StartStreaming(CaptureSink* sink) = 0;
    // Stops delivering and waits until the driver's thread has ended; never calls the sink after.
    virtual void StopStreaming() = 0;
    virtual bool BuildPalette(int frames, int colours) {
        (void)frames;
        (void)colours;
        return true;
    }
    // The data of a dialog the driver has (none when it has no such dialog) ...
    virtual std::optional<CaptureDialog> MakeDialog(CaptureDialogKind kind) const = 0;
    // ... a change made while it is open (see CaptureDialogChanged), applied to the device at once
    // where the driver can; may be called while it streams. The default applies nothing ...
    virtual void ChangeDialog(CaptureDialog& dialog, int index, std::string& error) {
        (void)dialog;
        (void)index;
        (void)error;
    }
    // ... and the choices the user confirmed. Called while the driver is not streaming. True with
    // a message in `error`: applied, but not as asked (the message says what the device gave).
    virtual bool ApplyDialog(const CaptureDialog& dialog, std::string& error) = 0;
};

struct CaptureDriverEntry {
    std::string description;
    std::string version;
    std::function<std::unique_ptr<CaptureDriver>()> create;
    // What names the device for good, whatever its index: a path under /dev/v4l/by-id or by-path
    // (empty: none).
    std::string identity = {};
};

// Lists the installed drivers, at most ten, in index order.
using CaptureDriverLister = std::function<std::vector<CaptureDriverEntry>()>;

// The default list: the V4L2 capture devices, then the test pattern.
std::vector<CaptureDriverEntry> ListSystemCaptureDrivers();
// Replaces the list (tests); an empty function restores the default.
void SetCaptureDriverLister(CaptureDriverLister lister);

// Whether a camera node appeared, went away or changed its access since the last question (an
// inotify watch on /dev); the first question starts the watch and answers false. Cheap enough to
// ask at every activation of a window; when it answers true, list the drivers again.
bool CaptureDriversChanged();
// Watches another folder (tests); empty: /dev again. The watch starts again at the next question.
void SetCaptureDeviceFolder(const std::string& folder);
