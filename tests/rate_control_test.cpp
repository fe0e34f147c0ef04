// Rate control against synthetic encoders: the reference decoder's buffer, skips, the average rate
// and the quantizer's course; settings that are refused.
#include "encoder/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kCifInterval = 1001.0 / 30000.0;  // seconds

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Bits of a picture as a camera picture's might go: fixed headers, and above them a complexity
// over quantizer^exponent, spread unevenly over the GOBs, with scene cuts and noise.
struct SyntheticEncoder {
    int format;
    double exponent;       // how the bits fall with the quantizer (the controller assumes 1.3)
    double perMacroblock;  // complexity of the first scene
    std::vector<std::pair<int, double>> cuts;  // source picture, complexity factor from there
    int movesEvery = 1;  // only every so many pictures code anything; the others are at rest
    int codesNothingAbove = 31;  // inter GOBs at a coarser quantizer round to nothing
    std::mt19937 random{29};

    int Gobs() const { return format == kFormatCif ? 12 : 3; }

    double Complexity(int picture) const {
        double factor = 1;
        for (const auto& [at, f] : cuts) {
            if (picture >= at) factor = f;
        }
        return perMacroblock * factor * (1 + 0.3 * std::sin(picture / 37.0));
    }

    // The GOB's bits at quantizer q; GOB 0 also carries the picture header.
    int64_t GobBits(int picture, int gob, int q, bool intra) {
        const double fixed = 26 + (gob == 0 ? 32 : 0) + (intra ? 33 * 64 : 0);
        if (!intra && (picture % movesEvery != 0 || q > codesNothingAbove)) {
            return std::llround(fixed);
        }
        // Detail moves across the picture from scene to scene.
        const int busy = picture / 50 % 3;
        const double weight = (gob % 3 == busy ? 3.0 : 0.6) * (intra ? 2.5 : 1.0);
        std::uniform_real_distribution<double> noise(0.9, 1.1);
        const double above = 33 * Complexity(picture) * weight / std::pow(q, exponent);
        return std::llround(fixed + above * noise(random));
    }
};

struct Coded {
    int picture;  // source picture number
    int64_t bits;
};

// The reference decoder of the Recommendation's Annex B, as written: the buffer is filled at R from
// the start of each picture's bits (not before the picture is coded, and after the bits before it),
// examined every 1/29.97 s; when it holds a whole picture the earliest one is removed, and after
// that fewer than B = 4 R / 29.97 bits may be left. Returns the largest number left after a
// removal.
double MostLeftAfterRemoval(const std::vector<Coded>& coded, double rate, double interval) {
    const double perTick = rate * kCifInterval;
    std::vector<double> start(coded.size()), end(coded.size());
    double channelFree = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
        start[i] = std::max(coded[i].picture * interval / kCifInterval, channelFree);
        end[i] = start[i] + double(coded[i].bits) / perTick;
        channelFree = end[i];
    }
    double most = 0;
    long tick = 0;
    double removed = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
        tick = std::max(tick + 1, long(std::ceil(end[i] - 1e-9)));
        removed += double(coded[i].bits);
        double arrived = 0;
        for (size_t j = 0; j < coded.size() && start[j] < double(tick); ++j) {
            arrived += std::min(double(coded[j].bits), (double(tick) - start[j]) * perTick);
        }
        most = std::max(most, arrived - removed);
    }
    return most;
}

