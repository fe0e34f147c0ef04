// The capture window: binds one driver, streams its pictures to the face and the frame callback
// on the thread that owns the windows.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/capture.h"
#include "platform/capture_driver.h"
#include "platform/message_box.h"
#include "platform/ui_thread.h"

namespace {

// Pictures posted to the owning thread and not yet handled; beyond this a slow owner drops them
// rather than queueing them without bound.
constexpr int kMaxPicturesInFlight = 2;

std::mutex driverListLock;
CaptureDriverLister driverLister;
std::vector<CaptureDriverEntry> driverList;
bool driverListRead = false;

std::mutex dialogHookLock;
CaptureDialogHook dialogHook;

std::vector<CaptureDriverEntry> ReadDriverList() {
    CaptureDriverLister lister;
    {
        std::lock_guard<std::mutex> hold(driverListLock);
        lister = driverLister;
    }
    std::vector<CaptureDriverEntry> list = lister ? lister() : ListSystemCaptureDrivers();
    if (list.size() > 10) list.resize(10);
    return list;
}

class WindowSink;

struct Window {
    CaptureWindow handle = 0;
    CaptureFace* face = nullptr;

    // Serialises what changes the driver or its stream; never held while the owner thread is
    // waited for, and never taken on a driver's thread.
    std::mutex control;
    bool alive = true;
    std::unique_ptr<CaptureDriver> driver;
    std::unique_ptr<WindowSink> sink;

    // Guards what the driver's thread and the owner thread read per picture.
    std::mutex state;
    CAPDRIVERCAPS caps{};
    std::vector<uint8_t> format;
    uint32_t generation = 0;  // a picture of an older generation is dropped
    bool connected = false;
    bool streaming = false;
    bool preview = false;
    bool overlay = false;
    bool grabPending = false;
    int previewRateMs = 0;
    uint32_t lastPreviewMs = 0;
    bool previewShown = false;
    int picturesInFlight = 0;
    CAPVIDEOCALLBACK callback = nullptr;
    std::thread::id streamThread;  // the driver's thread, once it has sent a picture
};

std::mutex registryLock;
std::map<CaptureWindow, std::shared_ptr<Window>> registry;
CaptureWindow nextHandle = 1;

std::shared_ptr<Window> Find(CaptureWindow handle) {
    std::lock_guard<std::mutex> hold(registryLock);
    const auto it = registry.find(handle);
    return it == registry.end() ? nullptr : it->second;
}

void HandlePicture(CaptureWindow handle, uint32_t generation, bool grabbed,
                   const std::shared_ptr<CapturedPicture>& picture);
void StopIfIdle(CaptureWindow handle);

class WindowSink : public CaptureSink {
  public:
    WindowSink(std::weak_ptr<Window> owner, CaptureWindow windowHandle, uint32_t streamGeneration)
        : window(std::move(owner)), handle(windowHandle), generation(streamGeneration) {}

    void Picture(std::shared_ptr<CapturedPicture> picture) override {
        const std::shared_ptr<Window> w = window.lock();
        if (!w) return;
        bool grabbed = false;
        {
            std::lock_guard<std::mutex> hold(w->state);
            if (w->generation != generation) return;
            w->streamThread = std::this_thread::get_id();
            grabbed = w->grabPending;
            bool wanted = grabbed;
            if (!grabbed && (w->preview || w->overlay)) {
                // The preview rate spaces the pictures; a quarter of it is jitter, not a surplus.
                const uint32_t spacing = uint32_t(w->previewRateMs - w->previewRateMs / 4);
                wanted = !w->previewShown || picture->timeMs - w->lastPreviewMs >= spacing;
            }
            if (!wanted) return;
            if (!grabbed && w->picturesInFlight >= kMaxPicturesInFlight) return;
            w->grabPending = false;
            w->previewShown = true;
            w->lastPreviewMs = picture->timeMs;
            w->picturesInFlight += 1;
        }
        const CaptureWindow h = handle;
        const uint32_t g = generation;
        PostToUiThread([h, g, grabbed, picture] { HandlePicture(h, g, grabbed, picture); });
    }

