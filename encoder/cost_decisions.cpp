// A macroblock's coding chosen by distortion + λ × bits: its candidates, the quantizer where a
// level clips or the picture's size limit is near, and the coding of the one chosen.
#include <algorithm>
#include <utility>

#include "common/code_tables.h"
#include "encoder/code_costs.h"
#include "encoder/forward_dct.h"
#include "encoder/full_search.h"
#include "encoder/h261_encoder.h"
#include "encoder/rd_quantizer.h"

namespace {

// The largest picture H.261 allows, in bits (K = 1024).
int PictureLimitBits(int format) {
    return format == kFormatCif ? 256 * 1024 : 64 * 1024;
}

// Enough for any macroblock coded with its DC levels alone: MBA, MTYPE, MQUANT and six blocks of
// DC and end of block. Every row keeps this for each of its macroblocks still to come.
constexpr int kLeanestMacroblockBits = 11 + 7 + kMquantBits + 6 * (kIntraDcBits + kEobBits);

// A λ so large that every AC level costs more than any distortion it saves.
constexpr int64_t kLevelsOffLambda = int64_t(1) << 40;

// Chroma errors weigh half as much as luma's in every decision (a shift of their squares): the
// eye cares less for them. Measured against weighing them alike, over quantizers 4 to 24 on the
// moving test inputs: 12 to 30 % fewer bits for the same luma PSNR, and from 4 % fewer to 6 %
// more for the same PSNR of all three planes.
constexpr int kChromaShift = 1;

// RdQuantizeIntraMacroblock or RdQuantizeInterMacroblock, with the chroma blocks' distortions
// weighed down by kChromaShift (their levels chosen with λ raised to match); `search` only for
// the blocks of `pattern` (32 for Y1 ... 1 for Cr), thresholding for the others. The blocks are
// transformed into `scratch` unless `transformed` holds them already.
void QuantizeMacroblock(const EncoderDsp& dsp, const BlockSlot slots[6], bool intra, int quant,
                        int64_t levelLambda, RdSearch search, int pattern,
                        const RdTransformed* transformed, RdTransformed scratch[6],
                        RdBlock out[6]) {
    const int shift = kChromaShift;
    if (transformed == nullptr) {
        dsp.rdTransformMacroblock(slots, intra, quant, scratch);
        transformed = scratch;
    }
    for (int b = 0; b < 6; ++b) {
        const RdTransformed& t = transformed[b];
        const int blockShift = b < 4 ? 0 : shift;
        // Where no coefficient can reach a level the block is left uncoded (the kernel did not
        // transform it), its error the residual's: 64 × the sum of its squares, as the
        // coefficients' would be.
        if (!intra && RdBoundedUncoded(t.sad, quant)) {
            RdBlock& o = out[b];
            o.distortion = o.uncodedDistortion = o.cost = (int64_t(64) * t.squares) >> blockShift;
            o.bits = o.count = 0;
            o.coded = o.clipped = false;
            continue;
        }
        const int64_t lambda = levelLambda << blockShift;
        const RdSearch blockSearch = (pattern & (32 >> b)) != 0 ? search : RdSearch::kThreshold;
        if (intra) {
            RdQuantizeIntraTransformed(t, quant, lambda, blockSearch, out[b]);
        } else {
            RdQuantizeInterTransformed(t, quant, lambda, blockSearch, out[b]);
        }
        if (blockShift != 0) {
            out[b].distortion >>= blockShift;
            out[b].uncodedDistortion >>= blockShift;
            out[b].cost = out[b].distortion + levelLambda * out[b].bits;
        }
    }
}

Mtype InterMtype(bool mc, bool coded, bool filter, bool mquant) {
    if (!mc) return mquant ? kMtypeInterMquant : kMtypeInter;
    if (!coded) return filter ? kMtypeInterMcFil : kMtypeInterMc;
    if (filter) return mquant ? kMtypeInterMcFilCodedMquant : kMtypeInterMcFilCoded;
    return mquant ? kMtypeInterMcCodedMquant : kMtypeInterMcCoded;
}

}  // namespace

