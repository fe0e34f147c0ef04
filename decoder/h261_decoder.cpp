// The H.261 decoder, layer by layer as the Recommendation's syntax gives them.
#include "decoder/h261_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/code_tables.h"
#include "common/cpu.h"
#include "common/levels.h"
#include "common/picture_format.h"
#include "decoder/vlc_lookup.h"

namespace {

constexpr size_t kCifLuma = 352 * 288;
constexpr int kGreyReference = 128;  // what a picture predicts from before any reference exists
// A block's longest form, an intra DC and 64 escaped coefficients, and the word read beyond its
// last code.
constexpr uint64_t kFastBlockBits = 8 + 64 * 20 + 2 + 64;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Being noreturn, it lets ReadVectorComponent end in this call without a return value.
[[noreturn]] void Fail(uint64_t bit, const std::string& reason) {
    BitReader::Fail(bit, reason);
}

}  // namespace

struct H261Decoder::GobState {
    BlockScratch* scratch = nullptr;
    int number = 0;
    // Starts as GQUANT; an MQUANT replaces it for its own macroblock and for those after it in the
    // GOB.
    int quant = 0;
    int lastMba = 0;  // last transmitted macroblock, 0 at the start of the GOB
    bool lastWasMc = false;
    int lastMotionX = 0, lastMotionY = 0;
};

H261Decoder::H261Decoder() : H261Decoder(DetectCpuFlags()) {}

H261Decoder::H261Decoder(unsigned cpuFlags, CoefficientReading reading)
    : curY(kCifLuma),
      curCb(kCifLuma / 4),
      curCr(kCifLuma / 4),
      refY(kCifLuma),
      refCb(kCifLuma / 4),
      refCr(kCifLuma / 4),
      coefficientReading(reading),
      scratch(1) {
    codeTables = &GetDecoderTables();
    InitReconstructionDsp(dsp, cpuFlags);
}

H261Decoder::Result H261Decoder::DecodePicture(BitReader& reader) {
    try {
        const uint64_t start = reader.Position();
        const uint64_t zeros = reader.SkipZeros();
        if (reader.BitsLeft() == 0) return Result::kEnd;
        if (zeros < 15) Fail(start + zeros, "expected a picture start code");
        DecodePictureLayer(reader);
    } catch (const StreamFault& f) {
        fault = f;
        // The block under way may have coefficients its mask does not name yet.
        for (BlockScratch& b : scratch) b = BlockScratch{};
        return Result::kFault;
    }
    // The finished picture becomes the reference of the next one.
    hasReference = true;
    curY.swap(refY);
    curCb.swap(refCb);
    curCr.swap(refCr);
    picture.sourceFormat = format;
    picture.width = width;
    picture.height = height;
    picture.temporalReference = header.temporalReference;
    picture.ptype = header.ptype;
    picture.y = refY.data();
    picture.cb = refCb.data();
    picture.cr = refCr.data();
    return Result::kPicture;
}

