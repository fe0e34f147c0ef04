// The GOB loop and the coding of one macroblock: intra, inter with prediction, skipped.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/accurate_idct.h"
#include "common/inverse_dct.h"
#include "common/loop_filter.h"
#include "encoder/forward_dct.h"
#include "encoder/h261_encoder.h"
#include "encoder/parallel_coding.h"
#include "encoder/quantizer.h"

namespace {

// The working blocks are written two rows (16 bytes) per store: the transforms read them 16 bytes
// at a time, and a load that spans several smaller stores waits until they have retired.

// Copies an 8 × 8 block out of a plane with the given stride, or back into it.
inline void ReadBlock(const uint8_t* plane, int stride, uint8_t out[64]) {
#if defined(__SSE2__)
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + r * stride));
        const __m128i b =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + (r + 1) * stride));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), _mm_unpacklo_epi64(a, b));
    }
#else
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, plane + r * stride, 8);
#endif
}
inline void WriteBlock(const uint8_t in[64], uint8_t* plane, int stride) {
#if defined(__SSE2__)
    for (int r = 0; r < 8; r += 2) {
        const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + r * stride), rows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + (r + 1) * stride),
                         _mm_unpackhi_epi64(rows, rows));
    }
#else
    for (int r = 0; r < 8; ++r) std::memcpy(plane + r * stride, in + 8 * r, 8);
#endif
}

// Rows 0..7 of a 16-pixel-wide area into a left and a right block, and each row whole into
// `rows` unless it is null.
inline void ReadBlockPair(const uint8_t* plane, int stride, uint8_t left[64], uint8_t right[64],
                          uint8_t (*rows)[16]) {
#if defined(__SSE2__)
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + r * stride));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + (r + 1) * stride));
        if (rows != nullptr) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r]), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r + 1]), b);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 8 * r), _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 8 * r), _mm_unpackhi_epi64(a, b));
    }
#else
    for (int r = 0; r < 8; ++r) {
        std::memcpy(left + 8 * r, plane + r * stride, 8);
        std::memcpy(right + 8 * r, plane + r * stride + 8, 8);
        if (rows != nullptr) std::memcpy(rows[r], plane + r * stride, 16);
    }
#endif
}

// A left and a right block back into rows 0..7 of a 16-pixel-wide area.
inline void WriteBlockPair(const uint8_t left[64], const uint8_t right[64], uint8_t* plane,
                           int stride) {
#if defined(__SSE2__)
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8 * r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8 * r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + r * stride), _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + (r + 1) * stride),
                         _mm_unpackhi_epi64(a, b));
    }
#else
    WriteBlock(left, plane, stride);
    WriteBlock(right, plane + 8, stride);
#endif
}

}  // namespace

int BlockSad8x8(const uint8_t a[64], const uint8_t b[64]) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        const int d = a[i] - b[i];
        sum += d < 0 ? -d : d;
    }
    return sum;
}

