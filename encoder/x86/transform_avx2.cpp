// AVX2 form of the forward transform and quantiser of a macroblock, two blocks at a time, alone
// or with the reconstruction of the blocks as they are coded.
//
// Every intermediate of the integer transform of 8-bit samples or their differences stays within
// ±27,316 (a0 ± a1 of the second pass, the widest), so the butterflies run on 16-bit lanes; each
// product pair is one multiply-add on interleaved lanes with the plain form's 32-bit sum and shift,
// and each product of one constant a high-half multiply of the 16-bit sum, so the results are
// exactly the plain form's. A register holds one row of each of the two blocks (the first in its
// low half).
#include <immintrin.h>

#include "common/x86/lanes16_avx2.h"
#include "encoder/dsp.h"
#include "encoder/forward_dct.h"
#include "encoder/gob_coder.h"
#include "encoder/quantizer.h"
#include "encoder/x86/forward_dct_avx2.h"

namespace {

using namespace lanes16;

inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Blocks at rest in the planes, predicted by the co-located reference: A's samples at `sourceA`,
// rebuilt at `a` and at `copyA`, B's likewise (rows `stride` apart), their predictions at `refA`
// and `refB`. Two luma blocks side by side share each row (B 8 bytes after A): a row is one load
// and two stores.
struct PlanePair {
    const uint8_t* sourceA;
    const uint8_t* sourceB;
    uint8_t* a;
    uint8_t* b;
    uint8_t* copyA;
    uint8_t* copyB;
    const uint8_t* refA;
    const uint8_t* refB;
    int stride;
    bool sideBySide;
    V RowsOf(const uint8_t* first, const uint8_t* second, int r) const {
        const __m128i row =
            sideBySide ? Load16(first + r * stride)
                       : _mm_unpacklo_epi64(Load8(first + r * stride), Load8(second + r * stride));
        return _mm256_cvtepu8_epi16(row);
    }
    void Samples(int k, V& even, V& odd) const {
        even = RowsOf(sourceA, sourceB, 2 * k);
        odd = RowsOf(sourceA, sourceB, 2 * k + 1);
    }
    void Predictions(int k, V& even, V& odd) const {
        even = RowsOf(refA, refB, 2 * k);
        odd = RowsOf(refA, refB, 2 * k + 1);
    }
    void Store(int k, V bytes) const {
        const __m128i ofA = _mm256_castsi256_si128(bytes), ofB = _mm256_extracti128_si256(bytes, 1);
        const int even = 2 * k * stride, odd = even + stride;
        if (sideBySide) {
            const __m128i first = _mm_unpacklo_epi64(ofA, ofB),
                          second = _mm_unpackhi_epi64(ofA, ofB);
            Store16(a + even, first);
            Store16(a + odd, second);
            Store16(copyA + even, first);
            Store16(copyA + odd, second);
            return;
        }
        const __m128i oddA = _mm_unpackhi_epi64(ofA, ofA), oddB = _mm_unpackhi_epi64(ofB, ofB);
        for (uint8_t* to : {a, copyA}) {
            Store8(to + even, ofA);
            Store8(to + odd, oddA);
        }
        for (uint8_t* to : {b, copyB}) {
            Store8(to + even, ofB);
            Store8(to + odd, oddB);
        }
    }
    // Both blocks from their predictions: side by side, a row of both at a time.
    void TakePredictions() const {
        if (!sideBySide) {
            TakePrediction(0);
            TakePrediction(1);
            return;
        }
        for (int r = 0; r < 8; ++r) {
            const __m128i row = Load16(refA + r * stride);
            Store16(a + r * stride, row);
            Store16(copyA + r * stride, row);
        }
    }
    void TakePrediction(int block) const {
        uint8_t* to = block == 0 ? a : b;
        uint8_t* copy = block == 0 ? copyA : copyB;
        const uint8_t* from = block == 0 ? refA : refB;
        for (int r = 0; r < 8; ++r) {
            const __m128i row = Load8(from + r * stride);
            Store8(to + r * stride, row);
            Store8(copy + r * stride, row);
        }
    }
    void RebuildWide(int block, const int32_t dequant[64]) const {
        uint8_t* to = block == 0 ? a : b;
        uint8_t* copy = block == 0 ? copyA : copyB;
        const uint8_t* from = block == 0 ? refA : refB;
        alignas(16) uint8_t prediction[64], out[64];
        for (int r = 0; r < 8; ++r) Store8(prediction + 8 * r, Load8(from + r * stride));
        ReconstructWideBlockAvx2(dequant, prediction, out);
        for (int r = 0; r < 8; ++r) {
            Store8(to + r * stride, Load8(out + 8 * r));
            Store8(copy + r * stride, Load8(out + 8 * r));
        }
    }
};

// Samples (no prediction) or sample differences of two blocks, as 16-bit rows.
template <class Blocks>
__attribute__((always_inline)) inline void LoadRows(const Blocks& blocks, bool residual, V x[8]) {
    for (int k = 0; k < 4; ++k) {
        blocks.Samples(k, x[2 * k], x[2 * k + 1]);
        if (residual) {
            V even, odd;
            blocks.Predictions(k, even, odd);
            x[2 * k] = Sub(x[2 * k], even);
            x[2 * k + 1] = Sub(x[2 * k + 1], odd);
        }
    }
}

// For transposed index t = 8 × column + row: the raster index.
inline int RasterOfTransposed(int t) {
    return (t & 7) << 3 | t >> 3;
}

// Forward transform of two blocks; afterwards x[k] holds coefficient column k (rows in lanes).
template <class Blocks>
__attribute__((always_inline)) inline void Transform(const Blocks& blocks, bool residual, V x[8]) {
    LoadRows(blocks, residual, x);
    Forward1d<true>(x);
    Transpose(x);
    Forward1d<false>(x);
}

// Level magnitudes: ((|F| + 4) >> 3) less the dead zone z (never below 0), divided by 2 ×
// quantizer, is floor(max(0, |F| + 4 - 8z) / 16) divided by the quantizer, so it is not zero
// exactly where |F| >= 16 q + 8 z - 4. The quotients of values up to (22,861 + 4) / 16 = 1,429 are
// those of the rounded-up reciprocal, whose error a (m q - 2^16) / 2^16 stays below 1.
struct LevelQuantizer {
    V offset, reciprocal, threshold;
    bool subtract, divide;
    LevelQuantizer(int quantizer, int zone)
        : offset(_mm256_set1_epi16(int16_t(zone > 0 ? 8 * zone - 4 : 4))),
          reciprocal(
              _mm256_set1_epi16(int16_t(quantizer > 1 ? (65536 + quantizer - 1) / quantizer : 0))),
          threshold(_mm256_set1_epi16(int16_t(16 * quantizer + 8 * zone - 5))),
          subtract(zone > 0),
          divide(quantizer > 1) {}
    // From this quantizer up, 1,429 / q stays below kMaxLevel.
    static constexpr int kLevelsWithinLimit = 12;
    // Nonzero in the lanes whose level is not zero.
    V NonZero(V magnitude) const { return _mm256_subs_epu16(magnitude, threshold); }
    // Without kLimit, for quantizers from kLevelsWithinLimit, whose quotients cannot pass it.
    template <bool kLimit = true>
    V Level(V f, V magnitude) const {
        V a = subtract ? _mm256_subs_epu16(magnitude, offset) : Add(magnitude, offset);
        a = _mm256_srli_epi16(a, 4);
        if (divide) a = _mm256_mulhi_epu16(a, reciprocal);
        if (kLimit) a = _mm256_min_epi16(a, _mm256_set1_epi16(kMaxLevel));
        return _mm256_sign_epi16(a, f);
    }
};

// The levels of both blocks as bytes in transposed order (exact: they lie within ±127), and masks
// of each block's nonzero levels in that order and in scan order.
struct BytePair {
    alignas(32) int8_t bytes[2][64];
    alignas(32) int8_t scan[2][64];  // the same levels in scan order
    uint64_t nonzero[2];
    uint64_t inScan[2];
};

// A block's 64 bytes stored in order; the mask of those that are not zero.
inline uint64_t StoreBlockBytes(V first, V second, int8_t bytes[64]) {
    const V zero = _mm256_setzero_si256();
    _mm256_store_si256(reinterpret_cast<V*>(bytes), first);
    _mm256_store_si256(reinterpret_cast<V*>(bytes + 32), second);
    const auto low = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)));
    const auto high = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, zero)));
    return ~(uint64_t(high) << 32 | low);
}

