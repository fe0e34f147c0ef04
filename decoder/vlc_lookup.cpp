// Decode-side lookups of the H.261 code tables.
#include "decoder/vlc_lookup.h"

#include <string>

bool VlcLookup::Add(VlcCode code, int16_t value) {
    const uint32_t first = code.code;
    const uint32_t count = 1u << (16 - code.length);
    bool clean = true;
    for (uint32_t w = first; w < first + count; ++w) {
        if (table[w].length != 0) clean = false;
        table[w] = Entry{value, code.length};
    }
    if (code.length <= kShortBits) {
        const uint32_t start = first >> (16 - kShortBits);
        for (uint32_t w = start; w < start + (1u << (kShortBits - code.length)); ++w)
            shortTable[w] = Entry{value, code.length};
    }
    return clean;
}

int VlcLookup::ReadNearEnd(BitReader& reader, const char* field) const {
    const uint64_t left = reader.BitsLeft();
    const uint32_t word = reader.Peek(16);
    const Entry& e = table[word];
    if (e.length != 0 && e.length <= left) {
        reader.Skip(e.length);
        return e.value;
    }
    if (left < 16) {
        // The word was padded with zeros: the stream ended inside a code if any code continues
        // the bits that are there.
        const uint32_t span = 1u << (16 - left);
        for (uint32_t w = word; w < word + span; ++w) {
            if (table[w].length > left)
                BitReader::Fail(reader.Position(), "stream ends inside a code");
        }
    }
    BitReader::Fail(reader.Position(), std::string(field) + " code in no table");
}

namespace {

DecoderTables BuildTables() {
    DecoderTables t;
    bool ok = true;
    for (int d = 1; d <= kMbaStuffingIndex; ++d) ok &= t.mba.Add(mbaCodes[d], int16_t(d));
    for (int m = 0; m < kMtypeCount; ++m) ok &= t.mtype.Add(mtypeCodes[m], int16_t(m));
    for (int k = 0; k < 32; ++k) ok &= t.mvd.Add(mvdTable[k].code, int16_t(k));
    for (int c = 1; c < 64; ++c) ok &= t.cbp.Add(cbpCodes[c], int16_t(c));
    for (int run = 0; run <= kTcoeffMaxRun; ++run) {
        for (int level = 1; level <= tcoeffTable.maxLevel[run]; ++level) {
            const VlcCode code = tcoeffTable.codes[run][level];
            if (code.length != 0) ok &= t.tcoeff.Add(code, int16_t(run * 16 + level));
        }
    }
    ok &= t.tcoeff.Add(kEndOfBlock, kTcoeffEndOfBlock);
    ok &= t.tcoeff.Add(kEscapeCode, kTcoeffEscape);
    t.prefixFree = ok;
    for (uint32_t w = 0; w < 65536; ++w) {
        const VlcLookup::Entry& e = t.tcoeff.Lookup(uint16_t(w));
        TcoeffEntry& s = t.tcoeffSigned[w];
        if (e.length == 0) continue;
        if (e.value == kTcoeffEndOfBlock) {
            s = TcoeffEntry{0, 0, e.length, TcoeffEntry::kBlockEnd};
        } else if (e.value == kTcoeffEscape) {
            s = TcoeffEntry{0, 0, e.length, TcoeffEntry::kEscape};
        } else if (e.length < 16) {
            const bool negative = (w >> (15 - e.length)) & 1;
            const int level = e.value & 15;
            s = TcoeffEntry{int8_t(e.value >> 4), int8_t(negative ? -level : level),
                            uint8_t(e.length + 1), TcoeffEntry::kCoefficient};
        }
    }
    constexpr int shift = 16 - DecoderTables::kFastTcoeffBits;
    for (uint32_t w = 0; w < 65536; ++w) {
        const TcoeffEntry& e = t.tcoeffSigned[w];
        // Each short word stands for all the long ones it begins; an entry fits when it is the
        // same for all of them, which its length within the short bits says.
        if (e.kind == TcoeffEntry::kOther || e.length > DecoderTables::kFastTcoeffBits) continue;
        uint32_t& f = t.tcoeffFast[w >> shift];
        if (e.kind == TcoeffEntry::kCoefficient) {
            f = PackFastTcoeff(e.run, e.level, e.length);
            // The bits after the code, as far as the short word holds them: a coefficient code
            // within them is the same for every long word.
            const TcoeffEntry& next =
                t.tcoeffSigned[(w << e.length) & (0xFFFFu << (shift + e.length)) & 0xFFFF];
            int length = e.length;
            if (next.kind == TcoeffEntry::kCoefficient &&
                length + next.length <= DecoderTables::kFastTcoeffBits) {
                length += next.length;
                f = PackFastTcoeffPair(e.run, e.level, next.run, next.level, length);
            }
            const TcoeffEntry& end =
                t.tcoeffSigned[(w << length) & (0xFFFFu << (shift + length)) & 0xFFFF];
            if (end.kind == TcoeffEntry::kBlockEnd &&
                length + end.length <= DecoderTables::kFastTcoeffBits) {
                f = (f & ~31u) | uint32_t(length + end.length) | kFastTcoeffEndsBlock;
            }
        } else if (e.kind == TcoeffEntry::kBlockEnd) {
            f = kFastTcoeffEndOfBlock;
        } else {
            f = PackFastTcoeff(kFastTcoeffEscape, 0, e.length + 14);
        }
    }
    return t;
}

}  // namespace

const DecoderTables& GetDecoderTables() {
    static const DecoderTables tables = BuildTables();
    return tables;
}