void H261Decoder::DecodePictureLayer(BitReader& reader) {
    // The reader stands on the one bit that ends the start code's zeros.
    reader.Skip(1);
    const uint64_t gnBit = reader.Position();
    const int gn = int(reader.Read(4));
    if (gn != 0)
        Fail(gnBit,
             "GOB number " + std::to_string(gn) + " out of order (expected a picture start code)");
    const int tr = int(reader.Read(5));
    const int ptype = int(reader.Read(6));
    while (reader.Read(1) == 1) reader.Skip(8);  // PEI, PSPARE

    // PTYPE bit 4 is the source format. Bit 5 (still-image mode) is read but, as common decoders
    // do, every picture is decoded as normal video.
    const int newFormat = (ptype >> 2) & 1 ? kFormatCif : kFormatQcif;
    const int newWidth = newFormat == kFormatCif ? 352 : 176;
    const int newHeight = newFormat == kFormatCif ? 288 : 144;
    if (newFormat != format) {
        hasReference = false;
        format = newFormat;
        width = newWidth;
        height = newHeight;
        const size_t luma = size_t(width) * size_t(height);
        std::memset(refY.data(), kGreyReference, luma);
        std::memset(refCb.data(), kGreyReference, luma / 4);
        std::memset(refCr.data(), kGreyReference, luma / 4);
    }
    header.temporalReference = tr;
    header.ptype = ptype;

    const int gobCount = format == kFormatCif ? 12 : 3;
    if (gobRunner && DecodeGobsInParallel(reader, gobCount)) return;
    for (int g = 0; g < gobCount; ++g) {
        const int expected = format == kFormatCif ? g + 1 : 2 * g + 1;
        const uint64_t start = reader.Position();
        const uint64_t zeros = reader.SkipZeros();
        if (reader.BitsLeft() == 0)
            Fail(reader.Position(), "stream ends before the picture's last GOB");
        if (zeros < 15) Fail(start + zeros, "expected a GOB start code");
        reader.Skip(1);
        const uint64_t numberBit = reader.Position();
        const int number = int(reader.Read(4));
        if (number == 0) Fail(numberBit - 16, "picture ends before its last GOB");
        if (number != expected) {
            Fail(numberBit, "GOB number " + std::to_string(number) + " out of order (expected " +
                                std::to_string(expected) + ")");
        }
        const bool cut = DecodeGob(reader, number, scratch[0]);
        // Macroblocks that are not sent repeat the reference; without one, no encoder leaves them
        // out, so the input was cut there.
        if (cut && g == gobCount - 1 && !hasReference) {
            throw StreamFault{reader.Position(), "stream ends inside a GOB", true};
        }
    }
}

namespace {

// The offset of the first one bit at or after `from` that at least 15 zeros precede, and where
// those zeros begin (not before `from`); false if the bits held have none.
bool FindStartCode(const uint8_t* bytes, uint64_t length, uint64_t from, uint64_t& one,
                   uint64_t& zerosFrom) {
    // Fifteen zeros always hold a whole zero byte.
    const uint64_t byteLength = length / 8;
    uint64_t i = from / 8;
    while (i < byteLength) {
        const void* zero = std::memchr(bytes + i, 0, size_t(byteLength - i));
        if (zero == nullptr) return false;
        const uint64_t z = uint64_t(static_cast<const uint8_t*>(zero) - bytes);
        // The zeros end at the first one bit after byte z...
        uint64_t k = z + 1;
        while (k < byteLength && bytes[k] == 0) ++k;
        if (k >= byteLength) return false;
        const uint64_t oneBit = k * 8 + uint64_t(__builtin_clz(unsigned(bytes[k])) - 24);
        // ...and begin after the last one bit before it.
        uint64_t start = z * 8;
        if (z > 0 && start > from) {
            const unsigned before = bytes[z - 1];
            start -= before == 0 ? 8 : uint64_t(__builtin_ctz(before));
        }
        if (start < from) start = from;
        if (oneBit >= from && oneBit - start >= 15 && oneBit < length) {
            one = oneBit;
            zerosFrom = start;
            return true;
        }
        i = k;
    }
    return false;
}

}  // namespace