void GobCoder::CodeGobRows(int index, int firstRow, int endRow, BitWriter& out) {
    AttachWriter(out);
    gobIndex = index;
    for (int p = 0; p < 3; ++p) source[p] = encoder.SourcePlane(p);
    current[0] = encoder.curY.get();
    current[1] = encoder.curCb.get();
    current[2] = encoder.curCr.get();
    next[0] = encoder.nextY.get();
    next[1] = encoder.nextCb.get();
    next[2] = encoder.nextCr.get();
    mbAddress = 11 * firstRow + 1;
    lastMbAddress = firstRow == 0 ? 0 : kMbaLeftOut;
    firstTransmitted = 0;
    predMotionX = predMotionY = 0;
    gquant = encoder.PictureQuantizer();
    if (firstRow == 0) WriteGobHeader();
    if (encoder.EmptyPicture()) {
        // Every macroblock left out: the decoder keeps the reference, and so does the encoder.
        const ParallelCoding::GobArea area =
            ParallelCoding::AreaOfGob(encoder.width, index, firstRow, endRow);
        for (uint8_t* const* planes : {current, next}) {
            ParallelCoding::CopyArea(encoder.width, area, encoder.refY.get(), encoder.refCb.get(),
                                     encoder.refCr.get(), planes[0], planes[1], planes[2]);
        }
        return;
    }
    quantStep = 2 * gquant;
    mquant = gquant;
    const EncoderSettings& settings = encoder.Settings();
    reconstruct = settings.accurateTransform ? AccurateReconstructMacroblock
                                             : encoder.dsp.reconstructMacroblock;
    const bool byCost = settings.DecidesByCost();
    const bool refreshed = settings.spreadRefresh && !byCost;
    ZeroVectorSums ahead;
    for (mbRow = firstRow; mbRow < endRow; ++mbRow) {
        for (mbColumn = 0; mbColumn < 11; ++mbColumn) {
            if (mbColumn == 0) {
                predMotionX = predMotionY = 0;
                rowLastMba = 11 * mbRow;
                decoderQuant = gquant;
                rowBits = 0;
            }
            PlaceMacroblock();
            if (byCost) {
                CodeMacroblockByCost();
            } else if (refreshed) {
                CodeRefreshedMacroblock();
            } else if (encoder.pictureType == kPictureIntra) {
                LoadMacroblock();
                EncodeIntraMacroblock();
            } else {
                // The next macroblock's sums are made before this one is coded (its source and
                // reference are not changed by it): their chain of dependent steps then runs
                // alongside this coding instead of holding up the decision that starts the next.
                // The last of a row makes those of the first of the next row.
                PrefetchReferenceAhead();
                const bool first = mbRow == firstRow && mbColumn == 0;
                const ZeroVectorSums sums = first ? ZeroVectorSumsAt(mbLumaOffset) : ahead;
                if (mbColumn + 1 < 11) {
                    ahead = ZeroVectorSumsAt(mbLumaOffset + 16);
                } else if (mbRow + 1 < endRow) {
                    ahead = ZeroVectorSumsAt(mbLumaOffset + 16 * encoder.width - 10 * 16);
                }
                EncodeInterMacroblock(sums);
            }
            mbAddress += 1;
        }
    }
}

// The reference was written a whole picture before (as the next one), and much of it has left
// this core's nearer caches by the time its rows are read again; the zero-vector sums that read
// them first are one macroblock ahead, too close to hide that wait. Four macroblocks ahead (64
// samples, the next cache line of every row) is far enough. (The source, read into the cache a
// frame at a time, gained nothing from the same; nor did the chroma rows, shared by eight
// macroblocks.)
void GobCoder::PrefetchReferenceAhead() const {
    const auto w = size_t(encoder.width);
    const size_t at = size_t(mbLumaOffset) + 64;
    if (at + 15 * w + 16 > w * size_t(encoder.height)) return;
    const uint8_t* rows = encoder.refY.get() + at;
    for (size_t r = 0; r < 16; ++r) __builtin_prefetch(rows + r * w);
}

void GobCoder::PlaceMacroblock() {
    int pictureRow, pictureColumn;
    if (encoder.sourceFormat == kFormatCif) {
        pictureRow = 3 * (gobIndex / 2) + mbRow;
        pictureColumn = 11 * (gobIndex % 2) + mbColumn;
    } else {
        pictureRow = 3 * gobIndex + mbRow;
        pictureColumn = mbColumn;
    }
    mbX = 16 * pictureColumn;
    mbY = 16 * pictureRow;
    mbLumaOffset = mbY * encoder.width + mbX;
    mbChromaOffset = (mbY / 2) * (encoder.width / 2) + mbX / 2;
}

void GobCoder::LoadMacroblock() {
    const int w = encoder.width;
    const uint8_t* y = source[0] + mbLumaOffset;
    ReadBlockPair(y, w, blockSlot[0].pixels, blockSlot[1].pixels, &mbLuma[0]);
    ReadBlockPair(y + 8 * w, w, blockSlot[2].pixels, blockSlot[3].pixels, &mbLuma[8]);
    ReadBlock(source[1] + mbChromaOffset, w / 2, blockSlot[4].pixels);
    ReadBlock(source[2] + mbChromaOffset, w / 2, blockSlot[5].pixels);
}

