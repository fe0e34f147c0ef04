// GOB-parallel coding of a picture and row-parallel source conversion.
#include "encoder/parallel_coding.h"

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

void ParallelCoding::ConvertSource(const uint8_t* bits) {
    // Bands of whole row pairs (a chroma row each), a few per thread so that they even out.
    const int pairs = encoder.height / 2;
    const int bands = pool.ThreadCount() * 2 < pairs ? pool.ThreadCount() * 2 : pairs;
    pool.Run(bands, [&](int band, int) {
        const int first = 2 * (pairs * band / bands), end = 2 * (pairs * (band + 1) / bands);
        encoder.ConvertSourceRows(bits, first, end);
    });
}
