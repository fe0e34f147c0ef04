// Decode-side lookups of the H.261 code tables, built at start-up from encoder/code_tables.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/bit_reader.h"
#include "encoder/code_tables.h"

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
    int Read(BitReader& reader, const char* field) const;

  private:
    std::vector<Entry> table = std::vector<Entry>(65536);
};

// TCOEFF lookup values besides run × 16 + level.
inline constexpr int kTcoeffEndOfBlock = -1;
inline constexpr int kTcoeffEscape = -2;

struct DecoderTables {
    VlcLookup mba;     // 1..33, and kMbaStuffingIndex
    VlcLookup mtype;   // Mtype
    VlcLookup mvd;     // index into mvdTable
    VlcLookup cbp;     // 1..63
    VlcLookup tcoeff;  // run × 16 + level magnitude (sign bit follows), or the two values above
    bool prefixFree = true;  // every table was a prefix code when it was built
};

// Built once, on first use.
const DecoderTables& GetDecoderTables();