void GobCoder::StoreMacroblock() {
    const int w = encoder.width;
    for (uint8_t* const* planes : {current, next}) {
        uint8_t* y = planes[0] + mbLumaOffset;
        WriteBlockPair(blockSlot[0].pixels, blockSlot[1].pixels, y, w);
        WriteBlockPair(blockSlot[2].pixels, blockSlot[3].pixels, y + 8 * w, w);
        WriteBlock(blockSlot[4].pixels, planes[1] + mbChromaOffset, w / 2);
        WriteBlock(blockSlot[5].pixels, planes[2] + mbChromaOffset, w / 2);
    }
}

void GobCoder::LoadIntraBlock(const uint8_t pixels[64], int32_t out[64]) {
    for (int i = 0; i < 64; ++i) out[i] = pixels[i];
}

void GobCoder::LoadResidualBlock(int32_t out[64], const uint8_t source[64],
                                 const uint8_t prediction[64]) {
    for (int i = 0; i < 64; ++i) out[i] = int32_t(source[i]) - int32_t(prediction[i]);
}

void GobCoder::EncodeIntraMacroblock() {
    // The exact encoder sends its quantizer with every intra macroblock.
    mquantFlag = 1;
    mquant = encoder.quantizer;
    filterFlag = 0;
    predMotionX = predMotionY = 0;
    mbType = kMbIntra;
    encoder.dsp.transformIntraMacroblock(blockSlot, encoder.quantizer, levels, levelMask, dequant);
    WriteIntraMacroblock();
    reconstruct(dequant, 63, true, blockSlot);
    StoreMacroblock();
}

void GobCoder::CodeRefreshedMacroblock() {
    // The exact decisions, but intra where the rotation says so (if the macroblock is sent at
    // all: one coded intra is sent), and no whole intra pictures but the first.
    const bool intraPicture = encoder.pictureType == kPictureIntra;
    const int index = RefreshIndex();
    if (intraPicture || encoder.refresh.MustCodeIntra(index)) {
        LoadMacroblock();
        EncodeIntraMacroblock();
    } else {
        EncodeInterMacroblock(ZeroVectorSumsAt(mbLumaOffset));
    }
    const bool transmitted = lastMbAddress == mbAddress;
    encoder.refresh.Coded(index, transmitted, transmitted && mbType == kMbIntra);
}

void GobCoder::EncodeInterMacroblock(const ZeroVectorSums& sums) {
    mquantFlag = 0;
    ZeroVectorMetrics(sums);
    mbType = DecideMacroblockType();
    if (mbType == kMbInter) {
        CodeMacroblockAtRest(sums.sad);
        return;
    }
    LoadMacroblock();
    MotionSearch();
    mbType = DecideMacroblockType();
    if (mbType == kMbIntra) {
        EncodeIntraMacroblock();
        return;
    }
    CodeInterMacroblock();
}

void GobCoder::CodeMacroblockAtRest(int lumaSad) {
    mcFlag = 0;
    filterFlag = 0;
    const MacroblockPlanes planes{source[0] + mbLumaOffset,
                                  source[1] + mbChromaOffset,
                                  source[2] + mbChromaOffset,
                                  current[0] + mbLumaOffset,
                                  current[1] + mbChromaOffset,
                                  current[2] + mbChromaOffset,
                                  next[0] + mbLumaOffset,
                                  next[1] + mbChromaOffset,
                                  next[2] + mbChromaOffset,
                                  encoder.refY.get() + mbLumaOffset,
                                  encoder.refCb.get() + mbChromaOffset,
                                  encoder.refCr.get() + mbChromaOffset,
                                  encoder.width};
    if (reconstruct != encoder.dsp.reconstructMacroblock) {
        CodeAtRestAccurately();
        return;
    }
    // The planes hold the reconstruction from here on.
    cbp = encoder.dsp.transformReconstructAtRest(planes, encoder.quantizer, lumaSad, levels,
                                                 levelMask, dequant);
    for (int i = 0; i < 6; ++i) blockCoded[i] = (cbp >> (5 - i)) & 1;
    codedFlag = cbp != 0 ? 1 : 0;
    if (codedFlag == 0) {
        // Skipped: its reconstruction, the reference's blocks, is in place already.
        predMotionX = predMotionY = 0;
        return;
    }
    WriteInterMacroblock();
}

