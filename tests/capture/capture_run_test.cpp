// Capture runs: the test pattern in every size and depth, clock-mode temporal references, the
// stop while frames keep coming, a vanished device, the failure exits and the driver table.
#include <gtest/gtest.h>

#include <thread>

#include "platform/message_box.h"
#include "platform/test_pattern.h"
#include "platform/ui_thread.h"
#include "sources/capture_thread.h"
#include "sources/driver_table.h"
#include "sources/program_records.h"
#include "tests/capture/scripted_driver.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tools/capture_run.h"

namespace {

// The temporal references of the pictures of an H.261 stream, found by their start codes.
std::vector<int> TemporalReferences(const std::vector<uint8_t>& stream) {
    std::vector<int> references;
    const size_t bits = stream.size() * 8;
    auto bit = [&](size_t i) { return (stream[i / 8] >> (7 - i % 8)) & 1; };
    uint32_t window = 0;
    for (size_t i = 0; i + 5 < bits; ++i) {
        window = ((window << 1) | uint32_t(bit(i))) & 0xFFFFF;
        if (i >= 19 && window == 0x00010) {
            int tr = 0;
            for (size_t k = 1; k <= 5; ++k) tr = (tr << 1) | bit(i + k);
            references.push_back(tr);
        }
    }
    return references;
}

class CaptureRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            std::lock_guard<std::mutex> hold(messageLock);
            messages.push_back(r.text);
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetCaptureDriverLister(nullptr);
        SetCaptureDialogHook(nullptr);
        TheEncoder().timeGetTime = savedClock;
    }
    void UseTestPattern() {
        SetCaptureDriverLister(
            [] { return std::vector<CaptureDriverEntry>{TestPatternDriverEntry()}; });
    }
    void UseScriptedDriver() {
        SetCaptureDriverLister([this] {
            return std::vector<CaptureDriverEntry>{
                {"Scripted camera", "scripted 1.0",
                 [this] { return std::make_unique<ScriptedDriver>(driver); }}};
        });
    }
    // A capture run on the window, as the document starts one.
    std::shared_ptr<CaptureThread> BeginRun(CaptureWindow window, const std::string& name,
                                            std::shared_ptr<WorkerDocument>& doc) {
        doc = std::make_shared<WorkerDocument>();
        doc->captureWindow = window;
        doc->outputPath = dir.Path(name);
        doc->captureState.store(kCaptureRunning);
        auto worker = std::make_shared<CaptureThread>();
        worker->ownerDoc = doc;
        doc->captureThread.Set(worker);
        WorkerThread::Begin(worker, THREAD_PRIORITY_ABOVE_NORMAL);
        return worker;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(messageLock);
        return messages;
    }

    TempDir dir;
    ScriptedDriverState driver;
    std::mutex messageLock;
    std::vector<std::string> messages;
    std::function<uint32_t()> savedClock = TheEncoder().timeGetTime;
};

