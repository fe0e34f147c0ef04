// Rate control: the transmission buffer, the picture targets and a rate-quantizer model per
// picture type.
#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kGobHeaderBits = 16 + 4 + 5 + 1;      // GBSC, GN, GQUANT, GEI
constexpr int kPictureHeaderBits = 20 + 5 + 6 + 1;  // PSC, TR, PTYPE, PEI
// An intra macroblock's bits that no quantizer removes: its type and six DC levels with their end
// of block codes.
constexpr int kIntraMacroblockFixedBits = 4 + 6 * (8 + 2);
// Bits above the fixed ones fall about as quantizer^-1.3 on camera pictures, for both types
// (measured from quantizer 2 to 31 on pans and zooms; still pictures fall more slowly). The
// buffer's feedback makes up for content that differs.
constexpr double kExponent = 1.3;
// The first picture of a type has no history: a guess of its cost per macroblock at quantizer 1
// (times 1^1.3), as high as noise costs, so that a first picture costs little delay rather than
// much and stays within the largest picture. The first inter picture goes by the intra one
// before it: moving pictures cost most of what they cost intra.
constexpr double kPriorIntraPerMacroblock = 12000;
constexpr double kPriorInterPerMacroblock = 8000;
constexpr double kInterFromIntra = 0.6;
// An intra picture may take three pictures' bits; the skipped pictures after it pay for them.
constexpr double kIntraTargetFactor = 3;
// A picture with fewer bits above its fixed ones than this per macroblock coded next to nothing:
// a few macroblocks at most.
constexpr double kNothingCodedPerMacroblock = 1;
// Pictures that coded nothing in a row before the quantizer is tried finer, and how much each
// further one lowers the complexity expected (a quantizer about a tenth finer).
constexpr int kNothingCodedBeforeProbe = 8;
constexpr double kProbeComplexity = 0.85;
// How much of the channel's idle time is still made up for an interval later: about the last
// twenty intervals count.
constexpr double kIdleKept = 0.95;
// Idle time counts twice, since the pictures that use it make the channel idle less, up to eight
// intervals' bits: a still scene whose motion resumes should cost a few skipped pictures at most.
constexpr double kIdleWeight = 2;
constexpr double kIdleMostIntervals = 8;
// How far a picture's source activity may scale the model's complexity: a cut from a still
// scene to noise is far more, but the model learns the rest from that picture's bits.
constexpr double kLeastActivityRatio = 0.25, kMostActivityRatio = 8;
// From this ratio on the quantizer may rise at once as far as the model says.
constexpr double kBusierRatio = 2;
// A picture with this many times its target bits was a miss of the model.
constexpr double kMissedTarget = 1.5;
// The share of the room below the skip threshold an inter picture may be aimed at.
constexpr double kNoSkipShare = 0.8;
// How much of the distance from the aimed buffer fullness one picture makes up: half, so that the
// quantizer settles instead of swinging.
constexpr double kFeedbackGain = 0.5;
// The weight of the newest picture in its type's complexity when it cost more than the model
// said (pictures of a scene are alike), and when it cost less: a picture or two with little to
// code should not make the next one that moves much too fine.
constexpr double kNewestWeight = 0.7;
constexpr double kFallWeight = 0.3;
// How much the first GOBs of a picture are trusted to tell how the rest differs from the last
// picture.
constexpr double kObservedTrust = 0.75;
// The weight of the newest picture interval of a camera in their average: about the last eight
// count, so that a camera's rate is learnt within a fraction of a second and a late picture or
// two moves the targets little.
constexpr double kIntervalWeight = 0.125;
// 29.97 Hz pictures: 30000 / 1001 per second.
constexpr double kCifIntervalSeconds = 1001.0 / 30000.0;

int GobCount(int sourceFormat) {
    return sourceFormat == kFormatCif ? 12 : 3;
}

int ClampQuantizer(long value) {
    return int(std::clamp(value, 1L, 31L));
}

// The quantizer nearest `wanted`, kept at `last` unless `wanted` is most of a step away (so that a
// target between two quantizers does not make it alternate), and moved at most `fall` down or
// `rise` up from it.
int SmoothQuantizer(double wanted, int last, int fall, int rise) {
    if (std::fabs(wanted - last) < 0.75) return last;
    const long q = std::lround(wanted);
    return ClampQuantizer(std::clamp(q, long(last - fall), long(last + rise)));
}

}  // namespace

