// What the document needs of the program around it: the framework's own steps, its dialogs, its
// child frame and the main window. The shell implements it with Qt, the tests with a recorder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sources/shell_seams.h"

class COptionDlg;
class CaptureFace;

inline constexpr unsigned WS_THICKFRAME = 0x00040000;
inline constexpr unsigned OFN_HIDEREADONLY = 0x00000004;
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x00000002;

struct FrameSize {
    int width = 0;
    int height = 0;
};

class DocumentHost {
  public:
    virtual ~DocumentHost() = default;

    // The framework's new-document step; false makes the new document fail.
    virtual bool FrameworkNewDocument() { return true; }
    // The framework's open step: opens the file for reading (it reads nothing) and closes it
    // again; a file it cannot open gets the framework's own message and false.
    virtual bool FrameworkOpenDocument(const std::string& path) = 0;
    // The framework's close step: destroys the document's frames; the document itself is
    // deleted once its frames are gone.
    virtual void FrameworkCloseDocument() = 0;

    // A plain message box (caption "ORVO", one OK button).
    virtual void MessageBox(const std::string& text) = 0;
    // The save-file dialog: the filter in the "text|pattern|...||" form, the default extension
    // (added to a name typed without one) and the OFN_ flags. The full path, or none unless the
    // user confirmed.
    virtual std::optional<std::string> SaveFileDialog(const std::string& filter,
                                                      const std::string& defaultExtension,
                                                      unsigned flags) = 0;
    // Runs the option dialog modally, owned by the main window: IDOK or IDCANCEL.
    virtual int DoModalOptionDialog(COptionDlg& dialog) = 0;

    // The child frame: the parent frame of the document's first view. Without a view these do
    // nothing and the sizes are zero.
    virtual FrameSize ChildClientSize() = 0;
    virtual FrameSize ChildWindowSize() = 0;
    virtual void ShowChildFrame(bool visible) = 0;
    virtual void MoveChildFrame(int x, int y, int width, int height) = 0;
    virtual void CenterChildFrame() = 0;
    virtual void SetChildFrameText(const std::string& text) = 0;
    virtual void RemoveChildFrameStyle(unsigned style) = 0;

    virtual void SetMainWindowTitle(const std::string& title) = 0;
    // The main window's status bar and the document's first view, as the runs use them (null:
    // none). Both are held by a run until it ends.
    virtual std::shared_ptr<StatusBarText> StatusBar() = 0;
    virtual std::shared_ptr<ViewFrameSink> FirstView() = 0;
    // The face that shows the capture window's pictures, inside the child frame.
    virtual CaptureFace* CaptureWindowParent() = 0;
    // Asks the document's views to repaint (UpdateAllViews with no sender and no hint).
    virtual void UpdateAllViews() = 0;
};