void GobCoder::CodeInterMacroblock() {
    const int w = encoder.width;
    const uint8_t* refY = encoder.refY.get();
    const uint8_t* refCb = encoder.refCb.get();
    const uint8_t* refCr = encoder.refCr.get();
    // The search made the macroblock inter, so its vector is not zero: the steps of 8, 4, 2 and 1
    // cannot cancel, and one that moved nowhere left bestSad, and so the decision, as it was.
    mcFlag = 1;
    const uint8_t* y = refY + (mbY + motionY) * w + mbX + motionX;
    ReadBlockPair(y, w, blockSlot[0].prediction, blockSlot[1].prediction, nullptr);
    ReadBlockPair(y + 8 * w, w, blockSlot[2].prediction, blockSlot[3].prediction, nullptr);
    const int chromaOffset = mbChromaOffset + (motionY / 2) * (w / 2) + motionX / 2;
    ReadBlock(refCb + chromaOffset, w / 2, blockSlot[4].prediction);
    ReadBlock(refCr + chromaOffset, w / 2, blockSlot[5].prediction);

    filteredSad = 0;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(blockSlot[i].filtered, blockSlot[i].prediction, 64);
        encoder.dsp.loopFilter(blockSlot[i].filtered);
        filteredSad += encoder.dsp.blockSad(blockSlot[i].filtered, blockSlot[i].pixels);
    }
    if (bestSad > filteredSad) {
        filterFlag = 1;
        for (int i = 0; i < 4; ++i) std::memcpy(blockSlot[i].prediction, blockSlot[i].filtered, 64);
        encoder.dsp.loopFilter(blockSlot[4].prediction);
        encoder.dsp.loopFilter(blockSlot[5].prediction);
    } else {
        filterFlag = 0;
    }

    // The slots' pixels hold the reconstruction from here on; the fused kernel rebuilds on the
    // exact encoder's transform only.
    if (reconstruct == encoder.dsp.reconstructMacroblock) {
        cbp = encoder.dsp.transformReconstructInter(blockSlot, encoder.quantizer, levels, levelMask,
                                                    dequant);
    } else {
        cbp = encoder.dsp.transformInterMacroblock(blockSlot, encoder.quantizer, levels, levelMask,
                                                   dequant);
        reconstruct(dequant, cbp, false, blockSlot);
    }
    for (int i = 0; i < 6; ++i) blockCoded[i] = (cbp >> (5 - i)) & 1;
    codedFlag = cbp != 0 ? 1 : 0;
    WriteInterMacroblock();
    StoreMacroblock();
}

void GobCoder::PredictInto(int x, int y, bool filter) {
    const int w = encoder.width;
    const uint8_t* luma = encoder.refY.get() + (mbY + y) * w + mbX + x;
    ReadBlockPair(luma, w, blockSlot[0].prediction, blockSlot[1].prediction, nullptr);
    ReadBlockPair(luma + 8 * w, w, blockSlot[2].prediction, blockSlot[3].prediction, nullptr);
    // Chroma vectors are half the luma's, truncated toward zero.
    const int chroma = mbChromaOffset + (y / 2) * (w / 2) + x / 2;
    ReadBlock(encoder.refCb.get() + chroma, w / 2, blockSlot[4].prediction);
    ReadBlock(encoder.refCr.get() + chroma, w / 2, blockSlot[5].prediction);
    if (filter) {
        for (BlockSlot& slot : blockSlot) encoder.dsp.loopFilter(slot.prediction);
    }
}

void GobCoder::CodeAtRestAccurately() {
    LoadMacroblock();
    PredictInto(0, 0, false);
    cbp = encoder.dsp.transformInterMacroblock(blockSlot, encoder.quantizer, levels, levelMask,
                                               dequant);
    reconstruct(dequant, cbp, false, blockSlot);
    StoreMacroblock();
    for (int i = 0; i < 6; ++i) blockCoded[i] = (cbp >> (5 - i)) & 1;
    codedFlag = cbp != 0 ? 1 : 0;
    if (codedFlag == 0) {
        predMotionX = predMotionY = 0;
        return;
    }
    WriteInterMacroblock();
}