void GobCoder::TryInter(int x, int y, bool mc, bool filter, int quant, int64_t lambda,
                        int64_t levelLambda, RdSearch search, const Rules& rules, Candidate*& best,
                        Candidate*& trial, const RdTransformed* transformed) {
    if (transformed == nullptr) PredictInto(x, y, filter);
    Candidate& c = *trial;
    QuantizeMacroblock(encoder.dsp, blockSlot, false, quant, levelLambda, search, searchPattern,
                       transformed, c.transformed, c.blocks);
    const PatternChoice choice = ChooseCodedPattern(c.blocks, levelLambda);
    const int mbaBits = MbaBits(mbAddress - rowLastMba);
    const int mvdX = x - predMotionX, mvdY = y - predMotionY;
    c.type = kMbInter;
    c.x = x;
    c.y = y;
    c.mc = mc;
    c.filter = filter;
    c.quant = quant;
    c.cost = INT64_MAX;
    // Distortion and bits summed from the blocks: without RD levels every block with a level is
    // then coded and costed as the writer codes it.
    if (choice.cbp != 0 && !rules.intraOnly && (!rules.lastOfRow || quant == rules.rowQuant)) {
        int64_t distortion = 0;
        int bits = MacroblockHeaderBits(mbAddress - rowLastMba,
                                        InterMtype(mc, true, filter, NeedsMquant(quant)), mvdX,
                                        mvdY, choice.cbp);
        for (int b = 0; b < 6; ++b) {
            const bool coded = (choice.cbp & (32 >> b)) != 0;
            distortion += coded ? c.blocks[b].distortion : c.blocks[b].uncodedDistortion;
            if (coded) bits += c.blocks[b].bits;
        }
        c.pattern = choice.cbp;
        c.bits = bits;
        c.cost = distortion + lambda * bits;
    }
    // No block coded: a skip, or a vector alone; neither sends a quantizer.
    if (!rules.mustCarryQuant && (mc || !filter)) {
        const int bits = mc ? mbaBits + MtypeBits(InterMtype(true, false, filter, false)) +
                                  MvdBits(mvdX) + MvdBits(mvdY)
                            : 0;
        const int64_t cost = choice.emptyCost + lambda * bits;
        if (cost < c.cost) {
            c.pattern = 0;
            c.bits = bits;
            c.cost = cost;
        }
    }
    if (c.cost < best->cost) std::swap(best, trial);
}

void GobCoder::TryIntra(int quant, int64_t lambda, int64_t levelLambda, RdSearch search,
                        const Rules& rules, Candidate*& best, Candidate*& trial,
                        const RdTransformed* transformed) {
    if (rules.lastOfRow && quant != rules.rowQuant) return;
    Candidate& c = *trial;
    QuantizeMacroblock(encoder.dsp, blockSlot, true, quant, levelLambda, search, 63, transformed,
                       c.transformed, c.blocks);
    const bool mquantSent = NeedsMquant(quant);
    int bits = MbaBits(mbAddress - rowLastMba) +
               MtypeBits(mquantSent ? kMtypeIntraMquant : kMtypeIntra) +
               (mquantSent ? kMquantBits : 0);
    int64_t distortion = 0;
    for (const RdBlock& b : c.blocks) {
        distortion += b.distortion;
        bits += b.bits;
    }
    c.type = kMbIntra;
    c.x = c.y = 0;
    c.mc = c.filter = false;
    c.quant = quant;
    c.pattern = 63;
    c.bits = bits;
    c.cost = distortion + lambda * bits;
    if (c.cost < best->cost) std::swap(best, trial);
}

int GobCoder::PredictionSad() const {
    int luma = 0, chroma = 0;
    for (int b = 0; b < 4; ++b)
        luma += encoder.dsp.blockSad(blockSlot[b].pixels, blockSlot[b].prediction);
    for (int b = 4; b < 6; ++b)
        chroma += encoder.dsp.blockSad(blockSlot[b].pixels, blockSlot[b].prediction);
    return luma + (chroma >> kChromaShift);
}

