// AVX2 form of the macroblock reconstruction, by the shape of each block: one 1-D transform for
// row 0 or column 0 alone, pairs of narrow blocks on 16-bit lanes, else eight 1-D transforms side
// by side, one per 32-bit lane, with the plain form's constants, shifts and rounding.
#include <immintrin.h>

#include <cstring>

#include "common/inverse_dct.h"
#include "common/reconstruction.h"
#include "common/x86/lanes16_avx2.h"
#include "common/x86/lanes32_avx2.h"

namespace {

using namespace lanes32;

inline V Load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
inline void Store(int32_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
inline V Sr9(V v) {
    return _mm256_srai_epi32(v, 9);
}

__attribute__((always_inline)) inline void Transpose(V r[8]) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The inverse butterflies of inverse_dct.cpp on x[0..7], in place.
template <bool kFirstPass>
__attribute__((always_inline)) inline void Inverse1d(V x[8]) {
    auto X = [&](int i) { return kFirstPass ? _mm256_slli_epi32(x[i], 2) : x[i]; };
    const V x0 = X(0), x1 = X(1), x2 = X(2), x3 = X(3);
    const V x4 = X(4), x5 = X(5), x6 = X(6), x7 = X(7);

    const V p0 = Sr9(Sub(Mul(100, x1), Mul(502, x7)));
    const V p1 = Sr9(Sub(Mul(426, x5), Mul(284, x3)));
    const V p2 = Sr9(Add(Mul(426, x3), Mul(284, x5)));
    const V p3 = Sr9(Add(Mul(502, x1), Mul(100, x7)));

    const V q0 = Sr9(Mul(362, Add(x0, x4)));
    const V q1 = Sr9(Mul(362, Sub(x0, x4)));
    const V r0 = Sr9(Add(Mul(473, x2), Mul(196, x6)));
    const V r1 = Sr9(Sub(Mul(196, x2), Mul(473, x6)));
    const V t0 = Add(q0, r0), t1 = Sub(q0, r0), t2 = Add(q1, r1), t3 = Sub(q1, r1);

    const V u0 = Add(p0, p1), u1 = Sub(p0, p1), u2 = Sub(p3, p2), u3 = Add(p3, p2);
    const V w0 = Sr9(Mul(362, Sub(u2, u1)));
    const V w1 = Sr9(Mul(362, Add(u2, u1)));

    x[0] = Add(t0, u3);
    x[1] = Add(t2, w1);
    x[2] = Add(t3, w0);
    x[3] = Add(t1, u0);
    x[4] = Sub(t1, u0);
    x[5] = Sub(t3, w0);
    x[6] = Sub(t2, w1);
    x[7] = Sub(t0, u3);
}

__attribute__((always_inline)) inline void InverseDct(const int32_t coefficients[64], V x[8]) {
    for (int r = 0; r < 8; ++r) x[r] = Load(coefficients + 8 * r);
    Inverse1d<true>(x);
    Transpose(x);
    Inverse1d<false>(x);
    Transpose(x);
}

// Eight int32 lanes plus eight prediction bytes (or none), clamped to 0..255 by the saturating
// packs, as eight bytes.
inline __m128i AddPrediction(V d, const uint8_t* prediction) {
    if (prediction != nullptr) d = Add(d, Widen(prediction));
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
    return _mm_packus_epi16(words, words);
}

// Division by 16 with halves away from zero: round the magnitude, put the sign back.
inline V DivideBy16(V y) {
    return _mm256_sign_epi32(_mm256_srai_epi32(Add(_mm256_abs_epi32(y), _mm256_set1_epi32(8)), 4),
                             y);
}

// What a block's dequant allows: half of an inter picture's coded blocks have their levels in row 0
// or in column 0 alone (a third the DC alone); nearly all the rest are narrow enough for 16-bit
// lanes.
enum class BlockShape { kRow, kColumn, kNarrow, kWide };

BlockShape ShapeOf(const int32_t dequant[64]) {
    const V first = Load(dequant);
    V rest = _mm256_setzero_si256(), all = first, sum = _mm256_abs_epi32(first);
    for (int r = 1; r < 8; ++r) {
        const V row = Load(dequant + 8 * r);
        rest = _mm256_or_si256(rest, row);
        all = _mm256_or_si256(all, row);
        sum = Add(sum, _mm256_abs_epi32(row));
    }
    if (_mm256_testz_si256(rest, rest)) return BlockShape::kRow;
    const V columns1to7 = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
    if (_mm256_testz_si256(all, columns1to7)) return BlockShape::kColumn;
    __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    return _mm_cvtsi128_si32(total) <= kNarrowSum ? BlockShape::kNarrow : BlockShape::kWide;
}

// A column whose only nonzero input is its first gives that input's term, 362 × 4x >> 9, in all
// eight places (the butterflies' other terms are zero), and a row likewise 362 x >> 9: so a block
// of row 0 alone is one row transform repeated down the block, one of column 0 alone one column
// transform, each row constant.
void ReconstructRowBlock(const int32_t dequant[64], const uint8_t* prediction, uint8_t out[64]) {
    alignas(32) int32_t in[8], y[8];
    Store(in, Sr9(Mul(362 * 4, Load(dequant))));
    InverseDctRow(in, y);
    const V row = DivideBy16(Load(y));
    for (int r = 0; r < 8; ++r) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * r),
                         AddPrediction(row, prediction ? prediction + 8 * r : nullptr));
    }
}

