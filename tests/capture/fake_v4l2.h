// A scripted V4L2 device set behind the driver's system-call seam.
#pragma once

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/v4l2_system.h"

// One pixel format of a device, as the format, frame size and frame interval enumerations report
// it. Sizes are width and height; intervals are numerator and denominator, so {1, 30} is 30
// pictures a second.
struct FakeFormat {
    uint32_t pixelFormat;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::string description = {};
    // Set (V4L2_FRMSIZE_TYPE_STEPWISE or _CONTINUOUS): the sizes are this range instead.
    uint32_t rangeType = 0;
    // Reported as it stands at index 0; `sizes` is then not looked at.
    v4l2_frmsize_stepwise range = {};
    // The frame intervals of every size: discrete ones, or a range when intervalType is set.
    std::vector<std::pair<uint32_t, uint32_t>> intervals = {};
    uint32_t intervalType = 0;
    v4l2_frmival_stepwise intervalRange = {};
};

// One device control. QUERYCTRL reports the limits, and S_CTRL enforces minimum and maximum but
// not the step. `value` starts at 0 whatever `defaultValue` says, so a control that should begin
// elsewhere has to set it.
struct FakeControl {
    uint32_t id;
    uint32_t type;
    std::string name;
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    uint32_t flags = 0;
    int32_t value = 0;
    std::map<uint32_t, std::string> menu = {};     // menu: index to name (missing: a hole)
    std::map<uint32_t, int64_t> integerMenu = {};  // integer menu: index to value
    // Inactive unless the control `activeWithId` has the value `activeWithValue`.
    uint32_t activeWithId = 0;
    int32_t activeWithValue = 0;
    // Counts the writes to a button, which leave `value` alone.
    int presses = 0;
};

// One step of a streaming script, taken by the poll that finds it.
struct FakeEvent {
    // kPicture fills a queued buffer. kPollError makes the poll itself fail. kDequeueError lets
    // the poll report data together with an error and then fails the dequeue with `cause`.
    // kTroubledEmpty reports an error alone, and the dequeue finds nothing.
    enum Kind { kPicture, kPollError, kDequeueError, kTroubledEmpty } kind = kPicture;
    std::vector<uint8_t> bytes;  // kPicture: what the device writes into the buffer
    uint32_t flags = 0;          // kPicture: V4L2_BUF_FLAG_* added
    int cause = 0;               // the errors' errno
    int64_t stampUs = 0;
};

// One device node and how it answers. The fields are read when a call arrives, so a test can
// change them between calls and the next call sees the change.
struct FakeNode {
    int openErrno = 0;  // non-zero: open fails so
    // The fake's default group table names 44 "video".
    gid_t group = 44;
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card = "Fake Camera", driver = "fakecam";
    // The kernel's packed version: major, minor and patch in one byte each, here 6.1.12.
    uint32_t version = (6u << 16) | (1u << 8) | 12u;
    std::vector<FakeFormat> formats;
    std::vector<std::string> inputs = {"Camera 1"};
    std::string bus = "usb-0000:00:14.0-1";
    std::vector<FakeControl> controls;
    int formatErrno = 0;  // non-zero: S_FMT fails so
    // A request for zero buffers, which releases them, still succeeds.
    int streamErrno = 0;  // non-zero: REQBUFS fails so
    // S_PARM answers with this time per frame instead, when set.
    uint32_t forcedIntervalNumerator = 0, forcedIntervalDenominator = 0;
    // S_FMT answers with this size instead of the one asked for, when set.
    uint32_t forcedWidth = 0, forcedHeight = 0;
    uint32_t answeredPixelFormat = 0;  // S_FMT answers with this format, when set
    // Added to each row of YUYV and UYVY pictures, so that rows are longer than their pixels:
    // width 640 with 16 here gives 1296 bytes instead of 1280.
    uint32_t bytesPerLinePadding = 0;
};

