// Levels chosen by cost: per-coefficient candidates, then thresholding or a trellis over the
// block's run-level events.
#include "encoder/rd_quantizer.h"

#include <algorithm>

#include "common/levels.h"
#include "encoder/code_costs.h"
#include "encoder/forward_dct.h"

namespace {

inline int64_t Square(int64_t v) {
    return v * v;
}

// The coefficients above RdZeroLimit, in scan order: every other one is zero whatever the
// search, so the searches run over these alone and count the rest by the block's energy. Costs
// are kept against the block with every level zero (a level's distortion less its F²): the
// same comparisons as with whole sums, since every choice shares the rest.
struct Candidates {
    int count;
    int pos[64];          // scan positions, ascending
    int32_t f[64];        // F
    int32_t nearest[64];  // signed, 0 where zero is nearest
    int64_t zeroDistortion[64];
    int64_t nearestDistortion[64];
    int64_t lowerDistortion[64];  // of nearest − 1 in magnitude (that is zero's when |nearest| = 1)
    bool clipped;
};

// ⌈2^32 / d⌉: the quotient of m < 2^16 by d < 2^16 is (m × it) >> 32 (its error, below m / 2^32,
// stays below 1 / d).
inline uint64_t Reciprocal(uint32_t d) {
    return ((uint64_t(1) << 32) + d - 1) / d;
}
inline int32_t Divide(int32_t m, uint64_t reciprocal) {
    return int32_t((uint64_t(m) * reciprocal) >> 32);
}

void FindCandidates(const int16_t f[64], uint64_t above, int quantizer, Candidates& c) {
    c.clipped = false;
    c.count = 0;
    uint64_t inScan = 0;
    for (; above != 0; above &= above - 1) {
        inScan |= uint64_t(1) << zigzagScan[size_t(__builtin_ctzll(above))];
    }
    if (inScan == 0) return;
    const uint64_t perLevel = Reciprocal(uint32_t(16 * quantizer));
    const int32_t even = quantizer % 2 == 0 ? 1 : 0;
    // REC of magnitude `level` >= 1 before its limit, and the squared error of rebuilding
    // `magnitude` at `rec` held to `limit` (2,047 above zero, 2,048 below).
    const auto rec = [&](int32_t level) { return quantizer * (2 * level + 1) - even; };
    const auto error = [](int32_t magnitude, int32_t value, int32_t limit) {
        return Square(magnitude - 8 * int64_t(value < limit ? value : limit));
    };
    for (; inScan != 0; inScan &= inScan - 1) {
        const int pos = __builtin_ctzll(inScan);
        const int32_t value = f[scanToRaster[size_t(pos)]];
        const int32_t magnitude = value < 0 ? -value : value;
        const int32_t limit = value < 0 ? 2048 : 2047;
        const int64_t zero = Square(magnitude);
        // REC(L) lies in the middle of [16 Q L, 16 Q (L + 1)) in F's units (one below it for an
        // even Q), so the truncated quotient or the next level is the nearest (as rebuilt above
        // zero, whatever the sign).
        int32_t level = Divide(magnitude, perLevel);
        const int64_t atLevel = level == 0 ? zero : error(magnitude, rec(level), 2047);
        if (error(magnitude, rec(level + 1), 2047) < atLevel) ++level;
        if (level > kMaxLevel) {
            // Clipped only where the level beyond would rebuild closer than ±127 does.
            c.clipped = c.clipped ||
                        error(magnitude, rec(level), 2047) < error(magnitude, rec(kMaxLevel), 2047);
            level = kMaxLevel;
        }
        const int k = c.count++;
        const int sign = value < 0 ? -1 : 1;
        c.pos[k] = pos;
        c.f[k] = value;
        c.nearest[k] = sign * level;
        c.zeroDistortion[k] = zero;
        c.nearestDistortion[k] = level == 0 ? zero : error(magnitude, rec(level), limit);
        c.lowerDistortion[k] = level > 1 ? error(magnitude, rec(level - 1), limit) : zero;
    }
}

// The least-cost choice for each position of nearest, lower or zero, with the cost of each event
// from the run before it: the state is the last nonzero position. An event's bits never shrink
// as its run grows (a test holds the tables to it), so a predecessor that costs more than a
// later one can never be the better start again: the later one's run is shorter for every
// position still to come. Only the others are tried; the choices are those of trying all.
void Trellis(const Candidates& c, int start, bool inter, int64_t lambda, int32_t levels[64]) {
    // States by number: 0 the start (no level yet, before position `start`), u >= 1 the u-th
    // candidate whose nearest level is not zero, with that level or the one below.
    int candidate[65];  // index into c
    int at[65];         // scan position
    int64_t best[65];   // cost of the events up to and with a nonzero level there
    int from[65];       // the state before it
    int32_t chosen[65];
    at[0] = start - 1;
    best[0] = 0;
    int count = 1;
    // The states not yet outdone, in order (the start first): their costs never fall along it.
    // Those before `first` lie among the far ones below.
    int live[65];
    int liveCount = 1;
    live[0] = 0;
    int first = 0;
    // States more than kTcoeffMaxRun zeros back: every event from them is an escape of the same
    // length, so only the cheapest of them matters.
    int64_t farBase = INT64_MAX;  // least cost among them
    int farFrom = -1;             // its state, −1 while there is none
    int farCount = 0;             // states 0 .. farCount − 1 are far
    for (int i = 0; i < c.count; ++i) {
        if (c.nearest[i] == 0) continue;
        const int pos = c.pos[i];
        const int32_t nearest = c.nearest[i];
        const int32_t lower = nearest > 0 ? nearest - 1 : nearest + 1;
        const int64_t nearestGain = c.nearestDistortion[i] - c.zeroDistortion[i];
        const int64_t lowerGain = c.lowerDistortion[i] - c.zeroDistortion[i];
        while (farCount < count && pos - at[farCount] - 1 > kTcoeffMaxRun) {
            if (best[farCount] < farBase) {
                farBase = best[farCount];
                farFrom = farCount;
            }
            ++farCount;
        }
        int64_t bestCost = INT64_MAX;
        int bestFrom = 0;
        int32_t bestLevel = 0;
        if (farFrom >= 0) {
            const bool lowerBetter = lower != 0 && c.lowerDistortion[i] < c.nearestDistortion[i];
            bestCost =
                farBase + lambda * kEscapeEventBits + (lowerBetter ? lowerGain : nearestGain);
            bestFrom = farFrom;
            bestLevel = lowerBetter ? lower : nearest;
        }
        while (first < liveCount && live[first] < farCount) ++first;
        for (int j = first; j < liveCount; ++j) {
            const int u = live[j];
            const int64_t before = best[u];
            const int run = pos - at[u] - 1;
            const bool firstEvent = inter && u == 0;
            const int64_t withNearest =
                before + nearestGain + lambda * EventBits(run, nearest, firstEvent);
            if (withNearest < bestCost) {
                bestCost = withNearest;
                bestFrom = u;
                bestLevel = nearest;
            }
            if (lower != 0) {
                const int64_t withLower =
                    before + lowerGain + lambda * EventBits(run, lower, firstEvent);
                if (withLower < bestCost) {
                    bestCost = withLower;
                    bestFrom = u;
                    bestLevel = lower;
                }
            }
        }
        candidate[count] = i;
        at[count] = pos;
        best[count] = bestCost;
        from[count] = bestFrom;
        chosen[count] = bestLevel;
        while (liveCount > 0 && best[live[liveCount - 1]] > bestCost) --liveCount;
        if (first > liveCount) first = liveCount;
        live[liveCount++] = count;
        ++count;
    }
    // The end: after the last nonzero level, zeros and end of block; or no level at all, which
    // leaves an inter block out (no end of block).
    int64_t endCost = inter ? 0 : lambda * kEobBits;
    int last = 0;
    for (int u = 1; u < count; ++u) {
        const int64_t cost = best[u] + lambda * kEobBits;
        if (cost < endCost) {
            endCost = cost;
            last = u;
        }
    }
    for (int i = 0; i < c.count; ++i) levels[i] = 0;
    for (int u = last; u > 0; u = from[u]) levels[candidate[u]] = chosen[u];
}

// The nonzero levels chosen, their distortion less that of all zeros, and the bits of their
// events and end of block.
struct Chosen {
    int count;
    int pos[64];
    int32_t levels[64];
    int64_t gain;
    int eventBits;  // 0 when no level is nonzero
    bool clipped;
};

void ChooseByTrellis(const int16_t f[64], uint64_t above, int start, bool inter, int quantizer,
                     int64_t lambda, Chosen& out) {
    Candidates c;
    FindCandidates(f, above, quantizer, c);
    int32_t levels[64];
    Trellis(c, start, inter, lambda, levels);
    out.count = 0;
    out.gain = 0;
    out.eventBits = 0;
    out.clipped = c.clipped;
    int previous = start - 1;
    for (int k = 0; k < c.count; ++k) {
        const int32_t level = levels[k];
        if (level == 0) continue;
        out.gain += (level == c.nearest[k] ? c.nearestDistortion[k] : c.lowerDistortion[k]) -
                    c.zeroDistortion[k];
        out.eventBits += EventBits(c.pos[k] - previous - 1, level, inter && previous == start - 1);
        out.pos[out.count] = c.pos[k];
        out.levels[out.count++] = level;
        previous = c.pos[k];
    }
    if (out.count > 0) out.eventBits += kEobBits;
}

// Events from `start` with the encoder's own levels, then every ±1 dropped whose bits cost more
// than the distortion it saves, with the runs around it joined. Only the encoder's nonzero
// levels (`above`: RdPlainLimit's mask) take part: the rest stay zero.
void ChooseByThreshold(const RdTransformed& t, int start, bool inter, int quantizer, int64_t lambda,
                       Chosen& out) {
    out.count = 0;
    out.gain = 0;
    out.eventBits = 0;
    out.clipped = false;
    uint64_t inScan = 0;
    for (uint64_t above = t.plainAbove; above != 0; above &= above - 1) {
        inScan |= uint64_t(1) << zigzagScan[size_t(__builtin_ctzll(above))];
    }
    if (inScan == 0) return;
    int pos[64];
    int32_t plain[64];
    int64_t saving[64];
    int n = 0;
    // The least magnitude whose nearest level may lie beyond 127.
    const int32_t mayClip = 16 * quantizer * kMaxLevel;
    for (; inScan != 0; inScan &= inScan - 1) {
        const int p = __builtin_ctzll(inScan);
        const int raster = scanToRaster[size_t(p)];
        const int32_t value = t.f[raster];
        if ((value >= mayClip || -value >= mayClip) && !out.clipped) {
            Candidates one;
            FindCandidates(t.f, uint64_t(1) << raster, quantizer, one);
            out.clipped = one.clipped;
        }
        pos[n] = p;
        plain[n] = t.plainLevel[raster];
        saving[n] = t.plainSaving[raster];
        ++n;
    }
    int previous = start - 1;  // last nonzero position kept
    for (int k = 0; k < n; ++k) {
        const int32_t level = plain[k];
        const bool first = inter && previous == start - 1;
        const int bits = EventBits(pos[k] - previous - 1, level, first);
        if (level == 1 || level == -1) {
            int bitsWith = bits;
            int bitsWithout = 0;
            if (k + 1 < n) {
                bitsWith += EventBits(pos[k + 1] - pos[k] - 1, plain[k + 1], false);
                bitsWithout = EventBits(pos[k + 1] - previous - 1, plain[k + 1], first);
            }
            if (saving[k] < lambda * (bitsWith - bitsWithout)) continue;
        }
        out.gain -= saving[k];
        out.eventBits += bits;
        out.pos[out.count] = pos[k];
        out.levels[out.count++] = level;
        previous = pos[k];
    }
    if (out.count > 0) out.eventBits += kEobBits;
}

void ChooseLevels(const RdTransformed& t, int start, bool inter, int quantizer, int64_t lambda,
                  RdSearch search, Chosen& out) {
    if (search == RdSearch::kTrellis) {
        ChooseByTrellis(t.f, t.above, start, inter, quantizer, lambda, out);
    } else {
        ChooseByThreshold(t, start, inter, quantizer, lambda, out);
    }
}

// The chosen levels into `out`'s list.
void KeepLevels(const Chosen& chosen, RdBlock& out) {
    out.count = chosen.count;
    for (int k = 0; k < chosen.count; ++k) {
        out.positions[k] = uint8_t(chosen.pos[k]);
        out.values[k] = int16_t(chosen.levels[k]);
    }
}

// RdTransformed's plain levels and savings where plainAbove is set.
void FillPlainLevels(int quantizer, bool inter, RdTransformed& t) {
    const uint64_t perPlainLevel = Reciprocal(uint32_t(2 * quantizer));
    const int32_t deadZone = inter ? quantizer >> 1 : 0;
    const int32_t even = quantizer % 2 == 0 ? 1 : 0;
    for (uint64_t above = t.plainAbove; above != 0; above &= above - 1) {
        const int i = __builtin_ctzll(above);
        const int32_t value = t.f[i];
        const int32_t magnitude = value < 0 ? -value : value;
        int32_t level = Divide(((magnitude + 4) >> 3) - deadZone, perPlainLevel);
        if (level > kMaxLevel) level = kMaxLevel;
        const int32_t rec = quantizer * (2 * level + 1) - even;
        const int32_t limit = value < 0 ? 2048 : 2047;
        const int32_t error = magnitude - 8 * (rec < limit ? rec : limit);
        t.plainLevel[i] = int16_t(value < 0 ? -level : level);
        t.plainSaving[i] = magnitude * magnitude - error * error;
    }
}

// The kernel's sums for coefficients already transformed (int32, as the tests give them).
void FromCoefficients(const int32_t coefficients[64], bool intra, int quantizer, RdTransformed& t) {
    const int32_t threshold = RdZeroLimit(quantizer, !intra);
    const int32_t plainThreshold = RdPlainLimit(quantizer, !intra);
    t.above = t.plainAbove = 0;
    t.energy = 0;
    t.sad = t.squares = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t f = coefficients[i];
        t.f[i] = int16_t(f);
        t.energy += int64_t(f) * f;
        if (i == 0 && intra) continue;
        if ((f < 0 ? -f : f) > threshold) t.above |= uint64_t(1) << i;
        if ((f < 0 ? -f : f) > plainThreshold) t.plainAbove |= uint64_t(1) << i;
    }
    FillPlainLevels(quantizer, !intra, t);
}

}  // namespace