    void Warning(const std::string& message) override {
        if (!Current()) return;
        PostToUiThread([message] { AfxMessageBox(message, MB_ICONERROR); });
    }

    void Lost(const std::string& message) override {
        const std::shared_ptr<Window> w = Current();
        if (!w) return;
        {
            std::lock_guard<std::mutex> hold(w->state);
            w->grabPending = false;
        }
        const CaptureWindow h = handle;
        PostToUiThread([h, message] {
            AfxMessageBox(message, MB_ICONERROR);
            if (const std::shared_ptr<Window> found = Find(h); found && found->face != nullptr) {
                found->face->DriverLost();
            }
        });
    }

  private:
    std::shared_ptr<Window> Current() const {
        std::shared_ptr<Window> w = window.lock();
        if (!w) return nullptr;
        std::lock_guard<std::mutex> hold(w->state);
        return w->generation == generation ? w : nullptr;
    }

    std::weak_ptr<Window> window;
    CaptureWindow handle;
    uint32_t generation;
};

void HandlePicture(CaptureWindow handle, uint32_t generation, bool grabbed,
                   const std::shared_ptr<CapturedPicture>& picture) {
    const std::shared_ptr<Window> w = Find(handle);
    if (!w) return;
    BITMAPINFOHEADER header{};
    CAPVIDEOCALLBACK callback = nullptr;
    bool show = false;
    bool idle = false;
    {
        std::lock_guard<std::mutex> hold(w->state);
        w->picturesInFlight -= 1;
        if (w->generation != generation || w->format.size() < sizeof header) return;
        std::memcpy(&header, w->format.data(), sizeof header);
        show = w->preview || w->overlay;
        // In overlay mode the driver's own picture is shown; only grabbed frames are handed on.
        if (grabbed || w->preview) callback = w->callback;
        // Without a UI thread the work runs on the driver's, which cannot stop its own stream.
        idle = grabbed && !show && w->streamThread != std::this_thread::get_id();
    }
    if (show && w->face != nullptr) w->face->ShowPicture(header, picture->bits.data());
    if (callback != nullptr) {
        VIDEOHDR videoHeader;
        videoHeader.lpData = picture->bits.data();
        videoHeader.dwBufferLength = uint32_t(picture->bits.size());
        videoHeader.dwBytesUsed = uint32_t(picture->bits.size());
        videoHeader.dwTimeCaptured = picture->timeMs;
        videoHeader.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
        callback(handle, &videoHeader);
    }
    if (idle) StopIfIdle(handle);
}

// The following run with `control` held.

void StopStreamingLocked(Window& w) {
    {
        std::lock_guard<std::mutex> hold(w.state);
        if (!w.streaming) return;
        w.streaming = false;
        w.generation += 1;
        w.grabPending = false;
    }
    w.driver->StopStreaming();
    w.sink.reset();
}

bool StartStreamingLocked(const std::shared_ptr<Window>& w) {
    uint32_t generation;
    {
        std::lock_guard<std::mutex> hold(w->state);
        if (w->streaming) return true;
        w->generation += 1;
        generation = w->generation;
        w->previewShown = false;
        w->streaming = true;
    }
    w->sink = std::make_unique<WindowSink>(w, w->handle, generation);
    if (w->driver->StartStreaming(w->sink.get())) return true;
    std::lock_guard<std::mutex> hold(w->state);
    w->streaming = false;
    w->generation += 1;
    return false;
}

void ReadDriverStateLocked(Window& w) {
    const CAPDRIVERCAPS caps = w.driver->Caps();
    std::vector<uint8_t> format = w.driver->VideoFormat();
    std::lock_guard<std::mutex> hold(w.state);
    w.caps = caps;
    w.format = std::move(format);
}

void DisconnectLocked(Window& w) {
    if (!w.driver) return;
    StopStreamingLocked(w);
    w.driver->Disconnect();
    w.driver.reset();
    std::lock_guard<std::mutex> hold(w.state);
    w.connected = false;
    w.preview = w.overlay = false;
    w.caps = CAPDRIVERCAPS{};
    w.format.clear();
    w.generation += 1;
}

// Changes the driver's settings with its stream stopped, then carries on as before.
template <typename Change>
bool ReconfigureLocked(const std::shared_ptr<Window>& w, Change change) {
    bool wasStreaming;
    {
        std::lock_guard<std::mutex> hold(w->state);
        wasStreaming = w->streaming;
    }
    StopStreamingLocked(*w);
    const bool changed = change();
    ReadDriverStateLocked(*w);
    if (wasStreaming) StartStreamingLocked(w);
    return changed;
}

// Holds the window's control lock for an operation; false when the window is gone.
class Operation {
  public:
    explicit Operation(CaptureWindow handle) : window(Find(handle)) {
        if (window) {
            hold = std::unique_lock<std::mutex>(window->control);
            if (!window->alive) window.reset();
        }
    }
    explicit operator bool() const { return window != nullptr; }
    bool Connected() const { return window && window->driver != nullptr; }
    const std::shared_ptr<Window>& operator->() const { return window; }
    const std::shared_ptr<Window>& Get() const { return window; }

