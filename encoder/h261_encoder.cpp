// The encoder object: life cycle, set-up and the per-frame pipeline.
#include "encoder/h261_encoder.h"

#include "encoder/parallel_coding.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t SteadyMilliseconds() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

H261Encoder::H261Encoder() : timeGetTime(SteadyMilliseconds) {
    InitEncoderDsp(dsp, DetectCpuFlags());
    sadWindow = SadWindowFor(DetectCpuFlags());
    for (int i = -384; i < 640; ++i) {
        clipLuma[i + 384] = uint8_t(i < 0 ? 16 : (i > 239 ? 255 : i + 16));
        clipRgb[i + 384] = uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
    }
    for (int i = -512; i < 512; ++i) {
        clipChroma[i + 512] = uint8_t(i < -128 ? 0 : (i > 127 ? 255 : i + 128));
    }
    for (int v = 0; v < 256; ++v) {
        yFromR[v] = 16829 * v;
        yFromG[v] = 33039 * v;
        yFromB[v] = 6416 * v;
        cbFromR[v] = 9714 * v;
        cbFromG[v] = 19070 * v;
        cbFromB[v] = 28784 * v;
        crFromR[v] = 28784 * v;
        crFromG[v] = 24103 * v;
        crFromB[v] = 4681 * v;
        yScale[v] = 76309 * (v - 16);
        rFromCr[v] = 104597 * (v - 128);
        gFromCb[v] = 25675 * (v - 128);
        gFromCr[v] = 53279 * (v - 128);
        bFromCb[v] = 132201 * (v - 128);
    }
}

H261Encoder::~H261Encoder() {
    // The pool goes before the writer: no write of the writer's may be left on it.
    bitWriter.WriteOn(nullptr);
}

int H261Encoder::SetThreadCount(int count) {
    bitWriter.WriteOn(nullptr);
    parallel.reset();
    if (count > 1) parallel = std::make_unique<ParallelCoding>(*this, count);
    if (parallel && parallel->ThreadCount() == 1) parallel.reset();
    // With helpers, a flush's file write is one of them's job while the others code on.
    if (parallel) bitWriter.WriteOn(&parallel->Pool());
    return parallel ? parallel->ThreadCount() : 1;
}

void H261Encoder::ReleasePlanes() {
    curY.reset();
    curCb.reset();
    curCr.reset();
    refY.reset();
    refCb.reset();
    refCr.reset();
    nextY.reset();
    nextCb.reset();
    nextCr.reset();
    displayRgb.reset();
}

void H261Encoder::Reset() {
    sourceGiven = codedFromGiven = false;
    frameCount = 0;
    ResetDecisionState();
    skippedPictures = emptyPictures = 0;
    pictureSkipped = emptyPicture = false;
    skipRun = 0;
    lastCodedIntervals = lastSourceIntervals = 0;
    lastSourceTime = 0;
    temporalReference = 0;
    bitWriter.Clear();
    ReleasePlanes();
}

void H261Encoder::SetTemporalReferenceMode(int mode, int16_t increment) {
    trMode = mode;
    if (mode == 0) trIncrement = increment;
}