// Four registers of 32 bytes whose low halves are the first block's 64 bytes and high halves the
// second's: each block's bytes stored in order, and the mask of those that are not zero.
inline void SplitPair(const V four[4], int8_t bytes[2][64], uint64_t nonzero[2]) {
    nonzero[0] = StoreBlockBytes(_mm256_permute2x128_si256(four[0], four[1], 0x20),
                                 _mm256_permute2x128_si256(four[2], four[3], 0x20), bytes[0]);
    nonzero[1] = StoreBlockBytes(_mm256_permute2x128_si256(four[0], four[1], 0x31),
                                 _mm256_permute2x128_si256(four[2], four[3], 0x31), bytes[1]);
}

// The levels of both blocks as bytes, packed: register k holds the transposed bytes 16 k .. 16 k +
// 15 of the first block in its low half and of the second in its high half.
inline void PackLevels(const V levels[8], V packed[4]) {
    for (int k = 0; k < 4; ++k) packed[k] = _mm256_packs_epi16(levels[2 * k], levels[2 * k + 1]);
}

// Scan positions 16 j .. 16 j + 15 of both blocks (the first's in the low half) gathered from the
// four packed registers: the same number of steps however many levels there are. Two of the 16
// shuffles take nothing (kScanShufflesSkipped). Stored per block, with the masks of the nonzero.
inline void GatherScan(const V packed[4], int8_t scan[2][64], uint64_t inScan[2]) {
    const auto* shuffles = reinterpret_cast<const V*>(&scanShuffles);
    V gathered[4];
    for (int j = 0; j < 4; ++j) {
        gathered[j] = _mm256_setzero_si256();
        for (int k = 0; k < 4; ++k) {
            const int entry = 4 * j + k;
            if (entry == kScanShufflesSkipped[0] || entry == kScanShufflesSkipped[1]) continue;
            const V shuffle = _mm256_loadu_si256(shuffles + entry);
            gathered[j] = _mm256_or_si256(gathered[j], _mm256_shuffle_epi8(packed[k], shuffle));
        }
    }
    SplitPair(gathered, scan, inScan);
}

