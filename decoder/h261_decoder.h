// The H.261 decoder: picture, GOB, macroblock and block layers, and the reference picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/accurate_idct.h"
#include "common/reconstruction.h"
#include "decoder/bit_reader.h"

struct DecodedPicture {
    int sourceFormat = 0;  // kFormatCif or kFormatQcif
    int width = 0, height = 0;
    int temporalReference = 0;
    int ptype = 0;  // the six PTYPE bits, bit 1 first
    const uint8_t* y = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
};

class H261Decoder {
  public:
    enum class Result { kPicture, kEnd, kFault };

    // How a block's coefficients are read: a word at a time where the block surely fits the
    // input, or every code through the checked reads, the reference the tests compare with.
    enum class CoefficientReading { kWordAtATime, kChecked };

    // With the kernels `cpuFlags` allows (CpuFlag bits; 0: the plain forms). Every choice gives
    // the same pictures.
    H261Decoder();
    explicit H261Decoder(unsigned cpuFlags,
                         CoefficientReading reading = CoefficientReading::kWordAtATime);
    H261Decoder(const H261Decoder&) = delete;
    H261Decoder& operator=(const H261Decoder&) = delete;

    // Decodes the next picture from `reader`. kPicture: Picture() holds it until the next call;
    // kEnd: nothing but zero bits was left; kFault: Fault() says why, and the picture under way is
    // dropped. A picture of another format than the last one predicts from mid-grey.
    //
    // A GOB may end before its last macroblock, the rest repeating the reference, so an input cut
    // after a whole macroblock of a picture's last GOB looks like a complete picture. Only where
    // the picture has no reference (the first of the stream or of its format) can the cut be told:
    // the input ending there is the fault "stream ends inside a GOB" with endsInsideGob set.
    Result DecodePicture(BitReader& reader);

    // Decodes the GOBs of each picture side by side through `run`, which calls task(item, worker)
    // once for every item in [0, count), on at most `workers` threads (worker 0 .. workers - 1),
    // and returns when all have ended. The pictures, faults and positions stay those of decoding
    // in order, which a picture falls back to where the two might differ. `workers` 1: in order.
    using GobRunner =
        std::function<void(int count, const std::function<void(int item, int worker)>& task)>;
    void DecodeGobsWith(int workers, GobRunner run);

    const DecodedPicture& Picture() const { return picture; }
    const StreamFault& Fault() const { return fault; }
    // Rebuilds on the inverse DCT within the IEEE 1180 limits, as an encoder with that transform
    // in its loop rebuilds: its streams then decode to its pictures exactly.
    void UseAccurateTransform() { dsp.rebuildInPicture = AccurateRebuildInPicture; }

  private:
    // The coefficients of the macroblock under way, one set for each thread: all zero between
    // macroblocks (the reconstruction clears what it reads).
    struct BlockScratch {
        alignas(32) int32_t dequant[6][64] = {};
        int32_t magnitudes[6] = {};  // the sum of each block's coefficient magnitudes
        bool flat[6] = {};           // whether a block has no coefficient but the first
    };
    struct GobState;

    void DecodePictureLayer(BitReader& reader);
    // Whether the input ended inside the GOB: after its last transmitted macroblock, fewer than 16
    // bits, all zero, were left (no start code follows), and not every macroblock was sent.
    bool DecodeGob(BitReader& reader, int gobNumber, BlockScratch& blocks);
    // The picture's GOBs through gobRunner; false, with nothing consumed, where decoding them in
    // order must decide.
    bool DecodeGobsInParallel(BitReader& reader, int gobCount);
    void DecodeMacroblock(BitReader& reader, GobState& gob, int mba);
    // Fills the coefficients (raster order) of the blocks that `pattern` (as CBP) names into
    // `dequant`, which are all zero before, and their magnitudes.
    void DecodeBlocks(BitReader& reader, BlockScratch& blocks, bool intra, int quant, int pattern);
    // The rest of a block through the checked reads, from the intra DC (`position` 0) or the
    // coefficient at `position` on, adding to `written`, the mask of those set.
    void DecodeBlockChecked(BitReader& reader, bool intra, int quant, int position,
                            int32_t coefficients[64], uint64_t& written);
    int ReadVectorComponent(BitReader& reader, int predictor);
    void CopySkipped(int gobNumber, int mba);
    void PlaceMacroblock(int gobNumber, int mba, int& x, int& y) const;

    // Current (being decoded) and reference planes, sized for CIF; the active format uses the
    // top-left part with its own strides.
    std::vector<uint8_t> curY, curCb, curCr, refY, refCb, refCr;
    int format = -1;            // of the reference picture; -1 before the first picture
    bool hasReference = false;  // a decoded picture of `format` precedes the one under way
    int width = 0, height = 0;
    struct {
        int temporalReference = 0, ptype = 0;
    } header;  // of the picture under way
    DecodedPicture picture;
    StreamFault fault;
    const struct DecoderTables* codeTables = nullptr;  // GetDecoderTables(), looked up once
    // The macroblock reconstruction and loop filter the encoder's loop uses too.
    ReconstructionDsp dsp{};
    CoefficientReading coefficientReading = CoefficientReading::kWordAtATime;
    std::vector<BlockScratch> scratch;  // one for each worker of gobRunner
    GobRunner gobRunner;
};
