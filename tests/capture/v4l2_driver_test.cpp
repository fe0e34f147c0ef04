// The V4L2 driver through its scripted seam: listing, format choice, streaming, skipped pictures,
// retried calls, a vanished device and the permission message.
#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/v4l2_driver.h"
#include "tests/capture/fake_v4l2.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace {

// The fixture owns this, its converter factory fills it in, and every FakeConverter refers to it,
// so a test can see which format the driver asked to have converted without reaching into the
// driver.
struct ConverterLog {
    uint32_t pixelFormat = 0;
    int width = 0, height = 0;
    uint32_t bytesPerLine = 0;
    int converted = 0;
};

// Pictures whose first byte is 0xEE do not decode; the others fill the DIB with their first byte.
class FakeConverter : public CameraPictureConverter {
  public:
    // Only a reference is kept, so the ConverterLog has to outlive the converter and with it the
    // driver that holds the converter.
    explicit FakeConverter(ConverterLog& shared) : log(shared) {}
    // The picture size is read from the log at each call, not fixed at construction, so a later
    // factory call also changes what an older converter would produce. At 176 x 144 a row takes
    // 528 bytes, already a multiple of four, and the DIB comes to 76032 bytes.
    bool Convert(const uint8_t* data, size_t size, std::vector<uint8_t>& dib,
                 std::string& error) override {
        // The size is tested first because an empty picture has no first byte to look at.
        if (size == 0 || data[0] == 0xEE) {
            error = "broken picture";
            return false;
        }
        log.converted += 1;
        dib.assign(DibRowStride(log.width, 24) * size_t(log.height), data[0]);
        return true;
    }

  private:
    ConverterLog& log;
};

// Collects what the driver reports. The driver calls it from its streaming thread while the test
// thread may be waiting, hence the lock. The tests read the lists without the lock, which holds
// only because they do so after stopping or disconnecting, or after a start that failed.
class RecordingSink : public CaptureSink {
  public:
    void Picture(std::shared_ptr<CapturedPicture> picture) override {
        std::lock_guard<std::mutex> hold(lock);
        pictures.push_back(picture);
    }
    void Warning(const std::string& message) override {
        std::lock_guard<std::mutex> hold(lock);
        warnings.push_back(message);
    }
    // The inner block releases the lock before the waiter is woken, so the waiter can take it at
    // once. The sink must still exist while the notification runs, so a test has to join the
    // driver's thread before its sink goes away.
    void Lost(const std::string& message) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            lost.push_back(message);
        }
        lostChanged.notify_all();
    }
    // The condition is checked before sleeping, so a loss reported before this call is not missed.
    // It gives false after 20 seconds, which turns a driver that never reports into a failed test
    // instead of a hanging one.
    bool WaitForLost() {
        std::unique_lock<std::mutex> hold(lock);
        return lostChanged.wait_for(hold, std::chrono::seconds(20),
                                    [this] { return !lost.empty(); });
    }
    // Guards the three lists below; the condition variable is waited on with it.
    std::mutex lock;
    std::condition_variable lostChanged;
    std::vector<std::shared_ptr<CapturedPicture>> pictures;
    std::vector<std::string> warnings, lost;
};

// Drivers are local to the test bodies, so they are destroyed before the fake system, the log and
// the sink they refer to. Keep it that way: a driver stored as a member would depend on the order
// of the members.
class V4l2DriverTest : public ::testing::Test {
  protected:
    // The lambda captures the fixture and overwrites the log on each call, so the log describes
    // the latest converter asked for. It never fails and leaves the error string alone.
    CameraConverterFactory Factory() {
        return [this](uint32_t pixelFormat, int width, int height, uint32_t bytesPerLine,
                      std::string&) -> std::unique_ptr<CameraPictureConverter> {
            log.pixelFormat = pixelFormat;
            log.width = width;
            log.height = height;
            log.bytesPerLine = bytesPerLine;
            return std::make_unique<FakeConverter>(log);
        };
    }
    // Creates the node on first use. On a node that exists already only the formats are replaced;
    // errors, forced sizes and the rest of its script stay, so tests that loop over cases clear
    // the nodes where that matters.
    FakeNode& Camera(const std::string& path = "/dev/video0") {
        FakeNode& node = system.nodes[path];
        node.formats = {{V4L2_PIX_FMT_YUYV, {{176, 144}, {352, 288}}}};
        return node;
    }
    // A function that returns a value cannot use ASSERT_TRUE, so a failed connection is recorded
    // with its error text and the driver is returned all the same.
    std::unique_ptr<CaptureDriver> Connected(const std::string& path = "/dev/video0") {
        auto driver = MakeV4l2Driver(system, path, Factory());
        std::string error;
        EXPECT_TRUE(driver->Connect(error)) << error;
        return driver;
    }
    static BITMAPINFOHEADER Header(const CaptureDriver& driver) {
        BITMAPINFOHEADER header;
        const std::vector<uint8_t> format = driver.VideoFormat();
        EXPECT_EQ(format.size(), sizeof header);
        // Copying the bytes avoids treating a byte vector as a header structure through a cast
        // pointer.
        std::memcpy(&header, format.data(), sizeof header);
        return header;
    }
    // Writes a size the way the format dialog does, so that a header can be compared directly with
    // one of the dialog's choices.
    static std::string SizeTextOf(const BITMAPINFOHEADER& header) {
        return std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight);
    }
    // The fraction is the time per frame in seconds, so the rate is its inverse: 1/30 gives "30
    // fps", while 1001/30000 does not divide evenly and gives "29.97 fps". The numerator must not
    // be zero.
    static std::string RateTextOf(v4l2_fract t) {
        if (t.denominator % t.numerator == 0)
            return std::to_string(t.denominator / t.numerator) + " fps";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f fps", double(t.denominator) / t.numerator);
        return text;
    }
    // Every byte is the fill value, so its value decides what FakeConverter does with the picture
    // and shows up again in the DIB, where a test can tell which picture arrived. The time stamp
    // is in microseconds.
    static FakeEvent Picture(uint8_t fill, size_t bytes, int64_t stampUs = 0, uint32_t flags = 0) {
        FakeEvent event;
        event.bytes.assign(bytes, fill);
        event.stampUs = stampUs;
        event.flags = flags;
        return event;
    }
    // The kind says at which step the trouble appears, and the cause is the errno value that goes
    // with it.
    static FakeEvent Error(FakeEvent::Kind kind, int cause) {
        FakeEvent event;
        event.kind = kind;
        event.cause = cause;
        return event;
    }

    FakeV4l2 system;
    ConverterLog log;
    RecordingSink sink;
};