int H261Encoder::SetupFormat(const BITMAPINFOHEADER* header, int format, int wantDisplayRgb) {
    rateControl.reset();
    sourceFormat = format;
    sourceWidth = header->biWidth;
    sourceHeight = header->biHeight;
    // Only these depths have a conversion; anything else would be read as garbage.
    const int bits = header->biBitCount;
    if (bits != 8 && bits != 16 && bits != 24) return 0;

    if (format == kFormatCif) {
        width = 352;
        height = 288;
        gobCount = 12;
    } else {
        width = 176;
        height = 144;
        gobCount = 3;
    }
    cropX = sourceWidth > width ? (sourceWidth - width) / 2 : 0;
    cropY = sourceHeight > height ? (sourceHeight - height) / 2 : 0;
    if (header->biCompression != BI_RGB) return 0;
    // A source that does not cover the coded window (or is stored top-down) cannot be cropped.
    if (sourceWidth < width || sourceHeight < height) return 0;

    const size_t luma = size_t(width) * size_t(height);
    curY = AllocateCacheLineBytes(luma);
    refY = AllocateCacheLineBytes(luma);
    curCb = AllocateCacheLineBytes(luma / 4);
    refCb = AllocateCacheLineBytes(luma / 4);
    curCr = AllocateCacheLineBytes(luma / 4);
    refCr = AllocateCacheLineBytes(luma / 4);
    nextY = AllocateCacheLineBytes(luma);
    nextCb = AllocateCacheLineBytes(luma / 4);
    nextCr = AllocateCacheLineBytes(luma / 4);
    std::memcpy(&sourceHeader, header, sizeof sourceHeader);
    if (!curY || !refY || !curCb || !refCb || !curCr || !refCr || !nextY || !nextCb || !nextCr) {
        ReleasePlanes();
        return 0;
    }
    if (wantDisplayRgb == 1) {
        displayRgb = AllocateCacheLineBytes(luma * 3);
        if (!displayRgb) {
            ReleasePlanes();
            return 0;
        }
    }
    if (bitRate > 0) {
        RateControlSettings settings;
        settings.bitRate = bitRate;
        settings.pictureRateDenominator = 1001 * (trMode == 1 ? 1 : std::max(1, int(trIncrement)));
        settings.sourceFormat = format;
        // The callers check the rate first (RateController::CheckSettings): nothing else can fail.
        std::string error;
        rateControl = RateController::Create(settings, error);
    }
    ResetDecisionState();
    return 1;
}

uint64_t H261Encoder::ClockIntervals(uint32_t now) const {
    // Counted from the first picture's time (kept in lastPictureTime), not step by step: dropping
    // each step's fraction kept most pictures of a 30 per second run on the reference of the one
    // before. Whole milliseconds times 0.02997, rounded to the nearest.
    if (frameCount == 0) return 0;
    const uint64_t elapsed = uint32_t(now - lastPictureTime);
    return (elapsed * 2997 + 50000) / 100000;
}

void H261Encoder::EncodeFrame(const uint8_t* sourceBits, int convert) {
    const uint32_t now = trMode == 1 ? timeGetTime() : 0;
    if (rateControl && !PlanPicture(now, convert == 1 ? nullptr : SourceForPlan())) return;
    if (!rateControl) emptyPicture = false;
    frameCount += 1;
    if (trMode == 1) {
        if (frameCount == 1) lastPictureTime = now;
        temporalReference = uint16_t((1 + ClockIntervals(now)) % 32);
    } else {
        temporalReference = uint16_t(((temporalReference + trIncrement) % 32 + 32) % 32);
    }
    codedFromGiven = sourceGiven && convert != 1;
    sourceGiven = false;
    if (convert == 1) ConvertSource(sourceBits);
    pictureType = emptyPicture ? kPictureInter : PictureTypeOf(frameCount);
    if (!codingSettings.IsExact() && !emptyPicture) BeginPictureDecisions();
    EncodePicture();
    // An empty picture decided nothing: the decisions go on from the picture before.
    if (!codingSettings.IsExact() && !emptyPicture) EndPictureDecisions();
    // The reconstruction, stored in the next reference as it was made, becomes the reference.
    refY.swap(nextY);
    refCb.swap(nextCb);
    refCr.swap(nextCr);
    if (rateControl) rateControl->EndPicture(int64_t(bitWriter.TotalBits() - pictureStartBits));
}

int H261Encoder::PictureTypeOf(int frame) const {
    // Spread refresh codes only the first picture whole as intra.
    if (codingSettings.spreadRefresh && frame > 1) return kPictureInter;
    return frame == 1 || frame % 100 == 0 ? kPictureIntra : kPictureInter;
}

bool H261Encoder::SkipPicture() {
    // The next coded picture's temporal reference shows the gap (the clock mode's does by
    // itself); its source, if given, was this picture's.
    if (trMode != 1) {
        temporalReference = uint16_t(((temporalReference + trIncrement) % 32 + 32) % 32);
    }
    pictureSkipped = true;
    sourceGiven = false;
    ++skipRun;
    ++skippedPictures;
    return false;
}

