// The working state of one GOB and its macroblocks, and the operations that code them.
//
// Everything that changes while a GOB is coded lives here, so that several coders can code the
// GOBs of one picture side by side: they share the encoder's reference planes (read only) and
// each writes only its own GOB's area of the current planes and its own bit writer.
#pragma once

#include <cstdint>

#include "common/block_slot.h"
#include "encoder/bit_writer.h"
#include "encoder/dsp.h"
#include "encoder/rd_quantizer.h"

class H261Encoder;

inline constexpr int kMbIntra = 4;
inline constexpr int kMbInter = 5;

class GobCoder {
  public:
    explicit GobCoder(H261Encoder& owner) : encoder(owner) {}

    // Codes GOB `index` of the current picture into `out`: header and 33 macroblocks.
    void CodeGob(int index, BitWriter& out) { CodeGobRows(index, 0, kGobRows, out); }
    // Rows [firstRow, endRow) of its macroblocks, with the GOB header where they start at row 0.
    // Rows that start later can be coded apart from those before them: the MBA of their first
    // transmitted macroblock counts from the last one before it, so its code is left out and its
    // address kept in `firstTransmitted`, for whoever joins the rows to write (see
    // ParallelCoding).
    void CodeGobRows(int index, int firstRow, int endRow, BitWriter& out);
    static constexpr int kGobRows = 3;
    // The last MBA transmitted in the rows coded, 0 if none.
    int LastTransmitted() const { return lastMbAddress == kMbaLeftOut ? 0 : lastMbAddress; }
    // Where the header and block writers below put their bits.
    void AttachWriter(BitWriter& out) { writer = &out; }

    void WriteGobHeader();
    // A coded macroblock's codes, from MBA to its last block, through one cursor: the fields in
    // the order of the writers below, stored at once (at most 57 bits), then the blocks.
    void WriteIntraMacroblock();
    void WriteInterMacroblock();
    // The header fields, appended to `out` and not stored; and the blocks, stored.
    void WriteMba(BitWriter::Cursor& out);
    void WriteIntraMtype(BitWriter::Cursor& out);
    void WriteInterMtype(BitWriter::Cursor& out);
    void WriteMquant(BitWriter::Cursor& out);
    void WriteMvd(BitWriter::Cursor& out);
    void WriteCbp(BitWriter::Cursor& out);
    void WriteIntraBlocks(BitWriter::Cursor& out);
    void WriteInterBlocks(BitWriter::Cursor& out);

    void EncodeIntraMacroblock();
    // From the macroblock's zero-vector sums, made from the source planes ahead of it: the slots
    // and mbLuma are loaded only where the macroblock needs them (a motion search, intra), and
    // one at rest is coded straight from the planes into them.
    void EncodeInterMacroblock(const ZeroVectorSums& sums);
    int DecideMacroblockType();
    void ZeroVectorMetrics(const ZeroVectorSums& sums);
    // Its deviation only where it can count: with a zero-vector SAD of at most kRestSad the
    // macroblock is at rest whatever its deviation (DecideMacroblockType), and nothing else reads
    // it.
    ZeroVectorSums ZeroVectorSumsAt(int lumaOffset) const;
    static constexpr int kRestSad = 600;
    // Asks for the reference's luma rows 64 samples right of this macroblock's to be fetched
    // into the cache.
    void PrefetchReferenceAhead() const;
    void MotionSearch();

    // The mode, vector, filter, levels and quantizer chosen by distortion + λ × bits among skip,
    // the zero vector, the searched vector (each with and without the loop filter) and intra.
    void CodeMacroblockByCost();
    // The exact decisions with the refresh rotation's intra macroblocks.
    void CodeRefreshedMacroblock();

    static void LoadIntraBlock(const uint8_t pixels[64], int32_t out[64]);
    static void LoadResidualBlock(int32_t out[64], const uint8_t source[64],
                                  const uint8_t prediction[64]);

    // Per-GOB state.
    int gobIndex = 0;
    const uint8_t* source[3] = {};  // where the picture's source is read: the encoder's SourcePlane
    // Where each reconstruction goes: the current planes and the next reference.
    uint8_t* current[3] = {};
    uint8_t* next[3] = {};
    int gquant = 0;     // the GOB's quantizer (H261Encoder::PictureQuantizer)
    int quantStep = 0;  // 2 × quantizer, set at the start of every GOB