inline void ToBytes(const V levels[8], BytePair& out) {
    V packed[4];
    PackLevels(levels, packed);
    SplitPair(packed, out.bytes, out.nonzero);
    GatherScan(packed, out.scan, out.inScan);
}

// A block's levels, from its scan-order bytes (16 at a time: no 8-byte moves between registers,
// which valgrind does not know).
inline void StoreLevels(const int8_t scan[64], int32_t levels[64]) {
    for (int k = 0; k < 4; ++k) {
        const __m128i sixteen = _mm_load_si128(reinterpret_cast<const __m128i*>(scan + 16 * k));
        _mm256_storeu_si256(reinterpret_cast<V*>(levels + 16 * k), _mm256_cvtepi8_epi32(sixteen));
        _mm256_storeu_si256(reinterpret_cast<V*>(levels + 16 * k + 8),
                            _mm256_cvtepi8_epi32(_mm_srli_si128(sixteen, 8)));
    }
}

// Clears the block's reconstruction values, then places those of its nonzero levels
// (transposed-order bits of `nonzero`) in raster order.
inline void PlaceReconstruction(const int8_t bytes[64], uint64_t nonzero, int quantizer,
                                int32_t dequant[64]) {
    // Through a plain pointer: no std::array member is instantiated with this file's flags, and
    // the table is built in plain code (nothing here runs before the processor is checked).
    const int32_t* rec =
        reinterpret_cast<const int32_t*>(&reconstructionTable) + 255 * (quantizer - 1) + 127;
    const V zero = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<V*>(dequant + 8 * r), zero);
    while (nonzero != 0) {
        const int t = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        dequant[RasterOfTransposed(t)] = rec[bytes[t]];
    }
}