bool H261Decoder::DecodeGobsInParallel(BitReader& reader, int gobCount) {
    // The GOBs' start codes are found first, each GOB is decoded from its own, and the result is
    // kept only if each GOB ended just where the zeros of the next start code begin, as decoding
    // in order would have found them; anything else (damage, a start code the scan took from
    // inside a GOB, the end of the bytes held) is left to decoding in order, from the start.
    const BitReader view = reader.View();
    const uint8_t* bytes = view.Bytes();
    const uint64_t length = view.Offset() + view.BitsLeft();
    const uint64_t from = view.Offset();
    uint64_t ones[12], zerosFrom[12];
    uint64_t at = from;
    for (int g = 0; g < gobCount; ++g) {
        if (!FindStartCode(bytes, length, at, ones[g], zerosFrom[g])) return false;
        at = ones[g] + 1;
    }
    // The first GOB follows the picture header at once.
    if (zerosFrom[0] != from) return false;

    uint64_t ends[12];
    bool ok[12], cut[12];
    // Each item takes the same rows of GOBs in every picture (a CIF row is two GOBs side by
    // side), so that no two threads write the same cache lines and the rows an item rebuilds,
    // the next picture's reference, are still in its core's cache.
    const int perRow = format == kFormatCif ? 2 : 1;
    const int rows = gobCount / perRow;
    const int items = std::min(rows, int(scratch.size()));
    const auto decodeGob = [&](int g, int worker) {
        ok[g] = false;
        const int expected = format == kFormatCif ? g + 1 : 2 * g + 1;
        BitReader gobReader = view;
        gobReader.SetOffset(ones[g] + 1);
        try {
            if (int(gobReader.Read(4)) != expected) return;
            cut[g] = DecodeGob(gobReader, expected, scratch[size_t(worker)]);
        } catch (const StreamFault&) {
            scratch[size_t(worker)] = BlockScratch{};
            return;
        }
        ends[g] = gobReader.Offset();
        ok[g] = true;
    };
    gobRunner(items, [&](int item, int worker) {
        for (int row = item; row < rows; row += items) {
            for (int g = row * perRow; g < (row + 1) * perRow; ++g) decodeGob(g, worker);
        }
    });
    for (int g = 0; g < gobCount; ++g) {
        if (!ok[g]) return false;
        if (g + 1 < gobCount && (ends[g] < zerosFrom[g + 1] || ends[g] + 15 > ones[g + 1]))
            return false;
    }
    const int last = gobCount - 1;
    if (cut[last] && !hasReference) return false;
    // Reading in order would not have refilled the window before the last GOB's end.
    if (!view.HoldsEnd() && ends[last] + 64 > length) return false;
    reader.SetOffset(ends[last]);
    return true;
}

void H261Decoder::DecodeGobsWith(int workers, GobRunner run) {
    scratch.assign(size_t(workers > 1 ? workers : 1), BlockScratch{});
    gobRunner = workers > 1 ? std::move(run) : GobRunner{};
}

bool H261Decoder::DecodeGob(BitReader& reader, int gobNumber, BlockScratch& blocks) {
    const DecoderTables& tables = *codeTables;
    GobState gob;
    gob.scratch = &blocks;
    gob.number = gobNumber;
    const uint64_t quantBit = reader.Position();
    gob.quant = int(reader.Read(5));
    if (gob.quant == 0) Fail(quantBit, "GQUANT 0 out of range");
    while (reader.Read(1) == 1) reader.Skip(8);  // GEI, GSPARE

    for (;;) {
        // Fifteen zeros begin the next start code; zeros alone to the end are padding.
        if (reader.BitsLeft() == 0 || reader.Peek(16) < 2) break;
        const uint64_t mbaBit = reader.Position();
        const int difference = tables.mba.Read(reader, "MBA");
        if (difference == kMbaStuffingIndex) continue;
        const int mba = gob.lastMba + difference;
        if (mba > 33) Fail(mbaBit, "macroblock address " + std::to_string(mba) + " out of range");
        for (int skipped = gob.lastMba + 1; skipped < mba; ++skipped)
            CopySkipped(gobNumber, skipped);
        DecodeMacroblock(reader, gob, mba);
        gob.lastMba = mba;
    }
    const bool endedInside = gob.lastMba < 33 && reader.BitsLeft() < 16;
    for (int skipped = gob.lastMba + 1; skipped <= 33; ++skipped) CopySkipped(gobNumber, skipped);
    return endedInside;
}

// A GOB is 11 x 3 macroblocks, and CIF has two side by side. GOB 4, address 14 in CIF is GOB
// column 1, GOB row 1, row 1, column 2: x = 16 * 13 = 208, y = 16 * 4 = 64. QCIF's odd numbers 1,
// 3, 5 give GOB rows 0, 1, 2 by the same division.
void H261Decoder::PlaceMacroblock(int gobNumber, int mba, int& x, int& y) const {
    const int gobIndex = gobNumber - 1;
    const int row = (mba - 1) / 11, column = (mba - 1) % 11;
    if (format == kFormatCif) {
        x = 16 * (11 * (gobIndex % 2) + column);
    } else {
        x = 16 * column;
    }
    y = 16 * (3 * (gobIndex / 2) + row);
}

