// GOB-parallel coding of a picture and row-parallel source conversion.
#include "encoder/parallel_coding.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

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
        coders.push_back(std::make_unique<OwnCoder>(owner));
    for (int g = 0; g < kMaxGobs; ++g)
        gobBits.push_back(std::make_unique<OwnWriter>(kGobCapacityBytes));
}

void ParallelCoding::CodeGobs() {
    const int count = encoder.gobCount;
    gobOrder.resize(size_t(count));
    gobNanoseconds.resize(size_t(count));
    for (int g = 0; g < count; ++g) gobOrder[size_t(g)] = g;
    std::stable_sort(gobOrder.begin(), gobOrder.end(), [this](int a, int b) {
        return gobNanoseconds[size_t(a)] > gobNanoseconds[size_t(b)];
    });
    const bool copy = PrepareNextReference();
    pool.Run(count, [this, copy](int item, int worker) {
        const int gob = gobOrder[size_t(item)];
        const auto start = std::chrono::steady_clock::now();
        coders[size_t(worker)]->coder.CodeGob(gob, gobBits[size_t(gob)]->writer);
        if (copy) CopyGobToNextReference(gob);
        gobNanoseconds[size_t(gob)] = (std::chrono::steady_clock::now() - start).count();
    });
    nextReferenceReady = copy;
    for (int g = 0; g < count; ++g) encoder.bitWriter.AppendAndRewind(gobBits[size_t(g)]->writer);
}

bool ParallelCoding::PrepareNextReference() {
    const size_t luma = size_t(encoder.width) * size_t(encoder.height);
    if (nextLumaBytes != luma) {
        nextLumaBytes = 0;
        nextY.reset(new (std::nothrow) uint8_t[luma]);
        nextCb.reset(new (std::nothrow) uint8_t[luma / 4]);
        nextCr.reset(new (std::nothrow) uint8_t[luma / 4]);
        // Without them the reference is copied after the picture instead.
        if (!nextY || !nextCb || !nextCr) return false;
        nextLumaBytes = luma;
    }
    return true;
}

void ParallelCoding::CopyGobToNextReference(int gob) {
    // A GOB is 176 × 48 luma samples; CIF has two side by side in each band of 48 rows.
    constexpr size_t kGobWidth = 176, kGobHeight = 48;
    const size_t width = size_t(encoder.width), columns = width / kGobWidth;
    const size_t x = kGobWidth * (size_t(gob) % columns), y = kGobHeight * (size_t(gob) / columns);
    for (size_t r = 0; r < kGobHeight; ++r) {
        const size_t at = (y + r) * width + x;
        std::memcpy(nextY.get() + at, encoder.curY.get() + at, kGobWidth);
    }
    for (size_t r = 0; r < kGobHeight / 2; ++r) {
        const size_t at = (y / 2 + r) * (width / 2) + x / 2;
        std::memcpy(nextCb.get() + at, encoder.curCb.get() + at, kGobWidth / 2);
        std::memcpy(nextCr.get() + at, encoder.curCr.get() + at, kGobWidth / 2);
    }
}

void ParallelCoding::ForRowBands(const std::function<void(int, int)>& rows) {
    const int pairs = encoder.height / 2;
    const int bands = std::min(pool.ThreadCount() * 2, pairs);
    pool.Run(bands, [&](int band, int) {
        rows(2 * (pairs * band / bands), 2 * (pairs * (band + 1) / bands));
    });
}

void ParallelCoding::CopyReference() {
    if (nextReferenceReady) {
        encoder.refY.swap(nextY);
        encoder.refCb.swap(nextCb);
        encoder.refCr.swap(nextCr);
        nextReferenceReady = false;
        return;
    }
    const size_t width = size_t(encoder.width);
    ForRowBands([&](int first, int end) {
        const size_t rows = size_t(end - first);
        std::memcpy(encoder.refY.get() + size_t(first) * width,
                    encoder.curY.get() + size_t(first) * width, rows * width);
        const size_t chroma = size_t(first / 2) * (width / 2), chromaBytes = rows / 2 * (width / 2);
        std::memcpy(encoder.refCb.get() + chroma, encoder.curCb.get() + chroma, chromaBytes);
        std::memcpy(encoder.refCr.get() + chroma, encoder.curCr.get() + chroma, chromaBytes);
    });
}

void ParallelCoding::ConvertSource(const uint8_t* bits) {
    ForRowBands([&](int first, int end) { encoder.ConvertSourceRows(bits, first, end); });
}

void ParallelCoding::MakeDisplayRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    ForRowBands([&](int first, int end) { encoder.MakeDisplayRgbRows(y, cb, cr, first, end); });
}
