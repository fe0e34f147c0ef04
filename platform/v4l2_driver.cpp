// V4L2 capture devices: listing, format choice, mmap streaming, conversion to 24-bit DIB bits.
#include "platform/v4l2_driver.h"

#include "platform/camera_conversion.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kBufferCount = 4;
constexpr int kPollTimeoutMs = 200;
constexpr int kSilenceWarningMs = 5000;
// Consecutive failed dequeues that a device may have before it counts as failed.
constexpr int kDeviceErrorLimit = 30;
constexpr int kMaxDimension = 8192;

std::mutex converterLock;
CameraConverterFactory converterOverride;

// Camera pictures through the FFmpeg module.
class FfmpegCameraConverter : public CameraPictureConverter {
  public:
    bool Open(uint32_t pixelFormat, int width, int height, uint32_t bytesPerLine,
              std::string& error) {
        // Still JPEG streams are decoded as motion JPEG, picture by picture.
        if (pixelFormat == V4L2_PIX_FMT_JPEG) pixelFormat = V4L2_PIX_FMT_MJPEG;
        return converter.Open(pixelFormat, width, height, bytesPerLine, &error);
    }
    bool Convert(const uint8_t* data, size_t size, std::vector<uint8_t>& dibBits,
                 std::string& error) override {
        return converter.Convert(data, size, dibBits, &error);
    }

  private:
    CameraConverter converter;
};

std::unique_ptr<CameraPictureConverter> MakeFfmpegCameraConverter(uint32_t pixelFormat, int width,
                                                                  int height, uint32_t bytesPerLine,
                                                                  std::string& error) {
    auto converter = std::make_unique<FfmpegCameraConverter>();
    if (!converter->Open(pixelFormat, width, height, bytesPerLine, error)) return nullptr;
    return converter;
}

int RetryIoctl(V4l2System& system, int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = system.Ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string FixedText(const uint8_t* text, size_t size) {
    const size_t n = size_t(std::find(text, text + size, uint8_t(0)) - text);
    return std::string(reinterpret_cast<const char*>(text), n);
}

bool IsCaptureNode(const v4l2_capability& cap) {
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

std::string VersionText(const v4l2_capability& cap) {
    return FixedText(cap.driver, sizeof cap.driver) + " " +
           std::to_string((cap.version >> 16) & 0xFF) + "." +
           std::to_string((cap.version >> 8) & 0xFF) + "." + std::to_string(cap.version & 0xFF);
}

std::string PermissionMessage(V4l2System& system, const std::string& path) {
    std::string group = "video";
    struct stat info {};
    if (system.Stat(path, &info) == 0) group = system.GroupName(info.st_gid);
    return "Permission denied for the video device " + path +
           ": cameras are open to whoever is logged in at the computer itself, and to the "
           "members of the group \"" +
           group + "\" (sudo usermod -aG " + group +
           " $USER, which takes effect after logging in " + "again).";
}

bool Vanished(int cause) {
    return cause == ENODEV || cause == ENXIO || cause == ENOENT;
}

std::string OpenFailure(V4l2System& system, const std::string& path, int cause) {
    if (cause == EACCES || cause == EPERM) return PermissionMessage(system, path);
    if (Vanished(cause)) return "The video device " + path + " is not there any more.";
    if (cause == EBUSY) return "The video device " + path + " is in use by another program.";
    return "Can't open the video device " + path + ": " + std::strerror(cause) + ".";
}

std::string FourccText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += char((code >> (8 * i)) & 0xFF);
    return text;
}

// Bytes a whole picture of the format needs; compressed pictures have no fixed size.
size_t MinimumBytes(uint32_t pixelFormat, size_t bytesPerLine, int height) {
    const size_t rows = size_t(height);
    switch (pixelFormat) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_YUV420:
            return bytesPerLine * rows + bytesPerLine * ((rows + 1) / 2);
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return 1;
        default:
            return bytesPerLine * rows;
    }
}

size_t PackedBytesPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
            return 2;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            return 3;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return 0;
        default:
            return 1;
    }
}

bool IsConvertible(uint32_t pixelFormat) {
    const auto& formats = ConvertibleCameraFormats();
    return std::find(formats.begin(), formats.end(), pixelFormat) != formats.end();
}

struct PixelFormatInfo {
    uint32_t code = 0;
    std::string description;
    std::vector<CameraFrameSize> sizes;  // in the dialog's order
};

// A time per picture, as the device counts it.
struct Rate {
    uint32_t numerator = 0, denominator = 0;
    bool operator==(const Rate& other) const {
        return uint64_t(numerator) * other.denominator == uint64_t(other.numerator) * denominator;
    }
};