// Above this many nonzero levels in a pair of blocks, their reconstruction values are computed on
// the level registers rather than placed one by one.
constexpr int kDenseLevels = 16;

// The reconstruction value of each 16-bit level: q (2 |level| + 1), less 1 for an even q, within
// 2,047 above zero and 2,048 below (at most 31 × 255, so the product fits).
struct Reconstruction {
    V twice, offset;  // 2q and q less 1 for an even q: the value is 2q |level| + offset
    explicit Reconstruction(int q)
        : twice(_mm256_set1_epi16(int16_t(2 * q))),
          offset(_mm256_set1_epi16(int16_t(q % 2 == 0 ? q - 1 : q))) {}
    // Without kClamp, for quantizers up to kValuesWithinLimit: q (2 × 127 + 1) is at most 2,040.
    template <bool kClamp = true>
    V Of(V level) const {
        V value = Add(_mm256_mullo_epi16(_mm256_abs_epi16(level), twice), offset);
        if (kClamp) {
            const V limit =
                Sub(_mm256_set1_epi16(2047), _mm256_cmpgt_epi16(_mm256_setzero_si256(), level));
            value = _mm256_min_epi16(value, limit);
        }
        return _mm256_sign_epi16(value, level);
    }
    static constexpr int kValuesWithinLimit = 8;
};

// The reconstruction values of both blocks' levels (`q`, columns in registers) in raster order,
// for the blocks whose output is given.
inline void StoreReconstructionPair(const V q[8], int quantizer, int32_t* dequantA,
                                    int32_t* dequantB) {
    const Reconstruction reconstruct(quantizer);
    V rows[8];
    for (int k = 0; k < 8; ++k) rows[k] = reconstruct.Of(q[k]);
    Transpose(rows);
    for (int r = 0; r < 8; ++r) {
        if (dequantA != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<V*>(dequantA + 8 * r),
                                _mm256_cvtepi16_epi32(_mm256_castsi256_si128(rows[r])));
        }
        if (dequantB != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<V*>(dequantB + 8 * r),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(rows[r], 1)));
        }
    }
}

// Levels and reconstruction values of the pair's blocks that `wanted` names (bit 0 the first).
inline void PlacePair(const V q[8], const BytePair& bytes, const uint64_t nonzero[2], int wanted,
                      int quantizer, int32_t* levels[2], int32_t* dequant[2]) {
    for (int block = 0; block < 2; ++block) {
        if ((wanted >> block) & 1) StoreLevels(bytes.scan[block], levels[block]);
    }
    if (__builtin_popcountll(nonzero[0]) + __builtin_popcountll(nonzero[1]) > kDenseLevels) {
        StoreReconstructionPair(q, quantizer, (wanted & 1) ? dequant[0] : nullptr,
                                (wanted & 2) ? dequant[1] : nullptr);
        return;
    }
    for (int block = 0; block < 2; ++block) {
        if ((wanted >> block) & 1) {
            PlaceReconstruction(bytes.bytes[block], nonzero[block], quantizer, dequant[block]);
        }
    }
}

