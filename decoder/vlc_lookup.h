// Decode-side lookups of the H.261 code tables, built at start-up from common/code_tables.
#pragma once

#include <cstdint>
#include <vector>

#include "common/code_tables.h"
#include "decoder/bit_reader.h"

// Every 16-bit word that begins with a code maps to that code's value and length.
class VlcLookup {
  public:
    struct Entry {
        int16_t value = 0;
        uint8_t length = 0;  // 0: no code begins this word
    };

    // Adds `code` for `value`. Returns false when it overlaps a code added before (the table would
    // not be a prefix code).
    bool Add(VlcCode code, int16_t value);
    const Entry& Lookup(uint16_t word) const { return table[word]; }

    // Reads one code. A word that starts no code is the fault "<field> code in no table"; a stream
    // that ends before the code does is "stream ends inside a code".
    int Read(BitReader& reader, const char* field) const {
        if (reader.BitsLeft() >= 16) {
            const uint32_t word = reader.Peek(16);
            const Entry& near = shortTable[word >> (16 - kShortBits)];
            const Entry& e = near.length != 0 ? near : table[word];
            if (e.length != 0) {
                reader.Skip(e.length);
                return e.value;
            }
        }
        return ReadNearEnd(reader, field);
    }

  private:
    // Read where fewer than 16 bits are left or no code begins the word.
    int ReadNearEnd(BitReader& reader, const char* field) const;

    std::vector<Entry> table = std::vector<Entry>(65536);
    // The codes of at most kShortBits bits by the word's first kShortBits bits: the common short
    // codes are found in a table that stays in the first-level cache.
    static constexpr int kShortBits = 9;
    std::vector<Entry> shortTable = std::vector<Entry>(1u << kShortBits);
};

// TCOEFF lookup values besides run × 16 + level.
inline constexpr int kTcoeffEndOfBlock = -1;
inline constexpr int kTcoeffEscape = -2;

// TCOEFF with its sign bit, for words that hold both: what a 16-bit word begins with.
struct TcoeffEntry {
    enum Kind : uint8_t { kOther, kCoefficient, kBlockEnd, kEscape };
    int8_t run = 0;
    int8_t level = 0;    // signed
    uint8_t length = 0;  // with the sign bit
    Kind kind = kOther;  // kOther: no code, or one too long for its sign to fit the word
};

// A tcoeffFast entry: the length with the sign bit in bits 0-4, the run in 5-10 and the signed
// level in 11-15. The end of block has level 0; an escape has run kFastTcoeffEscape and the
// length of the whole escape, its run and level following its prefix. Where a second coefficient
// code follows within the word, bits 16-21 hold its run + 1 and bits 27-31 its signed level, and
// the length is that of both. Bit 22 says that the end of block follows them within the word, and
// then the length takes it in too.
inline constexpr int kFastTcoeffEscape = 63;
constexpr uint32_t PackFastTcoeff(int run, int level, int length) {
    return uint16_t((uint32_t(level) << 11) | (uint32_t(run) << 5) | uint32_t(length));
}
constexpr uint32_t PackFastTcoeffPair(int run, int level, int secondRun, int secondLevel,
                                      int length) {
    return PackFastTcoeff(run, level, length) | (uint32_t(secondRun + 1) << 16) |
           (uint32_t(secondLevel) << 27);
}
inline constexpr uint32_t kFastTcoeffEndOfBlock = PackFastTcoeff(0, 0, 2);
inline int FastTcoeffLength(uint32_t e) {
    return e & 31;
}
inline int FastTcoeffRun(uint32_t e) {
    return (e >> 5) & 63;
}
inline int FastTcoeffLevel(uint32_t e) {
    return int16_t(e) >> 11;
}
inline constexpr uint32_t kFastTcoeffEndsBlock = 1u << 22;
// The second code's run + 1, 0 if there is none (and then its level is 0).
inline int FastTcoeffSecondAdvance(uint32_t e) {
    return (e >> 16) & 63;
}
inline int FastTcoeffSecondLevel(uint32_t e) {
    return int32_t(e) >> 27;
}

struct DecoderTables {
    VlcLookup mba;     // 1..33, and kMbaStuffingIndex
    VlcLookup mtype;   // Mtype
    VlcLookup mvd;     // index into mvdTable
    VlcLookup cbp;     // 1..63
    VlcLookup tcoeff;  // run × 16 + level magnitude (sign bit follows), or the two values above
    std::vector<TcoeffEntry> tcoeffSigned = std::vector<TcoeffEntry>(65536);  // from tcoeff
    // TCOEFF with its sign by the word's first kFastTcoeffBits bits, packed for the block loop
    // (see PackFastTcoeffPair): the codes that fit those bits, with the coefficient code after
    // them if it fits too, the end of block and the escape's prefix; 0 where tcoeffSigned must be
    // asked.
    static constexpr int kFastTcoeffBits = 13;
    std::vector<uint32_t> tcoeffFast = std::vector<uint32_t>(1u << kFastTcoeffBits);
    bool prefixFree = true;  // every table was a prefix code when it was built
};

// Built once, on first use.
const DecoderTables& GetDecoderTables();
