// Benchmarks of the encoder's kernels, bit writer and whole pictures, the kernels in their plain
// form (argument 0) and in the form this processor runs (argument 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/code_tables.h"
#include "common/loop_filter.h"
#include "encoder/dsp.h"
#include "encoder/forward_dct.h"
#include "encoder/h261_encoder.h"
#include "encoder/quantizer.h"
#include "sources/raw_source.h"
#include "tests/support/pictures.h"

namespace {

EncoderDsp Kernels(const benchmark::State& state) {
    EncoderDsp dsp{};
    InitEncoderDsp(dsp, state.range(0) == 0 ? 0 : DetectCpuFlags());
    return dsp;
}

std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

// 64 residual blocks of moderate size, as an inter picture of camera content has.
std::vector<int32_t> Residuals() {
    std::mt19937 rng(1);
    std::normal_distribution<double> d(0, 12);
    std::vector<int32_t> out(64 * 64);
    for (int32_t& v : out) v = int32_t(d(rng));
    return out;
}

// Forward transform and quantiser of inter macroblocks (six blocks each; items are blocks).
void ForwardDctQuantize(benchmark::State& state) {
    const EncoderDsp dsp = Kernels(state);
    const std::vector<int32_t> residual = Residuals();
    std::vector<BlockSlot> slots(64);
    for (size_t b = 0; b < slots.size(); ++b) {
        for (size_t i = 0; i < 64; ++i) {
            const int d = std::clamp(int(residual[64 * b + i]), -128, 127);
            slots[b].prediction[i] = 128;
            slots[b].pixels[i] = uint8_t(128 + d);
        }
    }
    int32_t levels[6][64], dequant[6][64];
    uint64_t nonzero[6];
    size_t i = 0;
    for (auto _ : state) {
        i = (i + 6) % 60;
        benchmark::DoNotOptimize(
            dsp.transformInterMacroblock(&slots[i], 8, levels, nonzero, dequant));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
}
BENCHMARK(ForwardDctQuantize)->Arg(0)->Arg(1);

void InverseDctReconstruct(benchmark::State& state) {
    const EncoderDsp dsp = Kernels(state);
    const std::vector<int32_t> input = Residuals();
    std::vector<int32_t> dequant(input.size());
    for (size_t b = 0; b < 64; ++b) {
        int32_t f[64], levels[64];
        ForwardDct8x8(&input[64 * b], f);
        QuantizeInterBlock(f, 4, 8, levels, &dequant[64 * b]);
    }
    const std::vector<uint8_t> prediction = Noise(64, 2);
    BlockSlot slots[6];
    for (BlockSlot& slot : slots) std::copy(prediction.begin(), prediction.end(), slot.prediction);
    // Every block of an inter macroblock coded: ten macroblocks of the first 60 blocks in turn.
    auto macroblocks = std::make_unique<int32_t[][6][64]>(10);
    for (size_t b = 0; b < 60; ++b) std::copy_n(&dequant[64 * b], 64, macroblocks[b / 6][b % 6]);
    size_t i = 0;
    for (auto _ : state) {
        dsp.reconstructMacroblock(macroblocks[i++ % 10], 63, false, slots);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
}
BENCHMARK(InverseDctReconstruct)->Arg(0)->Arg(1);

// The whole inter macroblock at rest as the encoder codes most of them: transform, quantiser and
// reconstruction from a band of CIF planes (samples and reference differing by noise) into others
// (items are macroblocks).
void InterMacroblockAtRest(benchmark::State& state) {
    const EncoderDsp dsp = Kernels(state);
    constexpr int kWidth = 352, kRows = 48;
    const std::vector<uint8_t> ref = Noise(kWidth * kRows * 3 / 2, 5);
    const std::vector<int32_t> residual = Residuals();
    std::vector<uint8_t> source(ref.size()), out(ref.size()), copy(ref.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const int d = std::clamp(int(residual[i % residual.size()]), -32, 32);
        source[i] = uint8_t(std::clamp(int(ref[i]) + d, 0, 255));
    }
    int32_t levels[6][64], dequant[6][64];
    uint64_t nonzero[6];
    const size_t luma = kWidth * kRows;
    int mb = 0;
    for (auto _ : state) {
        mb = (mb + 1) % 66;  // three rows of 22
        const size_t y = size_t(16 * (mb / 22) * kWidth + 16 * (mb % 22));
        const size_t c = size_t(8 * (mb / 22) * (kWidth / 2) + 8 * (mb % 22));
        const MacroblockPlanes planes{source.data() + y,
                                      source.data() + luma + c,
                                      source.data() + luma * 5 / 4 + c,
                                      out.data() + y,
                                      out.data() + luma + c,
                                      out.data() + luma * 5 / 4 + c,
                                      copy.data() + y,
                                      copy.data() + luma + c,
                                      copy.data() + luma * 5 / 4 + c,
                                      ref.data() + y,
                                      ref.data() + luma + c,
                                      ref.data() + luma * 5 / 4 + c,
                                      kWidth};
        benchmark::DoNotOptimize(
            dsp.transformReconstructAtRest(planes, 8, 0, levels, nonzero, dequant));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(InterMacroblockAtRest)->Arg(0)->Arg(1);

void SadOfOneCandidate(benchmark::State& state) {
    const EncoderDsp dsp = Kernels(state);
    const std::vector<uint8_t> plane = Noise(352 * 48, 3), source = Noise(256, 4);
    int x = 0;
    for (auto _ : state) {
        x = (x + 1) % 64;
        benchmark::DoNotOptimize(
            dsp.sad16x16WithLimit(source.data(), &plane[size_t(x)], 352, 1 << 20));
    }
}
BENCHMARK(SadOfOneCandidate)->Arg(0)->Arg(1);

void LoopFilterOfOneBlock(benchmark::State& state) {
    const EncoderDsp dsp = Kernels(state);
    std::vector<uint8_t> block = Noise(64, 5);
    for (auto _ : state) {
        dsp.loopFilter(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LoopFilterOfOneBlock)->Arg(0)->Arg(1);

class NullSink : public ByteSink {
  public:
    int Write(const void*, size_t count) override {
        bytes += count;
        return 0;
    }
    size_t bytes = 0;
};

// An encoder of the format with the kernels of argument 0 and the threads of argument 1 (if any).
std::unique_ptr<H261Encoder> MakeEncoder(const benchmark::State& state, int format, int bits,
                                         ByteSink* sink, int wantDisplayRgb = 0) {
    auto enc = std::make_unique<H261Encoder>();
    enc->dsp = Kernels(state);
    enc->quantizer = 8;
    enc->Reset();
    enc->SetTemporalReferenceMode(0, 1);
    BITMAPINFOHEADER header = MakeRawFrameHeader(format);
    header.biBitCount = uint16_t(bits);
    if (enc->SetupFormat(&header, format, wantDisplayRgb) != 1) return nullptr;
    if (sink != nullptr) enc->SetOutputFile(sink);
    if (state.range(1) > 1) enc->SetThreadCount(int(state.range(1)));
    return enc;
}

void LoadPicture(H261Encoder& enc, const std::vector<uint8_t>& picture, bool reference) {
    const size_t luma = size_t(enc.width) * size_t(enc.height);
    std::memcpy((reference ? enc.refY : enc.curY).get(), picture.data(), luma);
    std::memcpy((reference ? enc.refCb : enc.curCb).get(), picture.data() + luma, luma / 4);
    std::memcpy((reference ? enc.refCr : enc.curCr).get(), picture.data() + luma * 5 / 4, luma / 4);
}

// The zero-vector metrics and the step search of one macroblock of panning content.
void MotionSearchOfOneMacroblock(benchmark::State& state) {
    auto enc = MakeEncoder(state, kFormatCif, 24, nullptr);
    LoadPicture(*enc, MakePicture(Content::kPanning, 352, 288, 0), true);
    LoadPicture(*enc, MakePicture(Content::kPanning, 352, 288, 3), false);
    GobCoder& mb = enc->gobCoder;
    int index = 0;
    for (auto _ : state) {
        index = (index + 7) % 396;
        mb.mbX = 16 * (index % 22);
        mb.mbY = 16 * (index / 22);
        mb.mbLumaOffset = mb.mbY * 352 + mb.mbX;
        for (int r = 0; r < 16; ++r) {
            std::memcpy(mb.mbLuma[r], enc->curY.get() + mb.mbLumaOffset + r * 352, 16);
        }
        mb.ZeroVectorMetrics(enc->dsp.zeroVectorSums(
            &mb.mbLuma[0][0], 16, enc->refY.get() + mb.mbLumaOffset, 352, GobCoder::kRestSad));
        mb.MotionSearch();
        benchmark::DoNotOptimize(mb.bestSad);
    }
}
BENCHMARK(MotionSearchOfOneMacroblock)->Args({0, 1})->Args({1, 1});

// Codes in the proportions of a coded picture: short run/level events with their signs, ends of
// blocks, macroblock headers and a few escapes.
std::vector<VlcCode> CodeMix() {
    std::mt19937 rng(6);
    std::geometric_distribution<int> run(0.5), level(0.6);
    std::vector<VlcCode> codes;
    while (codes.size() < 4096) {
        const int r = run(rng), m = 1 + level(rng);
        if (r <= kTcoeffMaxRun && m <= tcoeffTable.maxLevel[r]) {
            codes.push_back(tcoeffTable.codes[r][m]);
            codes.push_back({uint16_t(rng() & 1 ? 0x8000 : 0), 1});
        } else {
            codes.push_back(kEscapeCode);
            codes.push_back({uint16_t((r & 63) << 10), 6});
            codes.push_back({uint16_t((m & 0xFF) << 8), 8});
        }
        if (rng() % 4 == 0) codes.push_back(kEndOfBlock);
        if (rng() % 24 == 0) {
            codes.push_back(mbaCodes[1 + rng() % 3]);
            codes.push_back(mtypeCodes[kMtypeInterMcCoded]);
            codes.push_back(cbpCodes[1 + rng() % 63]);
        }
    }
    return codes;
}

void PutBitsOfACodeMix(benchmark::State& state) {
    const std::vector<VlcCode> codes = CodeMix();
    NullSink sink;
    BitWriter writer;
    writer.outputFile = &sink;
    for (auto _ : state) {
        for (const VlcCode& c : codes) writer.PutBits(c.code, c.length);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
}
BENCHMARK(PutBitsOfACodeMix);

// Argument 1: threads.
void ConvertSourceOf24BitCif(benchmark::State& state) {
    auto enc = MakeEncoder(state, kFormatCif, 24, nullptr);
    const std::vector<uint8_t> bits = Noise(352 * 288 * 3, 7);
    for (auto _ : state) {
        enc->ConvertSource(bits.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ConvertSourceOf24BitCif)->Args({0, 1})->Args({1, 1})->Args({1, 4});

void MakeDisplayRgbOfCif(benchmark::State& state) {
    auto enc = MakeEncoder(state, kFormatCif, 24, nullptr, 1);
    LoadPicture(*enc, MakePicture(Content::kPanning, 352, 288, 0), false);
    for (auto _ : state) {
        enc->MakeDisplayRgb(enc->curY.get(), enc->curCb.get(), enc->curCr.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MakeDisplayRgbOfCif)->Args({0, 1})->Args({1, 1});

// One whole CIF picture of panning content (the copy of the source into the encoder included).
void CifPicture(benchmark::State& state, int pictureType, Content content) {
    NullSink sink;
    auto enc = MakeEncoder(state, kFormatCif, 24, &sink);
    LoadPicture(*enc, MakePicture(content, 352, 288, 0), true);
    const std::vector<uint8_t> picture = MakePicture(content, 352, 288, 1);
    for (auto _ : state) {
        LoadPicture(*enc, picture, false);
        enc->pictureType = pictureType;
        enc->EncodePicture();
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] =
        double(sink.bytes * 8 + size_t(enc->bitWriter.bitCount)) / 8 / double(state.iterations());
}
void CifPictureIntra(benchmark::State& state) {
    CifPicture(state, kPictureIntra, Content::kPanning);
}
void CifPictureInter(benchmark::State& state) {
    CifPicture(state, kPictureInter, Content::kPanning);
}
void CifPictureInterNoise(benchmark::State& state) {
    CifPicture(state, kPictureInter, Content::kNoise);
}
BENCHMARK(CifPictureIntra)->Args({0, 1})->Args({1, 1})->Args({1, 2})->Args({1, 4})->Args({1, 6});
BENCHMARK(CifPictureInter)->Args({0, 1})->Args({1, 1})->Args({1, 2})->Args({1, 4})->Args({1, 6});
BENCHMARK(CifPictureInterNoise)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 6});

}  // namespace

BENCHMARK_MAIN();