bool GobCoder::DecideByCost(int quant, int64_t lambda, RdSearch search, const Rules& rules,
                            Candidate& out) {
    const int64_t levelLambda = encoder.Settings().rdLevels ? lambda : 0;
    Candidate* best = &work[0];
    Candidate* trial = &work[1];
    best->cost = INT64_MAX;
    // What the cheapest prediction misses, in SAD: intra is tried only where it could win.
    int leastSad = INT32_MAX;
    if (encoder.pictureType == kPictureInter) {
        // The zero vector: a skip, or coded without MC.
        TryInter(0, 0, false, false, quant, lambda, levelLambda, search, rules, best, trial);
        leastSad = PredictionSad();
        if (!rules.intraOnly) {
            // The vectors with MC (the zero one filtered, the one found with and without the
            // filter) ranked by SAD and the MVD's bits; the transform and levels, most of the
            // time, only for the first, and the second where it comes within 1/16 (beyond, it
            // won one time in twelve on the test inputs, and then by little).
            struct Option {
                int x, y;
                bool filter;
                int score;
            };
            Option options[3];
            int count = 0;
            const bool filterByCost = encoder.Settings().filterDecision;
            const int lambda16 = MotionLambda16(quant);
            const auto rank = [&](int x, int y, bool filter) {
                PredictInto(x, y, filter);
                const int sad = PredictionSad();
                leastSad = std::min(leastSad, sad);
                const int bits = MvdBits(x - predMotionX) + MvdBits(y - predMotionY);
                options[count++] = {x, y, filter, 16 * sad + lambda16 * bits};
            };
            if (filterByCost) rank(0, 0, true);
            if (motionX != 0 || motionY != 0) {
                for (const bool filter : {false, true}) {
                    if (filterByCost || filter == (filterFlag != 0)) rank(motionX, motionY, filter);
                }
            }
            for (int k = 1; k < count; ++k) {
                for (int m = k; m > 0 && options[m].score < options[m - 1].score; --m) {
                    std::swap(options[m], options[m - 1]);
                }
            }
            for (int k = 0; k < count && k < 2; ++k) {
                if (k == 1 && options[1].score > options[0].score + options[0].score / 16) break;
                TryInter(options[k].x, options[k].y, true, options[k].filter, quant, lambda,
                         levelLambda, search, rules, best, trial);
            }
        }
    }
    // Intra also where nothing else may be coded: the last macroblock of a row that must send
    // the GOB's quantizer back has no inter candidate when its prediction leaves no level.
    if (leastSad == INT32_MAX || best->cost == INT64_MAX || IntraActivity() < 2 * leastSad) {
        TryIntra(quant, lambda, levelLambda, search, rules, best, trial);
    }
    if (best->cost == INT64_MAX) return false;
    out = *best;
    return true;
}

int GobCoder::IntraActivity() const {
    // Each block's samples from their mean, as an intra block's AC would have to code them.
    int32_t deviations[6];
    encoder.dsp.rdBlockDeviations(blockSlot, deviations);
    const int luma = deviations[0] + deviations[1] + deviations[2] + deviations[3];
    return luma + ((deviations[4] + deviations[5]) >> kChromaShift);
}

