// V4L2 capture devices as capture drivers: listing, format choice, mmap streaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture_driver.h"
#include "platform/v4l2_system.h"

// Converts the pictures of one camera format (a V4L2 pixel format and size) into packed
// bottom-up 24-bit DIB bits of the same size.
class CameraPictureConverter {
  public:
    virtual ~CameraPictureConverter() = default;
    // Fills `dibBits` (resized to the picture's bytes). False, with the reason, for a picture that
    // cannot be decoded (a broken MJPEG picture).
    virtual bool Convert(const uint8_t* data, size_t size, std::vector<uint8_t>& dibBits,
                         std::string& error) = 0;
};

// Makes the converter of a format, or gives null with the reason.
using CameraConverterFactory = std::function<std::unique_ptr<CameraPictureConverter>(
    uint32_t pixelFormat, int width, int height, uint32_t bytesPerLine, std::string& error)>;

// The camera formats that can be converted, best first.
const std::vector<uint32_t>& ConvertibleCameraFormats();

// The capture nodes among /dev/video0 to /dev/video63, in that order, at most `limit` of them.
std::vector<CaptureDriverEntry> ListV4l2Drivers(V4l2System& system, size_t limit);

std::unique_ptr<CaptureDriver> MakeV4l2Driver(V4l2System& system, const std::string& path,
                                              CameraConverterFactory converters);

// The converters the listed drivers use: FFmpeg's, unless a test has put its own in place.
CameraConverterFactory CurrentCameraConverters();
void SetCameraConverterFactory(CameraConverterFactory factory);  // empty: FFmpeg's again

// The frame size a device is set to among the ones it offers: CIF itself, else the smallest that
// holds CIF, else the largest that holds QCIF, else the largest.
struct CameraFrameSize {
    int width = 0, height = 0;
    bool operator==(const CameraFrameSize&) const = default;
};
CameraFrameSize ChooseFrameSize(const std::vector<CameraFrameSize>& offered);