int32_t RdPlainLimit(int quantizer, bool inter) {
    return inter ? 8 * (2 * quantizer + (quantizer >> 1)) - 5 : 16 * quantizer - 5;
}

int32_t RdZeroLimit(int quantizer, bool inter) {
    // The largest |F| whose nearest level and encoder's level are both zero: most coefficients
    // lie below the encoder's first step and half way to REC(Q, 1).
    const int32_t plainLimit = RdPlainLimit(quantizer, inter);
    const int32_t nearestLimit = 4 * ReconstructionLevel(quantizer, 1);
    return plainLimit < nearestLimit ? plainLimit : nearestLimit;
}

void RdTransformMacroblock(const BlockSlot slots[6], bool intra, int quantizer,
                           RdTransformed out[6]) {
    const int32_t threshold = RdZeroLimit(quantizer, !intra);
    const int32_t plainThreshold = RdPlainLimit(quantizer, !intra);
    for (int b = 0; b < 6; ++b) {
        int32_t samples[64], coefficients[64];
        RdTransformed& t = out[b];
        t.sad = t.squares = 0;
        for (int i = 0; i < 64; ++i) {
            samples[i] = intra ? slots[b].pixels[i] : slots[b].pixels[i] - slots[b].prediction[i];
            if (!intra) {
                t.sad += samples[i] < 0 ? -samples[i] : samples[i];
                t.squares += samples[i] * samples[i];
            }
        }
        if (!intra && RdBoundedUncoded(t.sad, quantizer)) {
            t.above = t.plainAbove = 0;
            t.energy = int64_t(64) * t.squares;
            continue;
        }
        ForwardDct8x8(samples, coefficients);
        t.above = t.plainAbove = 0;
        t.energy = 0;
        for (int i = 0; i < 64; ++i) {
            const int32_t f = coefficients[i];
            t.f[i] = int16_t(f);
            t.energy += f * f;
            if ((f < 0 ? -f : f) > threshold) t.above |= uint64_t(1) << i;
            if ((f < 0 ? -f : f) > plainThreshold) t.plainAbove |= uint64_t(1) << i;
        }
        if (intra) {
            t.above &= ~uint64_t(1);
            t.plainAbove &= ~uint64_t(1);
        }
        FillPlainLevels(quantizer, !intra, t);
    }
}