void ReconstructColumnBlock(const int32_t dequant[64], const uint8_t* prediction, uint8_t out[64]) {
    alignas(32) int32_t in[8], y[8];
    for (int r = 0; r < 8; ++r) in[r] = dequant[8 * r];
    InverseDctColumn(in, y);
    Store(y, DivideBy16(Sr9(Mul(362, Load(y)))));
    for (int r = 0; r < 8; ++r) {
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(out + 8 * r),
            AddPrediction(_mm256_set1_epi32(y[r]), prediction ? prediction + 8 * r : nullptr));
    }
}

void ReconstructMacroblockAvx2(const int32_t dequant[6][64], int pattern, bool intra,
                               BlockSlot slots[6]) {
    int waiting = -1;  // a narrow block not yet paired
    for (int i = 0; i < 6; ++i) {
        BlockSlot& slot = slots[i];
        if ((pattern & (32 >> i)) == 0) {
            std::memcpy(slot.pixels, slot.prediction, sizeof slot.pixels);
            continue;
        }
        const uint8_t* prediction = intra ? nullptr : slot.prediction;
        switch (ShapeOf(dequant[i])) {
            case BlockShape::kRow:
                ReconstructRowBlock(dequant[i], prediction, slot.pixels);
                break;
            case BlockShape::kColumn:
                ReconstructColumnBlock(dequant[i], prediction, slot.pixels);
                break;
            case BlockShape::kNarrow:
                if (waiting < 0) {
                    waiting = i;
                } else {
                    ReconstructNarrowPairAvx2(dequant[waiting], dequant[i], intra, slots[waiting],
                                              slot);
                    waiting = -1;
                }
                break;
            case BlockShape::kWide:
                ReconstructWideBlockAvx2(dequant[i], prediction, slot.pixels);
                break;
        }
    }
    if (waiting >= 0) {
        BlockSlot& slot = slots[waiting];
        ReconstructWideBlockAvx2(dequant[waiting], intra ? nullptr : slot.prediction, slot.pixels);
    }
}

// Eight bytes of each of two rows, a in the low half.
inline __m128i TwoRows(const uint8_t* a, const uint8_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// The upper eight bytes of `bytes` to `to`.
inline void StoreHigh(uint8_t* to, __m128i bytes) {
    const int64_t high = _mm_extract_epi64(bytes, 1);
    std::memcpy(to, &high, 8);
}

inline void ZeroBlock(int32_t dequant[64]) {
    for (int r = 0; r < 8; ++r) Store(dequant + 8 * r, _mm256_setzero_si256());
}

void CopyPrediction(const BlockPlace& place) {
    for (int r = 0; r < 8; ++r) {
        std::memcpy(place.out + r * place.outStride, place.prediction + r * place.predictionStride,
                    8);
    }
}

// Any block on 32-bit lanes, in the picture.
void RebuildWideInPicture(int32_t dequant[64], const BlockPlace& place) {
    V y[8];
    InverseDct(dequant, y);
    ZeroBlock(dequant);
    for (int r = 0; r < 8; ++r) {
        const uint8_t* prediction =
            place.prediction != nullptr ? place.prediction + r * place.predictionStride : nullptr;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(place.out + r * place.outStride),
                         AddPrediction(DivideBy16(y[r]), prediction));
    }
}

