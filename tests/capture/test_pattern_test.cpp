// The test-pattern driver: its pictures in every size and depth, its dialogs and palette, and a
// live preview through a capture window.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "platform/ui_thread.h"

namespace {

// Reads the leading bytes alone, so it works with or without a colour table behind them. The
// format must hold at least a whole header.
BITMAPINFOHEADER HeaderOf(const std::vector<uint8_t>& format) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, format.data(), sizeof header);
    return header;
}

// Chooses size `size` and depth `depth` (indices of the format dialog's choices).
void ChooseFormat(CaptureDriver& driver, int size, int depth) {
    std::optional<CaptureDialog> dialog = driver.MakeDialog(CaptureDialogKind::kVideoFormat);
    // A failed ASSERT leaves this helper but not the test that called it, which then carries on.
    ASSERT_TRUE(dialog);
    dialog->settings.at(0).chosen = size;
    dialog->settings.at(1).chosen = depth;
    std::string error;
    ASSERT_TRUE(driver.ApplyDialog(*dialog, error)) << error;
}

TEST(TestPattern, HasTheSourceFormatAndDisplayDialogsButNoOverlay) {
    auto driver = MakeTestPatternDriver();
    std::string error;
    ASSERT_TRUE(driver->Connect(error));
    const CAPDRIVERCAPS caps = driver->Caps();
    EXPECT_EQ(caps.fHasOverlay, 0);
    EXPECT_EQ(caps.fHasDlgVideoSource, 1);
    EXPECT_EQ(caps.fHasDlgVideoFormat, 1);
    EXPECT_EQ(caps.fHasDlgVideoDisplay, 1);
    const std::optional<CaptureDialog> format = driver->MakeDialog(CaptureDialogKind::kVideoFormat);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->settings.at(0).choices,
              (std::vector<std::string>{"176 x 144", "320 x 240", "352 x 288", "640 x 480"}));
    EXPECT_EQ(format->settings.at(1).choices.size(), 3u);
    // A fresh driver gives CIF at 24 bits.
    const BITMAPINFOHEADER header = HeaderOf(driver->VideoFormat());
    EXPECT_EQ(header.biWidth, 352);
    EXPECT_EQ(header.biHeight, 288);
    EXPECT_EQ(header.biBitCount, 24);
    // The valid indices are 0 to 3, so 4 is the first one past the list, and ApplyDialog has to
    // refuse it.
    CaptureDialog refused = *format;
    refused.settings.at(0).chosen = 4;
    EXPECT_FALSE(driver->ApplyDialog(refused, error));
}

TEST(TestPattern, FormatsOfEverySizeAndDepth) {
    auto driver = MakeTestPatternDriver();
    // Both arrays follow the order of the dialog's choices, so s and d serve as the index to
    // choose and as the index of the expected value.
    const int widths[] = {176, 320, 352, 640}, heights[] = {144, 240, 288, 480};
    const int depths[] = {8, 16, 24};
    for (int s = 0; s < 4; ++s) {
        for (int d = 0; d < 3; ++d) {
            ChooseFormat(*driver, s, d);
            const std::vector<uint8_t> format = driver->VideoFormat();
            const BITMAPINFOHEADER header = HeaderOf(format);
            EXPECT_EQ(header.biWidth, widths[s]);
            EXPECT_EQ(header.biHeight, heights[s]);
            EXPECT_EQ(header.biBitCount, depths[d]);
            // None of these widths needs row padding, as each is a multiple of four. At 176 x 144
            // and 8 bits the image is 176 * 144 = 25344 bytes.
            EXPECT_EQ(header.biSizeImage, DibRowStride(widths[s], depths[d]) * size_t(heights[s]));
            // 8 bits: all 256 colours follow the header (biClrUsed 0 means all of them).
            EXPECT_EQ(format.size(), 40u + (depths[d] == 8 ? 1024u : 0u));
            EXPECT_EQ(header.biClrUsed, 0u);

            // Built from the format just chosen, and ImageBytes sizes the buffers to match,
            // because Draw gets a bare pointer and no length.
            TestPatternPainter painter(format);
            std::vector<uint8_t> first(painter.ImageBytes()), second(painter.ImageBytes());
            // The arguments are the picture's number, whether the picture moves, whether the
            // counter is drawn, and the target.
            painter.Draw(0, true, true, first.data());
            painter.Draw(1, true, true, second.data());
            EXPECT_NE(first, second) << "the picture moves";
        }
    }
}

