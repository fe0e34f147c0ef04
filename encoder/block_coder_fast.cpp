// The fast form of the block events: a mask of the nonzero levels, and each event's code with its
// sign bit in one table entry.
#include <array>

#include "encoder/code_tables.h"
#include "encoder/gob_coder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kLevels = 2 * kTcoeffMaxLevel + 1;

// Table 5 codes followed by their sign bit (at most 13 + 1 bits), by run and level + 15; a length
// of 0 means the escape. Index 0 of `firstOfInter` is level -1, index 1 level +1.
struct SignedEvents {
    VlcCode codes[kTcoeffMaxRun + 1][kLevels];
    VlcCode firstOfInter[2];
};

VlcCode WithSign(const VlcCode& c, bool negative) {
    return {uint16_t(c.code | (negative ? 0x8000 >> c.length : 0)), uint8_t(c.length + 1)};
}

SignedEvents BuildSignedEvents() {
    SignedEvents t{};
    for (int run = 0; run <= kTcoeffMaxRun; ++run) {
        for (int m = 1; m <= tcoeffTable.maxLevel[run]; ++m) {
            const VlcCode& c = tcoeffTable.codes[run][m];
            t.codes[run][kTcoeffMaxLevel + m] = WithSign(c, false);
            t.codes[run][kTcoeffMaxLevel - m] = WithSign(c, true);
        }
    }
    t.firstOfInter[0] = WithSign(kFirstRun0Level1, true);
    t.firstOfInter[1] = WithSign(kFirstRun0Level1, false);
    return t;
}

const SignedEvents signedEvents = BuildSignedEvents();

// Bit i set when block[i] is not zero.
inline uint64_t NonZeroMask(const int32_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(block + i);
        const __m128i a = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i b = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        // Saturation keeps zero and nonzero apart.
        const __m128i isZero = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(isZero))) << i;
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t(block[i] != 0) << i;
    return mask;
#endif
}

}  // namespace

void GobCoder::WriteBlockEventsFast(const int32_t* block, int start, bool interBlock) {
    uint64_t mask = NonZeroMask(block) & (~uint64_t(0) << start);
    int pos = start;
    bool first = interBlock;
    while (mask != 0) {
        const int at = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int run = at - pos;
        const int32_t level = block[at];
        pos = at + 1;
        if (first && run == 0 && (level == 1 || level == -1)) {
            const VlcCode& c = signedEvents.firstOfInter[level > 0 ? 1 : 0];
            writer->PutBitsFast(c.code, c.length);
        } else if (run <= kTcoeffMaxRun && level >= -kTcoeffMaxLevel && level <= kTcoeffMaxLevel &&
                   signedEvents.codes[run][level + kTcoeffMaxLevel].length != 0) {
            const VlcCode& c = signedEvents.codes[run][level + kTcoeffMaxLevel];
            writer->PutBitsFast(c.code, c.length);
        } else {
            // Escape (6 bits) and run (6 bits) in one code, then the 8-bit level.
            writer->PutBitsFast(uint16_t(kEscapeCode.code | (run << 4)), kEscapeCode.length + 6);
            writer->PutBitsFast(uint16_t((uint32_t(level) & 0xFF) << 8), 8);
        }
        first = false;
    }
    writer->PutBitsFast(kEndOfBlock.code, kEndOfBlock.length);
}
