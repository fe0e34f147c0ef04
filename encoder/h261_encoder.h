// The H.261 encoder: one object that codes planar pictures into a bitstream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_io.h"
#include "common/cache_line_bytes.h"
#include "common/dib.h"
#include "common/picture_format.h"
#include "encoder/bit_writer.h"
#include "encoder/dsp.h"
#include "encoder/encoder_settings.h"
#include "encoder/full_search.h"
#include "encoder/gob_coder.h"
#include "encoder/rate_control.h"
#include "encoder/refresh.h"

inline constexpr int kPictureIntra = 2;
inline constexpr int kPictureInter = 3;

class ParallelCoding;

class H261Encoder {
  public:
    H261Encoder();
    ~H261Encoder();
    H261Encoder(const H261Encoder&) = delete;
    H261Encoder& operator=(const H261Encoder&) = delete;

    void Reset();
    void SetTemporalReferenceMode(int mode, int16_t increment);
    // 1 = ready, 0 = refused (depth, compression, a source smaller than the format, memory).
    int SetupFormat(const BITMAPINFOHEADER* header, int format, int wantDisplayRgb);
    // After the write of the last flush, if it is still going on: that is to the file before.
    void SetOutputFile(ByteSink* file) {
        bitWriter.WaitForWrite();
        bitWriter.outputFile = file;
    }
    void EncodeFrame(const uint8_t* sourceBits, int convert);
    // Threads that code the GOBs of each picture, convert its source and make the display picture
    // (1: the calling thread alone). The stream is the same for every count. Returns the count in
    // use. Not while a picture is coded; the helpers inherit the caller's signal mask.
    int SetThreadCount(int count);
    void EndStream();

    // The first failure of a write to the output file (errno), or 0; see BitWriter::WriteError.
    int OutputError() const { return bitWriter.WriteError(); }