  private:
    std::shared_ptr<Window> window;
    std::unique_lock<std::mutex> hold;
};

void StopIfIdle(CaptureWindow handle) {
    Operation op(handle);
    if (!op.Connected()) return;
    {
        std::lock_guard<std::mutex> hold(op->state);
        if (op->preview || op->overlay || op->grabPending) return;
    }
    StopStreamingLocked(*op.Get());
}

int SetMode(CaptureWindow handle, bool overlayMode, int on) {
    Operation op(handle);
    if (!op.Connected()) return 0;
    if (overlayMode && on && !op->caps.fHasOverlay) return 0;
    bool running;
    {
        std::lock_guard<std::mutex> hold(op->state);
        if (on) {
            op->preview = !overlayMode;
            op->overlay = overlayMode;
            op->previewShown = false;
        } else if (overlayMode) {
            op->overlay = false;
        } else {
            op->preview = false;
        }
        running = op->preview || op->overlay || op->grabPending;
    }
    if (running) return StartStreamingLocked(op.Get()) ? 1 : 0;
    StopStreamingLocked(*op.Get());
    return 1;
}

int RunDialog(CaptureWindow handle, CaptureDialogKind kind) {
    std::optional<CaptureDialog> dialog;
    {
        Operation op(handle);
        if (!op.Connected()) return 0;
        dialog = op->driver->MakeDialog(kind);
    }
    if (!dialog) return 0;
    CaptureDialogHook hook;
    {
        std::lock_guard<std::mutex> hold(dialogHookLock);
        hook = dialogHook;
    }
    const CaptureDialog before = *dialog;
    bool changedOpen = false;
    // Changes made while the dialog is open reach the device at once, so the preview shows them.
    dialog->changed = [handle, &changedOpen](CaptureDialog& data, int index) {
        std::string error;
        {
            Operation op(handle);
            if (!op.Connected()) return;
            changedOpen = true;
            op->driver->ChangeDialog(data, index, error);
        }
        if (!error.empty()) AfxMessageBox(error, MB_ICONERROR);
    };
    // The dialog is modal on the owner thread; pictures keep arriving while it is open.
    if (!hook || hook(*dialog) == 0) {
        if (changedOpen) {
            // Cancelled: the device gets back what it had before the dialog.
            Operation op(handle);
            if (!op.Connected()) return 0;
            CaptureDialog restore = before;
            std::string error;
            op->driver->ChangeDialog(restore, kAllCaptureSettings, error);
        }
        return 0;
    }
    dialog->changed = nullptr;
    std::string error;
    bool applied;
    {
        Operation op(handle);
        if (!op.Connected()) return 0;
        applied =
            ReconfigureLocked(op.Get(), [&] { return op->driver->ApplyDialog(*dialog, error); });
    }
    // A choice the device changed is applied as the device gave it, and said so.
    if (!error.empty()) AfxMessageBox(error, applied ? MB_OK : MB_ICONERROR);
    return applied ? 1 : 0;
}

void CopyText(const std::string& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The drivers as last listed; listed again when asked to or not yet listed.
std::vector<CaptureDriverEntry> CurrentCaptureDriverList(bool rescan) {
    std::vector<CaptureDriverEntry> list;
    {
        std::lock_guard<std::mutex> hold(driverListLock);
        if (driverListRead && !rescan) return driverList;
    }
    list = ReadDriverList();
    std::lock_guard<std::mutex> hold(driverListLock);
    driverList = list;
    driverListRead = true;
    return list;
}

}  // namespace

void SetCaptureDriverLister(CaptureDriverLister lister) {
    std::lock_guard<std::mutex> hold(driverListLock);
    driverLister = std::move(lister);
    driverList.clear();
    driverListRead = false;
}

void SetCaptureDialogHook(CaptureDialogHook hook) {
    std::lock_guard<std::mutex> hold(dialogHookLock);
    dialogHook = std::move(hook);
}

int capGetDriverDescriptionA(int index, char* description, int descriptionSize, char* version,
                             int versionSize) {
    if (index < 0 || index > 9) return 0;
    const std::vector<CaptureDriverEntry> list = CurrentCaptureDriverList(index == 0);
    if (size_t(index) >= list.size()) return 0;
    CopyText(list[size_t(index)].description, description, descriptionSize);
    CopyText(list[size_t(index)].version, version, versionSize);
    return 1;
}

std::string CaptureDriverIdentity(int index) {
    if (index < 0 || index > 9) return {};
    const std::vector<CaptureDriverEntry> list = CurrentCaptureDriverList(false);
    return size_t(index) < list.size() ? list[size_t(index)].identity : std::string();
}

CaptureWindow capCreateCaptureWindowA(const char* windowName, uint32_t style, int x, int y,
                                      int width, int height, CaptureFace* parentFace, int id) {
    (void)windowName;
    (void)style;
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    (void)id;
    auto w = std::make_shared<Window>();
    w->face = parentFace;
    std::lock_guard<std::mutex> hold(registryLock);
    w->handle = nextHandle++;
    registry[w->handle] = w;
    return w->handle;
}

void DestroyWindow(CaptureWindow handle) {
    std::shared_ptr<Window> w;
    {
        std::lock_guard<std::mutex> hold(registryLock);
        const auto it = registry.find(handle);
        if (it == registry.end()) return;
        w = it->second;
        registry.erase(it);
    }
    std::lock_guard<std::mutex> hold(w->control);
    w->alive = false;
    DisconnectLocked(*w);
}

bool IsWindow(CaptureWindow handle) {
    return Find(handle) != nullptr;
}

int capDriverConnect(CaptureWindow handle, int index) {
    Operation op(handle);
    if (!op) return 0;
    DisconnectLocked(*op.Get());
    if (index < 0 || index > 9) return 0;
    const std::vector<CaptureDriverEntry> list = CurrentCaptureDriverList(false);
    if (size_t(index) >= list.size() || !list[size_t(index)].create) return 0;
    std::unique_ptr<CaptureDriver> driver = list[size_t(index)].create();
    std::string error;
    if (!driver || !driver->Connect(error)) {
        if (!error.empty()) AfxMessageBox(error, MB_ICONERROR);
        return 0;
    }
    op->driver = std::move(driver);
    ReadDriverStateLocked(*op.Get());
    std::lock_guard<std::mutex> hold(op->state);
    op->caps.wDeviceIndex = uint32_t(index);
    op->connected = true;
    return 1;
}

int capDriverDisconnect(CaptureWindow handle) {
    Operation op(handle);
    if (!op) return 0;
    DisconnectLocked(*op.Get());
    return 1;
}

int capDriverGetCaps(CaptureWindow handle, CAPDRIVERCAPS* caps, size_t size) {
    Operation op(handle);
    if (!op.Connected() || caps == nullptr) return 0;
    std::lock_guard<std::mutex> hold(op->state);
    std::memcpy(caps, &op->caps, std::min(size, sizeof op->caps));
    return 1;
}

int capGetStatus(CaptureWindow handle, CAPSTATUS* status, size_t size) {
    Operation op(handle);
    if (!op || status == nullptr) return 0;
    CAPSTATUS s;
    {
        std::lock_guard<std::mutex> hold(op->state);
        if (op->format.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, op->format.data(), sizeof header);
            s.uiImageWidth = uint32_t(header.biWidth);
            s.uiImageHeight = uint32_t(header.biHeight < 0 ? -header.biHeight : header.biHeight);
        }
        s.fLiveWindow = op->preview;
        s.fOverlayWindow = op->overlay;
    }
    std::memcpy(status, &s, std::min(size, sizeof s));
    return 1;
}

