// Source conversion of in-memory DIBs and the display conversion: the edge cases that real AVI
// files cannot show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoder/h261_encoder.h"
#include "sources/program_records.h"

namespace {

// Reset comes before SetupFormat, which sets the size and crop that ConvertSource works with. A
// failed setup is reported, but the encoder is returned all the same.
std::unique_ptr<H261Encoder> Ready(const BITMAPINFOHEADER& header, int format) {
    auto enc = std::make_unique<H261Encoder>();
    enc->Reset();
    EXPECT_EQ(enc->SetupFormat(&header, format, 1), 1);
    return enc;
}

BITMAPINFOHEADER Header(int width, int height, int bits) {
    // The braces clear the remaining fields. A biClrUsed of 0 matters at 8 bits, where it stands
    // for the full 256 colours.
    BITMAPINFOHEADER h{};
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = uint16_t(bits);
    return h;
}

TEST(SourceConversion, SixteenBitWhiteIgnoresBitFifteen) {
    const BITMAPINFOHEADER header = Header(176, 144, 16);
    // Both words have all fifteen colour bits set and differ in bit 15 alone, so both must come
    // out as white.
    for (const uint16_t word : {uint16_t(0x7FFF), uint16_t(0xFFFF)}) {
        std::vector<uint8_t> bits(DibRowStride(176, 16) * 144);
        for (size_t i = 0; i < bits.size(); i += 2)
            bits[i] = uint8_t(word), bits[i + 1] = uint8_t(word >> 8);
        auto enc = Ready(header, kFormatQcif);
        enc->ConvertSource(bits.data());
        // Video range: white is 235 and not 255, and a colourless pixel has 128 in both chroma
        // planes.
        EXPECT_EQ(enc->curY[0], 235) << std::hex << word;
        EXPECT_EQ(enc->curCb[0], 128);
        EXPECT_EQ(enc->curCr[0], 128);
    }
}

TEST(SourceConversion, RowsFollowThePaddedStride) {
    // 322 pixels of 24 bits: 966 bytes a row, stored as 968. Each stored row has its own grey.
    const BITMAPINFOHEADER header = Header(322, 144, 24);
    const size_t stride = DibRowStride(322, 24);
    ASSERT_EQ(stride, 968u);
    // The two padding bytes of each row keep 0xEE, so reading them as pixels would show in the
    // result.
    std::vector<uint8_t> bits(stride * 144, 0xEE);
    for (int row = 0; row < 144; ++row) std::memset(&bits[size_t(row) * stride], row + 50, 966);
    auto enc = Ready(header, kFormatQcif);
    // The crop is centred: (322 - 176) / 2 = 73 columns are left out on either side.
    EXPECT_EQ(enc->cropX, 73);
    enc->ConvertSource(bits.data());
    for (const int j : {0, 1, 77, 143}) {
        const int grey = (143 - j) + 50;  // picture row j is stored row 143 - j
        // Column 175 is the last one of the crop. For j = 0 the grey is 193, and 56284 * 193 >> 16
        // is 165, so the luma is 181.
        EXPECT_EQ(enc->curY[size_t(j) * 176 + 175], ((56284 * grey) >> 16) + 16) << j;
    }
}

TEST(SourceConversion, ChromaAveragesTruncateAndPalettesKeepTheirTail) {
    // A 2 × 2 group of green 0, 0, 0, 3 averages to 0, so Cb and Cr stay 128.
    const BITMAPINFOHEADER header = Header(176, 144, 24);
    // Stored row 143 is the top of the picture, and byte 1 of a pixel is its green. All other
    // bytes stay 0.
    std::vector<uint8_t> bits(DibRowStride(176, 24) * 144, 0);
    bits[size_t(143) * DibRowStride(176, 24) + 1] = 3;  // top-left pixel's green
    auto enc = Ready(header, kFormatQcif);
    enc->ConvertSource(bits.data());
    EXPECT_EQ(enc->curCb[0], 128);
    EXPECT_EQ(enc->curCr[0], 128);

    // A 16-entry palette leaves entries 16…255 as the previous palette made them.
    std::vector<RGBQUAD> white(256, RGBQUAD{255, 255, 255, 0}), black(16, RGBQUAD{});
    enc->SetPalette(white.data(), 256);
    enc->SetPalette(black.data(), 16);
    // The count follows the latest call, even though the tables still hold older values above it.
    EXPECT_EQ(enc->paletteCount, 16);
    EXPECT_EQ(enc->paletteY[15], 16);
    EXPECT_EQ(enc->paletteY[16], 235);
    EXPECT_EQ(enc->paletteY[255], 235);
}

TEST(SourceConversion, EightBitBitsFollowTheFullTableWhenClrUsedIsZero) {
    BITMAPINFOHEADER header = Header(176, 144, 8);
    // The header, 256 entries of four bytes and then the pixels, so the bits begin at byte 1064.
    std::vector<uint8_t> dib(40 + 1024 + 176 * 144, 7);
    std::memcpy(dib.data(), &header, 40);
    EXPECT_EQ(DibColourTableEntries(header), 256u);
    EXPECT_EQ(DibBits(dib.data()), dib.data() + 40 + 1024);
    header.biClrUsed = 16;
    // DibBits reads the header inside the DIB, so the changed one has to be copied in again. With
    // 16 entries the table takes 64 bytes and the bits begin at byte 104.
    std::memcpy(dib.data(), &header, 40);
    EXPECT_EQ(DibBits(dib.data()), dib.data() + 40 + 64);
}

TEST(DisplayConversion, KnownColoursAndTheBottomUpLayout) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    };
    // Luma 235 gives 219 * 1.164 = 254.9 and is expected as 254, so fractions are cut off and not
    // rounded. In the same way 125 gives 126.9 and becomes 126. Luma 0 and 255 lie outside the
    // video range and are clamped to 0 and 255.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},  {235, 128, 128, 254, 254, 254}, {255, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0},   {126, 128, 128, 128, 128, 128}, {125, 128, 128, 126, 126, 126},
        {81, 90, 240, 254, 0, 0}, {81, 90, 239, 252, 0, 0},
    };
    auto enc = Ready(Header(176, 144, 24), kFormatQcif);
    std::vector<uint8_t> y(176 * 144), cb(88 * 72), cr(88 * 72);
    for (const Case& c : cases) {
        std::memset(y.data(), c.y, y.size());
        std::memset(cb.data(), c.cb, cb.size());
        std::memset(cr.data(), c.cr, cr.size());
        enc->MakeDisplayRgb(y.data(), cb.data(), cr.data());
        // A row is 176 * 3 = 528 bytes, so this is pixel 10 of stored row 100. The planes are
        // uniform, so any pixel would do.
        const uint8_t* px = enc->displayRgb.get() + 100 * 528 + 30;
        // Pixels are stored blue, green, red, which puts red at offset 2.
        EXPECT_EQ(px[2], c.r) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
        EXPECT_EQ(px[1], c.g) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
        EXPECT_EQ(px[0], c.b) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    }
    // The top-left sample lands in the last stored row, at its first three bytes.
    std::memset(y.data(), 16, y.size());
    std::memset(cb.data(), 128, cb.size());
    std::memset(cr.data(), 128, cr.size());
    y[0] = 235;
    enc->MakeDisplayRgb(y.data(), cb.data(), cr.data());
    const uint8_t* last = enc->displayRgb.get() + 143 * 528;
    EXPECT_EQ(last[0], 254);
    // Byte 3 begins the next pixel, which must stay black: the bright sample covers one pixel and
    // does not spread.
    EXPECT_EQ(last[3], 0);
    // The start of the buffer is the bottom-left pixel, which a top-down layout would have made
    // bright.
    EXPECT_EQ(enc->displayRgb[0], 0);
}

}  // namespace