// The copy cannot be left out: after the swaps the current planes hold older content, not the
// reference picture.
void H261Decoder::CopySkipped(int gobNumber, int mba) {
    int x, y;
    PlaceMacroblock(gobNumber, mba, x, y);
    for (int r = 0; r < 16; ++r) {
        const size_t at = size_t(y + r) * size_t(width) + size_t(x);
        std::memcpy(curY.data() + at, refY.data() + at, 16);
    }
    const int cw = width / 2;
    for (int r = 0; r < 8; ++r) {
        const size_t at = size_t(y / 2 + r) * size_t(cw) + size_t(x / 2);
        std::memcpy(curCb.data() + at, refCb.data() + at, 8);
        std::memcpy(curCr.data() + at, refCr.data() + at, 8);
    }
}

int H261Decoder::ReadVectorComponent(BitReader& reader, int predictor) {
    const uint64_t bit = reader.Position();
    const MvdEntry& entry = mvdTable[codeTables->mvd.Read(reader, "MVD")];
    // Of the pair of differences one code stands for, only one gives a vector within -15..15.
    const int a = predictor + entry.value, b = predictor + entry.alternate;
    if (a >= -15 && a <= 15) return a;
    if (b >= -15 && b <= 15) return b;
    Fail(bit, "motion vector component out of range");
}

void H261Decoder::DecodeMacroblock(BitReader& reader, GobState& gob, int mba) {
    const DecoderTables& tables = *codeTables;
    const int mtype = tables.mtype.Read(reader, "MTYPE");
    const MtypeProperties& type = mtypeProperties[mtype];
    if (type.mquant) {
        const uint64_t bit = reader.Position();
        const int q = int(reader.Read(5));
        if (q == 0) Fail(bit, "MQUANT 0 out of range");
        gob.quant = q;
    }

    int x, y;
    PlaceMacroblock(gob.number, mba, x, y);
    int mx = 0, my = 0;
    if (type.mvd) {
        // The previous vector predicts only when that macroblock was transmitted with motion
        // compensation just before this one, in the same row of the GOB.
        const bool predicts =
            gob.lastWasMc && mba == gob.lastMba + 1 && mba != 1 && mba != 12 && mba != 23;
        const uint64_t bit = reader.Position();
        mx = ReadVectorComponent(reader, predicts ? gob.lastMotionX : 0);
        my = ReadVectorComponent(reader, predicts ? gob.lastMotionY : 0);
        if (x + mx < 0 || y + my < 0 || x + mx + 16 > width || y + my + 16 > height) {
            Fail(bit, "motion vector (" + std::to_string(mx) + ", " + std::to_string(my) +
                          ") points outside the picture");
        }
    }
    gob.lastWasMc = type.mvd;
    gob.lastMotionX = mx;
    gob.lastMotionY = my;

    int cbp = type.tcoeff ? 63 : 0;
    if (type.cbp) cbp = tables.cbp.Read(reader, "CBP");
    DecodeBlocks(reader, *gob.scratch, type.intra, gob.quant, cbp);

    // Reconstruction, straight from the reference into the picture. The chroma vector is the
    // luma vector halved, truncated toward zero.
    const size_t lumaStride = size_t(width), chromaStride = lumaStride / 2;
    const size_t lumaAt = size_t(y) * lumaStride + size_t(x);
    const size_t chromaAt = size_t(y / 2) * chromaStride + size_t(x / 2);
    uint8_t* const outY = curY.data() + lumaAt;
    const int luma = int(lumaStride), chroma = int(chromaStride);
    BlockPlace places[6] = {
        {nullptr, 0, outY, luma},
        {nullptr, 0, outY + 8, luma},
        {nullptr, 0, outY + 8 * lumaStride, luma},
        {nullptr, 0, outY + 8 * lumaStride + 8, luma},
        {nullptr, 0, curCb.data() + chromaAt, chroma},
        {nullptr, 0, curCr.data() + chromaAt, chroma},
    };
    alignas(16) uint8_t filtered[6][64];
    if (!type.intra) {
        const uint8_t* const predY = refY.data() + ptrdiff_t(lumaAt) + my * luma + mx;
        const ptrdiff_t chromaMove = (my / 2) * chroma + mx / 2;
        const uint8_t* const from[6] = {predY,
                                        predY + 8,
                                        predY + 8 * lumaStride,
                                        predY + 8 * lumaStride + 8,
                                        refCb.data() + ptrdiff_t(chromaAt) + chromaMove,
                                        refCr.data() + ptrdiff_t(chromaAt) + chromaMove};
        for (int b = 0; b < 6; ++b) {
            const int stride = b < 4 ? luma : chroma;
            if (type.filter) {
                dsp.loopFilterFrom(from[b], stride, filtered[b]);
                places[b].prediction = filtered[b];
                places[b].predictionStride = 8;
            } else {
                places[b].prediction = from[b];
                places[b].predictionStride = stride;
            }
        }
    }
    int narrow = 0, flat = 0;
    for (int b = 0; b < 6; ++b) {
        narrow |= int(gob.scratch->magnitudes[b] <= kNarrowSum) << (5 - b);
        flat |= int(gob.scratch->flat[b]) << (5 - b);
    }
    dsp.rebuildInPicture(gob.scratch->dequant, cbp, narrow, flat, places);
}

