// Watches each picture of a run as it is coded: the tools hang the reconstruction file, the PSNR
// and the decoder check off it.
#pragma once

#include <cstdint>

class H261Encoder;

class PictureObserver {
  public:
    virtual ~PictureObserver() = default;
    // Called on the worker thread with frameLock held. `number` counts from 1.
    // Before coding, curY, curCb and curCr hold the source picture, unless it is coded from planes
    // of its own (H261Encoder::SourceGivenForNextPicture, SourceOfLastPicture).
    virtual void BeforeCoding(int64_t number, const H261Encoder& encoder) = 0;
    // False for an observer whose BeforeCoding does not read those planes: the source may then be
    // coded from where it was read, and never reach them.
    virtual bool ReadsSourceBeforeCoding() const { return true; }
    // After coding they hold its reconstruction.
    virtual void AfterCoding(int64_t number, const H261Encoder& encoder) = 0;
};
