// Watches each picture of a run as it is coded: the tools hang the reconstruction file, the PSNR
// and the decoder check off it.
#pragma once

#include <cstdint>

class H261Encoder;

class PictureObserver {
  public:
    virtual ~PictureObserver() = default;
    // Called on the worker thread with frameLock held. `number` counts from 1.
    // Before coding, curY, curCb and curCr hold the source picture.
    virtual void BeforeCoding(int64_t number, const H261Encoder& encoder) = 0;
    // False for an observer whose BeforeCoding does not read those planes: the source may then
    // reach them while the picture is coded.
    virtual bool ReadsSourceBeforeCoding() const { return true; }
    // After coding they hold its reconstruction.
    virtual void AfterCoding(int64_t number, const H261Encoder& encoder) = 0;
};
