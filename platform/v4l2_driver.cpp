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
    return "Permission denied for the video device " + path + ": join the group \"" + group +
           "\" (sudo usermod -aG " + group + " $USER) and log in again.";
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

struct Mode {
    uint32_t pixelFormat;
    FrameSize size;
};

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
        ReadModes();
        ReadInputs();
        if (modes.empty()) {
            error = "The video device " + path + " (" + card +
                    ") offers no picture format that can be converted.";
            Disconnect();
            return false;
        }
        warnedUndecodable = warnedSilent = false;
        lost = false;
        if (!SetSize(ChooseFrameSize(OfferedSizes()), error)) {
            Disconnect();
            return false;
        }
        return true;
    }

    void Disconnect() override {
        StopStreaming();
        if (fd >= 0) system.Close(fd);
        fd = -1;
    }

    CAPDRIVERCAPS Caps() const override {
        CAPDRIVERCAPS caps;
        caps.fHasDlgVideoSource = inputs.size() > 1 ? 1 : 0;
        caps.fHasDlgVideoFormat = 1;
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
        CaptureDialog dialog;
        dialog.kind = kind;
        if (kind == CaptureDialogKind::kVideoSource && inputs.size() > 1) {
            dialog.title = "Video Source";
            dialog.settings.push_back({"Input", inputs, input});
            return dialog;
        }
        if (kind == CaptureDialogKind::kVideoFormat) {
            dialog.title = "Video Format";
            CaptureDialogSetting sizes{"Size", {}, 0};
            const std::vector<FrameSize> offered = OfferedSizes();
            for (size_t i = 0; i < offered.size(); ++i) {
                sizes.choices.push_back(std::to_string(offered[i].width) + " x " +
                                        std::to_string(offered[i].height));
                if (offered[i] == FrameSize{width, height}) sizes.chosen = int(i);
            }
            dialog.settings.push_back(sizes);
            return dialog;
        }
        return std::nullopt;
    }

    bool ApplyDialog(const CaptureDialog& dialog, std::string& error) override {
        if (fd < 0 || dialog.settings.empty()) return false;
        const int chosen = dialog.settings[0].chosen;
        if (dialog.kind == CaptureDialogKind::kVideoSource) {
            if (chosen < 0 || size_t(chosen) >= inputs.size()) return false;
            int index = chosen;
            if (RetryIoctl(system, fd, VIDIOC_S_INPUT, &index) < 0) {
                error = "The video device " + path + " can't switch to the input " +
                        inputs[size_t(chosen)] + ": " + std::strerror(errno) + ".";
                return false;
            }
            input = chosen;
            return true;
        }
        const std::vector<FrameSize> offered = OfferedSizes();
        if (dialog.kind != CaptureDialogKind::kVideoFormat || chosen < 0 ||
            size_t(chosen) >= offered.size()) {
            return false;
        }
        return SetSize(offered[size_t(chosen)], error);
    }

  private:
    struct Buffer {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    void ReadModes() {
        modes.clear();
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
            const size_t before = modes.size();
            for (uint32_t j = 0; j < 256; ++j) {
                v4l2_frmsizeenum size{};
                size.index = j;
                size.pixel_format = pixelFormat;
                if (RetryIoctl(system, fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    AddMode(pixelFormat, int(size.discrete.width), int(size.discrete.height));
                    continue;
                }
                // A range: the usual sizes that it holds.
                const v4l2_frmsize_stepwise& range = size.stepwise;
                const uint32_t stepX = std::max<uint32_t>(range.step_width, 1);
                const uint32_t stepY = std::max<uint32_t>(range.step_height, 1);
                for (const FrameSize s : {FrameSize{176, 144}, FrameSize{320, 240},
                                          FrameSize{352, 288}, FrameSize{640, 480}}) {
                    const auto w = uint32_t(s.width), h = uint32_t(s.height);
                    if (w >= range.min_width && w <= range.max_width && h >= range.min_height &&
                        h <= range.max_height && (w - range.min_width) % stepX == 0 &&
                        (h - range.min_height) % stepY == 0) {
                        AddMode(pixelFormat, s.width, s.height);
                    }
                }
                break;
            }
            if (modes.size() == before && haveCurrent &&
                current.fmt.pix.pixelformat == pixelFormat) {
                AddMode(pixelFormat, int(current.fmt.pix.width), int(current.fmt.pix.height));
            }
        }
    }

    void AddMode(uint32_t pixelFormat, int w, int h) {
        if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return;
        modes.push_back({pixelFormat, {w, h}});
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

    // The sizes of every convertible format, smallest first.
    std::vector<FrameSize> OfferedSizes() const {
        std::vector<FrameSize> sizes;
        for (const Mode& m : modes) {
            if (std::find(sizes.begin(), sizes.end(), m.size) == sizes.end())
                sizes.push_back(m.size);
        }
        std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
            const long areaA = long(a.width) * a.height, areaB = long(b.width) * b.height;
            return areaA != areaB ? areaA < areaB : a.width < b.width;
        });
        return sizes;
    }

    bool SetSize(FrameSize size, std::string& error) {
        uint32_t pixelFormat = 0;
        for (const uint32_t candidate : ConvertibleCameraFormats()) {
            for (const Mode& m : modes) {
                if (m.pixelFormat == candidate && m.size == size) pixelFormat = candidate;
            }
            if (pixelFormat != 0) break;
        }
        if (pixelFormat == 0) return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(size.width);
        format.fmt.pix.height = uint32_t(size.height);
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (RetryIoctl(system, fd, VIDIOC_S_FMT, &format) < 0) {
            error = "The video device " + path + " refuses the format " + FourccText(pixelFormat) +
                    " " + std::to_string(size.width) + " x " + std::to_string(size.height) + ": " +
                    std::strerror(errno) + ".";
            return false;
        }
        // The device may have adjusted the request; what it answers is what it will send.
        const v4l2_pix_format& pix = format.fmt.pix;
        const int w = int(pix.width), h = int(pix.height);
        const size_t packed = PackedBytesPerPixel(pix.pixelformat);
        if (!IsConvertible(pix.pixelformat) || w < 1 || h < 1 || w > kMaxDimension ||
            h > kMaxDimension ||
            (packed != 0 && pix.bytesperline != 0 &&
             size_t(pix.bytesperline) < packed * size_t(w))) {
            error = "The video device " + path + " answers with the format " +
                    FourccText(pix.pixelformat) + " " + std::to_string(pix.width) + " x " +
                    std::to_string(pix.height) + ", which can't be converted.";
            return false;
        }
        const int stride = pix.bytesperline != 0 ? int(pix.bytesperline) : int(packed * size_t(w));
        std::string reason;
        std::unique_ptr<CameraPictureConverter> made =
            converters ? converters(pix.pixelformat, w, h, uint32_t(stride), reason) : nullptr;
        if (!made) {
            error = "The video device " + path + " sends " + FourccText(pix.pixelformat) +
                    " pictures, which can't be converted" + (reason.empty() ? "" : ": " + reason) +
                    ".";
            return false;
        }
        converter = std::move(made);
        pixelFormatInUse = pix.pixelformat;
        width = w;
        height = h;
        bytesPerLine = stride;
        return true;
    }

    bool MapBuffers(std::string& error) {
        auto fail = [&](const char* step) {
            const int cause = errno;
            error = Vanished(cause) ? "The video device " + path + " is not there any more."
                                    : "The video device " + path + " can't stream (" + step + ": " +
                                          std::strerror(cause) + ").";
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
        sink->Lost(Vanished(cause) || cause == EIO
                       ? name + " was disconnected; the capture has stopped."
                       : name + " failed (" + std::strerror(cause) + "); the capture has stopped.");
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
    std::vector<Mode> modes;
    std::vector<std::string> inputs;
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

FrameSize ChooseFrameSize(const std::vector<FrameSize>& offered) {
    auto area = [](const FrameSize& s) { return long(s.width) * s.height; };
    const FrameSize* best = nullptr;
    auto consider = [&](auto accept, auto better) {
        for (const FrameSize& s : offered) {
            if (accept(s) && (best == nullptr || better(s, *best))) best = &s;
        }
        return best != nullptr;
    };
    auto smaller = [&](const FrameSize& a, const FrameSize& b) { return area(a) < area(b); };
    auto larger = [&](const FrameSize& a, const FrameSize& b) { return area(a) > area(b); };
    if (consider([](const FrameSize& s) { return s.width == 352 && s.height == 288; }, smaller) ||
        consider([](const FrameSize& s) { return s.width >= 352 && s.height >= 288; }, smaller) ||
        consider([](const FrameSize& s) { return s.width >= 176 && s.height >= 144; }, larger) ||
        consider([](const FrameSize&) { return true; }, larger)) {
        return *best;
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
                entries.push_back({"Video device " + path, "permission denied", create});
            }
            continue;
        }
        v4l2_capability cap{};
        if (RetryIoctl(system, fd, VIDIOC_QUERYCAP, &cap) == 0 && IsCaptureNode(cap)) {
            entries.push_back({FixedText(cap.card, sizeof cap.card), VersionText(cap), create});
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
    return converterOverride ? converterOverride : CameraConverterFactory(MakeFfmpegCameraConverter);
}

void SetCameraConverterFactory(CameraConverterFactory factory) {
    std::lock_guard<std::mutex> hold(converterLock);
    converterOverride = std::move(factory);
}
