// The fast form of the block events: the transform's mask of the nonzero levels, and each event's
// code with its sign bit in one table entry.
#include <array>

#include "encoder/code_tables.h"
#include "encoder/gob_coder.h"

namespace {

// Table 5 codes followed by their sign bit (at most 13 + 1 bits), right-aligned above a length
// byte, by run (every run a block can have) and level + 16 (levels -15..15; 0 is the escape).
constexpr int kLevelOffset = 16;
struct SignedEvents {
    uint32_t codes[64][32];
    uint32_t firstOfInter[2];  // level -1, level +1
};

uint32_t WithSign(const VlcCode& c, bool negative) {
    const uint32_t value = ((uint32_t(c.code) >> (16 - c.length)) << 1) | (negative ? 1 : 0);
    return value << 8 | uint32_t(c.length + 1);
}

SignedEvents BuildSignedEvents() {
    SignedEvents t{};
    for (int run = 0; run <= kTcoeffMaxRun; ++run) {
        for (int m = 1; m <= tcoeffTable.maxLevel[run]; ++m) {
            const VlcCode& c = tcoeffTable.codes[run][m];
            t.codes[run][kLevelOffset + m] = WithSign(c, false);
            t.codes[run][kLevelOffset - m] = WithSign(c, true);
        }
    }
    t.firstOfInter[0] = WithSign(kFirstRun0Level1, true);
    t.firstOfInter[1] = WithSign(kFirstRun0Level1, false);
    return t;
}

const SignedEvents signedEvents = BuildSignedEvents();

}  // namespace

void GobCoder::WriteBlockEventsFast(const int32_t* block, uint64_t nonzero, int start,
                                    bool interBlock) {
    uint64_t mask = nonzero & (~uint64_t(0) << start);
    BitWriter::Cursor out(*writer);
    int pos = start;
    // Only an inter block's first event has the one-bit form of run 0, level 1.
    if (interBlock && (mask & 1) != 0 && (block[0] == 1 || block[0] == -1)) {
        const uint32_t c = signedEvents.firstOfInter[block[0] > 0 ? 1 : 0];
        out.Put(c >> 8, int(c & 0xFF));
        mask &= mask - 1;
        pos = 1;
    }
    // Two events per store: their codes (at most 20 bits each) joined.
    uint64_t held = 0;
    int heldLength = 0;
    while (mask != 0) {
        const int at = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int run = at - pos;
        const int32_t level = block[at];
        pos = at + 1;
        const auto index = uint32_t(level + kLevelOffset);
        const uint32_t c = index < 32 ? signedEvents.codes[run][index] : 0;
        uint32_t value;
        int length;
        if (__builtin_expect(c != 0, 1)) {
            value = c >> 8;
            length = int(c & 0xFF);
        } else {
            // Escape (6 bits), run (6 bits), level (8 bits) in one code.
            value = (uint32_t(kEscapeCode.code) >> 10 << 14) | uint32_t(run) << 8 |
                    (uint32_t(level) & 0xFF);
            length = 20;
        }
        if (heldLength == 0) {
            held = value;
            heldLength = length;
        } else {
            out.Put(held << length | value, heldLength + length);
            held = 0;
            heldLength = 0;
        }
    }
    const uint32_t endOfBlock = uint32_t(kEndOfBlock.code) >> (16 - kEndOfBlock.length);
    out.Put(held << kEndOfBlock.length | endOfBlock, heldLength + kEndOfBlock.length);
    out.Finish();
}
