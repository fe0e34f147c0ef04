// The capture window with a scripted driver: operations, delivery to the face and the frame
// callback on the UI thread, overlay and grabbed frames, the preview rate, dialogs, lost devices.
#include <gtest/gtest.h>

#include <thread>

#include "platform/capture.h"
#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "tests/capture/scripted_driver.h"

namespace {

// Tests drive a capture window through its cap* functions while a scripted driver plays the
// device, with state that the fixture holds. Frames are pushed from a separate thread, wait in the
// fixture's work queue, and reach the face and RecordFrame when the test thread, acting as the UI
// thread, runs that queue. A check made before RunPending therefore sees what is still waiting,
// and one made after it sees what was delivered. The driver lister, message box handler and dialog
// hook are process-wide, so TearDown clears them after destroying the window.
struct Delivered {
    std::vector<uint32_t> times;
    std::vector<std::thread::id> threads;
};
// RecordFrame gets no context argument, so it reaches the running test's record through this
// pointer. It must point at a live record for as long as the callback can be called.
Delivered* delivered = nullptr;

int RecordFrame(CaptureWindow, VIDEOHDR* header) {
    delivered->times.push_back(header->dwTimeCaptured);
    delivered->threads.push_back(std::this_thread::get_id());
    return 0;
}

class CountingFace : public CaptureFace {
  public:
    // Values are copied out and the pointer is not kept, so the checks do not depend on how long
    // the picture's memory lasts. The picture must hold at least one byte.
    void ShowPicture(const BITMAPINFOHEADER& format, const uint8_t* bits) override {
        shown += 1;
        lastWidth = format.biWidth;
        lastFirstByte = bits[0];
    }
    void DriverLost() override { lost += 1; }
    int shown = 0, lost = 0, lastWidth = 0, lastFirstByte = 0;
};

class CaptureWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        queue.Install();
        delivered = &frames;
        // Both entries build their driver over the same scripted state, so a test can steer and
        // inspect it whichever index it connects.
        SetCaptureDriverLister([this] {
            std::vector<CaptureDriverEntry> list;
            list.push_back({"Scripted camera", "scripted 1.0",
                            [this] { return std::make_unique<ScriptedDriver>(driver); }});
            list.push_back({"Second camera", "scripted 2.0",
                            [this] { return std::make_unique<ScriptedDriver>(driver); }});
            return list;
        });
        SetMessageBoxHandler([this](const MessageBoxRequest& r) { messages.push_back(r.text); });
        // The face is passed by address and belongs to the fixture, which destroys the window in
        // TearDown before its members go.
        window =
            capCreateCaptureWindowA("Brisolt", WS_CHILD | WS_VISIBLE, 0, 0, 352, 288, &face, 0);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override {
        // The window goes first, while the record is still set, because RecordFrame dereferences
        // it without a check. The handlers below capture the fixture and must not outlive it.
        DestroyWindow(window);
        SetCaptureDriverLister(nullptr);
        SetMessageBoxHandler(nullptr);
        SetCaptureDialogHook(nullptr);
        delivered = nullptr;
    }
    // Pushes from a thread of the driver's own, then lets the UI thread run what came.
    void PushFromDriverThread(std::vector<uint32_t> times) {
        // The join makes it valid to capture the argument by reference, and means that all pushes
        // have returned before the queue runs. Frames handed to RunPending are therefore handled
        // on the test's thread.
        std::thread([&] {
            for (uint32_t t : times) driver.Push(t);
        }).join();
        queue.RunPending();
    }

    UiWorkQueue queue;
    ScriptedDriverState driver;
    CountingFace face;
    Delivered frames;
    std::vector<std::string> messages;
    CaptureWindow window = 0;
};