int64_t MinimumPictureBits(int sourceFormat) {
    return kPictureHeaderBits + int64_t(GobCount(sourceFormat)) * kGobHeaderBits;
}

std::string RateController::CheckSettings(const RateControlSettings& s) {
    char text[160];
    if (s.bitRate < 1 || s.bitRate > kMaxBitRate) {
        std::snprintf(text, sizeof text, "the bit rate must be 1 to %lld bit/s, not %lld",
                      static_cast<long long>(kMaxBitRate), static_cast<long long>(s.bitRate));
        return text;
    }
    if (s.pictureRateNumerator < 1 || s.pictureRateDenominator < 1) {
        std::snprintf(text, sizeof text, "the picture rate must be above 0, not %lld/%lld",
                      static_cast<long long>(s.pictureRateNumerator),
                      static_cast<long long>(s.pictureRateDenominator));
        return text;
    }
    if (s.sourceFormat != kFormatCif && s.sourceFormat != kFormatQcif) {
        std::snprintf(text, sizeof text, "the source format must be CIF (%d) or QCIF (%d), not %d",
                      kFormatCif, kFormatQcif, s.sourceFormat);
        return text;
    }
    if (s.mode != RateControlMode::kPictureOnly && s.mode != RateControlMode::kPerGob) {
        return "the rate control mode is neither per picture nor per GOB";
    }
    if (s.maxPictureBits != 0 && s.maxPictureBits < MinimumPictureBits(s.sourceFormat)) {
        std::snprintf(text, sizeof text,
                      "the largest picture must have at least the %lld bits of its headers, not "
                      "%lld",
                      static_cast<long long>(MinimumPictureBits(s.sourceFormat)),
                      static_cast<long long>(s.maxPictureBits));
        return text;
    }
    return {};
}

std::optional<RateController> RateController::Create(const RateControlSettings& settings,
                                                     std::string& error) {
    error = CheckSettings(settings);
    if (!error.empty()) return std::nullopt;
    return RateController(settings);
}

RateController::RateController(const RateControlSettings& s)
    : settings(s), gobCount(GobCount(s.sourceFormat)), macroblocks(33 * GobCount(s.sourceFormat)) {
    const double rate = double(s.bitRate);
    const double interval = std::max(
        double(s.pictureRateDenominator) / double(s.pictureRateNumerator), kCifIntervalSeconds);
    bitsPerInterval = rate * interval;
    const double cifInterval = rate * kCifIntervalSeconds;
    leastInterval = cifInterval;
    decoderBufferBits = 4 * cifInterval;
    skipAboveBits = decoderBufferBits - 2 * cifInterval;
    aimBits = cifInterval;
    const double limit = s.sourceFormat == kFormatCif ? 256 * 1024 : 64 * 1024;
    maxPictureBits = s.maxPictureBits != 0 ? double(s.maxPictureBits) : limit;
}

double RateController::FixedBits(bool intra) const {
    return double(MinimumPictureBits(settings.sourceFormat)) +
           (intra ? double(macroblocks) * kIntraMacroblockFixedBits : 0.0);
}

double RateController::ExpectedComplexity(bool intra) const {
    const Model& model = models[intra ? 1 : 0];
    if (model.lastQuantizer != 0) return model.complexity * (intra ? 1 : activityRatio);
    if (!intra && models[1].lastQuantizer != 0) return kInterFromIntra * models[1].complexity;
    return double(macroblocks) * (intra ? kPriorIntraPerMacroblock : kPriorInterPerMacroblock);
}

int RateController::QuantizerFor(const Model& model, double bits, double fixedBits) const {
    const double complexity = ExpectedComplexity(&model == &models[1]);
    // Below the fixed bits no quantizer reaches the target: the coarsest comes nearest.
    const double available = bits - fixedBits;
    if (available < 1) return 31;
    const double wanted = std::pow(complexity / available, 1 / kExponent);
    const int last = model.lastQuantizer;
    if (last == 0) return ClampQuantizer(std::lround(wanted));
    // The first pictures of a type correct the prior guess: halfway (in ratio) to the model's
    // quantizer, since how steeply the bits fall is not known yet.
    if (model.pictures < 3) return ClampQuantizer(std::lround(std::sqrt(wanted * last)));
    // Down more slowly than up: a quantizer too fine makes pictures wait or be left out, one too
    // coarse costs some quality for a picture or two.
    // After a picture far above its target, whose bits left pictures out, the quantizer was far
    // too fine; and a source far busier than the last one's needs a coarser one at once: up as
    // far as the model says.
    const bool missed = leftOutSinceCoded > 0 && model.lastOverTarget > kMissedTarget;
    const bool busier = &model == &models[0] && activityRatio >= kBusierRatio;
    const int rise = missed || busier ? 30 : std::max(2, last / 3);
    return SmoothQuantizer(std::clamp(wanted, 1.0, 31.0), last, std::max(1, last / 4), rise);
}