void TransformIntraMacroblockAvx2(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                  uint64_t nonzero[6], int32_t dequant[6][64]) {
    if (quantizer < 1 || quantizer > 31) {
        TransformIntraMacroblock(slots, quantizer, levels, nonzero, dequant);
        return;
    }
    const LevelQuantizer quantize(quantizer, 0);
    for (int pair = 0; pair < 3; ++pair) {
        V x[8];
        Transform(SlotSamples{slots[2 * pair], slots[2 * pair + 1]}, false, x);
        // The DC coefficients (column 0, row 0 of each block) have their own step, 8.
        const int dcs[2] = {int16_t(_mm256_extract_epi16(x[0], 0)),
                            int16_t(_mm256_extract_epi16(x[0], 8))};
        V q[8];
        for (int k = 0; k < 8; ++k) q[k] = quantize.Level(x[k], _mm256_abs_epi16(x[k]));
        BytePair bytes;
        ToBytes(q, bytes);
        int32_t* pairLevels[2] = {levels[2 * pair], levels[2 * pair + 1]};
        int32_t* pairDequant[2] = {dequant[2 * pair], dequant[2 * pair + 1]};
        // The DC positions are set below.
        const uint64_t acs[2] = {bytes.nonzero[0] & ~uint64_t(1), bytes.nonzero[1] & ~uint64_t(1)};
        PlacePair(q, bytes, acs, 3, quantizer, pairLevels, pairDequant);
        for (int block = 0; block < 2; ++block) {
            const int b = 2 * pair + block;
            int32_t dc = (dcs[block] + 32) >> 6;
            dc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
            levels[b][0] = dc;
            nonzero[b] = bytes.inScan[block] | 1;  // the DC level is never zero
            dequant[b][0] = 8 * dc;
        }
    }
}

int TransformInterMacroblockAvx2(const BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                 uint64_t nonzero[6], int32_t dequant[6][64]) {
    if (quantizer < 1 || quantizer > 31) {
        return TransformInterMacroblock(slots, quantizer, levels, nonzero, dequant);
    }
    const LevelQuantizer quantize(quantizer, quantizer >> 1);
    int pattern = 0;
    for (int pair = 0; pair < 3; ++pair) {
        V x[8];
        Transform(SlotSamples{slots[2 * pair], slots[2 * pair + 1]}, true, x);
        V magnitude[8], any = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            magnitude[k] = _mm256_abs_epi16(x[k]);
            any = _mm256_or_si256(any, quantize.NonZero(magnitude[k]));
        }
        // Most blocks of an inter picture have no level at all: nothing more to do for them.
        if (_mm256_testz_si256(any, any)) continue;
        V q[8];
        for (int k = 0; k < 8; ++k) q[k] = quantize.Level(x[k], magnitude[k]);
        BytePair bytes;
        ToBytes(q, bytes);
        const int coded = (bytes.nonzero[0] != 0 ? 1 : 0) | (bytes.nonzero[1] != 0 ? 2 : 0);
        int32_t* pairLevels[2] = {levels[2 * pair], levels[2 * pair + 1]};
        int32_t* pairDequant[2] = {dequant[2 * pair], dequant[2 * pair + 1]};
        PlacePair(q, bytes, bytes.nonzero, coded, quantizer, pairLevels, pairDequant);
        for (int block = 0; block < 2; ++block) {
            if (((coded >> block) & 1) == 0) continue;
            const int b = 2 * pair + block;
            nonzero[b] = bytes.inScan[block];
            pattern |= 32 >> b;
        }
    }
    return pattern;
}