// Six nodes are scripted and four are expected: the metadata node and the output node drop out.
// The order is by number, so video12 comes after video2, where sorting the paths as text would put
// it before.
TEST_F(V4l2DriverTest, ListsTheCaptureNodesInOrder) {
    Camera("/dev/video0").card = "Integrated Camera";
    system.nodes["/dev/video0"].driver = "uvcvideo";
    system.nodes["/dev/video1"].capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    // A node that may not be opened is still expected in the list, under its path, since its name
    // and capabilities cannot be asked for.
    system.nodes["/dev/video2"].openErrno = EACCES;
    system.nodes["/dev/video7"].capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    Camera("/dev/video12").card = "USB Capture";
    system.nodes["/dev/video12"].bus = "usb-0000:00:14.0-2";
    Camera("/dev/video63").card = "Last";
    system.nodes["/dev/video63"].bus = "";
    // Stable names: by the device where it has one, else by the port.
    system.folders["/dev/v4l/by-id"] = {"usb-Acme_Cam-video-index1", "usb-Acme_Cam-video-index0"};
    system.links["/dev/v4l/by-id/usb-Acme_Cam-video-index0"] = "/dev/video0";
    system.links["/dev/v4l/by-id/usb-Acme_Cam-video-index1"] = "/dev/video1";
    system.folders["/dev/v4l/by-path"] = {"pci-0000:00:14.0-usb-0:1:1.0-video-index0",
                                          "pci-0000:00:14.0-usb-0:2:1.0-video-index0"};
    system.links["/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"] = "/dev/video0";
    // This camera has a link by port only, so it shows the fallback; video0 has both kinds and is
    // expected under the one by device.
    system.links["/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"] = "/dev/video12";
    const std::vector<CaptureDriverEntry> entries = ListV4l2Drivers(system, 9);
    ASSERT_EQ(entries.size(), 4u);
    const struct {
        const char *description, *identity;
    } expected[] = {
        {"Integrated Camera (usb-0000:00:14.0-1)", "/dev/v4l/by-id/usb-Acme_Cam-video-index0"},
        {"Video device /dev/video2", ""},
        {"USB Capture (usb-0000:00:14.0-2)",
         "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"},
        {"Last", ""},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].description, expected[i].description);
        EXPECT_EQ(entries[i].identity, expected[i].identity);
    }
    EXPECT_EQ(entries[0].version, "uvcvideo 6.1.12");
    // Listing opens nodes to query them and must close each one again, also those it then leaves
    // out.
    EXPECT_EQ(system.opens, system.closes);
    // The second argument limits the list: four entries exist, and two are returned.
    EXPECT_EQ(ListV4l2Drivers(system, 2).size(), 2u);
}