struct RunCase {
    const char* name;
    int64_t rate;
    int format;
    RateControlMode mode;
    double exponent;
    double load;  // the first scene's bits at q = 8 against the rate's bits per picture
    // 29.97 Hz / trStep; 0: a 25 Hz capture; -1: a 25 Hz camera whose rate the controller learns
    // from the time between pictures (5 ms early or late), set up for 29.97 Hz.
    int trStep = 1;
    bool overloaded = false;  // content the rate cannot carry at every picture even at q = 31
    // A picture interval's bits are the largest picture allowed (64 kbit QCIF at 1920 kbit/s):
    // every picture is coded at the limit, and its last GOBs take what the first ones left.
    bool atLimit = false;
    int movesEvery = 1;
    // The least part of the rate the run must reach: a scene mostly at rest leaves the channel idle
    // after each still picture, more than the pictures that move can make up for.
    double leastRate = 0.97;
    int codesNothingAbove = 31;
    std::vector<std::pair<int, double>> cuts = {{120, 2.5}, {210, 0.4}, {330, 1.5}};
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class RateControlRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RateControlRun, KeepsTheBufferTheRateAndASteadyQuantizer) {
    const RunCase& c = GetParam();
    RateControlSettings settings;
    settings.bitRate = c.rate;
    settings.sourceFormat = c.format;
    settings.mode = c.mode;
    if (c.trStep == 0) {
        settings.pictureRateNumerator = 25;
        settings.pictureRateDenominator = 1;
    } else if (c.trStep > 0) {
        settings.pictureRateDenominator = 1001 * c.trStep;
    }
    const bool clocked = c.trStep < 0;
    const double interval =
        clocked ? 0.04
                : double(settings.pictureRateDenominator) / double(settings.pictureRateNumerator);
    std::string error;
    auto controller = RateController::Create(settings, error);
    ASSERT_TRUE(controller) << error;
    RateController& rc = *controller;

    const int macroblocks = c.format == kFormatCif ? 396 : 99;
    const double aboveAtQ8 =
        c.load * double(c.rate) * interval - double(MinimumPictureBits(c.format));
    // The GOBs' weights average 1.4.
    SyntheticEncoder encoder{
        c.format, c.exponent,   aboveAtQ8 * std::pow(8, c.exponent) / macroblocks / 1.4,
        c.cuts,   c.movesEvery, c.codesNothingAbove};
    const bool exactPreset = c.mode == RateControlMode::kPictureOnly;

    constexpr int kPictures = 420;
    const double perTick = double(c.rate) * kCifInterval;
    std::vector<Coded> coded;
    double waiting = 0;  // the transmission buffer, kept here as the channel would
    int skipped = 0, lastIntra = 0, steps = 0, gobs = 0;
    bool afterSkip = false;  // pictures were left out since the last coded one
    std::vector<std::pair<int, int>> quantizers[2];  // inter, intra: source picture, quantizer
    int64_t total = 0;
    for (int n = 0; n < kPictures; ++n) {
        const double elapsed = n == 0 || !clocked ? -1 : interval + (n % 2 ? 0.005 : -0.005);
        if (n > 0) {
            waiting = std::max(0.0, waiting - double(c.rate) * (clocked ? elapsed : interval));
        }
        const int count = int(coded.size()) + 1;
        const bool intra = count == 1 || (exactPreset && count % 100 == 0);
        const auto plan = rc.BeginPicture(intra, false, elapsed);
        // Skips only where more than two intervals' bits still wait, and there always.
        EXPECT_EQ(plan.skip, waiting > 2 * perTick + 1e-6) << "picture " << n;
        if (plan.skip) {
            ++skipped;
            afterSkip = true;
            continue;
        }
        ASSERT_GE(plan.quantizer, 1);
        ASSERT_LE(plan.quantizer, 31);
        int64_t bits = 0;
        int q = plan.quantizer;
        for (int g = 0; g < encoder.Gobs(); ++g) {
            if (g > 0) {
                const int next = rc.GobQuantizer(g, bits);
                ASSERT_GE(next, 1);
                ASSERT_LE(next, 31);
                if (exactPreset) {
                    EXPECT_EQ(next, plan.quantizer);
                } else {
                    // Two steps a GOB, four near the largest picture allowed.
                    EXPECT_LE(std::abs(next - q), 4) << "picture " << n << " GOB " << g;
                    steps += std::abs(next - q) > 2;
                    ++gobs;
                }
                q = next;
            }
            bits += encoder.GobBits(n, g, q, intra);
        }
        rc.EndPicture(bits);
        // Once the first pictures of a type have shown what it costs, the quantizer moves by at
        // most a third, and over ten pictures of one scene it stays within a quarter (pictures
        // that coded nothing aside: at rest, or at a quantizer too coarse for anything).
        auto& history = quantizers[intra ? 1 : 0];
        const bool atRest = !intra && bits == MinimumPictureBits(c.format);
        if (!atRest && history.size() >= 3) {
            const int last = history.back().second;
            // After pictures left out the last one may have been far too fine: the quantizer
            // may rise as far as the model says (and fall as at any picture).
            if (afterSkip) {
                EXPECT_GE(plan.quantizer, last - std::max(1, last / 4)) << "picture " << n;
            } else {
                EXPECT_LE(std::abs(plan.quantizer - last), std::max(2, last / 3))
                    << "picture " << n;
            }
        }
        afterSkip = false;
        if (!atRest) history.push_back({n, plan.quantizer});
        // Scenes change at the cuts, and where the detail moves to other GOBs.
        const auto scene = [&](int picture) {
            int changes = picture / 50;
            for (const auto& cut : encoder.cuts) changes += picture >= cut.first;
            return changes;
        };
        if (!intra && !atRest && !c.atLimit && history.size() >= 20 &&
            history[history.size() - 20].first > lastIntra &&
            scene(history[history.size() - 20].first) == scene(n)) {
            int low = 31, high = 1;
            for (size_t i = history.size() - 10; i < history.size(); ++i) {
                low = std::min(low, history[i].second);
                high = std::max(high, history[i].second);
            }
            EXPECT_LE(high - low, std::max(2, high / 4)) << "picture " << n;
        }
        if (intra) lastIntra = n;

        waiting += double(bits);
        total += bits;
        coded.push_back({n, bits});
    }

    EXPECT_LT(MostLeftAfterRemoval(coded, double(c.rate), interval), rc.DecoderBufferBits());
    const double average = double(total) / (kPictures * interval);
    EXPECT_GE(average / double(c.rate), c.leastRate) << average << " bit/s";
    EXPECT_LE(average / double(c.rate), 1.03) << average << " bit/s";
    if (!c.atLimit) {
        EXPECT_LT(steps, gobs / 100 + 1);
    }
    if (!c.overloaded) {
        // Pictures are left out after intra pictures and at the cut to the busiest scene.
        EXPECT_LT(skipped, kPictures / 20);
    }
}