int capPreviewRate(CaptureWindow handle, int milliseconds) {
    Operation op(handle);
    if (!op || milliseconds < 0) return 0;
    std::lock_guard<std::mutex> hold(op->state);
    op->previewRateMs = milliseconds;
    return 1;
}

int capOverlay(CaptureWindow handle, int on) {
    return SetMode(handle, true, on);
}

int capPreview(CaptureWindow handle, int on) {
    return SetMode(handle, false, on);
}

int capPaletteAuto(CaptureWindow handle, int frames, int colours) {
    Operation op(handle);
    if (!op.Connected()) return 0;
    return ReconfigureLocked(op.Get(), [&] { return op->driver->BuildPalette(frames, colours); })
               ? 1
               : 0;
}

int capDlgVideoSource(CaptureWindow handle) {
    return RunDialog(handle, CaptureDialogKind::kVideoSource);
}

int capDlgVideoFormat(CaptureWindow handle) {
    return RunDialog(handle, CaptureDialogKind::kVideoFormat);
}

int capDlgVideoDisplay(CaptureWindow handle) {
    return RunDialog(handle, CaptureDialogKind::kVideoDisplay);
}

int capGetVideoFormatSize(CaptureWindow handle) {
    Operation op(handle);
    if (!op) return 0;
    std::lock_guard<std::mutex> hold(op->state);
    return int(op->format.size());
}