    // Per-macroblock state.
    int mbRow = 0, mbColumn = 0;
    int mbAddress = 0;      // 1..33
    int lastMbAddress = 0;  // last transmitted MBA in this GOB, 0 at its start
    // In rows coded apart (CodeGobRows): the first transmitted MBA, whose code is left out (0 while
    // none is).
    int firstTransmitted = 0;
    int mbX = 0, mbY = 0;
    int mbLumaOffset = 0, mbChromaOffset = 0;
    int mbType = kMbIntra;
    int motionX = 0, motionY = 0;          // whole luma pixels, -15..15
    int predMotionX = 0, predMotionY = 0;  // MVD predictor
    int bestSad = 0, filteredSad = 0;
    float intraActivity = 0, mbMean = 0;
    int mcFlag = 0, codedFlag = 0, filterFlag = 0, mquantFlag = 0;
    int cbp = 0;
    int blockCoded[6] = {};
    // The quantizer MQUANT sends (the picture's in the exact encoder).
    int mquant = 0;
    // The decisions by cost within a row, which must not look at the rows before it (they may be
    // coded at the same time, see CodeGobRows): the last MBA transmitted in the row (the one
    // before its first where none is), the quantizer the decoder holds (every row starts and
    // ends on the GOB's), and the bits the row has used of its share of the picture's limit.
    int rowLastMba = 0;
    int decoderQuant = 0;
    int rowBits = 0;
    // The inverse transform of the loop: dsp.reconstructMacroblock, or the accurate one.
    void (*reconstruct)(const int32_t dequant[6][64], int pattern, bool intra,
                        BlockSlot slots[6]) = nullptr;

    // Working areas for one macroblock.
    BlockSlot blockSlot[6] = {};
    uint8_t mbLuma[16][16] = {};
    int32_t levels[6][64] = {};
    uint64_t levelMask[6] = {};  // NonZeroLevels of each block's levels, set with them
    int32_t dequant[6][64] = {};

  private:
    // A candidate coding of the macroblock and what it costs.
    struct Candidate {
        int type = kMbInter;  // kMbIntra or kMbInter
        int x = 0, y = 0;     // MC when mc
        bool mc = false, filter = false;
        int quant = 0;
        int pattern = 0;  // inter: CBP; 0 with !mc is a skip
        int bits = 0;     // everything the macroblock writes, MBA included
        int64_t cost = INT64_MAX;
        RdBlock blocks[6];
        // The transform its blocks were quantised from: the trellis reuses it.
        RdTransformed transformed[6];
    };
    // What the candidates may be: at the last macroblock of a row, one that codes levels codes
    // them with the GOB's quantizer (`rowQuant`), and when the decoder holds another, it must code
    // levels to send it; a macroblock at its refresh turn is skipped or intra.
    struct Rules {
        int rowQuant = 0;
        bool lastOfRow = false;
        bool mustCarryQuant = false;
        bool intraOnly = false;
    };
    // The slots' predictions for vector (x, y), loop-filtered or not.
    void PredictInto(int x, int y, bool filter);
    // Each tries a candidate in *trial and swaps it with *best where it costs less.
    // `lambda` weighs the candidate's bits, `levelLambda` its levels' (0: the nearest levels).
    // `transformed`: the candidate's blocks already transformed at `quant` (another candidate's
    // of the same coding), or null to transform them into the trial's.
    void TryInter(int x, int y, bool mc, bool filter, int quant, int64_t lambda,
                  int64_t levelLambda, RdSearch search, const Rules& rules, Candidate*& best,
                  Candidate*& trial, const RdTransformed* transformed = nullptr);
    void TryIntra(int quant, int64_t lambda, int64_t levelLambda, RdSearch search,
                  const Rules& rules, Candidate*& best, Candidate*& trial,
                  const RdTransformed* transformed = nullptr);
    bool NeedsMquant(int quant) const { return quant != decoderQuant; }
    // The macroblock's number in the refresh rotation: coding order.
    int RefreshIndex() const { return 33 * gobIndex + mbAddress - 1; }
    // The cheapest candidate at `quant` into `out`; false when the rules leave none.
    bool DecideByCost(int quant, int64_t lambda, RdSearch search, const Rules& rules,
                      Candidate& out);
    void SearchMotion();
    // The SAD of the slots' pixels against their predictions, chroma weighed down as in the
    // decisions; and their sum of distances from each block's mean.
    int PredictionSad() const;
    int IntraActivity() const;
    void CommitCandidate(const Candidate& c);
    void CodeAtRestAccurately();
    Candidate work[2], chosen, retry;
    int searchPattern = 63;  // TryInter's blocks that take its RdSearch

    // lastMbAddress in rows coded apart until a macroblock is transmitted.
    static constexpr int kMbaLeftOut = -1;
    // Whether the MBA of the macroblock being written is left out (the first transmitted of rows
    // coded apart); its address is kept, and counted from, either way.
    bool LeavesMbaOut() {
        const bool out = lastMbAddress == kMbaLeftOut;
        if (out) firstTransmitted = mbAddress;
        return out;
    }
    // After the mode decision: with the slots (loaded, a vector found by the search), or at rest
    // from the planes.
    void CodeInterMacroblock();
    // `lumaSad`: its zero-vector SAD.
    void CodeMacroblockAtRest(int lumaSad);
    void PlaceMacroblock();
    void LoadMacroblock();
    void StoreMacroblock();

    H261Encoder& encoder;
    BitWriter* writer = nullptr;
};
