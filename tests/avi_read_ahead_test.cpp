// AVI frames fetched ahead of the run: in order, never more than the depth held, stopped while
// waiting; and a compressed stream's planes, which reach the encoder without a detour through
// RGB, at least as close to the decoded file as the 24-bit frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/h261_encoder.h"
#include "platform/avi_file.h"
#include "sources/avi_thread.h"
#include "sources/program_records.h"
#include "tests/support/avi_fixtures.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/open_avi.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

// Pictures that differ from frame to frame: a bright column at x = 8 × index.
std::vector<RgbPicture> Columns(int count) {
    std::vector<RgbPicture> pictures;
    for (int k = 0; k < count; ++k) {
        RgbPicture p = FlatRgb(176, 144, Bgr{40, 40, 40});
        for (int y = 0; y < 144; ++y) p.At(8 * k, y) = Bgr{250, 250, 250};
        pictures.push_back(p);
    }
    return pictures;
}

TEST(AviReadAhead, FramesInOrderAsFetchedAndNoMoreThanTheDepthHeld) {
    TempDir dir;
    const std::string path = dir.Path("columns.avi");
    ASSERT_TRUE(WriteAvi(path, Columns(10), 10, "-c:v rawvideo -pix_fmt bgr24"));
    OpenAvi avi(path);
    ASSERT_NE(avi.frames, nullptr) << AviLastError();
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < 10; ++i) {
        const uint8_t* frame = AVIStreamGetFrame(avi.frames, i);
        ASSERT_NE(frame, nullptr);
        expected.emplace_back(frame, frame + PackedDibBytes(DibHeader(frame)));
    }

    // Asking for frame 12 of 10 ends the stream as a frame it cannot deliver does.
    AviFrameReadAhead ahead(avi.frames, 12, 3);
    const auto giveUp = [start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    // Nothing given back: three frames, and the fourth is never fetched.
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t>* frame = ahead.Next(nullptr);
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_TRUE(*frame == expected[size_t(i)]) << i;
    }
    EXPECT_EQ(ahead.Next(giveUp), nullptr) << "a fourth frame was held";
    ahead.Release();
    for (int i = 3; i < 10; ++i) {
        const std::vector<uint8_t>* frame = ahead.Next(nullptr);
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_TRUE(*frame == expected[size_t(i)]) << i;
        ahead.Release();
    }
    EXPECT_EQ(ahead.Next(nullptr), nullptr);
    EXPECT_EQ(ahead.Next(nullptr), nullptr);
}

// A document that closes its source during the run leaves the read-ahead its own handle.
TEST(AviReadAhead, OutlivesTheHandleItWasGiven) {
    TempDir dir;
    const std::string path = dir.Path("columns.avi");
    ASSERT_TRUE(WriteAvi(path, Columns(6), 6, "-c:v mjpeg -q:v 3"));
    auto avi = std::make_unique<OpenAvi>(path);
    ASSERT_NE(avi->frames, nullptr) << AviLastError();
    AviFrameReadAhead ahead(avi->frames, 6, 2, true, 176, 144);
    avi.reset();
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t>* frame = ahead.Next(nullptr);
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_EQ(frame->size(), size_t(176 * 144 * 3 / 2));
        ahead.Release();
    }
    EXPECT_EQ(ahead.Next(nullptr), nullptr);
}

// Mean squared error of two equally long sample runs, as PSNR in dB.
double PsnrOf(const uint8_t* a, const uint8_t* b, size_t count) {
    return Psnr(std::vector<uint8_t>(a, a + count), std::vector<uint8_t>(b, b + count));
}

