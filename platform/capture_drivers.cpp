// The installed capture drivers: the cameras first, so that driver 0 is one when there is one; and
// the watch on /dev that tells when cameras come or go.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/capture_driver.h"
#include "platform/test_pattern.h"
#include "platform/v4l2_driver.h"

std::vector<CaptureDriverEntry> ListSystemCaptureDrivers() {
    // Nine cameras at most, so that the test pattern always has an index.
    std::vector<CaptureDriverEntry> entries = ListV4l2Drivers(CurrentV4l2System(), 9);
    entries.push_back(TestPatternDriverEntry());
    return entries;
}

namespace {

std::mutex watchLock;
std::string watchedFolder = "/dev";
int watch = -1;

void CloseWatchLocked() {
    if (watch >= 0) ::close(watch);
    watch = -1;
}

}  // namespace

void SetCaptureDeviceFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(watchLock);
    CloseWatchLocked();
    watchedFolder = folder.empty() ? std::string("/dev") : folder;
}

bool CaptureDriversChanged() {
    std::lock_guard<std::mutex> hold(watchLock);
    if (watch < 0) {
        // Armed at the first question: what came before it is in the list just read.
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0) return false;
        // Attributes too: udev gives a new node its group and access a moment after it appears.
        if (::inotify_add_watch(watch, watchedFolder.c_str(),
                                IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) <
            0) {
            CloseWatchLocked();
        }
        return false;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (name.rfind("video", 0) == 0 || (event->mask & IN_Q_OVERFLOW) != 0) changed = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}