// CIF (352 x 288) wins wherever it stands in the list. Without it, 640 x 480 is taken over both
// the larger 1280 x 720 and the smaller sizes, and where all are smaller the largest is taken,
// such as 320 x 240 over 176 x 144. An empty list gives 0 x 0.
TEST_F(V4l2DriverTest, ChoosesTheFrameSize) {
    using Sizes = std::vector<CameraFrameSize>;
    const struct {
        Sizes offered;
        CameraFrameSize chosen;
    } cases[] = {
        {{{640, 480}, {352, 288}, {1280, 720}}, {352, 288}},
        {{{1280, 720}, {160, 120}, {640, 480}, {320, 240}}, {640, 480}},
        {{{160, 120}, {320, 240}, {176, 144}}, {320, 240}},
        {{{160, 120}, {80, 60}}, {160, 120}},
        {{}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseFrameSize(c.offered), c.chosen);
}

TEST_F(V4l2DriverTest, NegotiatesTheFormat) {
    FakeNode& node = Camera();
    node.formats = {{V4L2_PIX_FMT_H264, {{352, 288}}},
                    {V4L2_PIX_FMT_MJPEG, {{352, 288}, {640, 480}, {1280, 720}}},
                    {V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}}};
    auto driver = Connected();
    // CIF is offered only as MJPEG; H.264 cannot be converted at all.
    EXPECT_EQ(system.format.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
    // The converter has to be made for the format the device was set to, not merely for one that
    // it offers.
    EXPECT_EQ(log.pixelFormat, uint32_t(V4L2_PIX_FMT_MJPEG));
    BITMAPINFOHEADER header = Header(*driver);
    EXPECT_EQ(header.biWidth, 352);
    EXPECT_EQ(header.biHeight, 288);
    EXPECT_EQ(header.biBitCount, 24);
    // A row of 352 pixels takes 1056 bytes, a multiple of four, so no padding is added and the
    // plain product is right.
    EXPECT_EQ(header.biSizeImage, 352u * 288u * 3u);

    // The format dialog offers the convertible formats and the chosen one's sizes; choosing
    // another format keeps the size where it has it, else takes the one it would connect with.
    std::optional<CaptureDialog> dialog = driver->MakeDialog(CaptureDialogKind::kVideoFormat);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->settings.size(), 2u);  // no frame intervals listed: no rate to choose
    EXPECT_EQ(dialog->settings[0].choices, (std::vector<std::string>{"MJPG", "YUYV"}));
    EXPECT_EQ(dialog->settings[0].chosen, 0);
    EXPECT_EQ(dialog->settings[1].choices,
              (std::vector<std::string>{"352 x 288", "640 x 480", "1280 x 720"}));
    EXPECT_EQ(dialog->settings[1].chosen, 0);
    dialog->settings[0].chosen = 1;
    std::string error;
    // Index 0 tells the driver which setting changed. YUYV has no 352 x 288 here, so the list of
    // sizes is rebuilt and the choice falls to 640 x 480, its first entry.
    driver->ChangeDialog(*dialog, 0, error);
    EXPECT_EQ(system.format.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));  // not before OK
    EXPECT_EQ(dialog->settings[1].choices, (std::vector<std::string>{"640 x 480", "1280 x 720"}));
    EXPECT_EQ(dialog->settings[1].chosen, 0);
    ASSERT_TRUE(driver->ApplyDialog(*dialog, error)) << error;
    // Checked apart from the result because ApplyDialog can succeed and still leave a message, as
    // when the device picks another size.
    EXPECT_EQ(error, "");
    EXPECT_EQ(system.format.pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(Header(*driver).biWidth, 640);
    EXPECT_FALSE(driver->MakeDialog(CaptureDialogKind::kVideoDisplay));
    EXPECT_EQ(driver->Caps().fHasOverlay, 0);
    EXPECT_EQ(driver->Caps().fHasDlgVideoSource, 0);  // one input: nothing to choose
}

TEST_F(V4l2DriverTest, TheSourceDialogChoosesAmongTheInputs) {
    Camera().inputs = {"Composite", "S-Video"};
    auto driver = Connected();
    EXPECT_EQ(driver->Caps().fHasDlgVideoSource, 1);
    std::optional<CaptureDialog> dialog = driver->MakeDialog(CaptureDialogKind::kVideoSource);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->settings.at(0).choices, (std::vector<std::string>{"Composite", "S-Video"}));
    dialog->settings.at(0).chosen = 1;
    std::string error;
    ASSERT_TRUE(driver->ApplyDialog(*dialog, error)) << error;
    EXPECT_EQ(system.input, 1);
    // With two inputs the valid choices are 0 and 1, so 2 lies just past the end and has to be
    // refused.
    dialog->settings.at(0).chosen = 2;
    EXPECT_FALSE(driver->ApplyDialog(*dialog, error));
}

