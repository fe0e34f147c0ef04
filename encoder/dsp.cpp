// Fills the kernel table: plain forms first, then what the processor offers.
#include "encoder/dsp.h"

#include <cstring>

#include "common/inverse_dct.h"
#include "common/loop_filter.h"
#include "encoder/forward_dct.h"
#include "encoder/gob_coder.h"
#include "encoder/quantizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint64_t NonZeroLevels(const int32_t levels[64]) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(levels + i);
        const __m128i a = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i b = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        // Saturation keeps zero and nonzero apart.
        const __m128i isZero = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(isZero))) << i;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t(levels[i] != 0) << i;
    return mask;
#endif
}

void TransformIntraMacroblock(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                              uint64_t nonzero[6], int32_t dequant[6][64]) {
    for (int i = 0; i < 6; ++i) {
        int32_t input[64], coefficients[64];
        GobCoder::LoadIntraBlock(slots[i].pixels, input);
        ForwardDct8x8(input, coefficients);
        QuantizeIntraBlock(coefficients, quantizer, 2 * quantizer, levels[i], dequant[i]);
        nonzero[i] = NonZeroLevels(levels[i]);
    }
}

int TransformInterMacroblock(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                             uint64_t nonzero[6], int32_t dequant[6][64]) {
    int pattern = 0;
    for (int i = 0; i < 6; ++i) {
        int32_t input[64], coefficients[64];
        GobCoder::LoadResidualBlock(input, slots[i].pixels, slots[i].prediction);
        ForwardDct8x8(input, coefficients);
        if (QuantizeInterBlock(coefficients, quantizer, 2 * quantizer, levels[i], dequant[i])) {
            pattern |= 32 >> i;
            nonzero[i] = NonZeroLevels(levels[i]);
        }
    }
    return pattern;
}

int TransformReconstructInter(BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                              uint64_t nonzero[6], int32_t dequant[6][64]) {
    const int pattern = TransformInterMacroblock(slots, quantizer, levels, nonzero, dequant);
    ReconstructMacroblock(dequant, pattern, false, slots);
    return pattern;
}

namespace {

// The 8 × 8 block at `plane` (rows `stride` apart) into 64 bytes, or back.
void GetBlock(const uint8_t* plane, int stride, uint8_t out[64]) {
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, plane + r * stride, 8);
}
void PutBlock(const uint8_t in[64], uint8_t* plane, int stride) {
    for (int r = 0; r < 8; ++r) std::memcpy(plane + r * stride, in + 8 * r, 8);
}

}  // namespace

int TransformReconstructAtRest(const MacroblockPlanes& mb, int quantizer, int /*lumaSad*/,
                               int32_t levels[6][64], uint64_t nonzero[6], int32_t dequant[6][64]) {
    const int w = mb.stride;
    uint8_t* const at[6] = {mb.y, mb.y + 8, mb.y + 8 * w, mb.y + 8 * w + 8, mb.cb, mb.cr};
    uint8_t* const copy[6] = {mb.copyY,  mb.copyY + 8, mb.copyY + 8 * w, mb.copyY + 8 * w + 8,
                              mb.copyCb, mb.copyCr};
    const uint8_t* const from[6] = {mb.sourceY,         mb.sourceY + 8,
                                    mb.sourceY + 8 * w, mb.sourceY + 8 * w + 8,
                                    mb.sourceCb,        mb.sourceCr};
    const uint8_t* const ref[6] = {mb.refY,  mb.refY + 8, mb.refY + 8 * w, mb.refY + 8 * w + 8,
                                   mb.refCb, mb.refCr};
    BlockSlot slots[6];
    for (int i = 0; i < 6; ++i) {
        const int stride = i < 4 ? w : w / 2;
        GetBlock(from[i], stride, slots[i].pixels);
        GetBlock(ref[i], stride, slots[i].prediction);
    }
    const int pattern = TransformReconstructInter(slots, quantizer, levels, nonzero, dequant);
    for (int i = 0; i < 6; ++i) {
        PutBlock(slots[i].pixels, at[i], i < 4 ? w : w / 2);
        PutBlock(slots[i].pixels, copy[i], i < 4 ? w : w / 2);
    }
    return pattern;
}

void InitEncoderDsp(EncoderDsp& dsp, unsigned cpuFlags) {
    InitReconstructionDsp(dsp, cpuFlags);
    dsp.transformIntraMacroblock = TransformIntraMacroblock;
    dsp.transformInterMacroblock = TransformInterMacroblock;
    dsp.transformReconstructInter = TransformReconstructInter;
    dsp.transformReconstructAtRest = TransformReconstructAtRest;
    dsp.sad16x16WithLimit = Sad16x16WithLimit;
    dsp.blockSad = BlockSad8x8;
    dsp.rdTransformMacroblock = RdTransformMacroblock;
    dsp.rdBlockDeviations = RdBlockDeviations;
    dsp.zeroVectorSums = ZeroVectorSums16x16;
    dsp.displayRowPair = nullptr;
    dsp.convertRowPair24 = nullptr;
#if defined(__x86_64__)
    if (cpuFlags & kCpuSse2) InitEncoderDspSse2(dsp);
    if (cpuFlags & kCpuAvx2) {
        InitEncoderDspAvx2(dsp);
        InitEncoderDspAvx2Transform(dsp);
        InitEncoderDspAvx2Rd(dsp);
    }
#else
    (void)cpuFlags;
#endif
}
