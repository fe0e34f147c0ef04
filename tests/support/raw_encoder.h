// A ready encoder for raw pictures, as the tests set one up.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "encoder/h261_encoder.h"
#include "sources/raw_source.h"

// Reset, temporal references counted in steps of 1, set up for raw pictures of `format`, writing
// to `sink`.
inline std::unique_ptr<H261Encoder> MakeRawEncoder(int format, ByteSink& sink, int quantizer = 8) {
    auto enc = std::make_unique<H261Encoder>();
    enc->quantizer = quantizer;
    enc->Reset();
    enc->SetTemporalReferenceMode(0, 1);
    const BITMAPINFOHEADER header = MakeRawFrameHeader(format);
    EXPECT_EQ(enc->SetupFormat(&header, format, 0), 1);
    enc->SetOutputFile(&sink);
    return enc;
}
