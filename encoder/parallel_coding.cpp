// GOB-parallel coding of a picture and row-parallel source conversion.
#include "encoder/parallel_coding.h"

#include <algorithm>

#include "encoder/h261_encoder.h"

namespace {

// The most bits one GOB can take: 33 macroblocks of six blocks of 64 escaped coefficients, with
// the longest headers, are just under 32,000 bytes.
constexpr size_t kGobCapacityBytes = 65536;
constexpr int kMaxGobs = 12;

}  // namespace

ParallelCoding::ParallelCoding(H261Encoder& owner, int threadCount)
    : encoder(owner), pool(threadCount) {
    for (int i = 0; i < pool.ThreadCount(); ++i)
        coders.push_back(std::make_unique<GobCoder>(owner));
    for (int g = 0; g < kMaxGobs; ++g)
        gobBits.push_back(std::make_unique<BitWriter>(kGobCapacityBytes));
}

void ParallelCoding::CodeGobs() {
    pool.Run(encoder.gobCount, [this](int gob, int worker) {
        coders[size_t(worker)]->CodeGob(gob, *gobBits[size_t(gob)]);
    });
    for (int g = 0; g < encoder.gobCount; ++g)
        encoder.bitWriter.AppendAndRewind(*gobBits[size_t(g)]);
}

void ParallelCoding::ForRowBands(const std::function<void(int, int)>& rows) {
    const int pairs = encoder.height / 2;
    const int bands = std::min(pool.ThreadCount() * 2, pairs);
    pool.Run(bands, [&](int band, int) {
        rows(2 * (pairs * band / bands), 2 * (pairs * (band + 1) / bands));
    });
}

void ParallelCoding::ConvertSource(const uint8_t* bits) {
    ForRowBands([&](int first, int end) { encoder.ConvertSourceRows(bits, first, end); });
}

void ParallelCoding::MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    ForRowBands([&](int first, int end) { encoder.MakeDisplayRgbRows(y, cb, cr, first, end); });
}