// Two narrow blocks (or all-zero ones) at once on 16-bit lanes, in the picture.
// Whether b's rows continue a's, in the prediction (unless intra) and in the picture: then a row of
// both is one 16-byte load and store.
bool Joined(const BlockPlace& a, const BlockPlace& b) {
    return b.out == a.out + 8 && b.outStride == a.outStride &&
           (a.prediction == nullptr ||
            (b.prediction == a.prediction + 8 && b.predictionStride == a.predictionStride));
}

// Row r of the predictions of a and b (a's in the low eight bytes), widened to 16 bits.
template <bool kJoined>
inline V PredictionRows(const BlockPlace& a, const BlockPlace& b, int r) {
    const uint8_t* rowA = a.prediction + r * a.predictionStride;
    if (kJoined)
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA)));
    return _mm256_cvtepu8_epi16(TwoRows(rowA, b.prediction + r * b.predictionStride));
}

// Row r of a and b (a's in the low eight bytes) into the picture.
template <bool kJoined>
inline void StoreRows(const BlockPlace& a, const BlockPlace& b, int r, __m128i bytes) {
    if (kJoined) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a.out + r * a.outStride), bytes);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a.out + r * a.outStride), bytes);
        StoreHigh(b.out + r * b.outStride, bytes);
    }
}

// The transform of a narrow pair, row r of each in x[r]. Where rows 4..7 of both are zero
// (kTopRows) the first pass skips them; where columns 4..7 are (kLeftColumns), they stay zero
// through the first pass, so the transpose and the second pass skip them too.
template <bool kTopRows, bool kLeftColumns>
__attribute__((always_inline)) inline void InverseNarrow(V x[8]) {
    if (kTopRows) {
        lanes16::Inverse1dFirstFour<true>(x);
    } else {
        lanes16::Inverse1d<true>(x);
    }
    if (kLeftColumns) {
        lanes16::TransposeFirstFourColumns(x);
        lanes16::Inverse1dFirstFour<false>(x);
    } else {
        lanes16::Transpose(x);
        lanes16::Inverse1d<false>(x);
    }
    lanes16::Transpose(x);
}

template <bool kJoined, bool kTopRows, bool kLeftColumns>
void RebuildNarrowPairInPicture(V x[8], const BlockPlace& a, const BlockPlace& b) {
    InverseNarrow<kTopRows, kLeftColumns>(x);
    for (int r = 0; r < 8; ++r) {
        V d = lanes16::DivideBy16(x[r]);
        if (a.prediction != nullptr) d = lanes16::Add(d, PredictionRows<kJoined>(a, b, r));
        // Clamped to 0..255: A's row in the low eight bytes, B's in the next eight.
        StoreRows<kJoined>(
            a, b, r, _mm_packus_epi16(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1)));
    }
}

template <bool kJoined>
void RebuildNarrowPairInPicture(int32_t dequantA[64], int32_t dequantB[64], const BlockPlace& a,
                                const BlockPlace& b) {
    V x[8];
    // Row r of each block, packed to 16 bits (exact: REC lies within ±2,048): A low, B high.
    for (int r = 0; r < 8; ++r) {
        const V rowA = Load(dequantA + 8 * r), rowB = Load(dequantB + 8 * r);
        x[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(rowA, rowB), 0xD8);
        Store(dequantA + 8 * r, _mm256_setzero_si256());
        Store(dequantB + 8 * r, _mm256_setzero_si256());
    }
    const V low = _mm256_or_si256(_mm256_or_si256(x[0], x[1]), _mm256_or_si256(x[2], x[3]));
    const V high = _mm256_or_si256(_mm256_or_si256(x[4], x[5]), _mm256_or_si256(x[6], x[7]));
    const bool topRows = _mm256_testz_si256(high, high);
    // Columns 4..7 of each half.
    const V right = _mm256_setr_epi64x(0, -1, 0, -1);
    const bool leftColumns = _mm256_testz_si256(_mm256_or_si256(low, high), right);
    if (topRows) {
        if (leftColumns) {
            RebuildNarrowPairInPicture<kJoined, true, true>(x, a, b);
        } else {
            RebuildNarrowPairInPicture<kJoined, true, false>(x, a, b);
        }
    } else if (leftColumns) {
        RebuildNarrowPairInPicture<kJoined, false, true>(x, a, b);
    } else {
        RebuildNarrowPairInPicture<kJoined, false, false>(x, a, b);
    }
}