const RunCase kRuns[] = {
    {"Cif64kPerPicture", 64000, kFormatCif, RateControlMode::kPictureOnly, 1.3, 1, 3},
    {"Cif64kPerGob", 64000, kFormatCif, RateControlMode::kPerGob, 1.6, 1, 3},
    {"Qcif64kPerPicture", 64000, kFormatQcif, RateControlMode::kPictureOnly, 1.1, 1},
    {"Qcif64kPerGob", 64000, kFormatQcif, RateControlMode::kPerGob, 1.3, 1},
    {"Cif128kPerPicture", 128000, kFormatCif, RateControlMode::kPictureOnly, 1.6, 1, 2},
    {"Qcif128kPerGob", 128000, kFormatQcif, RateControlMode::kPerGob, 1.1, 1},
    {"Cif384kPerGob", 384000, kFormatCif, RateControlMode::kPerGob, 1.3, 1},
    {"Qcif384kPerPicture", 384000, kFormatQcif, RateControlMode::kPictureOnly, 1.3, 1},
    {"Cif1920kPerPicture", 1920000, kFormatCif, RateControlMode::kPictureOnly, 1.1, 1},
    {"Cif1920kPerGob", 1920000, kFormatCif, RateControlMode::kPerGob, 1.3, 1},
    {"Qcif1920kPerGob", 1920000, kFormatQcif, RateControlMode::kPerGob, 1.6, 0.8, 1, false, true},
    {"Qcif1920kPerPicture", 1920000, kFormatQcif, RateControlMode::kPictureOnly, 1.3, 0.8},
    {"Qcif100kCapture25Hz", 100000, kFormatQcif, RateControlMode::kPerGob, 1.3, 1, 0},
    {"Qcif100kCameraClock25Hz", 100000, kFormatQcif, RateControlMode::kPictureOnly, 1.3, 1, -1},
    // A scene mostly at rest: a picture moves, the next seven have nothing to code.
    {"Qcif128kMostlyAtRest", 128000, kFormatQcif, RateControlMode::kPictureOnly, 1.3, 1.32, 1, true,
     false, 8, 0.6},
    // Above q = 5 every block rounds to nothing. After a scene far beyond the rate (q = 31 and
    // pictures left out) comes one that fits at about q = 3 but codes nothing at the quantizers
    // the last scene's pictures suggest: the quantizer must find its way down.
    {"Cif384kNothingAtCoarseQuantizers",
     384000,
     kFormatCif,
     RateControlMode::kPictureOnly,
     1.3,
     0.3,
     1,
     true,
     false,
     1,
     0.9,
     5,
     {{100, 30}, {200, 1}}},
    // Even q = 31 takes three times the bits of a picture interval: pictures must be left out.
    {"Cif64kOverloaded", 64000, kFormatCif, RateControlMode::kPictureOnly, 1.3, 20, 1, true},
    {"Qcif64kOverloadedPerGob", 64000, kFormatQcif, RateControlMode::kPerGob, 1.3, 20, 1, true},
};

