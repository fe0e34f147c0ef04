// The encoder's hot kernels behind a table of function pointers, filled by what the processor
// offers.
//
// Every entry starts as the plain form (the reference arithmetic, in the kernel's own file) and
// is upgraded by InitEncoderDsp; each fast form gives exactly the plain form's results.
#pragma once

#include <cstdint>

#include "common/block_slot.h"
#include "common/cpu.h"
#include "common/reconstruction.h"
#include "encoder/rd_quantizer.h"

// The three sums of a macroblock's luma against the co-located reference (zero vector).
struct ZeroVectorSums {
    int sad = 0;           // sum of |source - reference|
    int sum = 0;           // sum of the source samples
    int deviation256 = 0;  // sum of |256 × source - sum|
};

// A macroblock's samples, where it is rebuilt (the same place in the current planes, or the same
// planes) and stored as well (the next reference), and the same place in the reference; chroma rows
// are stride / 2 apart.
struct MacroblockPlanes {
    const uint8_t* sourceY;
    const uint8_t* sourceCb;
    const uint8_t* sourceCr;
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    uint8_t* copyY;
    uint8_t* copyCb;
    uint8_t* copyCr;
    const uint8_t* refY;
    const uint8_t* refCb;
    const uint8_t* refCr;
    int stride;
};

// The reconstruction kernels (shared with the decoder) and the encoder's own.
struct EncoderDsp : ReconstructionDsp {
    // Forward transform and quantiser of the six blocks of a macroblock (slot pixels, and for inter
    // blocks the prediction subtracted): levels in scan order with their NonZeroLevels mask,
    // dequant in raster order. The inter form returns the coded block pattern (32 for Y1 ... 1 for
    // Cr) and writes the outputs of coded blocks only.
    void (*transformIntraMacroblock)(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                     uint64_t nonzero[6], int32_t dequant[6][64]);
    int (*transformInterMacroblock)(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                    uint64_t nonzero[6], int32_t dequant[6][64]);
    // transformInterMacroblock, then the slots' pixels rebuilt as reconstructMacroblock does for
    // the pattern it returns (inter): one pass over each pair of blocks. Blocks rebuilt from the
    // transform's registers get no dequant; blocks not coded may get levels and masks (zeros).
    int (*transformReconstructInter)(BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                     uint64_t nonzero[6], int32_t dequant[6][64]);
    // transformReconstructInter of a macroblock at rest (each block predicted by the co-located
    // reference), read from the planes and rebuilt into them, without the slots. Each pair of
    // blocks is read before any of it is rebuilt. `lumaSad`, the luma's SAD against the reference
    // (ZeroVectorSums), tells a fast form where testing its blocks for no levels may pay.
    int (*transformReconstructAtRest)(const MacroblockPlanes& mb, int quantizer, int lumaSad,
                                      int32_t levels[6][64], uint64_t nonzero[6],
                                      int32_t dequant[6][64]);
    // 16 × 16 source (rows of 16 bytes) against `ref` with `stride`: the SAD where it is at most
    // `limit`, else a value above `limit` (Sad16x16WithLimit's partial sum, or a fast form's whole
    // SAD). The motion search only asks whether a candidate beats the best so far.
    int (*sad16x16WithLimit)(const uint8_t* source, const uint8_t* ref, int stride, int limit);
    int (*blockSad)(const uint8_t a[64], const uint8_t b[64]);
    // The quality mode's transform of a macroblock's six blocks (RdTransformMacroblock).
    void (*rdTransformMacroblock)(const BlockSlot slots[6], bool intra, int quantizer,
                                  RdTransformed out[6]);
    // Each block's distance from its mean (RdBlockDeviations).
    void (*rdBlockDeviations)(const BlockSlot slots[6], int32_t out[6]);
    // 16 × 16 source (rows `sourceStride` apart) against `ref` with `stride`; deviation256 only
    // where the SAD is above `restSad` (0 elsewhere), as a macroblock is at rest below it.
    ZeroVectorSums (*zeroVectorSums)(const uint8_t* source, int sourceStride, const uint8_t* ref,
                                     int stride, int restSad);
    // Two rows of a 24-bit DIB (B, G, R bytes from the crop's first pixel) to two luma rows and a
    // chroma row, with the arithmetic of ConvertSource's tables; null: the plain form in
    // H261Encoder::ConvertSourceRows.
    void (*convertRowPair24)(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                             uint8_t* cb, uint8_t* cr, int width);
    // Two rows of MakeDisplayRgb that share a chroma row (B, G, R bytes) with the arithmetic of
    // its tables; null: the plain form, H261Encoder::MakeDisplayRgbRows, which reads the tables.
    void (*displayRowPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                           const uint8_t* cr, uint8_t* bgr0, uint8_t* bgr1, int width);
};

// Bit i set where levels[i] is not zero: the mask the transforms give with a block's levels, which
// the block writer walks.
uint64_t NonZeroLevels(const int32_t levels[64]);

// Plain forms of the macroblock transforms: the block loaders, ForwardDct8x8 and the quantisers of
// each block with step 2 × quantizer, and NonZeroLevels of each block.
void TransformIntraMacroblock(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                              uint64_t nonzero[6], int32_t dequant[6][64]);
int TransformInterMacroblock(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                             uint64_t nonzero[6], int32_t dequant[6][64]);
// Plain form of the two in one: TransformInterMacroblock, then ReconstructMacroblock.
int TransformReconstructInter(BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                              uint64_t nonzero[6], int32_t dequant[6][64]);
// Plain form at rest: the blocks and their predictions copied into slots,
// TransformReconstructInter, the pixels copied back.
int TransformReconstructAtRest(const MacroblockPlanes& mb, int quantizer, int lumaSad,
                               int32_t levels[6][64], uint64_t nonzero[6], int32_t dequant[6][64]);

// Plain forms of the motion kernels (the transforms' are in their own headers).
// SAD that gives up as soon as a row leaves the partial sum above `limit`, returning that sum.
int Sad16x16WithLimit(const uint8_t* source, const uint8_t* ref, int stride, int limit);
int BlockSad8x8(const uint8_t a[64], const uint8_t b[64]);
ZeroVectorSums ZeroVectorSums16x16(const uint8_t* source, int sourceStride, const uint8_t* ref,
                                   int stride, int restSad);

// Plain forms for every entry, then the fast forms that `cpuFlags` allows.
void InitEncoderDsp(EncoderDsp& dsp, unsigned cpuFlags);

// The fast forms, by instruction set (x86 only).
void InitEncoderDspSse2(EncoderDsp& dsp);
void InitEncoderDspAvx2(EncoderDsp& dsp);
void InitEncoderDspAvx2Transform(EncoderDsp& dsp);
void InitEncoderDspAvx2Rd(EncoderDsp& dsp);