// Two narrow blocks whose reconstruction values lie in row 0 alone, column k in x[k] (rows in
// lanes: A's row 0 in lane 0, B's in lane 8), inter. Each column's first pass then gives
// (362 × 4x) >> 9 in all eight rows (its other terms are zero), so every row of the block is the
// row transform of those values: one pass instead of two, and no transposes.
template <class Blocks>
__attribute__((always_inline)) inline void InverseRowPair(V x[8], const Blocks& blocks) {
    for (int k = 0; k < 8; ++k) x[k] = Times362<false>(_mm256_slli_epi16(x[k], 2));
    Inverse1d<false>(x);
    // Lane 0 of each register (lane 8 for B) gathered: the output row, A's low, B's high.
    const V u0 =
        _mm256_unpacklo_epi32(_mm256_unpacklo_epi16(x[0], x[1]), _mm256_unpacklo_epi16(x[2], x[3]));
    const V u1 =
        _mm256_unpacklo_epi32(_mm256_unpacklo_epi16(x[4], x[5]), _mm256_unpacklo_epi16(x[6], x[7]));
    const V d = DivideBy16(_mm256_unpacklo_epi64(u0, u1));
    for (int k = 0; k < 4; ++k) {
        V even, odd;
        blocks.Predictions(k, even, odd);
        blocks.Store(k, _mm256_packus_epi16(Add(d, even), Add(d, odd)));
    }
}

// The sums of the magnitudes of each block's reconstruction values (16-bit, at most 8 × 2,048 per
// lane over the eight registers): block a's, then block b's. Returns those of each row, in lanes.
inline V MagnitudeSums(const V rec[8], int sums[2]) {
    V total = _mm256_abs_epi16(rec[0]);
    for (int k = 1; k < 8; ++k) total = Add(total, _mm256_abs_epi16(rec[k]));
    V wide = _mm256_madd_epi16(total, _mm256_set1_epi16(1));
    wide = _mm256_add_epi32(wide, _mm256_shuffle_epi32(wide, 0x4E));
    wide = _mm256_add_epi32(wide, _mm256_shuffle_epi32(wide, 0xB1));
    sums[0] = _mm256_extract_epi32(wide, 0);
    sums[1] = _mm256_extract_epi32(wide, 4);
    return total;
}

// The bounds of kZeroBlock for one quantizer, in every 32-bit lane.
struct ZeroTest {
    V spread, sum;
    explicit ZeroTest(int quantizer)
        : spread(_mm256_set1_epi32(kZeroBlock.spread[quantizer])),
          sum(_mm256_set1_epi32(kZeroBlock.sum[quantizer])) {}
};