void RdBlockDeviations(const BlockSlot slots[6], int32_t out[6]) {
    for (int b = 0; b < 6; ++b) {
        int32_t sum = 0;
        for (const uint8_t v : slots[b].pixels) sum += v;
        const int32_t mean = (sum + 32) >> 6;
        int32_t deviation = 0;
        for (const uint8_t v : slots[b].pixels) deviation += v > mean ? v - mean : mean - v;
        out[b] = deviation;
    }
}

void RdPlaceLevels(const RdBlock& block, int quantizer, bool intra, int32_t levels[64],
                   int32_t dequant[64]) {
    std::fill_n(levels, 64, 0);
    std::fill_n(dequant, 64, 0);
    if (intra) {
        levels[0] = block.dc;
        dequant[0] = 8 * block.dc;
    }
    for (int k = 0; k < block.count; ++k) {
        levels[block.positions[k]] = block.values[k];
        dequant[scanToRaster[block.positions[k]]] = ReconstructionLevel(quantizer, block.values[k]);
    }
}

void RdQuantizeIntraTransformed(const RdTransformed& t, int quantizer, int64_t lambda,
                                RdSearch search, RdBlock& out) {
    Chosen chosen;
    ChooseLevels(t, 1, false, quantizer, lambda, search, chosen);
    int32_t dc = (t.f[0] + 32) >> 6;
    dc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
    out.dc = dc;
    KeepLevels(chosen, out);
    const int64_t dcError = Square(t.f[0] - 64 * int64_t(dc));
    out.distortion = dcError + (t.energy - Square(t.f[0])) + chosen.gain;
    // Without an AC level, the end of block follows the DC alone.
    out.bits = kIntraDcBits + (chosen.eventBits != 0 ? chosen.eventBits : kEobBits);
    out.cost = out.distortion + lambda * out.bits;
    out.uncodedDistortion = 0;
    out.coded = true;
    out.clipped = chosen.clipped;
}