void GobCoder::SearchMotion() {
    const EncoderSettings& s = encoder.Settings();
    const int w = encoder.width;
    const int columns = w / 16, rows = encoder.height / 16;
    const int column = mbX / 16, row = mbY / 16;
    const int lambda16 = MotionLambda16(gquant);
    const SearchArea area{encoder.refY.get(), w, encoder.height, mbX, mbY};
    const MotionPredictor predictor{predMotionX, predMotionY};
    if (s.search == MotionSearchMode::kSteps) {
        ZeroVectorMetrics(ZeroVectorSumsAt(mbLumaOffset));
        MotionSearch();
    } else if (s.search == MotionSearchMode::kFull) {
        const MotionChoice m =
            FullSearch(encoder.sadWindow, &mbLuma[0][0], area, predictor, lambda16);
        motionX = m.x;
        motionY = m.y;
    } else {
        // Only this row's vectors of this picture: the rows around it may be coded at the same
        // time; the last picture's are whole.
        const auto last = [&](int dc, int dr) {
            const int c = column + dc, r = row + dr;
            if (c < 0 || c >= columns || r < 0 || r >= rows) return MotionPredictor{};
            return encoder.lastVectors[size_t(r * columns + c)];
        };
        const MotionPredictor left =
            mbColumn > 0 ? encoder.vectors[size_t(row * columns + column - 1)] : MotionPredictor{};
        const MotionPredictor starts[] = {left,       MedianVector(left, last(0, -1), last(1, -1)),
                                          last(0, 0), last(0, -1),
                                          last(0, 1), last(1, 0),
                                          last(-1, 0)};
        const MotionChoice m = PredictiveSearch(&mbLuma[0][0], area, predictor, lambda16, starts,
                                                int(std::size(starts)));
        motionX = m.x;
        motionY = m.y;
    }
    filterFlag = 0;
    if (!s.filterDecision && (motionX != 0 || motionY != 0)) {
        // The exact encoder's rule: filtered where that predicts the luma better.
        PredictInto(motionX, motionY, false);
        int plain = 0, filtered = 0;
        for (int i = 0; i < 4; ++i) {
            plain += encoder.dsp.blockSad(blockSlot[i].prediction, blockSlot[i].pixels);
            encoder.dsp.loopFilter(blockSlot[i].prediction);
            filtered += encoder.dsp.blockSad(blockSlot[i].prediction, blockSlot[i].pixels);
        }
        filterFlag = filtered < plain ? 1 : 0;
    }
}

