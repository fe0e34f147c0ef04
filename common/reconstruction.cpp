// Fills the reconstruction kernel table: plain forms first, then what the processor offers.
#include "common/reconstruction.h"

#include "common/accurate_idct.h"
#include "common/cpu.h"
#include "common/inverse_dct.h"
#include "common/loop_filter.h"

void ReconstructMacroblock(const int32_t dequant[6][64], int pattern, bool intra,
                           BlockSlot slots[6]) {
    ReconstructMacroblockBy(ReconstructBlock, dequant, pattern, intra, slots);
}

namespace {

template <class Block>
void RebuildInPictureBy(Block block, int32_t dequant[6][64], int pattern,
                        const BlockPlace places[6]) {
    for (int i = 0; i < 6; ++i) {
        const BlockPlace& place = places[i];
        uint8_t prediction[64], pixels[64];
        if (place.prediction != nullptr) {
            for (int r = 0; r < 8; ++r)
                std::memcpy(prediction + 8 * r, place.prediction + r * place.predictionStride, 8);
        }
        if ((pattern & (32 >> i)) != 0) {
            block(dequant[i], place.prediction != nullptr ? prediction : nullptr, pixels);
            std::memset(dequant[i], 0, sizeof dequant[i]);
        } else {
            std::memcpy(pixels, prediction, sizeof pixels);
        }
        for (int r = 0; r < 8; ++r) std::memcpy(place.out + r * place.outStride, pixels + 8 * r, 8);
    }
}

}  // namespace

void RebuildInPicture(int32_t dequant[6][64], int pattern, int, int, const BlockPlace places[6]) {
    RebuildInPictureBy(ReconstructBlock, dequant, pattern, places);
}

void AccurateRebuildInPicture(int32_t dequant[6][64], int pattern, int, int,
                              const BlockPlace places[6]) {
    RebuildInPictureBy(AccurateReconstructBlock, dequant, pattern, places);
}

void LoopFilterFrom(const uint8_t* source, int stride, uint8_t out[64]) {
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, source + r * stride, 8);
    LoopFilter(out);
}

void InitReconstructionDsp(ReconstructionDsp& dsp, unsigned cpuFlags) {
    dsp.reconstructMacroblock = ReconstructMacroblock;
    dsp.loopFilter = LoopFilter;
    dsp.rebuildInPicture = RebuildInPicture;
    dsp.loopFilterFrom = LoopFilterFrom;
#if defined(__x86_64__)
    if (cpuFlags & kCpuSse2) InitReconstructionDspSse2(dsp);
    if (cpuFlags & kCpuAvx2) InitReconstructionDspAvx2(dsp);
#else
    (void)cpuFlags;
#endif
}