// A camera with a control of every kind the source dialog shows, and of those it leaves out.
inline std::vector<FakeControl> EveryFakeControl() {
    // An id inside the camera class, so the control sorts among the camera controls when the ids
    // are walked.
    const uint32_t kZoomSteps = V4L2_CID_CAMERA_CLASS_BASE + 0x40;
    std::vector<FakeControl> controls = {
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 2, 128},
        {V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -180, 180, 1, 0, V4L2_CTRL_FLAG_DISABLED},
        {V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 0, V4L2_CTRL_FLAG_READ_ONLY},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1,
         1},
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature",
         2800, 6500, 10, 4600},
        {V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls"},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3},
        {V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset"},
        {kZoomSteps, V4L2_CTRL_TYPE_INTEGER_MENU, "Zoom, Steps", 0, 2, 1, 0},
    };
    // The indexes are positions in the list above, so a control inserted there shifts those behind
    // it. Brightness starts at 100 rather than its default of 128, which lets a reset to defaults
    // show.
    controls[0].value = 100;
    controls[3].value = 1;
    controls[4].value = 2;
    controls[4].menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
    controls[5].value = 5000;
    // The temperature can be set while automatic white balance is 0. That control starts at 1, so
    // the temperature starts out inactive.
    controls[5].activeWithId = V4L2_CID_AUTO_WHITE_BALANCE;
    controls[5].activeWithValue = 0;
    controls[7].value = 3;
    controls[7].menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};  // 0 and 2: holes
    // Index 1 stands for the value 200 in the table below, so an index and its value cannot be
    // mistaken for each other.
    controls[9].value = 1;
    controls[9].integerMenu = {{0, 100}, {1, 200}, {2, 400}};
    return controls;
}

// Stands in for the system calls of the V4L2 driver. A test fills `nodes` and scripts events; Poll
// turns each event into a filled buffer or an error, DQBUF hands that over, and QBUF gives the
// buffer back. The format, input, frame interval and buffers exist once for the whole fake, not
// once per node, so two open devices would share them.
class FakeV4l2 : public V4l2System {
  public:
    std::map<std::string, FakeNode> nodes;
    std::map<std::string, std::string> groups = {{"44", "video"}};
    // The folders of /dev/v4l and where their links lead.
    std::map<std::string, std::vector<std::string>> folders;
    std::map<std::string, std::string> links;
    v4l2_fract timePerFrame{1, 30};

    // What the driver did, for the tests to look at.
    std::vector<unsigned long> requests;
    int streamOns = 0, streamOffs = 0, maps = 0, unmaps = 0, opens = 0, closes = 0;
    v4l2_pix_format format{};
    int input = 0;