RateController::PicturePlan RateController::BeginPicture(bool intra, bool mustCode,
                                                         double elapsedSeconds,
                                                         double pictureActivity) {
    if (started) {
        double sent = bitsPerInterval;
        if (elapsedSeconds >= 0) {
            sent = double(settings.bitRate) * elapsedSeconds;
            bitsPerInterval += kIntervalWeight * (std::max(sent, leastInterval) - bitsPerInterval);
        }
        idleBits =
            kIdleKept * idleBits + (lastCodedNothing ? std::max(0.0, sent - waitingBits) : 0.0);
        waitingBits = std::max(0.0, waitingBits - sent);
    }
    started = true;
    coding = false;
    Model& model = models[intra ? 1 : 0];
    PicturePlan plan;
    if (waitingBits > skipAboveBits) {
        plan.quantizer = model.lastQuantizer != 0 ? model.lastQuantizer : 31;
        // The smallest picture there is, accounted as any other by EndPicture; it tells the
        // models nothing.
        plan.empty = mustCode;
        plan.skip = !mustCode;
        ++leftOutSinceCoded;
        if (mustCode) plan.targetBits = MinimumPictureBits(settings.sourceFormat);
        return plan;
    }
    // What the source says before coding: an inter picture far from the last reconstruction
    // (a scene cut, motion speeding up) costs that much more than the model's last ones.
    activity = pictureActivity;
    activityRatio = 1;
    if (!intra && activity > 0 && model.lastActivity > 0) {
        activityRatio =
            std::clamp(activity / model.lastActivity, kLeastActivityRatio, kMostActivityRatio);
    }
    double target = bitsPerInterval + kFeedbackGain * (aimBits - waitingBits);
    if (intra) target *= kIntraTargetFactor;
    // An inter picture is aimed at no more than lets the next one be coded: a picture left out
    // costs far more than a coarser quantizer, since the decoder shows the last one again, moved
    // or not. The model's misses still make some wait.
    if (!intra) {
        target = std::min(target, kNoSkipShare * (skipAboveBits + bitsPerInterval - waitingBits));
    }
    // The channel's idle time after pictures that had nothing to code (a still scene between
    // moves) goes to the next pictures that have something, on top of that: else a scene mostly
    // at rest would leave most of the rate unused. The pictures that then wait to be sent make
    // the next ones skipped, most likely still ones again. Idle time after a picture that was
    // only smaller than its target is the model's miss, which the model itself makes up for.
    shareBase = target;
    target += std::min(kIdleWeight * idleBits, kIdleMostIntervals * aimBits);
    target = std::clamp(target, double(MinimumPictureBits(settings.sourceFormat)), maxPictureBits);

    plan.quantizer = QuantizerFor(model, target, FixedBits(intra));
    leftOutSinceCoded = 0;
    plan.targetBits = std::llround(target);
    coding = true;
    intraPicture = intra;
    pictureTarget = target;
    gobsReported = 0;
    std::fill(std::begin(gobQuantizer), std::end(gobQuantizer), plan.quantizer);
    return plan;
}

