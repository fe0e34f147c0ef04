// The document: one video source (a capture driver, an AVI file or a raw file), its settings and
// its encoding run. It reaches the windows around it only through its DocumentHost.
#pragma once

#include <memory>
#include <string>

#include "platform/avi_file.h"
#include "platform/capture.h"
#include "sources/document_host.h"
#include "sources/worker_document.h"
#include "sources/worker_thread.h"

// Display modes of the capture window.
inline constexpr int ModePreview = 7;
inline constexpr int ModeOverlay = 8;
// Kinds of the last source opened, program-wide.
inline constexpr int kSourceKindNone = 9;
inline constexpr int kSourceKindCapture = 10;
inline constexpr int kSourceKindAvi = 11;
inline constexpr int kSourceKindRaw = 12;

// The kind of the last source any document opened; never set back to none. UI thread only.
extern int sourceKind;

// Command ids the document handles.
inline constexpr unsigned ID_FILE_NEW = 57600;
inline constexpr unsigned ID_FILE_OPEN = 57601;
inline constexpr unsigned ID_FILE_SAVE_AS = 57604;
inline constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
inline constexpr unsigned ID_STOP_SAVE = 32773;
inline constexpr unsigned ID_OVERLAY_MODE = 32776;
inline constexpr unsigned ID_PREVIEW_MODE = 32777;
inline constexpr unsigned ID_VIDEO_FORMAT = 32778;
inline constexpr unsigned ID_VIDEO_SOURCE = 32779;
inline constexpr unsigned ID_VIDEO_DISPLAY = 32790;
inline constexpr unsigned ID_OPTION = 32795;

// What an update handler sets on a command's menu item or button.
class CCmdUI {
  public:
    unsigned m_nID = 0;
    bool enabled = true;
    bool checked = false;
    void Enable(bool on = true) { enabled = on; }
    void SetCheck(int check = 1) { checked = check != 0; }
};

// Notification codes of the command routing.
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

class CORVODoc {
  public:
    // Reads the driver list and the "Video Capture" settings of the profile.
    explicit CORVODoc(DocumentHost& host);
    // Writes "driver" and "quantizer" back to the profile.
    ~CORVODoc();
    CORVODoc(const CORVODoc&) = delete;
    CORVODoc& operator=(const CORVODoc&) = delete;

    // Framework overrides; false makes the framework close the new document again.
    bool OnNewDocument();
    bool OnOpenDocument(const std::string& path);
    void OnCloseDocument();
    // Routes a driver entry's command (CN_COMMAND) or update (CN_UPDATE_COMMAND_UI, into
    // `update`): true when the command was one of the entries; otherwise routing goes on.
    bool OnCmdMsg(unsigned command, int code, CCmdUI* update);

    void FitFrameToImage(int width, int height);
    int OpenAviSource(const std::string& path);
    void CloseAviSource();

    // Commands.
    void OnFileSaveAs();
    void OnStopSave();
    void OnVideoSource();
    void OnVideoFormat();
    void OnVideoDisplay();
    void OnOption();
    void OnOverlayMode();
    void OnPreviewMode();
    void ConnectDriver(int index);

    // Update handlers.
    void OnUpdateFileNewOpen(CCmdUI* cmdUI);
    void OnUpdateFileSaveAs(CCmdUI* cmdUI);
    void OnUpdateStopSave(CCmdUI* cmdUI);
    void OnUpdateVideoSource(CCmdUI* cmdUI);
    void OnUpdateVideoFormat(CCmdUI* cmdUI);
    void OnUpdateVideoDisplay(CCmdUI* cmdUI);
    void OnUpdateOption(CCmdUI* cmdUI);
    void OnUpdateOverlayMode(CCmdUI* cmdUI);
    void OnUpdatePreviewMode(CCmdUI* cmdUI);
    void OnUpdateDriver(int index, CCmdUI* cmdUI);

    int driverCount = 0;
    int driverNumber = 0;
    int displayMode = ModePreview;
    CAPSTATUS captureStatus{};
    CAPDRIVERCAPS driverCaps{};
    PAVIFILE aviFile = nullptr;
    PAVISTREAM aviStream = nullptr;
    AVIFILEINFO aviFileInfo{};

    // What the runs use of the document: each kind's state and thread, the output file and its
    // path (empty when none is chosen), the sources' handles, the view and the status bar. A
    // run holds it too, so a worker that is late to acknowledge a stop finds it still there.
    std::shared_ptr<WorkerDocument> workerDoc = std::make_shared<WorkerDocument>();

  private:
    // Asks the worker in `slot` to stop and forgets it; the state goes back to `ready` whether
    // or not the worker acknowledged in time.
    void StopRun(ThreadSlot& slot, std::atomic<int>& state, int ready);
    // Whether a worker that missed its stop is still running.
    bool LateWorkerRunning() const;
    void ReadCaptureFormat();
    void ShowCaptureDisplay();

    DocumentHost& host;
    // The last worker that did not acknowledge its stop in time.
    std::shared_ptr<WorkerThread> lateWorker;
};
