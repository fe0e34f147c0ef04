// Fills the kernel table: plain forms first, then what the processor offers.
#include "encoder/dsp.h"

#include "encoder/forward_dct.h"
#include "encoder/gob_coder.h"
#include "encoder/inverse_dct.h"
#include "encoder/quantizer.h"

unsigned DetectCpuFlags() {
    unsigned flags = kCpuScalar;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) flags |= kCpuSse2;
    if (__builtin_cpu_supports("avx2")) flags |= kCpuAvx2;
#endif
    return flags;
}

void InitEncoderDsp(EncoderDsp& dsp, unsigned cpuFlags) {
    dsp.fastBits = (cpuFlags & kCpuScalar) != 0;
    dsp.loadIntra = GobCoder::LoadIntraBlock;
    dsp.loadResidual = GobCoder::LoadResidualBlock;
    dsp.forwardDct = ForwardDct8x8;
    dsp.quantizeIntra = QuantizeIntraBlock;
    dsp.quantizeInter = QuantizeInterBlock;
    dsp.reconstruct = ReconstructBlock;
    dsp.sad16x16WithLimit = Sad16x16WithLimit;
    dsp.blockSad = BlockSad8x8;
    dsp.zeroVectorSums = ZeroVectorSums16x16;
    dsp.displayRowPair = nullptr;
    dsp.convertRowPair24 = nullptr;
#if defined(__x86_64__)
    if (cpuFlags & kCpuSse2) InitEncoderDspSse2(dsp);
    if (cpuFlags & kCpuAvx2) InitEncoderDspAvx2(dsp);
#else
    (void)cpuFlags;
#endif
}