void RdQuantizeInterTransformed(const RdTransformed& t, int quantizer, int64_t lambda,
                                RdSearch search, RdBlock& out) {
    out.uncodedDistortion = t.energy;
    out.clipped = false;
    out.coded = false;
    out.count = 0;
    out.bits = 0;
    out.distortion = out.cost = t.energy;
    // A block with no level worth trying, as most are.
    if (t.above == 0) return;
    Chosen chosen;
    ChooseLevels(t, 0, true, quantizer, lambda, search, chosen);
    out.clipped = chosen.clipped;
    if (chosen.count == 0) return;
    KeepLevels(chosen, out);
    out.coded = true;
    out.distortion = t.energy + chosen.gain;
    out.bits = chosen.eventBits;
    out.cost = out.distortion + lambda * out.bits;
}

void RdQuantizeIntraBlock(const int32_t coefficients[64], int quantizer, int64_t lambda,
                          RdSearch search, RdBlock& out) {
    RdTransformed t;
    FromCoefficients(coefficients, true, quantizer, t);
    RdQuantizeIntraTransformed(t, quantizer, lambda, search, out);
    RdPlaceLevels(out, quantizer, true, out.levels, out.dequant);
}

void RdQuantizeInterBlock(const int32_t coefficients[64], int quantizer, int64_t lambda,
                          RdSearch search, RdBlock& out) {
    RdTransformed t;
    FromCoefficients(coefficients, false, quantizer, t);
    RdQuantizeInterTransformed(t, quantizer, lambda, search, out);
    RdPlaceLevels(out, quantizer, false, out.levels, out.dequant);
}