TEST_F(CaptureRunTest, TestPatternInEverySizeAndDepthDecodes) {
    UseTestPattern();
    const struct {
        int size, depth;
        bool palette;
        int codedWidth;
    } cases[] = {
        {0, 0, false, 176}, {0, 1, false, 176}, {0, 2, false, 176}, {1, 0, true, 176},
        {1, 1, false, 176}, {1, 2, false, 176}, {2, 0, false, 352}, {2, 1, false, 352},
        {2, 2, false, 352}, {3, 0, true, 352},  {3, 1, false, 352}, {3, 2, false, 352},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " depth " + std::to_string(c.depth));
        CaptureRunOptions options;
        options.frameLimit = 3;
        options.output = dir.Path("run.261");
        options.prepare = [&c](CaptureWindow window) {
            SetCaptureDialogHook([&c](CaptureDialog& dialog) {
                dialog.settings.at(0).chosen = c.size;
                dialog.settings.at(1).chosen = c.depth;
                return 1;
            });
            ASSERT_EQ(capDlgVideoFormat(window), 1);
            if (c.palette) {
                ASSERT_EQ(capPaletteAuto(window, 15, 236), 1);
            }
        };
        CaptureRunResult result;
        ASSERT_EQ(RunCapture(options, &result), 0);
        EXPECT_EQ(result.frames, 3);
        const int depths[] = {8, 16, 24};
        EXPECT_EQ(result.bitCount, depths[c.depth]);
        EXPECT_EQ(result.rateText.rfind("[", 0), 0u);
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(options.output);
        EXPECT_TRUE(decoded.ran);
        EXPECT_EQ(decoded.unexpectedStderr, "");
        EXPECT_EQ(decoded.width, c.codedWidth);
        EXPECT_EQ(decoded.frameCount(), 3);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(CaptureRunTest, ClockModeReferencesFollowTheElapsedTime) {
    UseTestPattern();
    // Milliseconds the clock gives at each picture: 0, 20, 87, 153 and 2000 ms after the first,
    // 0.6, 2.6, 4.59 and 59.94 steps of 1/29.97 s, rounded, past the first picture's 1 (the last
    // wraps).
    const std::vector<uint32_t> times = {1000, 1020, 1087, 1153, 3000};
    auto calls = std::make_shared<size_t>(0);
    TheEncoder().timeGetTime = [times, calls] {
        return times[std::min(times.size() - 1, (*calls)++)];
    };
    CaptureRunOptions options;
    options.frameLimit = 5;
    options.output = dir.Path("clock.261");
    ASSERT_EQ(RunCapture(options), 0);
    EXPECT_EQ(TemporalReferences(ReadWholeFile(options.output)),
              (std::vector<int>{1, 2, 4, 6, 61 % 32}));
    EXPECT_EQ(DecodeWithFfmpeg(options.output).unexpectedStderr, "");
}

TEST_F(CaptureRunTest, NoFrameIsCodedAfterTheEndOfStream) {
    UseScriptedDriver();
    UiWorkQueue queue;
    queue.Install();
    const CaptureWindow window = capCreateCaptureWindowA("Brisolt", 0, 0, 0, 352, 288, nullptr, 0);
    ASSERT_EQ(capDriverConnect(window, 0), 1);
    capPreviewRate(window, 33);
    ASSERT_EQ(capPreview(window, 1), 1);
    {
        std::lock_guard<std::mutex> hold(frameLock);
        TheEncoder().frameCount = 0;  // not an earlier run's count
    }
    std::shared_ptr<WorkerDocument> doc;
    const auto worker = BeginRun(window, "stop.261", doc);

    // The driver keeps delivering; a frame shorter than the format is never coded.
    uint32_t time = 0;
    auto coded = [] {
        std::lock_guard<std::mutex> hold(frameLock);
        return TheEncoder().frameCount;
    };
    ASSERT_TRUE(queue.RunUntil(
        [&] {
            driver.Push(time += 40);
            queue.Post([] {});
            return coded() >= 3;
        },
        std::chrono::seconds(20)));
    driver.Push(time += 40, 0x80, 100);
    queue.RunPending();
    const int before = coded();
    // A frame is on its way to the callback when the stop comes.
    ASSERT_TRUE(driver.Push(time += 40));
    ASSERT_EQ(worker->RequestStop(), 1);
    EXPECT_EQ(doc->captureState.load(), kCaptureReady);
    EXPECT_FALSE(doc->captureThread);
    const std::vector<uint8_t> ended = ReadWholeFile(doc->outputPath);
    queue.RunPending();  // the late frame, then the capture stop and the callback's removal
    for (int i = 0; i < 3; ++i) {
        driver.Push(time += 40);
        queue.RunPending();
    }
    worker->Join();
    EXPECT_EQ(worker->ExitCode(), 0);
    EXPECT_EQ(coded(), before);
    EXPECT_EQ(ReadWholeFile(doc->outputPath), ended);
    const FfmpegDecodeResult decoded = DecodeWithFfmpeg(doc->outputPath);
    EXPECT_EQ(decoded.unexpectedStderr, "");
    EXPECT_EQ(decoded.frameCount(), before);
    // The late frame still reached the callback, which did not code it.
    VIDEOHDR late;
    std::vector<uint8_t> bits(DibRowStride(176, 24) * 144);
    late.lpData = bits.data();
    late.dwBytesUsed = uint32_t(bits.size());
    EXPECT_EQ(CaptureFrameCallback(window, &late), 0);
    EXPECT_EQ(coded(), before);
    DestroyWindow(window);
}

TEST_F(CaptureRunTest, AVanishedDeviceEndsTheRunWithAnEndedStream) {
    UseScriptedDriver();
    // The device goes away once the run has coded two of its frames.
    std::thread device([this] {
        uint32_t time = 0;
        for (;;) {
            if (driver.Push(time += 40)) {
                std::lock_guard<std::mutex> hold(frameLock);
                if (TheEncoder().frameCount >= 2) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        driver.Lose(
            "The video device /dev/video0 (Scripted camera) was disconnected; the "
            "capture has stopped.");
    });
    CaptureRunOptions options;
    options.output = dir.Path("lost.261");
    // Before the stream starts, so that the device never sees an earlier run's count.
    options.prepare = [](CaptureWindow) {
        std::lock_guard<std::mutex> hold(frameLock);
        TheEncoder().frameCount = 0;
    };
    CaptureRunResult result;
    EXPECT_EQ(RunCapture(options, &result), 1);
    device.join();
    EXPECT_GE(result.frames, 2);
    // The program's status field counts what came, not what the rate asked for.
    EXPECT_EQ(runProgress.pictures.load(), result.frames);
    const std::vector<std::string> said = Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("was disconnected"), std::string::npos);
    const FfmpegDecodeResult decoded = DecodeWithFfmpeg(options.output);
    EXPECT_EQ(decoded.unexpectedStderr, "");
    EXPECT_EQ(decoded.frameCount(), result.frames);
}

TEST_F(CaptureRunTest, FailuresEndTheRunWithTheirMessage) {
    UseScriptedDriver();
    const std::string sizeMessage =
        "Source video must lager than or equal QCIF size.\n"
        "source's bitplane : 24 bit(s)/pixel (not support 1, 4 and 32 bits).\n"
        "source's width    : 176 pixels.\n"
        "source's height   : 143 pixels.\n"
        "or Not enough memory";
    const std::string noFormat =
        "Source video must lager than or equal QCIF size.\n"
        "source's bitplane : 0 bit(s)/pixel (not support 1, 4 and 32 bits).\n"
        "source's width    : 0 pixels.\n"
        "source's height   : 0 pixels.\n"
        "or Not enough memory";
    const struct {
        bool connect;
        int height;
        bool startFails;
        std::string message;
    } cases[] = {
        {true, 143, false, sizeMessage},
        {false, 144, false, noFormat},  // no driver: the empty format is not read as a header
        {true, 144, true, "Can not set capGrabFrameNoStop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        UiWorkQueue queue;
        queue.Install();
        driver.height = c.height;
        driver.startFails = c.startFails;
        const CaptureWindow window =
            capCreateCaptureWindowA("Brisolt", 0, 0, 0, 352, 288, nullptr, 0);
        if (c.connect) {
            ASSERT_EQ(capDriverConnect(window, 0), 1);
        }
        std::shared_ptr<WorkerDocument> doc;
        const auto worker = BeginRun(window, "failed.261", doc);
        worker->Join();
        EXPECT_EQ(worker->ExitCode(), 1);
        EXPECT_EQ(doc->captureState.load(), kCaptureReady);
        EXPECT_FALSE(doc->captureThread);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        DestroyWindow(window);
    }
}

TEST_F(CaptureRunTest, TheDriverTableHoldsTheMenuEntries) {
    const std::string longName(90, 'x');
    SetCaptureDriverLister([&] {
        return std::vector<CaptureDriverEntry>{{"Integrated Camera", "uvcvideo 6.1.12", nullptr},
                                               {longName, "v", nullptr}};
    });
    EXPECT_EQ(EnumerateDrivers(), 2);
    EXPECT_STREQ(driverTable[0].menuText, "&0. Integrated Camera");
    EXPECT_STREQ(driverTable[0].versionText, "uvcvideo 6.1.12");
    EXPECT_EQ(std::string(driverTable[1].menuText), "&1. " + std::string(75, 'x'));
    EXPECT_STREQ(driverTable[2].menuText, "&2. ");
    EXPECT_STREQ(driverTable[9].menuText, "&9. ");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(driverTable[i].commandId, 32780u + unsigned(i));
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(ListCaptureDrivers(out), 2);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer).substr(0, 40), "0. Integrated Camera (uvcvideo 6.1.12)\n1");
    std::free(buffer);
}

}  // namespace