TEST_F(CaptureWindowTest, DriverDescriptionsByIndex) {
    char description[76], version[80];
    EXPECT_EQ(capGetDriverDescriptionA(0, description, 76, version, 80), 1);
    EXPECT_STREQ(description, "Scripted camera");
    EXPECT_STREQ(version, "scripted 1.0");
    // An 8-byte buffer leaves room for seven characters and the terminator, so "Second camera"
    // becomes "Second " with its trailing space.
    EXPECT_EQ(capGetDriverDescriptionA(1, description, 8, version, 80), 1);
    EXPECT_STREQ(description, "Second ");  // cut to the buffer, terminated
    // Two drivers are listed, so 2 is the first index past the end and -1 lies below the range.
    for (int index : {2, 9, 10, -1}) {
        EXPECT_EQ(capGetDriverDescriptionA(index, description, 76, version, 80), 0) << index;
    }
}

TEST_F(CaptureWindowTest, EveryOperationFailsWhenTheWindowIsGone) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    DestroyWindow(window);
    EXPECT_FALSE(IsWindow(window));
    // Destroying the window disconnects its driver, without a separate capDriverDisconnect.
    EXPECT_EQ(driver.disconnects, 1);
    CAPDRIVERCAPS caps;
    CAPSTATUS status;
    uint8_t format[64];
    // The window was connected before it was destroyed, so a zero here comes from the dead handle
    // and not from a missing driver. The connect at the head of the list must not bring the handle
    // back to life.
    const int results[] = {
        capDriverConnect(window, 0),
        capDriverDisconnect(window),
        capDriverGetCaps(window, &caps, 44),
        capGetStatus(window, &status, 76),
        capPreviewRate(window, 33),
        capOverlay(window, 1),
        capPreview(window, 1),
        capPaletteAuto(window, 15, 236),
        capDlgVideoSource(window),
        capDlgVideoFormat(window),
        capDlgVideoDisplay(window),
        capGetVideoFormatSize(window),
        capGetVideoFormat(window, format, 64),
        capSetCallbackOnFrame(window, RecordFrame),
        capGrabFrameNoStop(window),
        capCaptureStop(window),
    };
    // The printed number is the position in the list counted from 0, so "operation 4" is
    // capPreviewRate.
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 0) << "operation " << i;
    EXPECT_EQ(capDriverConnect(0, 0), 0);
}

TEST_F(CaptureWindowTest, ConnectReadsCapsStatusAndFormat) {
    // Before a driver is connected the format is empty: too small to hold a header.
    EXPECT_EQ(capGetVideoFormatSize(window), 0);
    EXPECT_EQ(capDriverGetCaps(window, nullptr, 0), 0);
    driver.width = 352;
    driver.height = 288;
    // Index 1 is used because a device index left at zero would pass unnoticed with the first
    // driver.
    ASSERT_EQ(capDriverConnect(window, 1), 1);
    CAPDRIVERCAPS caps;
    ASSERT_EQ(capDriverGetCaps(window, &caps, sizeof caps), 1);
    EXPECT_EQ(caps.wDeviceIndex, 1u);
    EXPECT_EQ(caps.fHasDlgVideoFormat, 1);
    CAPSTATUS status;
    ASSERT_EQ(capGetStatus(window, &status, sizeof status), 1);
    EXPECT_EQ(status.uiImageWidth, 352u);
    EXPECT_EQ(status.uiImageHeight, 288u);
    // The 40 bytes are a bare BITMAPINFOHEADER, since a 24-bit format needs no colour table after
    // it.
    ASSERT_EQ(capGetVideoFormatSize(window), 40);
    BITMAPINFOHEADER header;
    EXPECT_EQ(capGetVideoFormat(window, &header, sizeof header), 40);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(capDriverConnect(window, 2), 0);  // no such driver
    // A failed connect also lets go of the driver connected before it, so the format is empty
    // again.
    EXPECT_EQ(capGetVideoFormatSize(window), 0);
}

TEST_F(CaptureWindowTest, AFailedConnectShowsTheDriversReason) {
    driver.connectFails = true;
    driver.connectError = "Permission denied for the video device /dev/video0";
    EXPECT_EQ(capDriverConnect(window, 0), 0);
    ASSERT_EQ(messages.size(), 1u);
    // The driver's text reaches the message box unchanged, and the size check above makes sure it
    // is shown once.
    EXPECT_EQ(messages[0], driver.connectError);
}