TEST(TestPattern, PicturesAreBottomUpWithTheCounterAtTheTop) {
    auto driver = MakeTestPatternDriver();
    ChooseFormat(*driver, 0, 2);  // 176 × 144, 24 bits
    TestPatternPainter painter(driver->VideoFormat());
    std::vector<uint8_t> a(painter.ImageBytes()), b(painter.ImageBytes());
    // Still pictures differ only in the counter, which sits in the top rows: the last rows stored.
    painter.Draw(7, false, true, a.data());
    painter.Draw(8, false, true, b.data());
    const size_t stride = DibRowStride(176, 24);
    // 144 is one past the last row and stands for no difference found, which the upper bound below
    // turns into a failure.
    size_t firstDifferentRow = 144;
    for (size_t row = 0; row < 144; ++row) {
        if (std::memcmp(a.data() + row * stride, b.data() + row * stride, stride) != 0) {
            firstDifferentRow = row;
            break;
        }
    }
    // Stored row 130 is picture row 143 - 130 = 13, so the counter has to stay within the top 14
    // rows of the picture.
    EXPECT_GE(firstDifferentRow, 130u);
    EXPECT_LT(firstDifferentRow, 144u);
    // Without the counter two still pictures are the same; the first stored row is the grey ramp.
    painter.Draw(7, false, false, a.data());
    painter.Draw(8, false, false, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 0);
    // Three bytes a pixel: byte 525 begins pixel 175, the last of the row, where the ramp reaches
    // full white.
    EXPECT_EQ(a[3 * 175], 255);
}

TEST(TestPattern, ABuiltPaletteHasTheColoursAskedFor) {
    auto driver = MakeTestPatternDriver();
    ChooseFormat(*driver, 0, 0);  // 8 bits
    ASSERT_TRUE(driver->BuildPalette(15, 236));
    const std::vector<uint8_t> format = driver->VideoFormat();
    const BITMAPINFOHEADER header = HeaderOf(format);
    // A shorter table has to be announced here, since 0 would mean all 256 colours.
    EXPECT_EQ(header.biClrUsed, 236u);
    // An ASSERT, because the search for white below reads all 236 entries: 40 + 944 = 984 bytes.
    ASSERT_EQ(format.size(), 40u + 236u * 4u);
    TestPatternPainter painter(format);
    std::vector<uint8_t> bits(painter.ImageBytes());
    painter.Draw(3, true, true, bits.data());
    // An index of 236 or more would point past the shortened table and have no colour.
    for (const uint8_t index : bits) ASSERT_LT(index, 236);
    // White (the checks of the box) is in the table and is used.
    RGBQUAD white;
    bool found = false;
    // Entries take four bytes each and start right behind the 40-byte header, so entry 2 is at
    // byte 48.
    for (size_t i = 0; i < 236; ++i) {
        std::memcpy(&white, format.data() + 40 + 4 * i, 4);
        found = found || (white.rgbRed == 255 && white.rgbGreen == 255 && white.rgbBlue == 255);
    }
    EXPECT_TRUE(found);
    // 300 colours are more than an 8-bit index can tell apart, so the request is refused.
    EXPECT_FALSE(driver->BuildPalette(15, 300));
}

TEST(TestPattern, PreviewsThroughACaptureWindow) {
    // Work meant for the UI thread goes to this queue, which RunUntil works off further down.
    UiWorkQueue queue;
    queue.Install();
    // The list has a single entry, so index 0 means the test pattern both in the description call
    // and in capDriverConnect.
    SetCaptureDriverLister(
        [] { return std::vector<CaptureDriverEntry>{TestPatternDriverEntry()}; });
    char description[76], version[80];
    ASSERT_EQ(capGetDriverDescriptionA(0, description, 76, version, 80), 1);
    EXPECT_STREQ(description, "Test pattern");

    struct Face : CaptureFace {
        void ShowPicture(const BITMAPINFOHEADER& format, const uint8_t*) override {
            shown += 1;
            width = format.biWidth;
        }
        int shown = 0, width = 0;
    } face;
    // The window gets the address of face, so it has to be destroyed before face goes out of
    // scope.
    const CaptureWindow window = capCreateCaptureWindowA("Brisolt", 0, 0, 0, 352, 288, &face, 0);
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    // Answers the dialog in place of a user: it picks size 0, 176 x 144, and returns 1 to accept.
    // The driver starts at 352 x 288, so a shown width of 176 proves that the choice reached the
    // preview.
    SetCaptureDialogHook([](CaptureDialog& dialog) {
        if (dialog.kind == CaptureDialogKind::kVideoFormat) dialog.settings.at(0).chosen = 0;
        return 1;
    });
    ASSERT_EQ(capDlgVideoFormat(window), 1);
    // The rate is in milliseconds a picture, so three pictures take about a tenth of a second. The
    // ten seconds below are just an upper bound for a slow machine.
    capPreviewRate(window, 33);
    ASSERT_EQ(capPreview(window, 1), 1);
    EXPECT_TRUE(queue.RunUntil([&] { return face.shown >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(face.width, 176);
    DestroyWindow(window);
    // The hook and the lister are set through free functions and not on the window, so they would
    // outlast this test and reach later ones if they were not reset.
    SetCaptureDialogHook(nullptr);
    SetCaptureDriverLister(nullptr);
}

}  // namespace