void H261Decoder::DecodeBlocks(BitReader& reader, BlockScratch& blocks, bool intra, int quant,
                               int pattern) {
    const DecoderTables& tables = *codeTables;
    const uint32_t* fastTable = tables.tcoeffFast.data();
    const TcoeffEntry* table = tables.tcoeffSigned.data();
    const int32_t* levels = &reconstructionTable[size_t(quant - 1)][127];
    const bool wordAtATime = coefficientReading == CoefficientReading::kWordAtATime;
    for (int left = pattern; left != 0;) {
        const int b = __builtin_clz(unsigned(left)) - 26;  // bit 32 is block 0
        left ^= 32 >> b;
        int32_t* coefficients = blocks.dequant[b];
        // All zero until written: the reconstruction leaves them so. The checked reads keep the
        // mask of those set.
        uint64_t written = 0;
        int32_t magnitude = 0;
        int position = 0;
        // Where the window surely holds the whole block (the DC and at most 64 codes of 20 bits),
        // the codes are read from a word of their own. Anything out of the ordinary (a forbidden
        // DC, no code, a forbidden level, a run past the end) leaves the rest, from that code on,
        // to the checked reads.
        if (wordAtATime && reader.BitsLeft() >= kFastBlockBits) {
            const uint8_t* bytes = reader.Bytes();
            uint64_t at = reader.Offset();
            // The next bits from `at` on, most significant first; `held` of them are the stream's.
            uint64_t cache = 0;
            int held = 0;
            const auto fill = [&] {
                cache = LoadBigEndian64(bytes + (at >> 3)) << (at & 7);
                held = 64 - int(at & 7);
            };
            const auto consume = [&](int bits) {
                at += uint64_t(bits);
                cache <<= bits;
                held -= bits;
            };
            const auto place = [&](int run, int level) {
                position += run;
                const int raster = scanToRaster[size_t(position)];
                const int32_t value = levels[level];
                coefficients[raster] = value;
                magnitude += value < 0 ? -value : value;
                position += 1;
            };
            fill();
            bool ordinary = true;
            if (intra) {
                const int dc = int(cache >> 56);
                if (dc == 0 || dc == 128) {
                    ordinary = false;
                } else {
                    const int32_t value = dc == 255 ? 1024 : 8 * dc;
                    coefficients[0] = value;
                    magnitude = value;
                    position = 1;
                    consume(8);
                }
            } else if ((cache >> 63) != 0) {
                place(0, (cache >> 62) & 1 ? -1 : 1);
                consume(2);
            }
            while (ordinary) {
                if (held < 20) fill();  // the longest code, an escape, fits
                const uint32_t e = fastTable[cache >> (64 - DecoderTables::kFastTcoeffBits)];
                int run = FastTcoeffRun(e), level = FastTcoeffLevel(e);
                const int advance = FastTcoeffSecondAdvance(e);
                // An escape's run and level follow its six bits.
                const bool escape = run == kFastTcoeffEscape;
                const int escapeRun = int((cache >> (64 - 12)) & 63);
                const int escapeLevel = int(int8_t(uint8_t(cache >> (64 - 20))));
                run = escape ? escapeRun : run;
                level = escape ? escapeLevel : level;
                // Level 0 is the end of block or no code of the short ones; 0 and -128 are also
                // the forbidden escape levels.
                if (((level & 127) == 0) | (position + run + advance > 63)) [[unlikely]] {
                    if (e == kFastTcoeffEndOfBlock) {
                        consume(2);
                        break;
                    }
                    const TcoeffEntry& longer = table[cache >> 48];
                    if (e != 0 || longer.kind != TcoeffEntry::kCoefficient ||
                        position + longer.run > 63) {
                        ordinary = false;
                        break;
                    }
                    place(longer.run, longer.level);
                    consume(longer.length);
                    continue;
                }
                // Both codes of a pair without a branch on whether there is a second: without
                // one it has level 0 at the first's place, which the first then overwrites.
                const int first = position + run, second = first + advance;
                const int32_t value = levels[level], secondValue = levels[FastTcoeffSecondLevel(e)];
                coefficients[scanToRaster[size_t(second)]] = secondValue;
                coefficients[scanToRaster[size_t(first)]] = value;
                magnitude +=
                    (value < 0 ? -value : value) + (secondValue < 0 ? -secondValue : secondValue);
                position = second + 1;
                consume(FastTcoeffLength(e));
                if (e & kFastTcoeffEndsBlock) break;
            }
            reader.SetOffset(at);
            if (ordinary) {
                blocks.magnitudes[b] = magnitude;
                // Past scan position 0 only when a coefficient there was not the only one.
                blocks.flat[b] = position <= 1;
                continue;
            }
        }
        DecodeBlockChecked(reader, intra, quant, position, coefficients, written);
        magnitude = 0;
        for (int i = 0; i < 64; ++i)
            magnitude += coefficients[i] < 0 ? -coefficients[i] : coefficients[i];
        blocks.magnitudes[b] = magnitude;
        blocks.flat[b] = magnitude == (coefficients[0] < 0 ? -coefficients[0] : coefficients[0]);
    }
}