TEST_F(V4l2DriverTest, TheSourceDialogShowsTheControlsAndAppliesThemAtOnce) {
    Camera().controls = EveryFakeControl();
    auto driver = Connected();
    EXPECT_EQ(driver->Caps().fHasDlgVideoSource, 1);
    std::optional<CaptureDialog> dialog = driver->MakeDialog(CaptureDialogKind::kVideoSource);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->offersDefaults);
    using T = CaptureSettingType;
    // For a list, the value and the default are positions among the choices; for other types they
    // are the control's own values. The range and step are compared only for integers. A default
    // of -1 stands for a button, which has nothing to reset.
    const struct {
        const char* label;
        T type;
        int value, minimum, maximum, step, defaultValue;
        bool inactive;
        std::vector<std::string> choices;
    } expected[] = {
        {"Brightness", T::kInteger, 100, 0, 255, 2, 128, false, {}},
        {"White Balance, Automatic", T::kBoolean, 1, 0, 0, 1, 1, false, {}},
        {"Power Line Frequency", T::kList, 2, 0, 0, 1, 1, false, {"Disabled", "50 Hz", "60 Hz"}},
        {"White Balance Temperature", T::kInteger, 5000, 2800, 6500, 10, 4600, true, {}},
        {"Auto Exposure",
         T::kList,
         1,
         0,
         0,
         1,
         1,
         false,
         {"Manual Mode", "Aperture Priority Mode"}},
        {"Pan, Reset", T::kButton, 0, 0, 0, 1, -1, false, {}},
        {"Zoom, Steps", T::kList, 1, 0, 0, 1, 0, false, {"100", "200", "400"}},
    };
    ASSERT_EQ(dialog->settings.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const CaptureDialogSetting& s = dialog->settings[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(s.label, e.label);
        EXPECT_EQ(s.type, e.type);
        // Lists keep their state in a different field from the other types, so the expected value
        // is compared with whichever one applies.
        EXPECT_EQ(s.type == T::kList ? s.chosen : s.value, e.value);
        if (e.type == T::kInteger) {
            EXPECT_EQ(s.minimum, e.minimum);
            EXPECT_EQ(s.maximum, e.maximum);
            EXPECT_EQ(s.step, e.step);
        }
        EXPECT_EQ(s.defaultValue, e.defaultValue);
        EXPECT_EQ(s.inactive, e.inactive);
        EXPECT_EQ(s.choices, e.choices);
    }
    // Looks the control up in the fake at each call, so it shows what the device holds now and not
    // what the dialog believes.
    auto value = [&](uint32_t id) { return system.FindControl("/dev/video0", id)->value; };
    // Has to be copied before the first ChangeDialog, since that call writes to the device and
    // also updates the dialog passed to it.
    const CaptureDialog before = *dialog;

    // Each change reaches the device at once, in the device's terms and steps.
    std::string error;
    // The control runs from 0 in steps of 2, so 201 cannot be set. Both the device and the dialog
    // must end up at 200.
    dialog->settings[0].value = 201;
    driver->ChangeDialog(*dialog, 0, error);
    EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), 200);
    EXPECT_EQ(dialog->settings[0].value, 200);
    // A position in the list is not the device's number: "Manual Mode" is choice 0 but value 1,
    // and "Aperture Priority Mode" is choice 1 but value 3, as the restore further down expects.
    dialog->settings[4].chosen = 0;
    driver->ChangeDialog(*dialog, 4, error);
    EXPECT_EQ(value(V4L2_CID_EXPOSURE_AUTO), 1);
    // Switching automatic white balance off makes its temperature count.
    dialog->settings[1].value = 0;
    driver->ChangeDialog(*dialog, 1, error);
    EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_FALSE(dialog->settings[3].inactive);
    // Setting 5 is the button; naming it as the changed setting is what presses it. The count must
    // still be 1 after everything is restored below.
    driver->ChangeDialog(*dialog, 5, error);
    EXPECT_EQ(system.FindControl("/dev/video0", V4L2_CID_PAN_RESET)->presses, 1);
    EXPECT_EQ(error, "");

    // What the dialog had before goes back as it was, switches first; buttons are not pressed.
    CaptureDialog restore = before;
    driver->ChangeDialog(restore, kAllCaptureSettings, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), 100);
    EXPECT_EQ(value(V4L2_CID_EXPOSURE_AUTO), 3);
    EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
    EXPECT_TRUE(restore.settings[3].inactive);
    EXPECT_EQ(system.FindControl("/dev/video0", V4L2_CID_PAN_RESET)->presses, 1);

    // Defaults, as the shell sets them.
    for (CaptureDialogSetting& s : dialog->settings) {
        // List defaults are positions and go to the choice. The button's -1 is left out, but an
        // integer control may have a negative default, so integers are set whatever the sign.
        if (s.type == T::kList)
            s.chosen = s.defaultValue;
        else if (s.defaultValue >= 0 || s.type == T::kInteger)
            s.value = s.defaultValue;
    }
    driver->ChangeDialog(*dialog, kAllCaptureSettings, error);
    EXPECT_EQ(value(V4L2_CID_BRIGHTNESS), 128);
    EXPECT_EQ(value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    EXPECT_EQ(value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
    EXPECT_EQ(value(V4L2_CID_CAMERA_CLASS_BASE + 0x40), 0);

    // A value the device refuses is said, naming the control.
    EXPECT_EQ(error, "");
    // The limit is lowered behind the dialog's back: the dialog still believes in 0 to 255, so 60
    // gets as far as the device, and the refusal comes from there.
    system.FindControl("/dev/video0", V4L2_CID_BRIGHTNESS)->maximum = 50;
    dialog->settings[0].value = 60;
    driver->ChangeDialog(*dialog, 0, error);
    EXPECT_EQ(error,
              "The video device /dev/video0 (Fake Camera) refuses to set \"Brightness\": "
              "Numerical result out of range.");
}

TEST_F(V4l2DriverTest, TheFormatDialogOffersSizesAndRatesOfEveryKind) {
    const uint32_t continuous = V4L2_FRMSIZE_TYPE_CONTINUOUS;
    // Each case pairs one way a device can describe its sizes and intervals with the choices
    // expected. CIF leads the sizes, being the size connected with; the others follow from small
    // to large, and rates run from fast to slow.
    const struct Case {
        const char* name;
        FakeFormat format;
        // With ranges, common sizes are offered where they fit. In the stepwise case widths start
        // at 160 in steps of 32, so 352 fits (6 steps) but 176 does not, and 1920 is over the
        // limit. In the continuous case the longest interval is 1/10 second, so 5 fps is missing.
        std::vector<std::string> sizes, rates;
    } cases[] = {
        {"discrete",
         {V4L2_PIX_FMT_YUYV,
          {{640, 480}, {176, 144}, {1280, 720}, {352, 288}},
          "YUYV 4:2:2",
          0,
          {},
          {{1, 30}, {1001, 30000}, {1, 5}, {1, 15}}},
         {"352 x 288", "176 x 144", "640 x 480", "1280 x 720"},
         {"30 fps", "29.97 fps", "15 fps", "5 fps"}},
        {"stepwise",
         {V4L2_PIX_FMT_MJPEG,
          {},
          "Motion-JPEG",
          V4L2_FRMSIZE_TYPE_STEPWISE,
          {160, 1280, 32, 120, 720, 8},
          {},
          V4L2_FRMIVAL_TYPE_STEPWISE,
          {{1, 30}, {1, 1}, {1, 30}}},
         {"352 x 288", "320 x 240", "640 x 480", "800 x 600", "1280 x 720"},
         {"30 fps", "25 fps", "20 fps", "15 fps", "10 fps", "5 fps"}},
        {"continuous",
         {V4L2_PIX_FMT_GREY,
          {},
          "8-bit Greyscale",
          continuous,
          {1, 4096, 1, 1, 4096, 1},
          {},
          V4L2_FRMIVAL_TYPE_CONTINUOUS,
          {{1, 60}, {1, 10}, {1, 1}}},
         {"352 x 288", "176 x 144", "320 x 240", "640 x 480", "800 x 600", "1280 x 720",
          "1920 x 1080"},
         {"60 fps", "30 fps", "25 fps", "20 fps", "15 fps", "10 fps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new node, because Camera() would leave everything but the formats as
        // the previous case set it.
        system.nodes.clear();
        Camera().formats = {c.format};
        auto driver = Connected();
        std::optional<CaptureDialog> dialog = driver->MakeDialog(CaptureDialogKind::kVideoFormat);
        ASSERT_TRUE(dialog);
        // Format, size and rate: the rate setting appears because these formats list their frame
        // intervals.
        ASSERT_EQ(dialog->settings.size(), 3u);
        EXPECT_EQ(dialog->settings[0].choices, std::vector<std::string>{c.format.description});
        EXPECT_EQ(dialog->settings[1].choices, c.sizes);
        EXPECT_EQ(dialog->settings[1].chosen, 0);  // connected at CIF
        EXPECT_EQ(dialog->settings[2].choices, c.rates);
        EXPECT_EQ(dialog->settings[2].label, "Frame rate");
        // The last entries differ from what the driver connected with, so the checks below fail if
        // applying does nothing.
        dialog->settings[1].chosen = int(c.sizes.size()) - 1;
        dialog->settings[2].chosen = int(c.rates.size()) - 1;
        std::string error;
        ASSERT_TRUE(driver->ApplyDialog(*dialog, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(SizeTextOf(Header(*driver)), c.sizes.back());
        EXPECT_EQ(RateTextOf(system.timePerFrame), c.rates.back());
        // The dialog shows what the device now has.
        dialog = driver->MakeDialog(CaptureDialogKind::kVideoFormat);
        EXPECT_EQ(dialog->settings[1].chosen, int(c.sizes.size()) - 1);
        EXPECT_EQ(dialog->settings[2].chosen, int(c.rates.size()) - 1);
    }
}

TEST_F(V4l2DriverTest, AFormatTheDeviceRefusesOrChangesIsSaid) {
    const struct Case {
        const char* name;
        void (*script)(FakeNode&);
        // True also where the device settles on something else: the change counts as applied, and
        // the message tells what was given instead. False means the driver kept its former format.
        bool applied;
        const char* message;
        const char* size;  // what the driver delivers afterwards
    } cases[] = {
        {"changed size", [](FakeNode& n) { n.forcedWidth = 320, n.forcedHeight = 240; }, true,
         "The video device /dev/video0 gives YUYV 4:2:2 320 x 240 instead of YUYV 4:2:2 640 x 480.",
         "320 x 240"},
        {"changed rate",
         [](FakeNode& n) { n.forcedIntervalNumerator = 1, n.forcedIntervalDenominator = 15; }, true,
         "The video device /dev/video0 gives 15 fps instead of 30 fps.", "640 x 480"},
        {"refused", [](FakeNode& n) { n.formatErrno = EINVAL; }, false,
         "The video device /dev/video0 refuses the format YUYV 4:2:2 640 x 480: Invalid "
         "argument; it goes on with YUYV 4:2:2 352 x 288.",
         "352 x 288"},
        {"busy", [](FakeNode& n) { n.formatErrno = EBUSY; }, false,
         "The video device /dev/video0 is in use by another program; it goes on with YUYV 4:2:2 "
         "352 x 288.",
         "352 x 288"},
        {"not convertible", [](FakeNode& n) { n.answeredPixelFormat = V4L2_PIX_FMT_H264; }, false,
         "The video device /dev/video0 answers with the format H264 640 x 480, which can't be "
         "converted; it goes on with YUYV 4:2:2 352 x 288.",
         "352 x 288"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.nodes.clear();
        Camera().formats = {
            {V4L2_PIX_FMT_YUYV, {{352, 288}, {640, 480}}, "YUYV 4:2:2", 0, {}, {{1, 30}}}};
        auto driver = Connected();
        // The script runs after connecting, so the driver has a working 352 x 288 format to go
        // back to when the change to 640 x 480 fails.
        c.script(system.nodes["/dev/video0"]);
        std::optional<CaptureDialog> dialog = driver->MakeDialog(CaptureDialogKind::kVideoFormat);
        dialog->settings[1].chosen = 1;
        std::string error;
        EXPECT_EQ(driver->ApplyDialog(*dialog, error), c.applied);
        EXPECT_EQ(error, c.message);
        // Checked in the failing cases as well, where the header must still describe 352 x 288 and
        // not the size that was asked for.
        EXPECT_EQ(SizeTextOf(Header(*driver)), c.size);
    }
}

TEST_F(V4l2DriverTest, FollowsTheSizeTheDeviceAnswers) {
    FakeNode& node = Camera();
    // The node offers only 176 x 144 and 352 x 288, so 320 x 240 can come from nowhere but the
    // device's answer, and the header has to follow it.
    node.forcedWidth = 320;
    node.forcedHeight = 240;
    node.bytesPerLinePadding = 64;
    auto driver = Connected();
    EXPECT_EQ(Header(*driver).biWidth, 320);
    EXPECT_EQ(Header(*driver).biHeight, 240);
    // YUYV takes 2 bytes per pixel: 640 bytes of picture and 64 of padding make 704. The converter
    // needs the padded length, or each row would start at the wrong place.
    EXPECT_EQ(log.bytesPerLine, 320u * 2u + 64u);
}

TEST_F(V4l2DriverTest, RefusesDevicesItCannotUse) {
    FakeNode& formats = Camera("/dev/video0");
    formats.formats = {{V4L2_PIX_FMT_H264, {{640, 480}}}};
    system.nodes["/dev/video1"].capabilities = V4L2_CAP_META_CAPTURE;
    FakeNode& locked = Camera("/dev/video2");
    locked.openErrno = EACCES;
    // The group is given by number and looked up by name in the fake, because the message has to
    // name the group that the user must join.
    locked.group = 986;
    system.groups["986"] = "plugdev";
    Camera("/dev/video3").openErrno = EBUSY;
    Camera("/dev/video4").answeredPixelFormat = V4L2_PIX_FMT_H264;
    FakeNode& huge = Camera("/dev/video5");
    huge.forcedWidth = 100000;
    huge.forcedHeight = 100000;
    Camera("/dev/video6").openErrno = ENODEV;
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/dev/video0",
         "The video device /dev/video0 (Fake Camera) offers no picture format that can be "
         "converted."},
        {"/dev/video1", "/dev/video1 is not a video capture device."},
        {"/dev/video2",
         "Permission denied for the video device /dev/video2: cameras are open to whoever is "
         "logged in at the computer itself, and to the members of the group \"plugdev\" (sudo "
         "usermod -aG plugdev $USER, which takes effect after logging in again)."},
        {"/dev/video3", "The video device /dev/video3 is in use by another program."},
        // What the device answers is checked before anything is sized by it.
        {"/dev/video4",
         "The video device /dev/video4 answers with the format H264 352 x 288, which can't be "
         "converted."},
        {"/dev/video5",
         "The video device /dev/video5 answers with the format YUYV 100000 x 100000, which "
         "can't be converted."},
        {"/dev/video6", "The video device /dev/video6 is not there any more."},
        {"/dev/video9", "The video device /dev/video9 is not there any more."},
    };
    for (const auto& c : cases) {
        // Connected() would record a failure here, since it expects the connection to succeed.
        auto driver = MakeV4l2Driver(system, c.path, Factory());
        std::string error;
        EXPECT_FALSE(driver->Connect(error)) << c.path;
        EXPECT_EQ(error, c.message);
    }
    // Several of these devices are refused only after they were opened, so this shows that a
    // failed connection does not leave its node open.
    EXPECT_EQ(system.opens, system.closes);
}

TEST_F(V4l2DriverTest, StreamsSkipsBadPicturesAndRetries) {
    Camera().formats = {{V4L2_PIX_FMT_YUYV, {{176, 144}}}};
    auto driver = Connected();
    ASSERT_TRUE(driver->StartStreaming(&sink));
    EXPECT_EQ(system.streamOns, 1);
    // YUYV at 176 x 144 takes 50688 bytes; a raw picture with fewer cannot fill the frame.
    const size_t whole = 176 * 144 * 2;
    system.Script(Picture(0x10, whole, 1000000));
    system.Script(Error(FakeEvent::kPollError, EINTR));
    system.Script(Picture(0xEE, whole, 1033000));  // does not decode
    system.Script(Error(FakeEvent::kDequeueError, EAGAIN));
    system.Script(Picture(0x20, whole / 2, 1066000));  // too short for a raw picture
    // The bytes would convert well enough; the error flag alone must cause this picture to be
    // skipped.
    system.Script(Picture(0x30, whole, 1100000, V4L2_BUF_FLAG_ERROR));
    system.Script(Error(FakeEvent::kDequeueError, EINTR));
    system.Script(Picture(0xEE, whole, 1133000));
    // An I/O error on taking one picture does not end the stream: the picture after it is expected
    // to arrive.
    system.Script(Error(FakeEvent::kDequeueError, EIO));
    system.Script(Picture(0x40, whole, 1166000));
    // The whole script has to be consumed before stopping, or the later pictures might never be
    // taken and the counts below would vary from run to run.
    ASSERT_TRUE(system.Drained());
    driver->StopStreaming();
    ASSERT_EQ(sink.pictures.size(), 2u);
    EXPECT_EQ(sink.pictures[0]->bits.size(), DibRowStride(176, 24) * 144);
    EXPECT_EQ(sink.pictures[0]->bits[0], 0x10);
    EXPECT_EQ(sink.pictures[1]->bits[0], 0x40);
    EXPECT_EQ(sink.pictures[0]->timeMs, 0u);
    // Times count from the first picture of the stream: 1166000 less 1000000 microseconds is 166
    // milliseconds.
    EXPECT_EQ(sink.pictures[1]->timeMs, 166u);
    // Said once, however many pictures it concerns.
    ASSERT_EQ(sink.warnings.size(), 1u);
    EXPECT_EQ(sink.warnings[0],
              "The video device /dev/video0 (Fake Camera) sent a picture that can't be decoded; "
              "such pictures are skipped.");
    EXPECT_TRUE(sink.lost.empty());
    EXPECT_EQ(system.streamOffs, 1);
    // Every buffer mapped for the stream must be unmapped once it has stopped.
    EXPECT_EQ(system.maps, system.unmaps);
    // A stream can start again after a stop.
    ASSERT_TRUE(driver->StartStreaming(&sink));
    system.Script(Picture(0x50, whole));
    ASSERT_TRUE(system.Drained());
    // Disconnects while still streaming, so this call has to end the stream as well as close the
    // device. The sink keeps its earlier two pictures, which makes three.
    driver->Disconnect();
    EXPECT_EQ(sink.pictures.size(), 3u);
    EXPECT_EQ(system.opens, system.closes);
}

TEST_F(V4l2DriverTest, AVanishedDeviceEndsTheStreamOnce) {
    Camera().formats = {{V4L2_PIX_FMT_YUYV, {{176, 144}}}};
    auto driver = Connected();
    ASSERT_TRUE(driver->StartStreaming(&sink));
    system.Script(Picture(0x10, 176 * 144 * 2));
    system.Script(Error(FakeEvent::kDequeueError, ENODEV));
    system.Script(Picture(0x20, 176 * 144 * 2));  // never taken: the stream has ended
    // The driver's thread ends by itself; StopStreaming then only joins it.
    ASSERT_TRUE(sink.WaitForLost());
    driver->StopStreaming();
    ASSERT_EQ(sink.lost.size(), 1u);
    EXPECT_EQ(sink.lost[0],
              "The video device /dev/video0 (Fake Camera) was disconnected; the capture has "
              "stopped.");
    EXPECT_EQ(sink.pictures.size(), 1u);
    // The stream is switched off exactly once although the device is gone, and StopStreaming must
    // not do it again.
    EXPECT_EQ(system.streamOffs, 1);
    EXPECT_EQ(system.maps, system.unmaps);
    // After a loss the same driver refuses to stream, yet disconnecting it must still close the
    // node.
    EXPECT_FALSE(driver->StartStreaming(&sink));
    driver->Disconnect();
    EXPECT_EQ(system.opens, system.closes);
}

TEST_F(V4l2DriverTest, EachCauseOfALostStreamHasItsMessage) {
    const struct {
        int cause;
        const char* message;
    } cases[] = {
        {ENODEV, "was disconnected"},
        {ENOENT, "was disconnected"},
        {EBUSY, "was taken by another program"},
        {EACCES, "is no longer open to this user"},
        {EINVAL, "failed (Invalid argument)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // A new sink for each cause keeps the counts at one. It is declared before the driver, so
        // it is destroyed after it.
        RecordingSink lostSink;
        Camera().formats = {{V4L2_PIX_FMT_YUYV, {{176, 144}}}};
        auto driver = Connected();
        ASSERT_TRUE(driver->StartStreaming(&lostSink));
        system.Script(Picture(0x10, 176 * 144 * 2));
        // The error comes from waiting for a picture, where the previous test has it come from
        // taking one; both ways must end the stream.
        system.Script(Error(FakeEvent::kPollError, c.cause));
        ASSERT_TRUE(lostSink.WaitForLost());
        driver->Disconnect();
        EXPECT_EQ(lostSink.pictures.size(), 1u);
        ASSERT_EQ(lostSink.lost.size(), 1u);
        EXPECT_EQ(lostSink.lost[0], std::string("The video device /dev/video0 (Fake Camera) ") +
                                        c.message + "; the capture has stopped.");
    }
    // A device another program holds when the stream starts.
    Camera().streamErrno = EBUSY;
    // Connecting still works, as only the start of the stream fails. StartStreaming has no error
    // text to return, so the reason is expected as a warning at the sink.
    auto driver = Connected();
    EXPECT_FALSE(driver->StartStreaming(&sink));
    ASSERT_EQ(sink.warnings.size(), 1u);
    EXPECT_EQ(sink.warnings[0], "The video device /dev/video0 is in use by another program.");
    // Whatever was mapped before the start failed has to be given back too.
    EXPECT_EQ(system.maps, system.unmaps);
}

TEST_F(V4l2DriverTest, ADeviceThatOnlyReportsTroubleHasFailed) {
    Camera().formats = {{V4L2_PIX_FMT_YUYV, {{176, 144}}}};
    auto driver = Connected();
    ASSERT_TRUE(driver->StartStreaming(&sink));
    // No single event here is fatal. The driver must give up by itself somewhere within these 40,
    // but the test does not pin down after how many; it only expects the loss to be reported as a
    // disconnection.
    for (int i = 0; i < 40; ++i) system.Script(Error(FakeEvent::kTroubledEmpty, 0));
    ASSERT_TRUE(sink.WaitForLost());
    driver->Disconnect();
    ASSERT_EQ(sink.lost.size(), 1u);
    EXPECT_NE(sink.lost[0].find("was disconnected"), std::string::npos);
}

}  // namespace

namespace {

// Camera pictures made by the ffmpeg command (white top half, black bottom half), through the
// device and FFmpeg's conversion: the DIB is bottom-up, so its first rows are black.
class V4l2ConversionTest : public V4l2DriverTest {
  protected:
    // The output argument holds the pixel format and container options, placed just before the
    // file name. The file is read while the temporary folder still exists, because the folder
    // object is destroyed only after the return value is made.
    static std::vector<uint8_t> Make(const std::string& output) {
        TempDir dir;
        const std::string path = dir.Path("picture");
        const std::string command =
            "ffmpeg -nostdin -v error -f lavfi -i "
            "'color=white:s=176x144,drawbox=y=72:h=72:color=black:t=fill' -frames:v 1 " +
            output + " -y '" + path + "'";
        EXPECT_EQ(RunCommand(command), 0) << command;
        return ReadWholeFile(path);
    }
    // Uses the real converters in place of the fake ones, so the picture passes through the same
    // steps as with a camera. A failing ASSERT leaves only this function, not the test that called
    // it.
    void Expect(uint32_t pixelFormat, const std::vector<uint8_t>& bytes) {
        Camera().formats = {{pixelFormat, {{176, 144}}}};
        auto driver = MakeV4l2Driver(system, "/dev/video0", CurrentCameraConverters());
        std::string error;
        ASSERT_TRUE(driver->Connect(error)) << error;
        ASSERT_TRUE(driver->StartStreaming(&sink));
        FakeEvent broken;
        broken.bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0x02};
        // The broken picture goes first, so the good one after it also shows that the decoder
        // recovers. It is sent only for MJPEG, the compressed format of the two.
        if (pixelFormat == V4L2_PIX_FMT_MJPEG) system.Script(broken);
        FakeEvent good;
        good.bytes = bytes;
        system.Script(good);
        ASSERT_TRUE(system.Drained());
        driver->Disconnect();
        ASSERT_EQ(sink.pictures.size(), 1u);
        const std::vector<uint8_t>& bits = sink.pictures[0]->bits;
        ASSERT_EQ(bits.size(), DibRowStride(176, 24) * 144);
        const size_t stride = DibRowStride(176, 24);
        // DIB row 0 is the picture's bottom row 143 and DIB row 70 is picture row 73, both in the
        // black half. Rows right at the edge are avoided, as JPEG compression can blur them.
        // Column 88 is the middle of the width, at 3 bytes per pixel.
        for (const size_t row : {size_t(0), size_t(70)}) {
            EXPECT_LT(bits[row * stride + 88 * 3], 20) << "row " << row;
        }
        // DIB row 74 is picture row 69 and DIB row 143 is the top row, both white. The extra 1
        // picks the green byte of the pixel, and the limits of 20 and 235 leave room for rounding
        // in the colour conversion.
        for (const size_t row : {size_t(74), size_t(143)}) {
            EXPECT_GT(bits[row * stride + 88 * 3 + 1], 235) << "row " << row;
        }
        // One warning for the broken MJPEG picture, and none for YUYV, where nothing broken was
        // sent.
        EXPECT_EQ(sink.warnings.size(), pixelFormat == V4L2_PIX_FMT_MJPEG ? 1u : 0u);
    }
};

TEST_F(V4l2ConversionTest, YuyvPicturesBecomeBottomUpDibs) {
    Expect(V4L2_PIX_FMT_YUYV, Make("-pix_fmt yuyv422 -f rawvideo"));
}

TEST_F(V4l2ConversionTest, MjpegPicturesBecomeBottomUpDibsAndBrokenOnesAreSkipped) {
    Expect(V4L2_PIX_FMT_MJPEG, Make("-c:v mjpeg -pix_fmt yuvj422p -f mjpeg"));
}

}  // namespace