INSTANTIATE_TEST_SUITE_P(RateControl, RateControlRun, ::testing::ValuesIn(kRuns),
                         CaseName<RunCase>);

struct SettingsCase {
    const char* name;
    int64_t rate;
    int64_t numerator, denominator;
    int format;
    int64_t maxPictureBits;
    const char* refusal;  // in the message; null: accepted
};

const SettingsCase kSettings[] = {
    {"RateZero", 0, 30000, 1001, kFormatQcif, 0, "the bit rate must be 1 to 2048000 bit/s, not 0"},
    {"RateNegative", -64000, 30000, 1001, kFormatCif, 0, "not -64000"},
    {"RateAboveTwoMegabits", 2048001, 30000, 1001, kFormatCif, 0, "not 2048001"},
    {"RateAbsurd", int64_t(1) << 40, 30000, 1001, kFormatCif, 0, "the bit rate"},
    {"PictureRateZero", 64000, 0, 1, kFormatQcif, 0, "picture rate must be above 0, not 0/1"},
    {"PictureRateOverZero", 64000, 25, 0, kFormatQcif, 0, "not 25/0"},
    {"PictureRateNegative", 64000, -25, 1, kFormatQcif, 0, "not -25/1"},
    {"FormatUnknown", 64000, 30000, 1001, 2, 0, "source format must be CIF (0) or QCIF (1), not 2"},
    {"LargestPictureBelowHeaders", 64000, 30000, 1001, kFormatQcif, 100,
     "at least the 110 bits of its headers, not 100"},
    {"LowestRate", 1, 30000, 1001, kFormatQcif, 0, nullptr},
    {"HighestRate", 2048000, 30000, 1001, kFormatCif, 0, nullptr},
    {"FasterThanCifRate", 64000, 60, 1, kFormatCif, 344, nullptr},
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class RateControlSettingsCheck : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RateControlSettingsCheck, RefusesWhatCannotBeCodedAndTakesTheRest) {
    const SettingsCase& c = GetParam();
    RateControlSettings settings;
    settings.bitRate = c.rate;
    settings.pictureRateNumerator = c.numerator;
    settings.pictureRateDenominator = c.denominator;
    settings.sourceFormat = c.format;
    settings.maxPictureBits = c.maxPictureBits;
    std::string error;
    auto controller = RateController::Create(settings, error);
    if (c.refusal != nullptr) {
        EXPECT_FALSE(controller);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(controller) << error;
    EXPECT_TRUE(error.empty());
    // Annex B's B for the rate; the waiting bits that make a skip are two intervals less.
    const double interval = double(c.rate) * 1001 / 30000;
    EXPECT_NEAR(controller->DecoderBufferBits(), 4 * interval, 1e-6);
    EXPECT_NEAR(controller->SkipAboveBits(), 2 * interval, 1e-6);
    // Whatever the rate, the first picture is coded, and a picture far above the rate leaves the
    // next ones out until its bits are sent.
    const auto first = controller->BeginPicture(true);
    EXPECT_FALSE(first.skip);
    EXPECT_LE(first.targetBits, c.maxPictureBits != 0 ? c.maxPictureBits : 256 * 1024);
    controller->EndPicture(int64_t(10 * interval) + 400);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(controller->BeginPicture(false).skip) << i;
}

INSTANTIATE_TEST_SUITE_P(RateControl, RateControlSettingsCheck, ::testing::ValuesIn(kSettings),
                         CaseName<SettingsCase>);

// A picture that must be coded while the buffer is too full for one is planned empty: its bits
// are the headers', and they wait in the buffer like any other's; one the buffer has room for is
// planned as usual.
TEST(RateControl, PictureThatMustBeCodedIsEmptyWhenTheBufferIsFull) {
    for (const int format : {kFormatCif, kFormatQcif}) {
        RateControlSettings settings;
        settings.bitRate = 4000;
        settings.sourceFormat = format;
        std::string error;
        auto controller = RateController::Create(settings, error);
        ASSERT_TRUE(controller) << error;
        EXPECT_FALSE(controller->BeginPicture(true, true).empty);
        controller->EndPicture(20000);
        const auto skipped = controller->BeginPicture(false);
        EXPECT_TRUE(skipped.skip);
        EXPECT_FALSE(skipped.empty);
        const auto empty = controller->BeginPicture(false, true);
        EXPECT_FALSE(empty.skip);
        EXPECT_TRUE(empty.empty);
        EXPECT_EQ(empty.targetBits, MinimumPictureBits(format));
        const double before = controller->WaitingBits();
        controller->EndPicture(MinimumPictureBits(format));
        EXPECT_DOUBLE_EQ(controller->WaitingBits(), before + double(MinimumPictureBits(format)));
        // Once the buffer has drained, a picture that must be coded is planned as any other.
        RateController::PicturePlan plan;
        for (int i = 0; i < 400 && (plan = controller->BeginPicture(false)).skip; ++i) {
        }
        ASSERT_FALSE(plan.skip);
        EXPECT_FALSE(plan.empty);
        controller->EndPicture(MinimumPictureBits(format) + 50);
        const double interval = 4000.0 * 1001 / 30000;
        while (controller->WaitingBits() - interval > controller->SkipAboveBits()) {
            ASSERT_TRUE(controller->BeginPicture(false).skip);
        }
        const auto coded = controller->BeginPicture(false, true);
        EXPECT_FALSE(coded.skip || coded.empty);
    }
}

// The source's activity before coding scales what an inter picture is expected to cost: a cut to
// a busier scene gets a coarser quantizer at once, a calmer one a finer; without a measure (0), or
// for intra, the model alone decides.
TEST(RateControl, SourceActivityScalesTheExpectedBits) {
    const auto quantizerAfter = [](double activity, bool intra) {
        RateControlSettings settings;
        settings.bitRate = 384000;
        settings.sourceFormat = kFormatCif;
        std::string error;
        auto controller = RateController::Create(settings, error);
        EXPECT_TRUE(controller) << error;
        const double interval = 384000.0 * 1001 / 30000;
        // Pictures that cost as the model says, an interval's bits at about quantizer 8.
        for (int n = 0; n < 30; ++n) {
            const auto plan = controller->BeginPicture(n == 0, false, -1, 1000);
            EXPECT_FALSE(plan.skip) << n;
            const double above = interval * std::pow(8.0 / plan.quantizer, 1.3) * (n == 0 ? 3 : 1);
            controller->EndPicture(MinimumPictureBits(kFormatCif) + int64_t(above));
        }
        return controller->BeginPicture(intra, false, -1, activity).quantizer;
    };
    const int steady = quantizerAfter(1000, false);
    EXPECT_EQ(quantizerAfter(0, false), steady);
    EXPECT_GT(quantizerAfter(8000, false), steady + 2);
    EXPECT_LT(quantizerAfter(250, false), steady);
    EXPECT_EQ(quantizerAfter(8000, true), quantizerAfter(1000, true));
}

}  // namespace