void H261Decoder::DecodeBlockChecked(BitReader& reader, bool intra, int quant, int position,
                                     int32_t coefficients[64], uint64_t& written) {
    const VlcLookup& tcoeff = codeTables->tcoeff;
    if (intra && position == 0) {
        const uint64_t bit = reader.Position();
        const int dc = int(reader.Read(8));
        if (dc == 0 || dc == 128) Fail(bit, "intra DC code " + std::to_string(dc) + " not allowed");
        coefficients[0] = dc == 255 ? 1024 : 8 * dc;
        written = 1;
        position = 1;
    }
    bool first = position == 0;
    for (;;) {
        const uint64_t bit = reader.Position();
        int run, level;
        if (first && reader.BitsLeft() > 0 && reader.Peek(1) == 1) {
            // The first coefficient of an inter block: 1s stands for run 0, level ±1.
            reader.Skip(1);
            run = 0;
            level = reader.Read(1) == 1 ? -1 : 1;
        } else {
            const int v = tcoeff.Read(reader, "TCOEFF");
            if (v == kTcoeffEndOfBlock) break;
            if (v == kTcoeffEscape) {
                run = int(reader.Read(6));
                const uint64_t levelBit = reader.Position();
                level = int(int8_t(uint8_t(reader.Read(8))));
                if (level == 0 || level == -128) {
                    Fail(levelBit, "escape level " + std::to_string(level) + " not allowed");
                }
            } else {
                run = v >> 4;
                level = v & 15;
                if (reader.Read(1) == 1) level = -level;
            }
        }
        position += run;
        if (position > 63) Fail(bit, "coefficients run past the end of the block");
        const int raster = scanToRaster[size_t(position)];
        coefficients[raster] = ReconstructionLevel(quant, level);
        written |= uint64_t(1) << raster;
        position += 1;
        first = false;
    }
}
