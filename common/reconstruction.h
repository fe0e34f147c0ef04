// The kernels that rebuild a macroblock from its reconstruction values, shared by the encoder's
// loop and the decoder, behind a table filled by what the processor offers.
//
// Every entry starts as the plain form (the reference arithmetic) and is upgraded by
// InitReconstructionDsp; each fast form gives exactly the plain form's results.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/block_slot.h"

// Where a block of the decoder's pictures is predicted from and rebuilt, each with its row stride:
// no copies into working slots.
struct BlockPlace {
    const uint8_t* prediction;  // null for intra blocks
    int predictionStride;
    uint8_t* out;
    int outStride;
};

struct ReconstructionDsp {
    // The blocks of a macroblock into the slots' pixels: those of `pattern` (32 for Y1 ... 1 for
    // Cr) rebuilt from their dequant, as ReconstructBlock does, on the slots' predictions (none
    // when `intra`); the others take their prediction.
    void (*reconstructMacroblock)(const int32_t dequant[6][64], int pattern, bool intra,
                                  BlockSlot slots[6]);
    void (*loopFilter)(uint8_t block[64]);

    // The decoder's form, straight into the picture. The blocks of `pattern` (as above) are rebuilt
    // from their dequant as ReconstructBlock does, on their places' predictions, and their dequant
    // is left all zero; the others take their prediction (an intra macroblock codes all six).
    // `narrow` names blocks of `pattern` whose dequant magnitudes sum to at most kNarrowSum, and
    // `flat` those whose dequant is zero but for its first value (each may name fewer); the
    // dequant of blocks outside `pattern` is all zero.
    void (*rebuildInPicture)(int32_t dequant[6][64], int pattern, int narrow, int flat,
                             const BlockPlace places[6]);
    // The loop filter of the 8 × 8 block at `source` (rows `stride` apart) into `out`.
    void (*loopFilterFrom)(const uint8_t* source, int stride, uint8_t out[64]);
};

// Plain form of the macroblock reconstruction: ReconstructBlock for each coded block.
void ReconstructMacroblock(const int32_t dequant[6][64], int pattern, bool intra,
                           BlockSlot slots[6]);

// The macroblock reconstruction with `block` (of ReconstructBlock's form) for each block of
// `pattern`; the others take their prediction. (Not `slots`: the shell's Qt takes that name.)
template <class Block>
void ReconstructMacroblockBy(Block block, const int32_t dequant[6][64], int pattern, bool intra,
                             BlockSlot out[6]) {
    for (int i = 0; i < 6; ++i) {
        BlockSlot& slot = out[i];
        if ((pattern & (32 >> i)) != 0) {
            block(dequant[i], intra ? nullptr : slot.prediction, slot.pixels);
        } else {
            std::memcpy(slot.pixels, slot.prediction, sizeof slot.pixels);
        }
    }
}

// The plain forms of the decoder's entries, on ReconstructBlock or AccurateReconstructBlock.
void RebuildInPicture(int32_t dequant[6][64], int pattern, int narrow, int flat,
                      const BlockPlace places[6]);
void AccurateRebuildInPicture(int32_t dequant[6][64], int pattern, int narrow, int flat,
                              const BlockPlace places[6]);
void LoopFilterFrom(const uint8_t* source, int stride, uint8_t out[64]);

// Plain forms, then the fast forms that `cpuFlags` (CpuFlag bits) allows.
void InitReconstructionDsp(ReconstructionDsp& dsp, unsigned cpuFlags);

// The fast forms, by instruction set (x86 only).
void InitReconstructionDspSse2(ReconstructionDsp& dsp);
void InitReconstructionDspAvx2(ReconstructionDsp& dsp);
// Two blocks (coded, as a and b) whose dequant magnitudes sum to at most kNarrowSum each, rebuilt
// at once on 16-bit lanes.
inline constexpr int kNarrowSum = 8191;
void ReconstructNarrowPairAvx2(const int32_t dequantA[64], const int32_t dequantB[64], bool intra,
                               BlockSlot& a, BlockSlot& b);
// Any block, on 32-bit lanes, onto `prediction` unless it is null.
void ReconstructWideBlockAvx2(const int32_t dequant[64], const uint8_t* prediction,
                              uint8_t out[64]);