    // Source conversion of DIB frames and the palette.
    void ConvertSource(const uint8_t* bits);
    // Rows [firstRow, endRow) of the coded picture (both even).
    void ConvertSourceRows(const uint8_t* bits, int firstRow, int endRow);
    void SetPalette(const RGBQUAD* colours, int count);
    void BuildPaletteTables();
    // 24-bit bottom-up display picture of the given planes into displayRgb.
    void MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);
    // Rows [firstRow, endRow) of the coded picture.
    void MakeDisplayRgbRows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int firstRow,
                            int endRow);

    // Raw YCbCr source files.
    int AttachSourceFile(ByteSource* file);
    // Reads one frame's three planes. Returns 1 for a whole frame, 0 when the file ended or failed.
    int ReadSourceFrame(uint8_t* y, uint8_t* cb, uint8_t* cr);

    // The planes the next picture (of EncodeFrame without conversion) is coded from, instead of the
    // current planes, which then receive only its reconstruction: it saves copying the source
    // there. For a caller that looks at the current planes only after coding; the planes must
    // stay until the next picture is given its source.
    void SourceForNextPicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);
    // Whether the next picture has been given its source planes.
    bool SourceGivenForNextPicture() const { return sourceGiven; }
    // The planes given for the picture being coded or the last one coded; null when it was read
    // from the current planes.
    const uint8_t* const* SourceOfLastPicture() const {
        return codedFromGiven ? givenSource : nullptr;
    }
    // Where the GOB coders read the picture's source: plane 0, 1, 2 (Y, Cb, Cr).
    const uint8_t* SourcePlane(int plane) const;

    void EncodePicture();
    void WritePictureHeader();

    // Configuration and geometry.
    int sourceFormat = kFormatQcif;
    int width = 0, height = 0;
    int gobCount = 0;
    int sourceWidth = 0, sourceHeight = 0;
    int cropX = 0, cropY = 0;
    BITMAPINFOHEADER sourceHeader{};
    RGBQUAD palette[256] = {};
    int paletteCount = 0;
    uint8_t paletteY[256] = {}, paletteCb[256] = {}, paletteCr[256] = {};
    int trMode = 1;
    int16_t trIncrement = 1;
    int quantizer = 8;
    // What is decided by cost (EncoderSettings::Exact: the exact encoder). Set between streams,
    // before SetupFormat or after Reset: the decisions' state starts again with it.
    void SetSettings(const EncoderSettings& s) {
        codingSettings = s;
        ResetDecisionState();
    }
    const EncoderSettings& Settings() const { return codingSettings; }
    // The bit rate to code to (bit/s, 1 to RateController::kMaxBitRate), or 0 for the quantizer
    // alone. SetupFormat makes the rate controller for it (at 29.97 Hz over the temporal-reference
    // increment): EncodeFrame then takes each picture's quantizer from it, and leaves out the
    // pictures it says to skip (PictureSkipped).
    int64_t bitRate = 0;
    std::optional<RateController> rateControl;
    // Whether the last EncodeFrame left its picture out (rate control): nothing was coded, the
    // current planes and frameCount are as before, and the temporal reference moved on.
    bool PictureSkipped() const { return pictureSkipped; }
    // The pictures left out since Reset.
    int64_t skippedPictures = 0;
    // Whether the picture being coded (or the last one) leaves every macroblock out: rate control
    // codes one where a run of pictures left out would reach 32 temporal-reference steps, which
    // the decoder could not tell from none. The GOB coders then keep the reference.
    bool EmptyPicture() const { return emptyPicture; }
    // The empty pictures since Reset (counted in frameCount).
    int64_t emptyPictures = 0;

    // Picture buffers, allocated by SetupFormat and released by Reset. They start on cache lines,
    // as a raw frame read into the current planes does in its file (see cache_line_bytes.h).
    CacheLineBytes curY, curCb, curCr;
    CacheLineBytes refY, refCb, refCr;
    // The next reference: every macroblock's reconstruction is stored here as well as in the
    // current planes while the picture is coded (the reference itself is still read then), and
    // the two swap places after it, instead of a copy of the whole picture.
    CacheLineBytes nextY, nextCb, nextCr;
    CacheLineBytes displayRgb;

    // Per-picture state.
    int frameCount = 0;
    uint16_t temporalReference = 0;
    uint32_t lastPictureTime = 0;
    int pictureType = kPictureIntra;

    // The milliseconds clock of the temporal reference's clock mode.
    std::function<uint32_t()> timeGetTime;

    BitWriter bitWriter;
    ByteSource* sourceFile = nullptr;

    // Conversion tables, built by the constructor. The clip tables are indexed from their offset.
    uint8_t clipLuma[1024];    // -384..639
    uint8_t clipChroma[1024];  // -512..511
    uint8_t clipRgb[1024];     // -384..639
    int32_t yFromR[256], yFromG[256], yFromB[256];
    int32_t cbFromR[256], cbFromG[256], cbFromB[256];
    int32_t crFromR[256], crFromG[256], crFromB[256];
    int32_t yScale[256], rFromCr[256], gFromCb[256], gFromCr[256], bFromCb[256];

    // The kernels this processor runs; InitEncoderDsp(dsp, 0) gives the plain forms.
    EncoderDsp dsp{};

    // State the decisions by cost carry from picture to picture: the refresh rotation, how long
    // each macroblock's source has stood still, and each macroblock's vector in the last picture
    // (read) and in this one (written), by coding order.
    RefreshSchedule refresh{1};
    StillSource stillSource;
    std::vector<MotionPredictor> lastVectors, vectors;
    // The bits each row of macroblocks (GOB × 3 + row) has spent in the picture; and what each
    // may spend of the picture's limit (an even share: a row cannot know what the others spend).
    std::vector<int> rowBitsSpent;
    int RowShare() const;
    // The least GQUANT that keeps pictures well within the limit, by the last picture's bits (0:
    // none): a whole picture one step coarser costs far less than its rows' last macroblocks
    // starved of bits.
    int limitQuantizer = 0;
    int PictureQuantizer() const { return quantizer > limitQuantizer ? quantizer : limitQuantizer; }
    SadWindowFn sadWindow = nullptr;
    void ResetDecisionState();
    // Before the picture's macroblocks: whether it is a scene cut, from each macroblock's SAD of
    // the zero vector and of its last vector against its deviation from its mean.
    void BeginPictureDecisions();
    void EndPictureDecisions();
    bool sceneCut = false;
    int64_t lastInterTotal = -1;  // the last picture's SceneCutTest::InterTotal, -1 before any

    // The macroblock working state of the one coding thread.
    GobCoder gobCoder{*this};
    // The helpers of SetThreadCount, or null for one thread.
    std::unique_ptr<ParallelCoding> parallel;

  private:
    void ReleasePlanes();
    // The type of picture number `frame` (from 1): intra at the first and every 100th, but for
    // the first alone where the refresh is spread over the pictures.
    int PictureTypeOf(int frame) const;
    // With rate control: sets the quantizer of the next picture, or leaves it out (false). `now`:
    // the clock of the temporal reference's clock mode; `sourceY`: the picture's source luma, if it
    // is there before coding (null: not yet).
    bool PlanPicture(uint32_t now, const uint8_t* sourceY);
    const uint8_t* SourceForPlan() const;
    // How far `sourceY` is from the reference, for rate control (0: not known).
    double SourceActivity(const uint8_t* sourceY) const;
    // Leaves the picture out (false).
    bool SkipPicture();
    // The clock mode's 29.97 Hz intervals from the first picture to `now`.
    uint64_t ClockIntervals(uint32_t now) const;

    bool pictureSkipped = false;
    bool emptyPicture = false;
    // Source pictures left out since the last coded one; and in the clock mode the intervals of
    // the last coded picture and of the last source picture.
    int skipRun = 0;
    uint64_t lastCodedIntervals = 0, lastSourceIntervals = 0;
    uint32_t lastSourceTime = 0;    // the clock at the last source picture
    uint64_t pictureStartBits = 0;  // the bit writer's total where the picture began
    EncoderSettings codingSettings;
    const uint8_t* givenSource[3] = {};
    bool sourceGiven = false;     // for the next picture
    bool codedFromGiven = false;  // the picture being coded or the last one
};