// Two blocks with at most a DC (or none): each rebuilds to its prediction plus one value, that of
// the DC through both passes (its column gives 362 × 4 × DC >> 9 in every place, each row 362 ×
// that >> 9).
template <bool kJoined>
void RebuildFlatPairInPicture(int32_t dequantA[64], int32_t dequantB[64], const BlockPlace& a,
                              const BlockPlace& b) {
    const auto value = [](int32_t dc) {
        const int32_t y = (362 * ((362 * 4 * dc) >> 9)) >> 9;
        return int16_t(y >= 0 ? (y + 8) >> 4 : -((-y + 8) >> 4));
    };
    const V d =
        _mm256_setr_m128i(_mm_set1_epi16(value(dequantA[0])), _mm_set1_epi16(value(dequantB[0])));
    dequantA[0] = 0;
    dequantB[0] = 0;
    for (int r = 0; r < 8; ++r) {
        V sum = d;
        if (a.prediction != nullptr) sum = lanes16::Add(sum, PredictionRows<kJoined>(a, b, r));
        StoreRows<kJoined>(
            a, b, r,
            _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
    }
}

void RebuildInPictureAvx2(int32_t dequant[6][64], int pattern, int narrow, int flat,
                          const BlockPlace places[6]) {
    // Blocks side by side in pairs (Y1 Y2, Y3 Y4, Cb Cr); a block not coded has zero dequant and
    // rebuilds to its prediction like a narrow one.
    for (int i = 0; i < 6; i += 2) {
        const int bitA = 32 >> i, bitB = 16 >> i;
        const int coded = pattern & (bitA | bitB);
        if (coded == 0) {
            CopyPrediction(places[i]);
            CopyPrediction(places[i + 1]);
        } else if ((coded & ~flat) == 0) {
            if (Joined(places[i], places[i + 1])) {
                RebuildFlatPairInPicture<true>(dequant[i], dequant[i + 1], places[i],
                                               places[i + 1]);
            } else {
                RebuildFlatPairInPicture<false>(dequant[i], dequant[i + 1], places[i],
                                                places[i + 1]);
            }
        } else if ((coded & ~narrow) == 0) {
            if (Joined(places[i], places[i + 1])) {
                RebuildNarrowPairInPicture<true>(dequant[i], dequant[i + 1], places[i],
                                                 places[i + 1]);
            } else {
                RebuildNarrowPairInPicture<false>(dequant[i], dequant[i + 1], places[i],
                                                  places[i + 1]);
            }
        } else {
            for (int k = i; k < i + 2; ++k) {
                if ((pattern & (32 >> k)) != 0) {
                    RebuildWideInPicture(dequant[k], places[k]);
                } else {
                    CopyPrediction(places[k]);
                }
            }
        }
    }
}

}  // namespace

void ReconstructWideBlockAvx2(const int32_t dequant[64], const uint8_t* prediction,
                              uint8_t out[64]) {
    V y[8];
    InverseDct(dequant, y);
    for (int r = 0; r < 8; ++r) {
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(out + 8 * r),
            AddPrediction(DivideBy16(y[r]), prediction ? prediction + 8 * r : nullptr));
    }
}

void ReconstructNarrowPairAvx2(const int32_t dequantA[64], const int32_t dequantB[64], bool intra,
                               BlockSlot& a, BlockSlot& b) {
    V x[8];
    // Row r of each block, packed to 16 bits (exact: REC lies within ±2,048): A low, B high.
    for (int r = 0; r < 8; ++r) {
        const V rowA = _mm256_loadu_si256(reinterpret_cast<const V*>(dequantA + 8 * r));
        const V rowB = _mm256_loadu_si256(reinterpret_cast<const V*>(dequantB + 8 * r));
        x[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(rowA, rowB), 0xD8);
    }
    lanes16::InverseNarrowPair(x, intra, lanes16::SlotPair{a, b});
}

void InitReconstructionDspAvx2(ReconstructionDsp& dsp) {
    dsp.reconstructMacroblock = ReconstructMacroblockAvx2;
    dsp.rebuildInPicture = RebuildInPictureAvx2;
}