void GobCoder::CodeMacroblockByCost() {
    const EncoderSettings& s = encoder.Settings();
    const int quant = gquant;
    const bool inter = encoder.pictureType == kPictureInter;
    LoadMacroblock();
    // A still macroblock's errors stay, and a scene cut's new picture is the reference of those
    // after it: their errors weigh more against their bits.
    const int weight = encoder.stillSource.Observe(RefreshIndex(), mbLumaOffset, &mbLuma[0][0],
                                                   encoder.refY.get() + mbLumaOffset) *
                       (encoder.sceneCut ? SceneCutTest::kCutWeight : 1);
    const int64_t lambda = LambdaFromQuantizer(quant) / weight;
    Rules rules;
    rules.rowQuant = quant;
    rules.lastOfRow = mbColumn == 10;
    rules.mustCarryQuant = rules.lastOfRow && decoderQuant != quant;
    rules.intraOnly = inter && s.spreadRefresh && encoder.refresh.MustCodeIntra(RefreshIndex());
    motionX = motionY = 0;
    filterFlag = 0;
    if (inter && !rules.intraOnly) SearchMotion();

    // Modes by thresholded levels; the trellis only for the one chosen, on the transform it
    // was chosen by (neither depends on the levels' search).
    DecideByCost(quant, lambda, RdSearch::kThreshold, rules, chosen);
    const auto refine = [&](Candidate& c) {
        if (!s.trellis || (c.type == kMbInter && c.pattern == 0)) return;
        Candidate* best = &c;
        Candidate* trial = &work[0];
        const int64_t levelLambda = s.rdLevels ? lambda : 0;
        if (c.type == kMbIntra) {
            TryIntra(c.quant, lambda, levelLambda, RdSearch::kTrellis, rules, best, trial,
                     c.transformed);
        } else {
            // Blocks the thresholded levels left uncoded stay so, all but always: the trellis
            // only for the coded ones.
            searchPattern = c.pattern;
            TryInter(c.x, c.y, c.mc, c.filter, c.quant, lambda, levelLambda, RdSearch::kTrellis,
                     rules, best, trial, c.transformed);
            searchPattern = 63;
        }
        if (best != &c) c = *best;
    };
    refine(chosen);

    if (s.conformance) {
        // A level held at ±127: one quantizer up may rebuild closer for fewer bits.
        const auto clipped = [](const Candidate& c) {
            for (int b = 0; b < 6; ++b) {
                const bool coded = c.type == kMbIntra || (c.pattern & (32 >> b)) != 0;
                if (coded && c.blocks[b].clipped) return true;
            }
            return false;
        };
        if (chosen.quant < 31 && !rules.lastOfRow && clipped(chosen) &&
            DecideByCost(chosen.quant + 1, lambda, RdSearch::kThreshold, rules, retry)) {
            refine(retry);
            if (retry.cost < chosen.cost) chosen = retry;
        }
        // The row's share of the picture's limit, less what its later macroblocks may need.
        const int share = encoder.RowShare();
        // Paced along the row with a quarter of its share to spare: a row that spent it all on
        // its first macroblocks would leave the rest their DC levels alone.
        const int allowed = std::min(share - kLeanestMacroblockBits * (10 - mbColumn),
                                     share * (mbColumn + 1) / 11 + share / 4) -
                            rowBits;
        if (chosen.bits > allowed) {
            bool fits = false;
            for (int step = 1, last = quant; !rules.lastOfRow && !fits && last < 31;
                 step += (step + 1) / 2) {
                const int q = std::min(31, quant + step);
                last = q;
                if (DecideByCost(q, LambdaFromQuantizer(q) / weight, RdSearch::kThreshold, rules,
                                 retry) &&
                    retry.bits <= allowed) {
                    chosen = retry;
                    fits = true;
                }
            }
            if (!fits) {
                // The leanest coding there is: a skip, or intra with its DC levels alone.
                if (inter && !rules.mustCarryQuant) {
                    chosen.type = kMbInter;
                    chosen.x = chosen.y = 0;
                    chosen.mc = chosen.filter = false;
                    chosen.quant = quant;
                    chosen.pattern = 0;
                    chosen.bits = 0;
                } else {
                    Candidate* best = &work[0];
                    Candidate* trial = &work[1];
                    best->cost = INT64_MAX;
                    TryIntra(rules.lastOfRow ? quant : 31, lambda, kLevelsOffLambda,
                             RdSearch::kTrellis, rules, best, trial);
                    chosen = *best;
                }
            }
        }
    }
    CommitCandidate(chosen);
}

void GobCoder::CommitCandidate(const Candidate& c) {
    mbType = c.type;
    mquant = c.quant;
    bool transmitted = true;
    if (c.type == kMbIntra) {
        mquantFlag = NeedsMquant(c.quant) ? 1 : 0;
        filterFlag = 0;
        predMotionX = predMotionY = 0;
        for (int b = 0; b < 6; ++b) {
            RdPlaceLevels(c.blocks[b], c.quant, true, levels[b], dequant[b]);
            levelMask[b] = NonZeroLevels(levels[b]);
        }
        WriteIntraMacroblock();
        reconstruct(dequant, 63, true, blockSlot);
        decoderQuant = c.quant;
    } else {
        PredictInto(c.x, c.y, c.filter);
        if (!c.mc && c.pattern == 0) {
            // Skipped: the decoder keeps the reference's macroblock.
            transmitted = false;
            predMotionX = predMotionY = 0;
            reconstruct(dequant, 0, false, blockSlot);
        } else {
            mcFlag = c.mc ? 1 : 0;
            filterFlag = c.filter ? 1 : 0;
            codedFlag = c.pattern != 0 ? 1 : 0;
            cbp = c.pattern;
            motionX = c.x;
            motionY = c.y;
            mquantFlag = codedFlag != 0 && NeedsMquant(c.quant) ? 1 : 0;
            for (int b = 0; b < 6; ++b) {
                blockCoded[b] = (cbp >> (5 - b)) & 1;
                if (blockCoded[b] == 0) continue;
                RdPlaceLevels(c.blocks[b], c.quant, false, levels[b], dequant[b]);
                levelMask[b] = NonZeroLevels(levels[b]);
            }
            WriteInterMacroblock();
            reconstruct(dequant, cbp, false, blockSlot);
            if (codedFlag != 0) decoderQuant = c.quant;
        }
    }
    StoreMacroblock();
    if (transmitted) rowLastMba = mbAddress;
    rowBits += c.bits;
    if (mbColumn == 10) encoder.rowBitsSpent[size_t(3 * gobIndex + mbRow)] = rowBits;
    const int columns = encoder.width / 16;
    encoder.vectors[size_t((mbY / 16) * columns + mbX / 16)] =
        c.mc ? MotionPredictor{c.x, c.y} : MotionPredictor{};
    encoder.stillSource.Coded(RefreshIndex(), transmitted);
    if (encoder.Settings().spreadRefresh) {
        encoder.refresh.Coded(RefreshIndex(), transmitted, c.type == kMbIntra);
    }
}