int RateController::GobQuantizer(int gobsCoded, int64_t pictureBitsSoFar) {
    if (!coding) return models[0].lastQuantizer != 0 ? models[0].lastQuantizer : 31;
    const int done = std::clamp(gobsCoded, 1, gobCount - 1);
    for (int g = gobsReported; g < done; ++g) gobEndBits[g] = pictureBitsSoFar;
    gobsReported = std::max(gobsReported, done);
    if (settings.mode == RateControlMode::kPictureOnly) return gobQuantizer[0];

    const Model& model = models[intraPicture ? 1 : 0];
    const double fixedPerGob = FixedBits(intraPicture) / gobCount;
    // What the GOBs so far cost against the share the last picture of the type gave them.
    double observed = 0, share = 0;
    for (int g = 0; g < done; ++g) {
        const double bits = double(gobEndBits[g] - (g > 0 ? gobEndBits[g - 1] : 0));
        const double above = std::max(bits - fixedPerGob, 0.1 * bits);
        observed += above * std::pow(gobQuantizer[g], kExponent);
        share += model.lastQuantizer != 0 ? model.gobShare[g] : 1.0 / gobCount;
    }
    const double prior = ExpectedComplexity(intraPicture);
    const double restShare = std::max(1.0 - share, 0.0);
    const double ratio = share > 0 && prior > 0 ? observed / (prior * share) : 1.0;
    const double rest = prior * restShare * std::pow(std::clamp(ratio, 0.1, 10.0), kObservedTrust);
    const double available =
        pictureTarget - double(pictureBitsSoFar) - fixedPerGob * (gobCount - done);

    const int last = gobQuantizer[done - 1];
    int q = std::min(31, last + 2);  // the picture's bits are spent: coarser, step by step
    if (available >= 1 && rest > 0) {
        const double wanted = std::clamp(std::pow(rest / available, 1 / kExponent), 1.0, 31.0);
        q = SmoothQuantizer(wanted, last, 2, 2);
    }
    // Near the largest picture allowed, coarser by up to four steps a GOB; the bits the rest will
    // take are a guess, and the caller keeps to the limit where the guess is wrong.
    const double room = maxPictureBits - double(pictureBitsSoFar) - fixedPerGob * (gobCount - done);
    if (room < 1) {
        q = std::min(31, last + 4);
    } else if (rest / std::pow(q, kExponent) > room) {
        const long needed = long(std::ceil(std::pow(rest / room, 1 / kExponent)));
        q = std::max(q, ClampQuantizer(std::min(needed, long(last + 4))));
    }
    gobQuantizer[done] = q;
    return q;
}

void RateController::EndPicture(int64_t bits) {
    waitingBits += double(bits);
    if (!coding) return;
    idleBits = std::max(0.0, idleBits - std::max(0.0, double(bits) - shareBase));
    coding = false;

    Model& model = models[intraPicture ? 1 : 0];
    // A picture with next to nothing above its fixed bits (every macroblock left out: nothing
    // moved) would cost as little at any quantizer; it says nothing of the next moving one.
    const double above = double(bits) - FixedBits(intraPicture);
    lastCodedNothing = above < kNothingCodedPerMacroblock * macroblocks;
    if (lastCodedNothing) {
        // Nothing coded may also mean a quantizer so coarse that every block rounds to nothing:
        // after a few such pictures with the channel idle, try finer ones.
        nothingCodedRun = std::min(nothingCodedRun + 1, 1000);
        if (nothingCodedRun >= kNothingCodedBeforeProbe && waitingBits - double(bits) < aimBits &&
            model.lastQuantizer != 0) {
            model.complexity *= kProbeComplexity;
            model.lastQuantizer = gobQuantizer[0];
        }
        return;
    }
    nothingCodedRun = 0;
    model.lastOverTarget = double(bits) / pictureTarget;
    model.lastActivity = activity;
    const double fixedPerGob = FixedBits(intraPicture) / gobCount;
    // The GOBs not reported on share the rest of the bits, at the last quantizer given.
    const int reported = std::min(gobsReported, gobCount);
    const int64_t reportedBits = reported > 0 ? gobEndBits[reported - 1] : 0;
    const double restPerGob = double(bits - reportedBits) / double(gobCount - reported);
    double gobComplexity[12] = {};
    double complexity = 0;
    for (int g = 0; g < gobCount; ++g) {
        const double gobBits =
            g < reported ? double(gobEndBits[g] - (g > 0 ? gobEndBits[g - 1] : 0)) : restPerGob;
        const double gobAbove = std::max(gobBits - fixedPerGob, 0.1 * std::max(gobBits, 1.0));
        gobComplexity[g] = gobAbove * std::pow(gobQuantizer[g], kExponent);
        complexity += gobComplexity[g];
    }
    const bool first = model.lastQuantizer == 0;
    ++model.pictures;
    model.complexity = first ? complexity : [&] {
        const double w = complexity > model.complexity ? kNewestWeight : kFallWeight;
        return w * complexity + (1 - w) * model.complexity;
    }();
    for (int g = 0; g < gobCount; ++g) {
        const double share = gobComplexity[g] / complexity;
        model.gobShare[g] = first ? share : 0.5 * (share + model.gobShare[g]);
    }
    model.lastQuantizer = gobQuantizer[0];
}
