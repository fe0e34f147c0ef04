// AVI files through the FFmpeg module: kept and decoded frames, their colours in the encoder, and
// files that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "encoder/h261_encoder.h"
#include "platform/avi_file.h"
#include "platform/camera_conversion.h"
#include "sources/program_records.h"
#include "tests/support/avi_fixtures.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/open_avi.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr Bgr kGrey{128, 128, 128}, kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{0, 0, 255},
    kBlue{255, 0, 0}, kGreen{0, 255, 0};

// 320 × 240: inside the QCIF window (x 72…247, y 48…191) five bands of 32 columns in its top half
// and black below; green outside, which must never reach the coded picture.
RgbPicture BandPicture() {
    RgbPicture p = FlatRgb(320, 240, kGreen);
    const Bgr bands[5] = {kGrey, kWhite, kBlack, kRed, kBlue};
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 176; ++x) {
            p.At(72 + x, 48 + y) = y < 72 ? bands[std::min(x / 32, 4)] : kBlack;
        }
    }
    return p;
}

struct Ycc {
    int y, cb, cr;
};

TEST(AviSource, UncompressedFramesKeepTheirDepthAndGiveTheKnownColours) {
    TempDir dir;
    // Grey 128 is 16 in five bits, widened back to 132.
    struct Case {
        std::string name, options;
        uint16_t bitCount;
        Ycc grey, white, black, red, blue;
    };
    const Case cases[] = {
        {"bgr24",
         "-c:v rawvideo -pix_fmt bgr24",
         24,
         {125, 128, 128},
         {235, 128, 128},
         {16, 128, 128},
         {81, 90, 239},
         {40, 239, 109}},
        {"rgb555",
         "-c:v rawvideo -pix_fmt rgb555le",
         16,
         {129, 128, 128},
         {235, 128, 128},
         {16, 128, 128},
         {81, 90, 239},
         {40, 239, 109}},
        {"pal8",
         kPal8AviOptions,
         8,
         {126, 128, 128},
         {235, 128, 128},
         {16, 128, 128},
         {81, 90, 240},
         {41, 240, 110}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name + ".avi");
        ASSERT_TRUE(WriteAvi(path, {BandPicture()}, 3, c.options));
        OpenAvi avi(path);
        ASSERT_EQ(avi.error, "");
        EXPECT_EQ(avi.info.dwLength, 3u);
        const uint8_t* frame = AVIStreamGetFrame(avi.frames, 0);
        ASSERT_NE(frame, nullptr) << AviLastError();
        const BITMAPINFOHEADER header = DibHeader(frame);
        EXPECT_EQ(header.biBitCount, c.bitCount);
        EXPECT_EQ(header.biWidth, 320);
        EXPECT_EQ(header.biHeight, 240) << "handed over bottom-up";
        EXPECT_EQ(header.biCompression, BI_RGB);

        auto encoder = std::make_unique<H261Encoder>();
        encoder->Reset();
        ASSERT_EQ(encoder->SetupFormat(&header, kFormatQcif, 0), 1);
        EXPECT_EQ(encoder->cropX, 72);
        EXPECT_EQ(encoder->cropY, 48);
        if (DibColourTableEntries(header) > 0) {
            encoder->SetPalette(DibColours(frame), int(DibColourTableEntries(header)));
        }
        encoder->ConvertSource(DibBits(frame));
        const Ycc expected[5] = {c.grey, c.white, c.black, c.red, c.blue};
        for (int band = 0; band < 5; ++band) {
            const int x = band * 32 + 16;
            EXPECT_EQ(encoder->curY[size_t(x)], expected[band].y) << "band " << band;
            EXPECT_EQ(encoder->curCb[size_t(x / 2)], expected[band].cb) << "band " << band;
            EXPECT_EQ(encoder->curCr[size_t(x / 2)], expected[band].cr) << "band " << band;
        }
        // The bottom row is black: the window came the right way up and from the centre.
        EXPECT_EQ(encoder->curY[143 * 176 + 100], 16);
        for (int i = 0; i < 176 * 144; ++i) {
            ASSERT_NE(encoder->curY[size_t(i)], 145) << "green outside the window at " << i;
        }
    }
}