void H261Encoder::ResetDecisionState() {
    const int macroblocks = gobCount * 33;
    refresh = RefreshSchedule(macroblocks > 0 ? macroblocks : 1);
    lastVectors.assign(size_t(macroblocks), MotionPredictor{});
    stillSource.Reset(width, height);
    vectors.assign(size_t(macroblocks), MotionPredictor{});
    rowBitsSpent.assign(size_t(3 * gobCount), 0);
    limitQuantizer = 0;
    sceneCut = false;
    lastInterTotal = -1;
}

void H261Encoder::BeginPictureDecisions() {
    sceneCut = false;
    if (pictureType != kPictureInter || !codingSettings.DecidesByCost()) return;
    // The search has not run: the zero vector, or the vector the macroblock had in the last
    // picture (which keeps a pan predicted), stands for the inter coding.
    const int columns = width / 16, rows = height / 16;
    const uint8_t* source = SourcePlane(0);
    const uint8_t* ref = refY.get();
    SceneCutTest test;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int at = 16 * (r * width + c);
            const ZeroVectorSums zero = dsp.zeroVectorSums(source + at, width, ref + at, width, -1);
            int inter = zero.sad;
            const MotionPredictor v = lastVectors[size_t(r * columns + c)];
            if (v.x != 0 || v.y != 0) {
                const uint8_t* moved = ref + at + v.y * width + v.x;
                // Its SAD alone: no deviation below a SAD no macroblock reaches.
                inter = std::min(inter,
                                 dsp.zeroVectorSums(source + at, width, moved, width, 1 << 30).sad);
            }
            test.Add(inter, zero.deviation256 / 256);
        }
    }
    sceneCut = test.IsSceneCut(lastInterTotal);
    lastInterTotal = test.InterTotal();
}

void H261Encoder::EndPictureDecisions() {
    refresh.EndPicture();
    lastVectors.swap(vectors);
    if (codingSettings.conformance) {
        int64_t bits = 32 + 26 * gobCount;
        for (const int rowBits : rowBitsSpent) bits += rowBits;
        const int64_t limit = PictureLimitBits(sourceFormat);
        const int q = PictureQuantizer();
        // Bits go roughly as 1 / quantizer: aimed at half the limit once past 5/8 of it, and
        // back down a step at a time below a third of it. Pictures kept that far within it leave
        // the rows' shares below (which cannot know what the other rows spend) little to do: a
        // whole picture a few steps coarser costs less than rows starved at their ends.
        if (bits > limit * 5 / 8) {
            limitQuantizer = int(std::min<int64_t>(31, (q * bits * 2 + limit - 1) / limit));
        } else if (bits < limit / 3 && limitQuantizer > 0) {
            limitQuantizer = q - 1 > quantizer ? q - 1 : 0;
        }
    }
}

int H261Encoder::RowShare() const {
    // Less the picture and GOB headers, and for each row the MBA of its first macroblock, which
    // its own count takes from the row's start.
    const int rows = 3 * gobCount;
    return (PictureLimitBits(sourceFormat) - 32 - 26 * gobCount - 11 * rows) / rows;
}