std::string RateText(Rate rate) {
    if (rate.numerator == 0 || rate.denominator == 0) return "?";
    if (rate.denominator % rate.numerator == 0) {
        return std::to_string(rate.denominator / rate.numerator) + " fps";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f fps", double(rate.denominator) / rate.numerator);
    return text;
}

std::string SizeText(CameraFrameSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The coding sizes first, where the device has them, then the rest smallest first.
void SortForDialog(std::vector<CameraFrameSize>& sizes) {
    auto rank = [](const CameraFrameSize& s) {
        if (s == CameraFrameSize{352, 288}) return 0;
        if (s == CameraFrameSize{176, 144}) return 1;
        return 2;
    };
    std::sort(sizes.begin(), sizes.end(), [&](const CameraFrameSize& a, const CameraFrameSize& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        const long areaA = long(a.width) * a.height, areaB = long(b.width) * b.height;
        return areaA != areaB ? areaA < areaB : a.width < b.width;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
}

// What a device with a range of sizes or rates is offered: the usual ones it holds.
constexpr CameraFrameSize kRangeSizes[] = {{176, 144}, {320, 240},  {352, 288},  {640, 480},
                                           {800, 600}, {1280, 720}, {1920, 1080}};
constexpr uint32_t kRangeRates[] = {60, 30, 25, 20, 15, 10, 5};

// The ids of the format dialog's settings; a control's own id is never this small.
constexpr uint32_t kInputSetting = 0, kFormatSetting = 1, kSizeSetting = 2, kRateSetting = 3;

CaptureDialogSetting* FindSetting(CaptureDialog& dialog, uint32_t id) {
    for (CaptureDialogSetting& s : dialog.settings) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

int ChosenIn(const CaptureDialogSetting* setting, size_t count) {
    if (setting == nullptr || setting->chosen < 0 || size_t(setting->chosen) >= count) return -1;
    return setting->chosen;
}

class V4l2Driver : public CaptureDriver {
  public:
    V4l2Driver(V4l2System& calls, std::string devicePath, CameraConverterFactory factory)
        : system(calls), path(std::move(devicePath)), converters(std::move(factory)) {}
    ~V4l2Driver() override { Disconnect(); }

    bool Connect(std::string& error) override {
        Disconnect();
        fd = system.Open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            error = OpenFailure(system, path, errno);
            return false;
        }
        v4l2_capability cap{};
        if (RetryIoctl(system, fd, VIDIOC_QUERYCAP, &cap) < 0 || !IsCaptureNode(cap)) {
            error = path + " is not a video capture device.";
            Disconnect();
            return false;
        }
        card = FixedText(cap.card, sizeof cap.card);
        ReadFormats();
        ReadInputs();
        ReadControls();
        if (formats.empty()) {
            error = "The video device " + path + " (" + card +
                    ") offers no picture format that can be converted.";
            Disconnect();
            return false;
        }
        warnedUndecodable = warnedSilent = false;
        lost = false;
        if (!SetMode(0, ChooseFrameSize(OfferedSizes()), error, false)) {
            Disconnect();
            return false;
        }
        ReadRate();
        return true;
    }

    void Disconnect() override {
        StopStreaming();
        if (fd >= 0) system.Close(fd);
        fd = -1;
    }

    CAPDRIVERCAPS Caps() const override {
        CAPDRIVERCAPS caps;
        caps.fHasDlgVideoSource = inputs.size() > 1 || !controls.empty() ? 1 : 0;
        caps.fHasDlgVideoFormat = 1;
        // The capture window's picture is all there is to display: no display dialog.
        caps.fHasDlgVideoDisplay = 0;
        caps.fCaptureInitialized = fd >= 0 ? 1 : 0;
        return caps;
    }

    std::vector<uint8_t> VideoFormat() const override {
        if (fd < 0) return {};
        BITMAPINFOHEADER header;
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        header.biSizeImage = uint32_t(DibRowStride(width, 24) * size_t(height));
        std::vector<uint8_t> format(sizeof header);
        std::memcpy(format.data(), &header, sizeof header);
        return format;
    }

    bool StartStreaming(CaptureSink* sink) override {
        StopStreaming();
        if (fd < 0 || lost) return false;
        std::string error;
        if (!MapBuffers(error)) {
            ReleaseBuffers();
            sink->Warning(error);
            return false;
        }
        stopRequested = false;
        thread = std::thread([this, sink] { Stream(sink); });
        return true;
    }

    void StopStreaming() override {
        if (thread.joinable()) {
            stopRequested = true;
            thread.join();
        }
        ReleaseBuffers();
    }

    std::optional<CaptureDialog> MakeDialog(CaptureDialogKind kind) const override {
        if (fd < 0) return std::nullopt;
        CaptureDialog dialog;
        dialog.kind = kind;
        if (kind == CaptureDialogKind::kVideoSource && (inputs.size() > 1 || !controls.empty())) {
            dialog.title = "Video Source";
            if (inputs.size() > 1) {
                CaptureDialogSetting choice{"Input", inputs, input};
                choice.id = kInputSetting;
                dialog.settings.push_back(choice);
            }
            for (const Control& c : controls) dialog.settings.push_back(ControlSetting(c));
            dialog.offersDefaults = !controls.empty();
            return dialog;
        }
        if (kind == CaptureDialogKind::kVideoFormat) {
            dialog.title = "Video Format";
            size_t chosen = 0;
            for (size_t i = 0; i < formats.size(); ++i) {
                if (formats[i].code == pixelFormatInUse) chosen = i;
            }
            FillFormatChoices(dialog, chosen, {width, height}, RateText(rate));
            return dialog;
        }
        return std::nullopt;
    }

    void ChangeDialog(CaptureDialog& dialog, int index, std::string& error) override {
        if (fd < 0) return;
        if (dialog.kind == CaptureDialogKind::kVideoFormat) {
            // Nothing reaches the device before OK; the lists follow the format and size chosen.
            const int f = ChosenIn(FindSetting(dialog, kFormatSetting), formats.size());
            const CaptureDialogSetting* size = FindSetting(dialog, kSizeSetting);
            const CaptureDialogSetting* rateSetting = FindSetting(dialog, kRateSetting);
            CameraFrameSize wanted{width, height};
            if (const int n = ChosenIn(size, size ? size->choices.size() : 0); n >= 0) {
                std::sscanf(size->choices[size_t(n)].c_str(), "%d x %d", &wanted.width,
                            &wanted.height);
            }
            std::string wantedRate = RateText(rate);
            if (const int n = ChosenIn(rateSetting, rateSetting ? rateSetting->choices.size() : 0);
                n >= 0) {
                wantedRate = rateSetting->choices[size_t(n)];
            }
            FillFormatChoices(dialog, size_t(std::max(f, 0)), wanted, wantedRate);
            return;
        }
        if (dialog.kind != CaptureDialogKind::kVideoSource) return;
        if (index == kAllCaptureSettings) {
            // Switches (automatic exposure and the like) before the values they govern.
            for (const bool switches : {true, false}) {
                for (CaptureDialogSetting& s : dialog.settings) {
                    const bool isSwitch = s.type == CaptureSettingType::kBoolean ||
                                          s.type == CaptureSettingType::kList;
                    if (isSwitch == switches) ApplyControl(s, false, error);
                }
            }
        } else if (index >= 0 && size_t(index) < dialog.settings.size()) {
            ApplyControl(dialog.settings[size_t(index)], true, error);
        }
        // One control can change others' values and greying.
        for (CaptureDialogSetting& s : dialog.settings) {
            if (const Control* c = FindControl(s.id)) {
                const int chosen = s.chosen;
                s = ControlSetting(*c);
                if (s.type == CaptureSettingType::kList && s.chosen < 0) s.chosen = chosen;
            }
        }
    }

    bool ApplyDialog(const CaptureDialog& dialog, std::string& error) override {
        if (fd < 0) return false;
        CaptureDialog chosen = dialog;
        if (dialog.kind == CaptureDialogKind::kVideoSource) {
            const CaptureDialogSetting* choice = FindSetting(chosen, kInputSetting);
            if (choice != nullptr && inputs.size() > 1) {
                const int n = ChosenIn(choice, inputs.size());
                if (n < 0) return false;
                int index = n;
                if (n != input && RetryIoctl(system, fd, VIDIOC_S_INPUT, &index) < 0) {
                    error = "The video device " + path + " can't switch to the input " +
                            inputs[size_t(n)] + ": " + std::strerror(errno) + ".";
                    return false;
                }
                input = n;
            }
            ChangeDialog(chosen, kAllCaptureSettings, error);
            return error.empty();
        }
        if (dialog.kind != CaptureDialogKind::kVideoFormat) return false;
        const int f = ChosenIn(FindSetting(chosen, kFormatSetting), formats.size());
        if (f < 0) return false;
        const PixelFormatInfo& format = formats[size_t(f)];
        const int n = ChosenIn(FindSetting(chosen, kSizeSetting), format.sizes.size());
        if (n < 0) return false;
        const CameraFrameSize size = format.sizes[size_t(n)];
        const std::vector<Rate> rates = Rates(format.code, size);
        const CaptureDialogSetting* rateSetting = FindSetting(chosen, kRateSetting);
        const int r = ChosenIn(rateSetting, rates.size());
        if (!SetMode(format.code, size, error, true)) return false;
        if (r >= 0) SetRate(rates[size_t(r)], error);
        return true;
    }

  private:
    struct Buffer {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    struct Control {
        v4l2_queryctrl query{};
        std::vector<std::pair<uint32_t, std::string>> menu;  // menu index and its text
    };

    void ReadControls() {
        controls.clear();
        v4l2_queryctrl query{};
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        for (int n = 0; n < 1024 && RetryIoctl(system, fd, VIDIOC_QUERYCTRL, &query) == 0; ++n) {
            const uint32_t id = query.id;
            const bool hidden =
                (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) != 0;
            const bool known =
                query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU ||
                query.type == V4L2_CTRL_TYPE_BUTTON;
            if (!hidden && known && query.minimum <= query.maximum) {
                Control c;
                c.query = query;
                if (query.type == V4L2_CTRL_TYPE_MENU ||
                    query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
                    for (int64_t i = query.minimum; i <= query.maximum && i - query.minimum < 256;
                         ++i) {
                        v4l2_querymenu item{};
                        item.id = id;
                        item.index = uint32_t(i);
                        if (RetryIoctl(system, fd, VIDIOC_QUERYMENU, &item) < 0) continue;
                        c.menu.push_back({uint32_t(i), query.type == V4L2_CTRL_TYPE_MENU
                                                           ? FixedText(item.name, sizeof item.name)
                                                           : std::to_string(int64_t(item.value))});
                    }
                }
                if (query.type == V4L2_CTRL_TYPE_BUTTON || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                    query.type == V4L2_CTRL_TYPE_INTEGER || !c.menu.empty()) {
                    controls.push_back(std::move(c));
                }
            }
            query = v4l2_queryctrl{};
            query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        }
    }

    const Control* FindControl(uint32_t id) const {
        if (id <= kRateSetting) return nullptr;
        for (const Control& c : controls) {
            if (c.query.id == id) return &c;
        }
        return nullptr;
    }

    // A control as the device has it now.
    CaptureDialogSetting ControlSetting(const Control& c) const {
        v4l2_queryctrl query{};
        query.id = c.query.id;
        if (RetryIoctl(system, fd, VIDIOC_QUERYCTRL, &query) < 0) query = c.query;
        CaptureDialogSetting s;
        s.label = FixedText(query.name, sizeof query.name);
        s.id = c.query.id;
        s.inactive = (query.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
        int value = query.default_value;
        if (query.type != V4L2_CTRL_TYPE_BUTTON) {
            v4l2_control current{};
            current.id = c.query.id;
            if (RetryIoctl(system, fd, VIDIOC_G_CTRL, &current) == 0) value = current.value;
        }
        switch (query.type) {
            case V4L2_CTRL_TYPE_INTEGER:
                s.type = CaptureSettingType::kInteger;
                s.minimum = query.minimum;
                s.maximum = query.maximum;
                s.step = std::max(query.step, 1);
                s.value = value;
                s.defaultValue = query.default_value;
                break;
            case V4L2_CTRL_TYPE_BOOLEAN:
                s.type = CaptureSettingType::kBoolean;
                s.value = value != 0;
                s.defaultValue = query.default_value != 0;
                break;
            case V4L2_CTRL_TYPE_BUTTON:
                s.type = CaptureSettingType::kButton;
                s.defaultValue = -1;
                break;
            default:
                s.type = CaptureSettingType::kList;
                s.chosen = s.defaultValue = -1;
                for (size_t i = 0; i < c.menu.size(); ++i) {
                    s.choices.push_back(c.menu[i].second);
                    if (int64_t(c.menu[i].first) == value) s.chosen = int(i);
                    if (int64_t(c.menu[i].first) == query.default_value) s.defaultValue = int(i);
                }
        }
        return s;
    }

    // Sets a control to the setting's value. A button acts only when pressed itself.
    void ApplyControl(const CaptureDialogSetting& s, bool pressed, std::string& error) {
        const Control* c = FindControl(s.id);
        if (c == nullptr) return;
        const v4l2_queryctrl& q = c->query;
        v4l2_control control{};
        control.id = q.id;
        switch (s.type) {
            case CaptureSettingType::kInteger: {
                const int64_t step = std::max(q.step, 1);
                int64_t value = std::clamp<int64_t>(s.value, q.minimum, q.maximum);
                value = q.minimum + (value - q.minimum) / step * step;
                control.value = int32_t(value);
                break;
            }
            case CaptureSettingType::kBoolean:
                control.value = s.value != 0;
                break;
            case CaptureSettingType::kList:
                if (s.chosen < 0 || size_t(s.chosen) >= c->menu.size()) return;
                control.value = int32_t(c->menu[size_t(s.chosen)].first);
                break;
            case CaptureSettingType::kButton:
                if (!pressed) return;
                control.value = 0;  // a button's value means nothing
                break;
        }
        if (RetryIoctl(system, fd, VIDIOC_S_CTRL, &control) < 0 && error.empty() &&
            (pressed || !s.inactive)) {
            error = "The video device " + path + " (" + card + ") refuses to set \"" + s.label +
                    "\": " + std::strerror(errno) + ".";
        }
    }

    void ReadFormats() {
        formats.clear();
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const bool haveCurrent = RetryIoctl(system, fd, VIDIOC_G_FMT, &current) == 0;
        for (uint32_t i = 0; i < 256; ++i) {
            v4l2_fmtdesc description{};
            description.index = i;
            description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (RetryIoctl(system, fd, VIDIOC_ENUM_FMT, &description) < 0) break;
            const uint32_t pixelFormat = description.pixelformat;
            if (!IsConvertible(pixelFormat)) continue;
            PixelFormatInfo info;
            info.code = pixelFormat;
            info.description = FixedText(description.description, sizeof description.description);
            if (info.description.empty()) info.description = FourccText(pixelFormat);
            for (uint32_t j = 0; j < 256; ++j) {
                v4l2_frmsizeenum size{};
                size.index = j;
                size.pixel_format = pixelFormat;
                if (RetryIoctl(system, fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    AddSize(info, int(size.discrete.width), int(size.discrete.height));
                    continue;
                }
                // A stepwise or continuous range: the usual sizes that it holds.
                const v4l2_frmsize_stepwise& range = size.stepwise;
                const uint32_t stepX = std::max<uint32_t>(range.step_width, 1);
                const uint32_t stepY = std::max<uint32_t>(range.step_height, 1);
                for (const CameraFrameSize s : kRangeSizes) {
                    const auto w = uint32_t(s.width), h = uint32_t(s.height);
                    if (w >= range.min_width && w <= range.max_width && h >= range.min_height &&
                        h <= range.max_height && (w - range.min_width) % stepX == 0 &&
                        (h - range.min_height) % stepY == 0) {
                        AddSize(info, s.width, s.height);
                    }
                }
                break;
            }
            if (info.sizes.empty() && haveCurrent && current.fmt.pix.pixelformat == pixelFormat) {
                AddSize(info, int(current.fmt.pix.width), int(current.fmt.pix.height));
            }
            SortForDialog(info.sizes);
            if (!info.sizes.empty()) formats.push_back(std::move(info));
        }
    }

    static void AddSize(PixelFormatInfo& info, int w, int h) {
        if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return;
        info.sizes.push_back({w, h});
    }

    // The rates of a format at a size, fastest first.
    std::vector<Rate> Rates(uint32_t pixelFormat, CameraFrameSize size) const {
        std::vector<Rate> rates;
        for (uint32_t j = 0; j < 64; ++j) {
            v4l2_frmivalenum interval{};
            interval.index = j;
            interval.pixel_format = pixelFormat;
            interval.width = uint32_t(size.width);
            interval.height = uint32_t(size.height);
            if (RetryIoctl(system, fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
            if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                const Rate r{interval.discrete.numerator, interval.discrete.denominator};
                if (r.numerator != 0 && r.denominator != 0) rates.push_back(r);
                continue;
            }
            const v4l2_fract& shortest = interval.stepwise.min;
            const v4l2_fract& longest = interval.stepwise.max;
            for (const uint32_t fps : kRangeRates) {
                // 1 / fps within [shortest, longest].
                if (uint64_t(shortest.numerator) * fps <= shortest.denominator &&
                    uint64_t(longest.denominator) <= uint64_t(longest.numerator) * fps) {
                    rates.push_back({1, fps});
                }
            }
            break;
        }
        std::stable_sort(rates.begin(), rates.end(), [](const Rate& a, const Rate& b) {
            return uint64_t(a.numerator) * b.denominator < uint64_t(b.numerator) * a.denominator;
        });
        rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
        return rates;
    }

    // The format dialog's lists for a format, with the size and rate kept where it has them.
    void FillFormatChoices(CaptureDialog& dialog, size_t formatIndex, CameraFrameSize wantedSize,
                           const std::string& wantedRate) const {
        dialog.settings.clear();
        if (formats.empty()) return;
        formatIndex = std::min(formatIndex, formats.size() - 1);
        const PixelFormatInfo& format = formats[formatIndex];
        CaptureDialogSetting formatChoice{"Format", {}, int(formatIndex)};
        formatChoice.id = kFormatSetting;
        for (const PixelFormatInfo& f : formats) formatChoice.choices.push_back(f.description);
        dialog.settings.push_back(formatChoice);

        CaptureDialogSetting sizeChoice{"Size", {}, 0};
        sizeChoice.id = kSizeSetting;
        const CameraFrameSize fallback = ChooseFrameSize(format.sizes);
        CameraFrameSize size = fallback;
        for (size_t i = 0; i < format.sizes.size(); ++i) {
            sizeChoice.choices.push_back(SizeText(format.sizes[i]));
            if (format.sizes[i] == fallback) sizeChoice.chosen = int(i);
        }
        for (size_t i = 0; i < format.sizes.size(); ++i) {
            if (format.sizes[i] == wantedSize) {
                sizeChoice.chosen = int(i);
                size = wantedSize;
            }
        }
        dialog.settings.push_back(sizeChoice);

        const std::vector<Rate> rates = Rates(format.code, size);
        if (rates.empty()) return;
        CaptureDialogSetting rateChoice{"Frame rate", {}, 0};
        rateChoice.id = kRateSetting;
        for (size_t i = 0; i < rates.size(); ++i) {
            rateChoice.choices.push_back(RateText(rates[i]));
            if (rateChoice.choices.back() == wantedRate) rateChoice.chosen = int(i);
        }
        dialog.settings.push_back(rateChoice);
    }

    void ReadInputs() {
        inputs.clear();
        for (uint32_t i = 0; i < 64; ++i) {
            v4l2_input entry{};
            entry.index = i;
            if (RetryIoctl(system, fd, VIDIOC_ENUMINPUT, &entry) < 0) break;
            inputs.push_back(FixedText(entry.name, sizeof entry.name));
        }
        int current = 0;
        input = RetryIoctl(system, fd, VIDIOC_G_INPUT, &current) == 0 ? current : 0;
    }

    // The sizes of every convertible format.
    std::vector<CameraFrameSize> OfferedSizes() const {
        std::vector<CameraFrameSize> sizes;
        for (const PixelFormatInfo& f : formats) {
            for (const CameraFrameSize& s : f.sizes) {
                if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
            }
        }
        return sizes;
    }

    std::string Describe(uint32_t pixelFormat, int w, int h) const {
        std::string name = FourccText(pixelFormat);
        for (const PixelFormatInfo& f : formats) {
            if (f.code == pixelFormat) name = f.description;
        }
        return name + " " + std::to_string(w) + " x " + std::to_string(h);
    }

    void ReadRate() {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rate = Rate{};
        if (RetryIoctl(system, fd, VIDIOC_G_PARM, &parm) == 0) {
            rate = {parm.parm.capture.timeperframe.numerator,
                    parm.parm.capture.timeperframe.denominator};
        }
    }

    // Asks for a rate; a refusal or another rate is said in `error`, the format stays.
    void SetRate(Rate wanted, std::string& error) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = {wanted.numerator, wanted.denominator};
        const bool refused = RetryIoctl(system, fd, VIDIOC_S_PARM, &parm) < 0;
        const int cause = errno;
        ReadRate();
        if (!error.empty()) return;
        if (refused) {
            error = "The video device " + path + " refuses the frame rate " + RateText(wanted) +
                    " (" + std::strerror(cause) + ").";
        } else if (!(rate == wanted) && rate.numerator != 0) {
            error = "The video device " + path + " gives " + RateText(rate) + " instead of " +
                    RateText(wanted) + ".";
        }
    }

    // Sets the device to a format and size (pixelFormat 0: the best convertible one at that
    // size). With `report`, a refused or changed choice is said in `error`.
    bool SetMode(uint32_t pixelFormat, CameraFrameSize size, std::string& error, bool report) {
        if (pixelFormat == 0) {
            for (const uint32_t candidate : ConvertibleCameraFormats()) {
                for (const PixelFormatInfo& f : formats) {
                    if (f.code == candidate &&
                        std::find(f.sizes.begin(), f.sizes.end(), size) != f.sizes.end()) {
                        pixelFormat = candidate;
                    }
                }
                if (pixelFormat != 0) break;
            }
        }
        if (pixelFormat == 0) return false;
        const std::string goesOn =
            report && pixelFormatInUse != 0
                ? "; it goes on with " + Describe(pixelFormatInUse, width, height) + "."
                : ".";
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(size.width);
        format.fmt.pix.height = uint32_t(size.height);
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (RetryIoctl(system, fd, VIDIOC_S_FMT, &format) < 0) {
            const int cause = errno;
            if (report && cause == EBUSY) {
                error = "The video device " + path + " is in use by another program" + goesOn;
                return false;
            }
            error = "The video device " + path + " refuses the format " +
                    (report ? Describe(pixelFormat, size.width, size.height)
                            : FourccText(pixelFormat) + " " + std::to_string(size.width) + " x " +
                                  std::to_string(size.height)) +
                    ": " + std::strerror(cause) + (report ? goesOn : ".");
            return false;
        }
        // The device may have adjusted the request; what it answers is what it will send.
        const v4l2_pix_format& pix = format.fmt.pix;
        const int w = int(pix.width), h = int(pix.height);
        const size_t packed = PackedBytesPerPixel(pix.pixelformat);
        const int stride = pix.bytesperline != 0 ? int(pix.bytesperline) : int(packed * size_t(w));
        std::string failure;
        std::unique_ptr<CameraPictureConverter> made;
        if (!IsConvertible(pix.pixelformat) || w < 1 || h < 1 || w > kMaxDimension ||
            h > kMaxDimension ||
            (packed != 0 && pix.bytesperline != 0 &&
             size_t(pix.bytesperline) < packed * size_t(w))) {
            failure = "The video device " + path + " answers with the format " +
                      FourccText(pix.pixelformat) + " " + std::to_string(pix.width) + " x " +
                      std::to_string(pix.height) + ", which can't be converted";
        } else {
            std::string reason;
            made =
                converters ? converters(pix.pixelformat, w, h, uint32_t(stride), reason) : nullptr;
            if (!made) {
                failure = "The video device " + path + " sends " + FourccText(pix.pixelformat) +
                          " pictures, which can't be converted" +
                          (reason.empty() ? "" : ": " + reason);
            }
        }
        if (!failure.empty()) {
            error = failure + (report ? goesOn : ".");
            if (report && pixelFormatInUse != 0) RestoreMode();
            return false;
        }
        if (report && (pix.pixelformat != pixelFormat || w != size.width || h != size.height)) {
            error = "The video device " + path + " gives " + Describe(pix.pixelformat, w, h) +
                    " instead of " + Describe(pixelFormat, size.width, size.height) + ".";
        }
        converter = std::move(made);
        pixelFormatInUse = pix.pixelformat;
        width = w;
        height = h;
        bytesPerLine = stride;
        return true;
    }

    // Puts back the format in use after the device answered one that can't be used.
    void RestoreMode() {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(width);
        format.fmt.pix.height = uint32_t(height);
        format.fmt.pix.pixelformat = pixelFormatInUse;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        RetryIoctl(system, fd, VIDIOC_S_FMT, &format);
    }

    bool MapBuffers(std::string& error) {
        auto fail = [&](const char* step) {
            const int cause = errno;
            if (Vanished(cause)) {
                error = "The video device " + path + " is not there any more.";
            } else if (cause == EBUSY) {
                error = "The video device " + path + " is in use by another program.";
            } else {
                error = "The video device " + path + " can't stream (" + step + ": " +
                        std::strerror(cause) + ").";
            }
            return false;
        };
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (RetryIoctl(system, fd, VIDIOC_REQBUFS, &request) < 0) return fail("buffers");
        buffersRequested = true;
        if (request.count < 2) {
            errno = ENOMEM;
            return fail("buffers");
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (RetryIoctl(system, fd, VIDIOC_QUERYBUF, &buffer) < 0) return fail("buffer query");
            Buffer mapped;
            mapped.length = buffer.length;
            mapped.start = system.Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                       off_t(buffer.m.offset));
            if (mapped.start == MAP_FAILED) return fail("mmap");
            buffers.push_back(mapped);
        }
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (RetryIoctl(system, fd, VIDIOC_QBUF, &buffer) < 0) return fail("queue");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (RetryIoctl(system, fd, VIDIOC_STREAMON, &type) < 0) return fail("stream on");
        streamOn = true;
        return true;
    }

    // Ends the stream and gives the buffers back; errors are of no use here (the device may be
    // gone).
    void ReleaseBuffers() {
        if (fd < 0) return;
        if (streamOn) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            RetryIoctl(system, fd, VIDIOC_STREAMOFF, &type);
            streamOn = false;
        }
        for (const Buffer& b : buffers) system.Munmap(b.start, b.length);
        buffers.clear();
        if (buffersRequested) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            RetryIoctl(system, fd, VIDIOC_REQBUFS, &request);
            buffersRequested = false;
        }
    }

    void Lose(CaptureSink* sink, int cause) {
        ReleaseBuffers();
        lost = true;
        const std::string name = "The video device " + path + " (" + card + ")";
        std::string what;
        if (Vanished(cause) || cause == EIO) {
            what = " was disconnected";
        } else if (cause == EBUSY) {
            what = " was taken by another program";
        } else if (cause == EACCES || cause == EPERM) {
            what = " is no longer open to this user";
        } else {
            what = std::string(" failed (") + std::strerror(cause) + ")";
        }
        sink->Lost(name + what + "; the capture has stopped.");
    }

    void Stream(CaptureSink* sink) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        bool haveFirstStamp = false;
        int64_t firstStampUs = 0;
        int silentMs = 0;
        int deviceErrors = 0;
        const size_t dibBytes = DibRowStride(width, 24) * size_t(height);
        const size_t minimum = MinimumBytes(pixelFormatInUse, size_t(bytesPerLine), height);
        while (!stopRequested) {
            pollfd wait{fd, POLLIN, 0};
            const int ready = system.Poll(&wait, 1, kPollTimeoutMs);
            if (ready < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Lose(sink, errno);
            }
            if (ready == 0) {
                silentMs += kPollTimeoutMs;
                if (silentMs >= kSilenceWarningMs && !warnedSilent) {
                    warnedSilent = true;
                    sink->Warning("The video device " + path + " (" + card +
                                  ") delivers no pictures.");
                }
                continue;
            }
            const bool troubled = (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (system.Ioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
                const int cause = errno;
                if (cause == EINTR) continue;
                // A device that keeps reporting trouble without pictures has failed.
                if ((cause == EAGAIN && !troubled) ||
                    ((cause == EAGAIN || cause == EIO) && ++deviceErrors < kDeviceErrorLimit)) {
                    continue;
                }
                return Lose(sink, cause == EAGAIN ? EIO : cause);
            }
            deviceErrors = 0;
            silentMs = 0;
            std::shared_ptr<CapturedPicture> picture;
            if (buffer.index < buffers.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
                const size_t used =
                    std::min<size_t>(buffer.bytesused, buffers[buffer.index].length);
                picture = std::make_shared<CapturedPicture>();
                std::string reason;
                if (used < minimum ||
                    !converter->Convert(static_cast<const uint8_t*>(buffers[buffer.index].start),
                                        used, picture->bits, reason) ||
                    picture->bits.size() != dibBytes) {
                    picture.reset();
                    if (!warnedUndecodable) {
                        warnedUndecodable = true;
                        sink->Warning("The video device " + path + " (" + card +
                                      ") sent a picture that can't be decoded; such pictures "
                                      "are skipped.");
                    }
                }
            }
            if (picture) {
                const int64_t stampUs =
                    int64_t(buffer.timestamp.tv_sec) * 1000000 + int64_t(buffer.timestamp.tv_usec);
                if (stampUs != 0 && !haveFirstStamp) {
                    haveFirstStamp = true;
                    firstStampUs = stampUs;
                }
                picture->timeMs =
                    stampUs != 0 ? uint32_t((stampUs - firstStampUs) / 1000)
                                 : uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::now() - start)
                                                .count());
            }
            if (buffer.index < buffers.size() && RetryIoctl(system, fd, VIDIOC_QBUF, &buffer) < 0) {
                return Lose(sink, errno);
            }
            if (picture) sink->Picture(std::move(picture));
        }
    }

    V4l2System& system;
    const std::string path;
    const CameraConverterFactory converters;
    std::unique_ptr<CameraPictureConverter> converter;
    int fd = -1;
    std::string card;
    std::vector<PixelFormatInfo> formats;
    std::vector<Control> controls;
    std::vector<std::string> inputs;
    Rate rate;
    int input = 0;
    uint32_t pixelFormatInUse = 0;
    int width = 0, height = 0, bytesPerLine = 0;

    std::vector<Buffer> buffers;
    bool buffersRequested = false;
    bool streamOn = false;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    bool lost = false;  // written by the stream's thread before it ends
    bool warnedUndecodable = false, warnedSilent = false;
};

}  // namespace

const std::vector<uint32_t>& ConvertibleCameraFormats() {
    static const std::vector<uint32_t> formats = {
        V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_NV12,
        V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24,
        V4L2_PIX_FMT_GREY,   V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,
    };
    return formats;
}

CameraFrameSize ChooseFrameSize(const std::vector<CameraFrameSize>& offered) {
    auto area = [](const CameraFrameSize& s) { return long(s.width) * s.height; };
    const CameraFrameSize* best = nullptr;
    auto consider = [&](auto accept, auto better) {
        for (const CameraFrameSize& s : offered) {
            if (accept(s) && (best == nullptr || better(s, *best))) best = &s;
        }
        return best != nullptr;
    };
    auto smaller = [&](const CameraFrameSize& a, const CameraFrameSize& b) {
        return area(a) < area(b);
    };
    auto larger = [&](const CameraFrameSize& a, const CameraFrameSize& b) {
        return area(a) > area(b);
    };
    if (consider([](const CameraFrameSize& s) { return s.width == 352 && s.height == 288; },
                 smaller) ||
        consider([](const CameraFrameSize& s) { return s.width >= 352 && s.height >= 288; },
                 smaller) ||
        consider([](const CameraFrameSize& s) { return s.width >= 176 && s.height >= 144; },
                 larger) ||
        consider([](const CameraFrameSize&) { return true; }, larger)) {
        return *best;
    }
    return {};
}

std::string StableDeviceName(V4l2System& system, const std::string& path) {
    const std::string device = system.ResolvePath(path);
    if (device.empty()) return {};
    // A name by the device itself outlives one by the port it is plugged into.
    for (const char* folder : {"/dev/v4l/by-id", "/dev/v4l/by-path"}) {
        std::vector<std::string> names = system.ListDirectory(folder);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string link = std::string(folder) + "/" + name;
            if (system.ResolvePath(link) == device) return link;
        }
    }
    return {};
}

