// The fast encoder gives the plain encoder's stream and reconstructions, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoder/h261_encoder.h"
#include "sources/raw_source.h"
#include "tests/support/bit_capture.h"
#include "tests/support/pictures.h"

namespace {

struct Coded {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> reconstructions;
};

struct Setup {
    unsigned cpuFlags = kCpuAll;
};

// Codes `frames` pictures of `content`; the 100th picture is intra again, so longer runs see it.
Coded Encode(const Setup& setup, Content content, int format, int quantizer, int frames) {
    MemorySink sink;
    auto enc = std::make_unique<H261Encoder>();
    InitEncoderDsp(enc->dsp, setup.cpuFlags & DetectCpuFlags());
    enc->quantizer = quantizer;
    enc->Reset();
    enc->SetTemporalReferenceMode(0, 1);
    const BITMAPINFOHEADER header = MakeRawFrameHeader(format);
    EXPECT_EQ(enc->SetupFormat(&header, format, 0), 1);
    enc->SetOutputFile(&sink);
    const int w = enc->width, h = enc->height;
    const size_t luma = size_t(w) * size_t(h);
    Coded run;
    for (int f = 0; f < frames; ++f) {
        const std::vector<uint8_t> picture = MakePicture(content, w, h, f, 11);
        std::memcpy(enc->curY.get(), picture.data(), luma);
        std::memcpy(enc->curCb.get(), picture.data() + luma, luma / 4);
        std::memcpy(enc->curCr.get(), picture.data() + luma * 5 / 4, luma / 4);
        enc->EncodeFrame(nullptr, 0);
        run.reconstructions.insert(run.reconstructions.end(), enc->curY.get(),
                                   enc->curY.get() + luma);
        run.reconstructions.insert(run.reconstructions.end(), enc->curCb.get(),
                                   enc->curCb.get() + luma / 4);
        run.reconstructions.insert(run.reconstructions.end(), enc->curCr.get(),
                                   enc->curCr.get() + luma / 4);
    }
    enc->EndStream();
    run.stream = sink.bytes;
    return run;
}

struct Case {
    Content content;
    int format;
    int quantizer;
    int frames;
};

const Case kCases[] = {
    {Content::kNoise, kFormatQcif, 1, 3},          {Content::kNoise, kFormatCif, 31, 3},
    {Content::kGradient, kFormatQcif, 4, 4},       {Content::kMovingSquare, kFormatCif, 8, 5},
    {Content::kPanning, kFormatCif, 4, 5},         {Content::kPanning, kFormatQcif, 16, 6},
    {Content::kSceneCuts, kFormatQcif, 8, 8},      {Content::kFlat, kFormatCif, 2, 3},
    {Content::kMovingSquare, kFormatQcif, 3, 101},
};

TEST(FastEncoder, StreamsAndReconstructionsEqualThePlainEncoders) {
    for (const Case& c : kCases) {
        const Coded plain = Encode({0}, c.content, c.format, c.quantizer, c.frames);
        const Coded fast = Encode({kCpuAll}, c.content, c.format, c.quantizer, c.frames);
        SCOPED_TRACE(testing::Message() << "content " << int(c.content) << " format " << c.format
                                        << " q " << c.quantizer);
        ASSERT_FALSE(plain.stream.empty());
        EXPECT_TRUE(plain.stream == fast.stream);
        EXPECT_TRUE(plain.reconstructions == fast.reconstructions);
    }
}

}  // namespace