TEST_F(CaptureWindowTest, PreviewPicturesReachTheFaceAndTheCallbackOnTheUiThread) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    ASSERT_EQ(capPreviewRate(window, 33), 1);
    ASSERT_EQ(capSetCallbackOnFrame(window, RecordFrame), 1);
    ASSERT_EQ(capPreview(window, 1), 1);
    // The stamps 0 and 33 are exactly one preview interval apart, so neither picture is dropped
    // for coming early.
    PushFromDriverThread({0});
    PushFromDriverThread({33});
    EXPECT_EQ(face.shown, 2);
    EXPECT_EQ(face.lastWidth, 176);
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{0, 33}));
    // The pushes ran on another thread, so matching ids prove that the frames were handed over
    // through the queue.
    for (const auto& id : frames.threads) EXPECT_EQ(id, std::this_thread::get_id());

    // Removing the callback leaves the preview running: the face counts a third picture while the
    // record stays at two.
    ASSERT_EQ(capSetCallbackOnFrame(window, nullptr), 1);
    PushFromDriverThread({66});
    EXPECT_EQ(frames.times.size(), 2u);
    EXPECT_EQ(face.shown, 3);
    ASSERT_EQ(capPreview(window, 0), 1);
    // With preview off and no grab waiting, nothing takes the picture and the push reports false.
    EXPECT_FALSE(driver.Push(99));
}

TEST_F(CaptureWindowTest, PreviewRateSpacesPicturesAndASlowUiThreadDropsThem) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capSetCallbackOnFrame(window, RecordFrame);
    capPreviewRate(window, 33);
    capPreview(window, 1);
    // A 60-pictures-a-second device previewed at 33 ms: every other picture; jitter is no reason
    // to drop one.
    for (uint32_t t : {0u, 17u, 33u, 50u, 67u, 95u, 120u}) PushFromDriverThread({t});
    // The pictures at 17 and 50 come 17 ms after the last one taken and are dropped. Those at 95
    // and 120 come 28 and 25 ms after it and still pass, though both gaps are below 33.
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{0, 33, 67, 95, 120}));
    // Pictures the UI thread has not taken yet are not queued without bound.
    frames.times.clear();
    // Ten pictures stamped 200 to 560 arrive before the queue runs once. The first two are kept
    // and the later eight dropped, so a stalled UI thread gets the oldest pictures, not the
    // newest.
    std::thread([&] {
        for (uint32_t t = 200; t < 200 + 10 * 40; t += 40) driver.Push(t);
    }).join();
    queue.RunPending();
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{200, 240}));
}

TEST_F(CaptureWindowTest, OverlayHandsOnlyGrabbedFramesToTheCallback) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capSetCallbackOnFrame(window, RecordFrame);
    EXPECT_EQ(capOverlay(window, 1), 0);  // the driver has no overlay
    driver.hasOverlay = true;
    // The driver is connected again after its overlay ability changes, so that the window works
    // with the new value.
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    ASSERT_EQ(capOverlay(window, 1), 1);
    for (uint32_t t : {0u, 40u, 80u}) PushFromDriverThread({t});
    EXPECT_TRUE(frames.times.empty());
    // Overlay still shows all three pictures on the face; it is the callback that is left out.
    EXPECT_EQ(face.shown, 3);
    ASSERT_EQ(capGrabFrameNoStop(window), 1);
    PushFromDriverThread({120});
    // The grab was used up by the picture at 120, so the one at 160 goes to the face but not to
    // the callback.
    PushFromDriverThread({160});
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{120}));
    CAPSTATUS status;
    capGetStatus(window, &status, sizeof status);
    EXPECT_EQ(status.fOverlayWindow, 1);
    EXPECT_EQ(status.fLiveWindow, 0);
}