std::vector<CaptureDriverEntry> ListV4l2Drivers(V4l2System& system, size_t limit) {
    std::vector<CaptureDriverEntry> entries;
    for (int n = 0; n < 64 && entries.size() < limit; ++n) {
        const std::string path = "/dev/video" + std::to_string(n);
        auto create = [&system, path] {
            return MakeV4l2Driver(system, path, CurrentCameraConverters());
        };
        const int fd = system.Open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            // Not ours to open: listed, so that connecting to it says how to get access.
            if (errno == EACCES || errno == EPERM) {
                entries.push_back({"Video device " + path, "permission denied", create,
                                   StableDeviceName(system, path)});
            }
            continue;
        }
        v4l2_capability cap{};
        if (RetryIoctl(system, fd, VIDIOC_QUERYCAP, &cap) == 0 && IsCaptureNode(cap)) {
            // Two cameras of one model differ by the bus they hang on.
            std::string name = FixedText(cap.card, sizeof cap.card);
            const std::string bus = FixedText(cap.bus_info, sizeof cap.bus_info);
            if (!bus.empty()) name += " (" + bus + ")";
            entries.push_back({name, VersionText(cap), create, StableDeviceName(system, path)});
        }
        system.Close(fd);
    }
    return entries;
}

std::unique_ptr<CaptureDriver> MakeV4l2Driver(V4l2System& system, const std::string& path,
                                              CameraConverterFactory converters) {
    return std::make_unique<V4l2Driver>(system, path, std::move(converters));
}

CameraConverterFactory CurrentCameraConverters() {
    std::lock_guard<std::mutex> hold(converterLock);
    return converterOverride ? converterOverride
                             : CameraConverterFactory(MakeFfmpegCameraConverter);
}

void SetCameraConverterFactory(CameraConverterFactory factory) {
    std::lock_guard<std::mutex> hold(converterLock);
    converterOverride = std::move(factory);
}