// A detailed file bigger than CIF with `encoding` (ffmpeg's options): the planes of each frame,
// cut as the encoder cuts them, against FFmpeg's own decoded frames brought to the encoder's range.
void ExpectPlanesAtLeastAsCloseAsRgb(const std::string& encoding) {
    SCOPED_TRACE(encoding);
    TempDir dir;
    const std::string picture = dir.Path("picture.png"), path = dir.Path("pan.avi");
    const std::string reference = dir.Path("reference.yuv");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i "
                         "'mandelbrot=size=480x352:rate=1:maxiter=100' -frames:v 1 -y " +
                         picture),
              0);
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -loop 1 -i " + picture +
                         " -vf 'noise=alls=20:allf=t' -frames:v 3 " + encoding + " -y " + path),
              0);
    // FFmpeg's own decoded frames, cut as the encoder cuts them, in the encoder's range.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + path +
                         " -vf 'crop=352:288:64:32,scale=out_range=tv:flags=bicubic+accurate_rnd+"
                         "full_chroma_int,format=yuv420p' -f rawvideo -y " +
                         reference),
              0);
    const std::vector<uint8_t> decoded = ReadWholeFile(reference);
    ASSERT_EQ(decoded.size(), size_t(3 * 352 * 288 * 3 / 2));

    OpenAvi avi(path);
    ASSERT_NE(avi.frames, nullptr) << AviLastError();
    ASSERT_TRUE(AviStreamIsCompressed(avi.frames));
    const uint8_t* first = AVIStreamGetFrame(avi.frames, 0);
    ASSERT_NE(first, nullptr);
    const BITMAPINFOHEADER header = DibHeader(first);
    H261Encoder encoder;
    ASSERT_EQ(encoder.SetupFormat(&header, kFormatCif, 0), 1);
    ASSERT_EQ(encoder.cropX, 64);
    ASSERT_EQ(encoder.cropY, 32);
    const size_t luma = 352 * 288;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* ref = decoded.data() + size_t(i) * luma * 3 / 2;
        const uint8_t* frame = AVIStreamGetFrame(avi.frames, i);
        ASSERT_NE(frame, nullptr);
        encoder.ConvertSource(DibBits(frame));
        const double rgbY = PsnrOf(encoder.curY.get(), ref, luma);
        const double rgbC = PsnrOf(encoder.curCb.get(), ref + luma, luma / 4);

        AviPlanes p;
        ASSERT_TRUE(AviStreamGetPlanes(avi.frames, i, &p)) << AviLastError();
        ASSERT_GE(p.yStride, 480);
        ASSERT_GE(p.cStride, 240);
        std::vector<uint8_t> y(luma), cb(luma / 4);
        for (int r = 0; r < 288; ++r)
            std::memcpy(&y[size_t(r) * 352], p.y + (32 + r) * p.yStride + 64, 352);
        for (int r = 0; r < 144; ++r)
            std::memcpy(&cb[size_t(r) * 176], p.cb + (16 + r) * p.cStride + 32, 176);
        const double planesY = PsnrOf(y.data(), ref, luma);
        const double planesC = PsnrOf(cb.data(), ref + luma, luma / 4);
        EXPECT_GE(planesY, rgbY) << i;
        EXPECT_GE(planesC, rgbC) << i;
        EXPECT_GT(planesY, 48.0) << i;
    }
}

TEST(AviReadAhead, CompressedPlanesAreAtLeastAsCloseToTheDecodedFileAsRgb) {
    // Full-range 4:2:2 and 4:2:0 MJPEG as cameras write them (converted, and range-mapped only),
    // and video-range 4:2:0 MPEG-4 (the decoder's planes as they are).
    for (const char* encoding :
         {"-c:v mjpeg -q:v 2 -pix_fmt yuvj422p", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p",
          "-c:v mpeg4 -q:v 2 -pix_fmt yuv420p"}) {
        ExpectPlanesAtLeastAsCloseAsRgb(encoding);
    }
    TempDir dir;
    // BI_RGB frames have no planes: they reach the encoder as stored.
    const std::string raw = dir.Path("raw.avi");
    ASSERT_TRUE(WriteAvi(raw, Columns(1), 1, "-c:v rawvideo -pix_fmt bgr24"));
    OpenAvi rawAvi(raw);
    EXPECT_FALSE(AviStreamIsCompressed(rawAvi.frames));
    AviPlanes none;
    EXPECT_FALSE(AviStreamGetPlanes(rawAvi.frames, 0, &none));
    EXPECT_EQ(AviLastError(), "its frames are not compressed");
}

// The view's picture of a frame of planes: the whole frame in RGB, bottom-up.
TEST(AviReadAhead, PlanesBecomeTheViewsDib) {
    std::vector<uint8_t> y(64 * 48, 235), cb(32 * 24, 128), cr(32 * 24, 128);
    for (int x = 0; x < 64; ++x) y[size_t(47 * 64 + x)] = 16;  // the last row black
    std::vector<uint8_t> dib;
    ASSERT_TRUE(AviPlanesToDib(y.data(), cb.data(), cr.data(), 64, 48, dib));
    const BITMAPINFOHEADER header = DibHeader(dib.data());
    EXPECT_EQ(header.biWidth, 64);
    EXPECT_EQ(header.biHeight, 48);
    EXPECT_EQ(header.biBitCount, 24);
    ASSERT_EQ(dib.size(), PackedDibBytes(header));
    const uint8_t* bits = DibBits(dib.data());
    EXPECT_LE(bits[0], 4);                   // stored first: the picture's last row
    EXPECT_GE(bits[size_t(47 * 192)], 250);  // stored last: its first row
}

}  // namespace
