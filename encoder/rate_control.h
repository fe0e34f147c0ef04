// Rate control for p × 64 kbit/s: which pictures to code and with which quantizers, so that the
// stream keeps to a bit rate and the hypothetical reference decoder's buffer never overflows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/picture_format.h"

enum class RateControlMode {
    // One quantizer per picture, changed only between pictures.
    kPictureOnly,
    // A GQUANT for every GOB, steered by the bits of the GOBs before it.
    kPerGob,
};

struct RateControlSettings {
    // Bit/s, 1 to kMaxBitRate (32 × 64 kbit/s, the 2 Mbit/s the Recommendation goes up to).
    int64_t bitRate = 0;
    // Source pictures per second, as a fraction: 30000 / (1001 × the temporal-reference increment)
    // for a file, the capture's rate for a camera. Rates above 29.97 Hz count as 29.97 Hz: H.261
    // has no shorter picture interval.
    int64_t pictureRateNumerator = 30000;
    int64_t pictureRateDenominator = 1001;
    int sourceFormat = kFormatQcif;
    RateControlMode mode = RateControlMode::kPictureOnly;
    // The most bits the caller lets a picture take; no target goes above it. 0: the
    // Recommendation's limit of 64 kbit per QCIF and 256 kbit per CIF picture.
    int64_t maxPictureBits = 0;
};

// The fixed bits of a picture of the format: its header and its GOB headers, as when every
// macroblock is left out.
int64_t MinimumPictureBits(int sourceFormat);

// The encoder tells the controller of every source picture (BeginPicture), of each GOB it coded
// (GobQuantizer, in kPerGob mode) and of the bits each coded picture took (EndPicture).
//
// The buffer it keeps is the encoder's transmission buffer: the bits coded and not yet sent at the
// bit rate R. The hypothetical reference decoder's buffer holds B = 4 R / 29.97 bits after each
// removal; a picture is skipped when more than B minus two picture intervals at 29.97 Hz (2 R /
// 29.97) wait to be sent. With that, however many bits each picture takes, every picture reaches
// the decoder less than four intervals after it was coded and so no removal leaves B bits or more
// in its buffer. The controller also aims the waiting bits at one interval's worth, so that the
// channel never runs empty (fill bits would lower the rate) and the delay stays short; the time it
// does run empty after pictures with nothing to code goes to the next pictures that have some.
class RateController {
  public:
    static constexpr int64_t kMaxBitRate = 2048000;

    // Empty when the settings can be used, otherwise why not.
    static std::string CheckSettings(const RateControlSettings& settings);
    // The controller, or nothing with the reason in `error`.
    static std::optional<RateController> Create(const RateControlSettings& settings,
                                                std::string& error);

    struct PicturePlan {
        // Leave this source picture out: the next coded picture's temporal reference shows the gap.
        bool skip = false;
        // The quantizer to start the picture with (its GQUANT in every GOB in kPictureOnly mode).
        int quantizer = 0;
        // The bits the picture is aimed at.
        int64_t targetBits = 0;
        // Code the picture with every macroblock left out (MinimumPictureBits): it had to be
        // skipped, but the caller said it must be coded.
        bool empty = false;
    };
    // For every source picture, in order, coded or not. After a plan that does not skip, the
    // picture's EndPicture must come before the next BeginPicture. `mustCode`: the picture may not
    // be left out (temporal references count modulo 32, so a run of pictures left out must end
    // before the gap reaches 32 intervals); where the buffer has no room for it, the plan is an
    // empty picture.
    // `elapsedSeconds`: where the source has no fixed picture rate (a camera), the time since
    // the last source picture, which the channel has sent bits for; the picture rate of the
    // settings then becomes the average of these. Below 0: one interval of the settings' rate.
    // `activity`: a measure of how far the new picture's source is from the last reconstruction
    // (its sum of absolute differences, say), 0 if none; inter pictures expect bits in
    // proportion to it against the last one's.
    PicturePlan BeginPicture(bool intra, bool mustCode = false, double elapsedSeconds = -1,
                             double activity = 0);
    // After `gobsCoded` GOBs (1 to the format's GOB count − 1) of the picture with
    // `pictureBitsSoFar` bits in all (its header included): GQUANT for the next GOB, 1 to 31.
    // kPictureOnly gives the picture's quantizer.
    int GobQuantizer(int gobsCoded, int64_t pictureBitsSoFar);
    // The bits the coded picture took, its header and all its GOBs.
    void EndPicture(int64_t bits);

    // B = 4 R / 29.97, the reference decoder's buffer after a removal (bits).
    double DecoderBufferBits() const { return decoderBufferBits; }
    // The waiting bits above which a picture is skipped: B − 2 R / 29.97.
    double SkipAboveBits() const { return skipAboveBits; }
    // The bits waiting in the transmission buffer at the last source picture, with that picture's
    // own once EndPicture has given them.
    double WaitingBits() const { return waitingBits; }

  private:
    explicit RateController(const RateControlSettings& settings);

    struct Model {
        // Bits above the fixed ones, times quantizer^exponent: what a picture of this kind costs.
        double complexity = 0;
        int lastQuantizer = 0;  // 0: no picture of this kind yet
        int pictures = 0;
        double lastOverTarget = 0;  // the last picture's bits over its target
        double lastActivity = 0;    // the activity BeginPicture had for it
        // Each GOB's share of the complexity in the last picture of this kind.
        double gobShare[12] = {};
    };
    // The cost the next picture of the type is expected to have (see Model::complexity).
    double ExpectedComplexity(bool intra) const;
    int QuantizerFor(const Model& model, double bits, double fixedBits) const;
    double FixedBits(bool intra) const;

    RateControlSettings settings;
    int gobCount;
    int macroblocks;
    double bitsPerInterval;  // R × the source picture interval (the average one for a camera)
    double leastInterval;    // R / 29.97: no picture interval counts as shorter
    double decoderBufferBits;
    double skipAboveBits;
    double aimBits;  // the waiting bits aimed at
    double maxPictureBits;

    bool started = false;
    double waitingBits = 0;
    // The channel's idle time lately after pictures that coded nothing (bits it could have
    // carried), not yet made up for.
    double idleBits = 0;
    bool lastCodedNothing = false;
    int nothingCodedRun = 0;
    int leftOutSinceCoded = 0;  // pictures skipped (or coded empty) since the last coded one

    Model models[2];  // inter, intra
    // The picture being coded.
    bool coding = false;
    bool intraPicture = false;
    double activity = 0;       // BeginPicture's
    double activityRatio = 1;  // the expected complexity's factor for it
    double pictureTarget = 0;
    double shareBase = 0;  // the target without the idle time
    int gobQuantizer[12] = {};
    int64_t gobEndBits[12] = {};
    int gobsReported = 0;
};