TEST_F(CaptureWindowTest, AGrabWithoutPreviewStreamsForOneFrame) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capSetCallbackOnFrame(window, RecordFrame);
    EXPECT_EQ(capGrabFrameNoStop(window), 1);
    // A grab starts the stream by itself. After its one frame the stream stops again, and the face
    // gets nothing because preview is off.
    EXPECT_EQ(driver.starts, 1);
    PushFromDriverThread({5});
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{5}));
    EXPECT_EQ(face.shown, 0);
    EXPECT_EQ(driver.stops, 1);
    // The capture stop drops a grab that has not been served.
    EXPECT_EQ(capGrabFrameNoStop(window), 1);
    EXPECT_EQ(capCaptureStop(window), 1);
    EXPECT_FALSE(driver.Push(6));
    // Without a UI thread the frame is handled on the driver's own thread, and nothing hangs.
    SetUiThreadPoster(nullptr);
    EXPECT_EQ(capGrabFrameNoStop(window), 1);
    PushFromDriverThread({7});
    ASSERT_EQ(frames.times.back(), 7u);
    // The record was written on the pushing thread, and the join inside PushFromDriverThread makes
    // it readable here.
    EXPECT_NE(frames.threads.back(), std::this_thread::get_id());
}

TEST_F(CaptureWindowTest, PicturesOfAnOldFormatAreNotDelivered) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capSetCallbackOnFrame(window, RecordFrame);
    capPreview(window, 1);
    std::thread([&] { driver.Push(0); }).join();  // queued, not yet run
    SetCaptureDialogHook([](CaptureDialog& dialog) {
        EXPECT_EQ(dialog.kind, CaptureDialogKind::kVideoFormat);
        // The second choice of the first setting changes the width from 176 to 352, so the picture
        // already queued no longer fits the window's format.
        dialog.settings.at(0).chosen = 1;
        return 1;
    });
    ASSERT_EQ(capDlgVideoFormat(window), 1);
    // The queued picture's work runs now, but it belongs to the earlier format and must not reach
    // the callback.
    queue.RunPending();
    EXPECT_TRUE(frames.times.empty());
    CAPSTATUS status;
    capGetStatus(window, &status, sizeof status);
    EXPECT_EQ(status.uiImageWidth, 352u);
    EXPECT_EQ(driver.starts, 2);  // the stream went on in the new format
    PushFromDriverThread({40});
    EXPECT_EQ(frames.times, (std::vector<uint32_t>{40}));
}

TEST_F(CaptureWindowTest, DialogsNeedAHookAndAConfirmation) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    EXPECT_EQ(capDlgVideoFormat(window), 0);  // no hook: as if cancelled
    SetCaptureDialogHook([](CaptureDialog&) { return 0; });
    EXPECT_EQ(capDlgVideoFormat(window), 0);
    // Returning 1 confirms the dialog even when no setting was touched, while 0 above counts as a
    // cancel.
    SetCaptureDialogHook([](CaptureDialog&) { return 1; });
    EXPECT_EQ(capDlgVideoSource(window), 0);  // the driver has no such dialog
    EXPECT_EQ(capDlgVideoFormat(window), 1);
    EXPECT_EQ(capPaletteAuto(window, 15, 236), 1);
    EXPECT_EQ(driver.palettes, 1);
}

TEST_F(CaptureWindowTest, ALostDeviceIsToldOnceOnTheUiThread) {
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capPreview(window, 1);
    std::thread([&] { driver.Lose("The video device /dev/video0 was disconnected."); }).join();
    // The loss was reported on another thread, so no message may appear until the UI thread runs
    // its queue.
    EXPECT_TRUE(messages.empty());
    queue.RunPending();
    EXPECT_EQ(messages, std::vector<std::string>{"The video device /dev/video0 was disconnected."});
    EXPECT_EQ(face.lost, 1);
    EXPECT_EQ(capDriverDisconnect(window), 1);
    // The stream is stopped once in all, although both the loss and the later disconnect end it.
    EXPECT_EQ(driver.stops, 1);
}

}  // namespace