const uint8_t* H261Encoder::SourceForPlan() const {
    return sourceGiven ? givenSource[0] : curY.get();
}

double H261Encoder::SourceActivity(const uint8_t* y) const {
    // Every fourth row is enough to tell a cut or a change of speed; a few per cent of a
    // picture's coding time at most.
    if (y == nullptr || frameCount == 0) return 0;
    const uint8_t* ref = refY.get();
    uint64_t sum = 0;
    for (int row = 0; row < height; row += 4) {
        const size_t at = size_t(row) * size_t(width);
        uint32_t rowSum = 0;
        for (int x = 0; x < width; ++x) {
            rowSum += uint32_t(std::abs(int(y[at + size_t(x)]) - int(ref[at + size_t(x)])));
        }
        sum += rowSum;
    }
    return double(sum) + 1;
}

bool H261Encoder::PlanPicture(uint32_t now, const uint8_t* sourceY) {
    // Whether leaving this picture out could make the next coded one's temporal reference 32 or
    // more steps after the last coded one's: the steps of the run so far, this picture's and the
    // next one's (in the clock mode as far apart as this one from the one before).
    bool mustCode = false;
    uint64_t intervals = 0;
    // The clock mode's rate is the camera's: the controller learns it from the time between
    // pictures.
    double elapsedSeconds = -1;
    if (frameCount > 0) {
        if (trMode == 1) {
            intervals = ClockIntervals(now);
            // A picture within the interval of the last coded one would repeat its temporal
            // reference: left out, and its time counted with the next picture's.
            if (intervals == lastCodedIntervals) return SkipPicture();
            elapsedSeconds = double(uint32_t(now - lastSourceTime)) / 1000;
            const uint64_t step = std::max<uint64_t>(1, intervals - lastSourceIntervals);
            mustCode = intervals - lastCodedIntervals + step > 31;
        } else {
            mustCode = std::max(1, int(trIncrement)) * (skipRun + 2) > 31;
        }
    }
    lastSourceIntervals = intervals;
    lastSourceTime = now;
    const RateController::PicturePlan plan =
        rateControl->BeginPicture(PictureTypeOf(frameCount + 1) == kPictureIntra, mustCode,
                                  elapsedSeconds, SourceActivity(sourceY));
    pictureSkipped = false;
    emptyPicture = plan.empty;
    if (plan.skip) return SkipPicture();
    skipRun = 0;
    lastCodedIntervals = intervals;
    if (plan.empty) ++emptyPictures;
    quantizer = plan.quantizer;
    pictureStartBits = bitWriter.TotalBits();
    return true;
}

void H261Encoder::EncodePicture() {
    WritePictureHeader();
    if (parallel) {
        parallel->CodeGobs();
        return;
    }
    for (int g = 0; g < gobCount; ++g) gobCoder.CodeGob(g, bitWriter);
}

void H261Encoder::EndStream() {
    bitWriter.AlignToByte();
    bitWriter.FlushBuffer();
    bitWriter.WaitForWrite();
}

void H261Encoder::SourceForNextPicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    givenSource[0] = y;
    givenSource[1] = cb;
    givenSource[2] = cr;
    sourceGiven = true;
}

const uint8_t* H261Encoder::SourcePlane(int plane) const {
    if (codedFromGiven) return givenSource[plane];
    return plane == 0 ? curY.get() : (plane == 1 ? curCb.get() : curCr.get());
}

int H261Encoder::AttachSourceFile(ByteSource* file) {
    sourceFile = file;
    return file->SeekToBegin(0) == 0 ? 1 : 0;
}

int H261Encoder::ReadSourceFrame(uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const size_t luma = size_t(width) * size_t(height);
    // A short frame fails: the rest of it would be stale samples.
    const ByteSpan planes[3] = {{y, luma}, {cb, luma / 4}, {cr, luma / 4}};
    return sourceFile->ReadSpans(planes, 3) == luma * 3 / 2 ? 1 : 0;
}