// Pair `pair` of a macroblock (0: Y1 Y2, 1: Y3 Y4, 2: Cb Cr) transformed, quantised and rebuilt
// where `blocks` keeps it; its levels and masks stored where coded. Returns its bits of the coded
// block pattern. With `kEnergyTest` (inter blocks), a pair close enough to its predictions skips
// the transform. Without `kLimitLevels` or `kClampValues`, the quantizer is one whose levels or
// values cannot reach those limits.
template <bool kEnergyTest, bool kLimitLevels, bool kClampValues, class Blocks>
__attribute__((always_inline)) inline int CodePair(const Blocks& blocks, int pair,
                                                   const LevelQuantizer& quantize,
                                                   const ZeroTest& zeroTest,
                                                   const Reconstruction& reconstruct, int quantizer,
                                                   int32_t levels[6][64], uint64_t nonzero[6],
                                                   int32_t dequant[6][64]) {
    V x[8];
    LoadRows(blocks, true, x);
    // Where both blocks lie within the bounds of kZeroBlock, no level can be nonzero: the pair
    // skips the transform.
    if (kEnergyTest) {
        // Each block's sum of squares (at most 64 × 255², exact in 32 bits) and sum (16-bit lanes
        // hold the eight rows' sums), in every lane of its half.
        V e = _mm256_madd_epi16(x[0], x[0]), s = x[0];
        for (int k = 1; k < 8; ++k) {
            e = _mm256_add_epi32(e, _mm256_madd_epi16(x[k], x[k]));
            s = Add(s, x[k]);
        }
        s = _mm256_madd_epi16(s, _mm256_set1_epi16(1));
        e = _mm256_add_epi32(e, _mm256_shuffle_epi32(e, 0x4E));
        s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0x4E));
        e = _mm256_add_epi32(e, _mm256_shuffle_epi32(e, 0xB1));
        s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0xB1));
        // 64 E - S² lies within 0 and 64 × 64 × 255².
        const V spread = _mm256_sub_epi32(_mm256_slli_epi32(e, 6), _mm256_mullo_epi32(s, s));
        const V over = _mm256_or_si256(_mm256_cmpgt_epi32(spread, zeroTest.spread),
                                       _mm256_cmpgt_epi32(_mm256_abs_epi32(s), zeroTest.sum));
        if (_mm256_testz_si256(over, over)) {
            blocks.TakePredictions();
            return 0;
        }
    }
    Forward1d<true>(x);
    Transpose(x);
    Forward1d<false>(x);
    V magnitude[8], any = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
        magnitude[k] = _mm256_abs_epi16(x[k]);
        any = _mm256_or_si256(any, quantize.NonZero(magnitude[k]));
    }
    if (_mm256_testz_si256(any, any)) {
        blocks.TakePredictions();
        return 0;
    }
    V q[8];
    for (int k = 0; k < 8; ++k) q[k] = quantize.Level<kLimitLevels>(x[k], magnitude[k]);
    // Only the levels in scan order are wanted here: the values are rebuilt from registers.
    V packed[4];
    PackLevels(q, packed);
    alignas(32) int8_t scan[2][64];
    uint64_t inScan[2];
    GatherScan(packed, scan, inScan);
    const int coded = (inScan[0] != 0 ? 1 : 0) | (inScan[1] != 0 ? 2 : 0);
    // Both blocks' levels stored, coded or not (an uncoded block's are zeros, never read): a
    // branch on each block would often be mispredicted.
    for (int block = 0; block < 2; ++block) {
        StoreLevels(scan[block], levels[2 * pair + block]);
        nonzero[2 * pair + block] = inScan[block];
    }
    const int pattern = ((coded & 1) << (5 - 2 * pair)) | ((coded >> 1) << (4 - 2 * pair));
    // The reconstruction values, column k in rec[k]; those of levels 0 are 0, so a block that is
    // not coded comes out as its prediction.
    V rec[8];
    for (int k = 0; k < 8; ++k) rec[k] = reconstruct.Of<kClampValues>(q[k]);
    int sums[2];
    const V rows = MagnitudeSums(rec, sums);
    if (sums[0] <= kNarrowSum && sums[1] <= kNarrowSum) {
        const V belowRow0 =
            _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
        if (_mm256_testz_si256(rows, belowRow0)) {
            InverseRowPair(rec, blocks);
        } else {
            Transpose(rec);
            InverseNarrowPair(rec, false, blocks);
        }
        return pattern;
    }
    StoreReconstructionPair(q, quantizer, dequant[2 * pair], dequant[2 * pair + 1]);
    for (int block = 0; block < 2; ++block) {
        if (((coded >> block) & 1) == 0) {
            blocks.TakePrediction(block);
        } else {
            blocks.RebuildWide(block, dequant[2 * pair + block]);
        }
    }
    return pattern;
}

int TransformReconstructInterAvx2(BlockSlot slots[6], int quantizer, int32_t levels[6][64],
                                  uint64_t nonzero[6], int32_t dequant[6][64]) {
    if (quantizer < 1 || quantizer > 31) {
        return TransformReconstructInter(slots, quantizer, levels, nonzero, dequant);
    }
    const LevelQuantizer quantize(quantizer, quantizer >> 1);
    const ZeroTest zeroTest(quantizer);
    const Reconstruction reconstruct(quantizer);
    int pattern = 0;
    for (int pair = 0; pair < 3; ++pair) {
        pattern |= CodePair<false, true, true>(SlotPair{slots[2 * pair], slots[2 * pair + 1]}, pair,
                                               quantize, zeroTest, reconstruct, quantizer, levels,
                                               nonzero, dequant);
    }
    return pattern;
}