    void Script(FakeEvent event) {
        {
            // The inner block releases the lock before the notify, so a woken poll can take it at
            // once.
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(std::move(event));
        }
        wake.notify_all();
    }
    // Waits until the driver has taken every scripted event.
    bool Drained() {
        std::unique_lock<std::mutex> hold(lock);
        // An empty script is not enough: `pending` stays set while the driver still works on the
        // last event. Returns false if that takes longer than 20 seconds.
        return wake.wait_for(hold, std::chrono::seconds(20),
                             [this] { return events.empty() && !pending; });
    }
    int Count(unsigned long request) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (unsigned long r : requests) n += r == request;
        return n;
    }

    // The flags are ignored. Failed opens are not counted, so `opens` can be compared with
    // `closes`.
    int Open(const std::string& path, int) override {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = nodes.find(path);
        if (it == nodes.end()) return Fail(ENOENT);
        if (it->second.openErrno != 0) return Fail(it->second.openErrno);
        opens += 1;
        // Numbers are never reused, so a call on a closed descriptor gets EBADF instead of
        // reaching another device.
        const int fd = nextFd++;
        fds[fd] = path;
        return fd;
    }
    int Close(int fd) override {
        std::lock_guard<std::mutex> hold(lock);
        // Counted for unknown descriptors too, so a second close of the same one shows up as more
        // closes than opens.
        closes += 1;
        fds.erase(fd);
        return 0;
    }
    // Works on a node whose open fails, so the driver can still find out which group owns a device
    // it may not open.
    int Stat(const std::string& path, struct stat* info) override {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = nodes.find(path);
        if (it == nodes.end()) return Fail(ENOENT);
        *info = {};
        info->st_gid = it->second.group;
        return 0;
    }
    std::string GroupName(gid_t group) override {
        const auto it = groups.find(std::to_string(group));
        // A group without a name is returned as its number, in text.
        return it == groups.end() ? std::to_string(group) : it->second;
    }
    std::vector<std::string> ListDirectory(const std::string& folder) override {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = folders.find(folder);
        // A folder that is not set up looks like an empty one.
        return it == folders.end() ? std::vector<std::string>() : it->second;
    }
    std::string ResolvePath(const std::string& path) override {
        std::lock_guard<std::mutex> hold(lock);
        // Links are tried first. A device path resolves to itself, and an unknown path gives an
        // empty string.
        if (const auto it = links.find(path); it != links.end()) return it->second;
        return nodes.count(path) != 0 ? path : std::string();
    }
    // For a test to read or change a control in place. It takes no lock, and the pointer holds
    // until the node's control list changes. An unknown path adds an empty node to the map.
    FakeControl* FindControl(const std::string& path, uint32_t id) {
        for (FakeControl& c : nodes[path].controls) {
            if (c.id == id) return &c;
        }
        return nullptr;
    }
    void* Mmap(size_t length, int, int, int, off_t offset) override {
        std::lock_guard<std::mutex> hold(lock);
        // Undoes the offset that QUERYBUF gave out: 2 << 24 maps buffer 2. The length has to be
        // the buffer's full size.
        const size_t index = size_t(offset) / kOffsetStep;
        if (index >= buffers.size() || length != buffers[index].data.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        maps += 1;
        // The caller gets the buffer's own storage, so what Poll writes is visible through the
        // mapping without a copy.
        return buffers[index].data.data();
    }
    int Munmap(void*, size_t) override {
        std::lock_guard<std::mutex> hold(lock);
        // Just counted; the storage belongs to `buffers` and stays until REQBUFS replaces it.
        unmaps += 1;
        return 0;
    }

    // Takes at most one scripted event per call and waits up to the timeout for it. The descriptor
    // is not looked at, so any caller gets the next event.
    int Poll(pollfd* fds_, nfds_t, int timeoutMs) override {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [this] { return !events.empty(); })) {
            return 0;
        }
        FakeEvent event = std::move(events.front());
        events.pop_front();
        // Set under the same lock that removes the event, so Drained() cannot see an empty script
        // while this event is still being handled.
        pending = true;
        fds_[0].revents = POLLIN;
        switch (event.kind) {
            case FakeEvent::kPollError:
                // No dequeue follows a failed poll, so the event is finished here.
                pending = false;
                wake.notify_all();
                return Fail(event.cause);
            case FakeEvent::kDequeueError:
                // Left for the next DQBUF, which returns it once and ends the event.
                dequeueError = event.cause;
                fds_[0].revents = POLLIN | POLLERR;
                return 1;
            case FakeEvent::kTroubledEmpty:
                dequeueError = EAGAIN;
                fds_[0].revents = POLLERR;
                return 1;
            case FakeEvent::kPicture:
                break;
        }
        // The driver holds all the buffers, so the picture is lost and the dequeue reports that
        // nothing is ready.
        if (queued.empty()) {
            dequeueError = EAGAIN;
            return 1;
        }
        const uint32_t index = queued.front();
        queued.pop_front();
        Buffer& b = buffers[index];
        // A picture longer than the buffer is cut. A shorter one leaves the buffer's old bytes
        // behind it, and the byte count tells the driver where it ends.
        const size_t n = std::min(event.bytes.size(), b.data.size());
        std::memcpy(b.data.data(), event.bytes.data(), n);
        done.push_back({index, uint32_t(n), event.flags, event.stampUs});
        return 1;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        std::lock_guard<std::mutex> hold(lock);
        // Recorded before the descriptor is checked, so requests on a closed device are counted as
        // well.
        requests.push_back(request);
        const auto it = fds.find(fd);
        if (it == fds.end()) return Fail(EBADF);
        FakeNode& node = nodes[it->second];
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(argument);
                *cap = {};
                CopyName(cap->card, sizeof cap->card, node.card);
                CopyName(cap->driver, sizeof cap->driver, node.driver);
                CopyName(cap->bus_info, sizeof cap->bus_info, node.bus);
                cap->version = node.version;
                // V4L2_CAP_DEVICE_CAPS says that device_caps is filled in, which is where a driver
                // finds what this node itself can do.
                cap->capabilities = node.capabilities | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = node.capabilities;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(argument);
                // EINVAL for the first index past the end is how V4L2 ends an enumeration; sizes,
                // intervals and inputs end the same way.
                if (d->index >= node.formats.size()) return Fail(EINVAL);
                d->pixelformat = node.formats[d->index].pixelFormat;
                CopyName(d->description, sizeof d->description, node.formats[d->index].description);
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(argument);
                for (const FakeFormat& f : node.formats) {
                    if (f.pixelFormat != s->pixel_format) continue;
                    if (f.rangeType != 0) {
                        // A range is a single answer, so index 1 already ends the enumeration.
                        if (s->index != 0) return Fail(EINVAL);
                        s->type = f.rangeType;
                        s->stepwise = f.range;
                        return 0;
                    }
                    if (s->index >= f.sizes.size()) return Fail(EINVAL);
                    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    s->discrete.width = f.sizes[s->index].first;
                    s->discrete.height = f.sizes[s->index].second;
                    return 0;
                }
                return Fail(EINVAL);
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* e = static_cast<v4l2_frmivalenum*>(argument);
                for (const FakeFormat& f : node.formats) {
                    // The first entry with the pixel format decides. The size in the request is
                    // ignored, so each size gets the same intervals.
                    if (f.pixelFormat != e->pixel_format) continue;
                    if (f.intervalType != 0) {
                        if (e->index != 0) return Fail(EINVAL);
                        e->type = f.intervalType;
                        e->stepwise = f.intervalRange;
                        return 0;
                    }
                    if (e->index >= f.intervals.size()) return Fail(EINVAL);
                    e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                    e->discrete = {f.intervals[e->index].first, f.intervals[e->index].second};
                    return 0;
                }
                return Fail(EINVAL);
            }
            case VIDIOC_G_PARM:
                // Fills in the frame time alone; the rest of the caller's structure stays as it
                // was.
                static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe = timePerFrame;
                return 0;
            case VIDIOC_S_PARM: {
                v4l2_fract& t = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
                // The answer replaces what the caller asked for and is stored too, so a later
                // G_PARM agrees with it.
                if (node.forcedIntervalDenominator != 0) {
                    t = {node.forcedIntervalNumerator, node.forcedIntervalDenominator};
                }
                timePerFrame = t;
                return 0;
            }
            case VIDIOC_QUERYCTRL: {
                auto* q = static_cast<v4l2_queryctrl*>(argument);
                // With this flag the caller asks for the control after the given id, and without
                // it for exactly that id.
                const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
                const uint32_t id = q->id & ~uint32_t(V4L2_CTRL_FLAG_NEXT_CTRL);
                const FakeControl* found = nullptr;
                for (const FakeControl& c : node.controls) {
                    // Picks the lowest id above the one asked for, so the walk goes in id order
                    // however the list is arranged. With ids 3, 9 and 5, asking for the one after
                    // 3 finds 9 first and then settles on 5.
                    if (next ? c.id > id && (found == nullptr || c.id < found->id) : c.id == id) {
                        found = &c;
                    }
                }
                if (found == nullptr) return Fail(EINVAL);
                *q = {};
                // The id goes back without the flag, and the caller adds it again to move on.
                q->id = found->id;
                q->type = found->type;
                CopyName(q->name, sizeof q->name, found->name);
                q->minimum = found->minimum;
                q->maximum = found->maximum;
                q->step = found->step;
                q->default_value = found->defaultValue;
                q->flags = found->flags;
                // Worked out from the other control's present value on each query, so writing that
                // control changes the flag the next time this one is queried.
                if (found->activeWithId != 0) {
                    for (const FakeControl& c : node.controls) {
                        if (c.id == found->activeWithId && c.value != found->activeWithValue) {
                            q->flags |= V4L2_CTRL_FLAG_INACTIVE;
                        }
                    }
                }
                return 0;
            }
            case VIDIOC_QUERYMENU: {
                auto* m = static_cast<v4l2_querymenu*>(argument);
                for (const FakeControl& c : node.controls) {
                    if (c.id != m->id) continue;
                    // An index found in neither table is a hole and ends in EINVAL, so a caller
                    // has to try each index from minimum to maximum instead of stopping at the
                    // first failure.
                    if (const auto i = c.menu.find(m->index); i != c.menu.end()) {
                        CopyName(m->name, sizeof m->name, i->second);
                        return 0;
                    }
                    if (const auto i = c.integerMenu.find(m->index); i != c.integerMenu.end()) {
                        m->value = i->second;
                        return 0;
                    }
                }
                return Fail(EINVAL);
            }
            case VIDIOC_G_CTRL:
            case VIDIOC_S_CTRL: {
                auto* v = static_cast<v4l2_control*>(argument);
                for (FakeControl& c : node.controls) {
                    if (c.id != v->id) continue;
                    if (request == VIDIOC_G_CTRL) {
                        v->value = c.value;
                        return 0;
                    }
                    // Checked before the button and range cases, so a read-only control refuses a
                    // write whatever its value.
                    if ((c.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0) return Fail(EACCES);
                    // A button's value means nothing.
                    if (c.type == V4L2_CTRL_TYPE_BUTTON) {
                        c.presses += 1;
                        return 0;
                    }
                    // The button case has to come first: a button's limits are both 0, and this
                    // check would refuse a press sent with any other value.
                    if (v->value < c.minimum || v->value > c.maximum) return Fail(ERANGE);
                    c.value = v->value;
                    return 0;
                }
                return Fail(EINVAL);
            }
            case VIDIOC_G_FMT:
                static_cast<v4l2_format*>(argument)->fmt.pix = format;
                return 0;
            case VIDIOC_S_FMT: {
                if (node.formatErrno != 0) return Fail(node.formatErrno);
                // The caller's structure is edited in place and then stored: as with a real
                // device, the driver must go by the size and format it gets back, not by those it
                // sent.
                v4l2_pix_format& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
                if (node.forcedWidth != 0) {
                    pix.width = node.forcedWidth;
                    pix.height = node.forcedHeight;
                }
                if (node.answeredPixelFormat != 0) pix.pixelformat = node.answeredPixelFormat;
                const bool packed2 =
                    pix.pixelformat == V4L2_PIX_FMT_YUYV || pix.pixelformat == V4L2_PIX_FMT_UYVY;
                // A 640x480 YUYV picture without padding has rows of 1280 bytes and 614400 in all.
                // Other formats report no row length and get room for three bytes a pixel, 921600
                // at that size.
                pix.bytesperline = packed2 ? pix.width * 2 + node.bytesPerLinePadding : 0;
                pix.sizeimage =
                    packed2 ? pix.bytesperline * pix.height : pix.width * pix.height * 3;
                format = pix;
                return 0;
            }
            case VIDIOC_ENUMINPUT: {
                auto* in = static_cast<v4l2_input*>(argument);
                if (in->index >= node.inputs.size()) return Fail(EINVAL);
                CopyName(in->name, sizeof in->name, node.inputs[in->index]);
                return 0;
            }
            case VIDIOC_G_INPUT:
                *static_cast<int*>(argument) = input;
                return 0;
            case VIDIOC_S_INPUT:
                input = *static_cast<int*>(argument);
                return 0;
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(argument);
                // Count 0 is let through, so buffers can be released on a device that refuses to
                // stream.
                if (node.streamErrno != 0 && r->count != 0) return Fail(node.streamErrno);
                buffers.assign(r->count, Buffer{});
                // Sized by the last S_FMT, so the format has to be set first. Before that
                // sizeimage is 0, and the minimum of 1 keeps the buffers from being empty.
                // Pointers from earlier mappings are no longer valid after this.
                for (Buffer& b : buffers) b.data.assign(std::max<uint32_t>(format.sizeimage, 1), 0);
                // Scripted events that were not yet taken stay, so they are delivered to the next
                // stream.
                queued.clear();
                done.clear();
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(argument);
                if (b->index >= buffers.size()) return Fail(EINVAL);
                b->length = uint32_t(buffers[b->index].data.size());
                // No memory address, just a token that Mmap turns back into the index.
                b->m.offset = uint32_t(b->index * kOffsetStep);
                return 0;
            }
            case VIDIOC_QBUF: {
                const auto* b = static_cast<v4l2_buffer*>(argument);
                if (b->index >= buffers.size()) return Fail(EINVAL);
                queued.push_back(b->index);
                // The buffer coming back ends the event, which is what Drained() waits for.
                pending = false;
                wake.notify_all();
                return 0;
            }
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(argument);
                // A scripted error goes ahead of finished buffers and is given once; the next call
                // goes on normally.
                if (dequeueError != 0) {
                    const int cause = dequeueError;
                    dequeueError = 0;
                    pending = false;
                    wake.notify_all();
                    return Fail(cause);
                }
                // The answer of a non-blocking device with nothing to hand over.
                if (done.empty()) return Fail(EAGAIN);
                const Done d = done.front();
                done.pop_front();
                b->index = d.index;
                b->bytesused = d.bytes;
                b->flags = d.flags;
                // V4L2 splits the time into seconds and microseconds: 1500000 becomes 1 and
                // 500000.
                b->timestamp.tv_sec = d.stampUs / 1000000;
                b->timestamp.tv_usec = d.stampUs % 1000000;
                return 0;
            }
            case VIDIOC_STREAMON:
                streamOns += 1;
                return 0;
            case VIDIOC_STREAMOFF:
                streamOffs += 1;
                // A buffer the driver still held will not be queued again after this, and
                // Drained() would wait for it in vain.
                pending = false;
                wake.notify_all();
                return 0;
            default:
                // The errno a real device gives for a request it does not know.
                return Fail(ENOTTY);
        }
    }

  private:
    // The distance between the offsets of two buffers. They serve only as keys, so a buffer may be
    // larger than this.
    static constexpr size_t kOffsetStep = 1 << 24;
    struct Buffer {
        std::vector<uint8_t> data;
    };
    struct Done {
        uint32_t index, bytes, flags;
        int64_t stampUs;
    };
    // Fixed-size names are not terminated when they fill the field.
    static void CopyName(uint8_t* field, size_t size, const std::string& name) {
        // The rest of the field is zeroed, but a name as long as the field leaves no terminator,
        // so the driver has to limit its reads by the field's size.
        std::memset(field, 0, size);
        std::memcpy(field, name.data(), std::min(size, name.size()));
    }
    // Keeps the convention of system calls: the cause goes into errno and the result is -1.
    static int Fail(int cause) {
        errno = cause;
        return -1;
    }

    // Guards the state below and what the calls change in the public members. It is not recursive,
    // so a method that holds it must not call another that takes it.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<FakeEvent> events;
    bool pending = false;  // an event taken whose buffer has not come back
    int dequeueError = 0;
    std::map<int, std::string> fds;
    int nextFd = 100;
    std::vector<Buffer> buffers;
    // Buffer indexes move from here to `done` when Poll fills them, and return here when the
    // driver queues them again.
    std::deque<uint32_t> queued;
    std::deque<Done> done;
};