TEST(AviSource, CompressedFramesAreDecodedTo24Bits) {
    TempDir dir;
    const std::string path = dir.Path("mjpeg.avi");
    ASSERT_TRUE(WriteAvi(path, {FlatRgb(176, 144, kRed), FlatRgb(176, 144, kBlue)}, 4,
                         "-c:v mjpeg -q:v 2"));
    OpenAvi avi(path);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.info.dwLength, 4u);
    // Out of order on purpose: the stream rewinds for an earlier frame.
    for (const int index : {1, 0, 3, 2}) {
        const uint8_t* frame = AVIStreamGetFrame(avi.frames, index);
        ASSERT_NE(frame, nullptr) << index << ": " << AviLastError();
        const BITMAPINFOHEADER header = DibHeader(frame);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(DibColourTableEntries(header), 0u);
        const uint8_t* bits = DibBits(frame);
        const bool red = index % 2 == 0;
        EXPECT_NEAR(bits[2], red ? 255 : 0, 8) << index;
        EXPECT_NEAR(bits[0], red ? 0 : 255, 8) << index;
    }
    EXPECT_EQ(AVIStreamGetFrame(avi.frames, 4), nullptr);
}

TEST(AviSource, BadFilesAreRefusedWithAReason) {
    TempDir dir;
    const std::string good = dir.Path("good.avi");
    ASSERT_TRUE(WriteAvi(good, {FlatRgb(176, 144, kGrey)}, 6, "-c:v rawvideo -pix_fmt bgr24"));
    const std::vector<uint8_t> bytes = ReadWholeFile(good);
    WriteWholeFile(dir.Path("header-only.avi"), {bytes.begin(), bytes.begin() + 100});
    WriteWholeFile(dir.Path("garbage.avi"), std::vector<uint8_t>(5000, 0x5A));
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.2 '" +
                         dir.Path("audio.avi") + "'"),
              0);
    // An MJPEG file whose codec tags are made unknown.
    ASSERT_TRUE(WriteAvi(dir.Path("mjpeg.avi"), {FlatRgb(176, 144, kGrey)}, 2, "-c:v mjpeg"));
    std::vector<uint8_t> unknown = ReadWholeFile(dir.Path("mjpeg.avi"));
    for (size_t i = 0; i + 4 <= unknown.size(); ++i) {
        if (std::memcmp(&unknown[i], "MJPG", 4) == 0) std::memcpy(&unknown[i], "ZZZZ", 4);
    }
    WriteWholeFile(dir.Path("unknown.avi"), unknown);
    struct Case {
        std::string name, reason;
    };
    const Case cases[] = {
        {"header-only.avi", "not a readable AVI file"},
        {"garbage.avi", "not a readable AVI file"},
        {"audio.avi", "no video stream"},
        {"unknown.avi", "'ZZZZ' cannot be decoded"},
        {"absent.avi", "not a readable AVI file"},
    };
    for (const Case& c : cases) {
        OpenAvi avi(dir.Path(c.name));
        EXPECT_NE(avi.error.find(c.reason), std::string::npos) << c.name << ": " << avi.error;
    }

    // Cut in the middle of frame 3: the first three frames come, the rest do not.
    const size_t frameBytes = 176 * 144 * 3;
    const size_t cut = bytes.size() - 3 * frameBytes;
    WriteWholeFile(dir.Path("truncated.avi"), {bytes.begin(), bytes.begin() + long(cut)});
    OpenAvi truncated(dir.Path("truncated.avi"));
    ASSERT_EQ(truncated.error, "");
    int delivered = 0;
    for (uint32_t i = 0; i < truncated.info.dwLength; ++i) {
        if (AVIStreamGetFrame(truncated.frames, int32_t(i)) == nullptr) break;
        ++delivered;
    }
    EXPECT_EQ(delivered, 3);
    EXPECT_LT(uint32_t(delivered), truncated.info.dwLength);
}

// The byte offset of the first `tag` in `bytes`.
size_t Find(const std::vector<uint8_t>& bytes, const char* tag) {
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], tag, 4) == 0) return i;
    }
    ADD_FAILURE() << tag << " not found";
    return 0;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

