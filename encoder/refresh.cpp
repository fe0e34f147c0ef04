// The refresh rotation and the scene-cut test.
#include "encoder/refresh.h"

#include <algorithm>
#include <numeric>

RefreshSchedule::RefreshSchedule(int macroblocks, int periodPictures)
    : period(periodPictures), interTransmissions(size_t(macroblocks), 0) {
    for (const int step : {7, 5, 11, 13}) {
        if (std::gcd(step, period) == 1) {
            spread = step;
            break;
        }
    }
}

bool RefreshSchedule::MustCodeIntra(int index) const {
    const int count = interTransmissions[size_t(index)];
    return count >= kMaxInterTransmissions || (count > 0 && Turn(index));
}

void RefreshSchedule::Coded(int index, bool transmitted, bool intra) {
    uint8_t& count = interTransmissions[size_t(index)];
    if (intra) {
        count = 0;
    } else if (transmitted) {
        ++count;
    }
}

void RefreshSchedule::EndPicture() {
    phase = (phase + 1) % period;
}

void SceneCutTest::Add(int64_t interCost, int64_t intraCost) {
    ++macroblocks;
    if (intraCost < interCost) ++intraCheaper;
    interTotal += interCost;
    intraTotal += intraCost;
}

bool SceneCutTest::IsSceneCut(int64_t lastInterTotal) const {
    // Of the sums of absolute differences H261Encoder::BeginPictureDecisions gives, over
    // bench/rd.sh's inputs at quantizer 12: the five cuts measured 2.6 to 26 times the intra sum
    // and 8.8 to 40 times the picture before; pictures of noise at most 1.25 times the intra sum,
    // a flat picture under a pan up to 4.6, each no more than the picture before; and no picture
    // with a jump of 2.5 or more but a cut reached 1.25 times the intra sum.
    return lastInterTotal >= 0 && macroblocks > 0 && 2 * intraCheaper > macroblocks &&
           4 * interTotal > 5 * intraTotal && 2 * interTotal > 5 * lastInterTotal;
}

void StillSource::Reset(int w, int h) {
    width = w;
    lastY.assign(size_t(w) * size_t(h), 0);
    stillPictures.assign(size_t(w / 16) * size_t(h / 16), kNoSource);
}

int StillSource::Observe(int index, int offset, const uint8_t source[256],
                         const uint8_t* reference) {
    uint8_t& count = stillPictures[size_t(index)];
    uint8_t* last = lastY.data() + offset;
    int sad = 0, error = 0;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const int d = source[16 * r + c] - last[r * width + c];
            sad += d < 0 ? -d : d;
            const int e = source[16 * r + c] - reference[r * width + c];
            error += e < 0 ? -e : e;
        }
        std::copy_n(source + 16 * r, 16, last + r * width);
    }
    if (count == kNoSource || sad > kStillSad) {
        count = 0;
    } else if (count < kMaxWeight - 1) {
        ++count;
    }
    // Where the reference is off by little more than the source flickers, there is nothing that
    // stays to mend: coding would chase the flicker, picture after picture.
    if (error <= 2 * sad) return 1;
    return 1 + count;
}