void RdQuantizeIntraMacroblock(const BlockSlot slots[6], int quantizer, int64_t lambda,
                               RdSearch search, RdBlock out[6]) {
    RdTransformed t[6];
    RdTransformMacroblock(slots, true, quantizer, t);
    for (int b = 0; b < 6; ++b) {
        RdQuantizeIntraTransformed(t[b], quantizer, lambda, search, out[b]);
        RdPlaceLevels(out[b], quantizer, true, out[b].levels, out[b].dequant);
    }
}

void RdQuantizeInterMacroblock(const BlockSlot slots[6], int quantizer, int64_t lambda,
                               RdSearch search, RdBlock out[6]) {
    RdTransformed t[6];
    RdTransformMacroblock(slots, false, quantizer, t);
    for (int b = 0; b < 6; ++b) {
        RdQuantizeInterTransformed(t[b], quantizer, lambda, search, out[b]);
        RdPlaceLevels(out[b], quantizer, false, out[b].levels, out[b].dequant);
    }
}

PatternChoice ChooseCodedPattern(const RdBlock blocks[6], int64_t lambda) {
    int codable = 0;
    int64_t empty = 0;
    for (int b = 0; b < 6; ++b) {
        empty += blocks[b].uncodedDistortion;
        if (blocks[b].coded) codable |= 32 >> b;
    }
    if (codable == 0) return {0, empty, empty};
    // What coding each subset of the codable blocks adds to the empty cost, each sum from one
    // with a block fewer; then the subsets in the same order as before, for the same ties.
    int64_t added[64];
    added[0] = 0;
    for (int cbp = 1; cbp < 64; ++cbp) {
        if ((cbp & ~codable) != 0) continue;
        const int low = __builtin_ctz(unsigned(cbp));
        const int b = 5 - low;
        added[cbp] = added[cbp & (cbp - 1)] + blocks[b].cost - blocks[b].uncodedDistortion;
    }
    PatternChoice choice{0, INT64_MAX, empty};
    for (int cbp = codable; cbp > 0; cbp = (cbp - 1) & codable) {
        const int64_t cost = empty + added[cbp] + lambda * CbpBits(cbp);
        if (cost < choice.cost) choice = {cbp, cost, empty};
    }
    return choice;
}

namespace {
// Chosen by the BD-rate of coding with the trellis over quantizers 4..24, against the encoder's
// own quantiser, on pans, a zoom and a fractal zoom: flat within 0.4 % between 1.0 and 1.5.
constexpr double kLambdaPerQuantizerSquared = 1.3;  // squared error in samples per bit, over Q²
// Chosen likewise with that λ: flat within 0.3 % between 1.6 and 3 SAD units per bit and Q.
constexpr double kMotionLambdaPerQuantizer = 2.2;
}  // namespace

int64_t LambdaFromQuantizer(int quantizer) {
    return int64_t(64.0 * kLambdaPerQuantizerSquared * quantizer * quantizer + 0.5);
}

int MotionLambda16(int quantizer) {
    return int(16.0 * kMotionLambdaPerQuantizer * quantizer + 0.5);
}