TEST(AviSource, FramesAreCountedWhenNeitherIndexNorHeaderCanTell) {
    TempDir dir;
    const std::string good = dir.Path("good.avi");
    ASSERT_TRUE(WriteAvi(good, {FlatRgb(176, 144, kGrey)}, 6, "-c:v rawvideo -pix_fmt bgr24"));
    const std::vector<uint8_t> bytes = ReadWholeFile(good);
    const size_t index = Find(bytes, "idx1");
    std::vector<uint8_t> emptyIndex = bytes, noCount = bytes;
    Put32(emptyIndex, index + 4, 0);
    std::memcpy(&noCount[index], "JUNK", 4);
    Put32(noCount, Find(bytes, "avih") + 8 + 16, 0);
    Put32(noCount, Find(bytes, "strh") + 8 + 32, 0);
    for (const auto& [name, file] :
         {std::pair{"empty-index.avi", emptyIndex}, std::pair{"no-count.avi", noCount}}) {
        WriteWholeFile(dir.Path(name), file);
        OpenAvi avi(dir.Path(name));
        ASSERT_EQ(avi.error, "") << name;
        EXPECT_EQ(avi.info.dwLength, 6u) << name;
        EXPECT_NE(AVIStreamGetFrame(avi.frames, 0), nullptr) << name << ": " << AviLastError();
        EXPECT_NE(AVIStreamGetFrame(avi.frames, 5), nullptr) << name << ": " << AviLastError();
    }
}

TEST(CameraConversion, PackedPlanarAndJpegBuffersBecome24BitRows) {
    const int width = 64, height = 48;
    std::string error;
    // YUYV of Y 235, Cb Cr 128 (studio white) and an NV12 picture of Y 16 (black).
    CameraConverter yuyv;
    ASSERT_TRUE(yuyv.Open(0x56595559 /* YUYV */, width, height, 0, &error)) << error;
    std::vector<uint8_t> buffer(size_t(width) * height * 2);
    for (size_t i = 0; i < buffer.size(); i += 2) buffer[i] = 235, buffer[i + 1] = 128;
    std::vector<uint8_t> bits;
    ASSERT_TRUE(yuyv.Convert(buffer.data(), buffer.size(), bits, &error)) << error;
    EXPECT_EQ(yuyv.Header().biBitCount, 24);
    ASSERT_EQ(bits.size(), size_t(width) * 3 * height);
    EXPECT_GE(bits[0], 250);
    EXPECT_FALSE(yuyv.Convert(buffer.data(), buffer.size() - 1, bits, &error));
    EXPECT_NE(error.find("needs"), std::string::npos) << error;

    CameraConverter nv12;
    ASSERT_TRUE(nv12.Open(0x3231564E /* NV12 */, width, height, 0, &error)) << error;
    std::vector<uint8_t> planes(size_t(width) * height * 3 / 2, 128);
    std::memset(planes.data(), 16, size_t(width) * height);
    ASSERT_TRUE(nv12.Convert(planes.data(), planes.size(), bits, &error)) << error;
    EXPECT_LE(bits[0], 4);

    TempDir dir;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i color=c=red:s=64x48 -frames:v 1 '" +
                         dir.Path("red.jpg") + "'"),
              0);
    const std::vector<uint8_t> jpeg = ReadWholeFile(dir.Path("red.jpg"));
    CameraConverter mjpeg;
    ASSERT_TRUE(mjpeg.Open(0x47504A4D /* MJPG */, width, height, 0, &error)) << error;
    ASSERT_TRUE(mjpeg.Convert(jpeg.data(), jpeg.size(), bits, &error)) << error;
    EXPECT_NEAR(bits[2], 255, 10);
    EXPECT_NEAR(bits[1], 0, 10);
    EXPECT_FALSE(mjpeg.Convert(jpeg.data(), jpeg.size() / 3, bits, &error));

    CameraConverter unknown;
    EXPECT_FALSE(unknown.Open(0x31313131, width, height, 0, &error));
    EXPECT_NE(error.find("not supported"), std::string::npos) << error;
}

}  // namespace