int capGetVideoFormat(CaptureWindow handle, void* format, size_t size) {
    Operation op(handle);
    if (!op || format == nullptr) return 0;
    std::lock_guard<std::mutex> hold(op->state);
    const size_t n = std::min(size, op->format.size());
    std::memcpy(format, op->format.data(), n);
    return int(n);
}

int capSetCallbackOnFrame(CaptureWindow handle, CAPVIDEOCALLBACK callback) {
    Operation op(handle);
    if (!op) return 0;
    std::lock_guard<std::mutex> hold(op->state);
    op->callback = callback;
    return 1;
}

int capGrabFrameNoStop(CaptureWindow handle) {
    Operation op(handle);
    if (!op.Connected()) return 0;
    {
        std::lock_guard<std::mutex> hold(op->state);
        op->grabPending = true;
    }
    // Without preview or overlay the driver streams just for this frame.
    if (StartStreamingLocked(op.Get())) return 1;
    std::lock_guard<std::mutex> hold(op->state);
    op->grabPending = false;
    return 0;
}

int capCaptureStop(CaptureWindow handle) {
    Operation op(handle);
    if (!op) return 0;
    bool idle;
    {
        std::lock_guard<std::mutex> hold(op->state);
        op->grabPending = false;
        idle = !op->preview && !op->overlay;
    }
    if (idle && op->driver) StopStreamingLocked(*op.Get());
    return 1;
}
