// Rate-distortion quantisation of a block: the levels that minimise distortion + λ × bits.
//
// Distortion is measured on the forward transform's output F (8 × the orthonormal DCT, as
// ForwardDct8x8 gives it): the error of a coefficient is F − 8 × REC(Q, L), and its square summed
// over the block is 64 × the sum of squared errors in samples, since the orthonormal transform
// keeps sums of squares. λ is in the same units per bit (see LambdaFromQuantizer).
#pragma once

#include <cstdint>

#include "common/block_slot.h"

enum class RdSearch {
    kThreshold,  // the encoder's own levels, then isolated ±1 levels dropped where they cost more
                 // than they save
    kTrellis,    // every choice of nearest level, one below it, or zero, over the block's events
};

struct RdBlock {
    // The levels chosen, as the block functions below give them (scan order; an intra block's
    // DC at 0) with their REC in raster order; the macroblock's quantisers leave them to
    // RdPlaceLevels.
    int32_t levels[64];
    int32_t dequant[64];
    // The nonzero levels in scan order (an intra block's DC apart): what RdPlaceLevels writes.
    int count;
    uint8_t positions[64];
    int16_t values[64];
    int32_t dc;          // intra: the DC level
    int64_t distortion;  // of the levels chosen
    int bits;            // block layer: intra DC, events, end of block; inter 0 when not coded
    int64_t cost;        // distortion + λ × bits
    // Inter: the distortion with every level zero, the block not coded (its F squared).
    int64_t uncodedDistortion;
    bool coded;  // inter: a level is nonzero (intra blocks are always coded)
    // A level was held at ±127 where the nearest lies beyond: a larger quantizer may do better.
    bool clipped;
};

// A block transformed for the quantisers below, with what lets them skip the coefficients that
// can only be zero: the kernel (RdTransformMacroblock, or its fast forms) gives all of it.
struct RdTransformed {
    alignas(32) int16_t f[64];  // ForwardDct8x8's output, raster order
    uint64_t above;             // bit i: |f[i]| > RdZeroLimit (intra: AC only)
    uint64_t plainAbove;        // bit i: |f[i]| > RdPlainLimit, the encoder's level not zero
    int64_t energy;             // the sum of f²
    // Where plainAbove is set: the encoder's own level (signed, at most 127 in magnitude) and
    // the squared error it saves against zero (f² less that of its REC).
    alignas(32) int16_t plainLevel[64];
    alignas(32) int32_t plainSaving[64];
    int32_t sad, squares;  // inter: the residual's sum of magnitudes and of squares
};

// The largest |F| at which a coefficient's level is zero whatever the search: the threshold
// for RdTransformed::above; and the largest at which the encoder's own quantiser's is.
int32_t RdZeroLimit(int quantizer, bool inter);
int32_t RdPlainLimit(int quantizer, bool inter);

// Whether an inter block's residual, of SAD `sad`, leaves every coefficient below the least
// magnitude any level is chosen for at `quantizer`: each lies within 2 × the SAD (the basis is at
// most 1/4, times 8, and 1 for rounding).
inline bool RdBoundedUncoded(int32_t sad, int quantizer) {
    return 2 * sad + 1 < 12 * quantizer - 4;
}

// Plain form of the transform kernel: the six blocks' samples (intra) or the samples less the
// prediction, ForwardDct8x8, and the sums and masks above for `quantizer` (1..31). An inter block
// that RdBoundedUncoded leaves out is not transformed: its sad and squares, no mask, and energy
// 64 × squares (what its coefficients' would be but for the roundings); f and the plain levels
// unset.
void RdTransformMacroblock(const BlockSlot slots[6], bool intra, int quantizer,
                           RdTransformed out[6]);

// Each of the six blocks' sum of its samples' distances from their mean ((sum + 32) / 64): what
// an intra block's AC would have to code, for the choice of trying intra. Plain form.
void RdBlockDeviations(const BlockSlot slots[6], int32_t out[6]);

// The quantisers on a transformed block (at the kernel's quantizer); `levels` and
// `dequant` are not written.
void RdQuantizeIntraTransformed(const RdTransformed& t, int quantizer, int64_t lambda,
                                RdSearch search, RdBlock& out);
void RdQuantizeInterTransformed(const RdTransformed& t, int quantizer, int64_t lambda,
                                RdSearch search, RdBlock& out);

// A block's chosen levels (scan order) and their REC (raster order) at `quantizer`.
void RdPlaceLevels(const RdBlock& block, int quantizer, bool intra, int32_t levels[64],
                   int32_t dequant[64]);

// `coefficients`: ForwardDct8x8's output in raster order; `quantizer` 1..31; `lambda` >= 0.
// The intra DC keeps the encoder's rule (step 8, 1..254): it always costs 8 bits.
void RdQuantizeIntraBlock(const int32_t coefficients[64], int quantizer, int64_t lambda,
                          RdSearch search, RdBlock& out);
// Levels of an inter block; when none is worth its bits, all zero and `coded` false.
void RdQuantizeInterBlock(const int32_t coefficients[64], int quantizer, int64_t lambda,
                          RdSearch search, RdBlock& out);

// The six blocks of a macroblock (Y1..Y4, Cb, Cr) transformed and quantised as above: the slots'
// `pixels`, and for inter blocks less the slots' `prediction` (the candidate's, filtered or not).
void RdQuantizeIntraMacroblock(const BlockSlot slots[6], int quantizer, int64_t lambda,
                               RdSearch search, RdBlock out[6]);
void RdQuantizeInterMacroblock(const BlockSlot slots[6], int quantizer, int64_t lambda,
                               RdSearch search, RdBlock out[6]);

// Which of a macroblock's six inter blocks to code: the pattern with the least sum of
// coded blocks' `cost`, uncoded blocks' `uncodedDistortion` and λ × CBP bits, among blocks that
// are `coded`; and that sum with none coded (no CBP).
struct PatternChoice {
    int cbp;            // 32 for Y1 ... 1 for Cr; 0 when no block has a level
    int64_t cost;       // of `cbp`, CBP bits included; `emptyCost` when it is 0
    int64_t emptyCost;  // every block uncoded
};
PatternChoice ChooseCodedPattern(const RdBlock blocks[6], int64_t lambda);

// λ for `quantizer` (1..31) in the units of the costs above: 64 × 1.3 Q², the squared error in
// samples that one bit is worth, chosen by measurement.
int64_t LambdaFromQuantizer(int quantizer);
// The motion search's λ (FullSearch), 2.2 Q SAD units per bit, in sixteenths: also measured; more
// than the usual square root of λ, since it stands in part for the choice of the zero vector.
int MotionLambda16(int quantizer);