// The energy test on its own copy of the code: where it is off, the code is the same as without it;
// likewise the limits of levels and values, where they cannot be reached.
template <bool kEnergyTest, bool kLimitLevels, bool kClampValues>
int AtRest(const MacroblockPlanes& mb, int quantizer, int32_t levels[6][64], uint64_t nonzero[6],
           int32_t dequant[6][64]) {
    const LevelQuantizer quantize(quantizer, quantizer >> 1);
    const ZeroTest zeroTest(quantizer);
    const Reconstruction reconstruct(quantizer);
    const int w = mb.stride;
    const PlanePair top{mb.sourceY,   mb.sourceY + 8, mb.y,        mb.y + 8, mb.copyY,
                        mb.copyY + 8, mb.refY,        mb.refY + 8, w,        true};
    const int below = 8 * w;
    const PlanePair bottom{mb.sourceY + below,
                           mb.sourceY + below + 8,
                           mb.y + below,
                           mb.y + below + 8,
                           mb.copyY + below,
                           mb.copyY + below + 8,
                           mb.refY + below,
                           mb.refY + below + 8,
                           w,
                           true};
    const PlanePair chroma{mb.sourceCb, mb.sourceCr, mb.cb,    mb.cr, mb.copyCb,
                           mb.copyCr,   mb.refCb,    mb.refCr, w / 2, false};
    // One call each: a lambda around them is not inlined, and its constants go through memory.
    return CodePair<kEnergyTest, kLimitLevels, kClampValues>(
               top, 0, quantize, zeroTest, reconstruct, quantizer, levels, nonzero, dequant) |
           CodePair<kEnergyTest, kLimitLevels, kClampValues>(
               bottom, 1, quantize, zeroTest, reconstruct, quantizer, levels, nonzero, dequant) |
           CodePair<kEnergyTest, kLimitLevels, kClampValues>(
               chroma, 2, quantize, zeroTest, reconstruct, quantizer, levels, nonzero, dequant);
}

template <bool kEnergyTest>
int AtRestBy(const MacroblockPlanes& mb, int quantizer, int32_t levels[6][64], uint64_t nonzero[6],
             int32_t dequant[6][64]) {
    if (quantizer <= Reconstruction::kValuesWithinLimit) {
        return AtRest<kEnergyTest, true, false>(mb, quantizer, levels, nonzero, dequant);
    }
    if (quantizer < LevelQuantizer::kLevelsWithinLimit) {
        return AtRest<kEnergyTest, true, true>(mb, quantizer, levels, nonzero, dequant);
    }
    return AtRest<kEnergyTest, false, true>(mb, quantizer, levels, nonzero, dequant);
}

int TransformReconstructAtRestAvx2(const MacroblockPlanes& mb, int quantizer, int lumaSad,
                                   int32_t levels[6][64], uint64_t nonzero[6],
                                   int32_t dequant[6][64]) {
    if (quantizer < 1 || quantizer > 31) {
        return TransformReconstructAtRest(mb, quantizer, lumaSad, levels, nonzero, dequant);
    }
    // A block within the bounds has a SAD of at most √(spread + sum²) (its energy is at most
    // (spread + sum²) / 64). Where the luma's SAD is above 2.5 of those, few pairs pass and the
    // test costs more than it saves (on noisy inputs at rest none pass at quantizer 4 and few at
    // 8); below it, on a still picture, most do.
    const int64_t bound = int64_t(kZeroBlock.spread[quantizer]) +
                          int64_t(kZeroBlock.sum[quantizer]) * kZeroBlock.sum[quantizer];
    return 4 * int64_t(lumaSad) * lumaSad <= 25 * bound
               ? AtRestBy<true>(mb, quantizer, levels, nonzero, dequant)
               : AtRestBy<false>(mb, quantizer, levels, nonzero, dequant);
}

}  // namespace

void InitEncoderDspAvx2Transform(EncoderDsp& dsp) {
    dsp.transformIntraMacroblock = TransformIntraMacroblockAvx2;
    dsp.transformInterMacroblock = TransformInterMacroblockAvx2;
    dsp.transformReconstructInter = TransformReconstructInterAvx2;
    dsp.transformReconstructAtRest = TransformReconstructAtRestAvx2;
}
