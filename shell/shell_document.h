// A document window: the document, its child frame, its view and its capture window's face, and
// the framework steps and dialogs the document asks of them.
#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/capture_face.h"
#include "shell/child_frame.h"
#include "shell/corvo_view.h"
#include "sources/corvo_doc.h"
#include "sources/document_host.h"

class CORVOApp;

class ShellDocument : public DocumentHost {
  public:
    // The document template's steps up to the framework's new or open step: the document (which
    // reads its settings), then its frame (hidden, 352 x 288 at the MDI area's top-left corner)
    // with the view and the capture window's face.
    explicit ShellDocument(CORVOApp& app);
    ~ShellDocument() override;

    CORVODoc& Document() { return *document; }
    const CORVODoc& Document() const { return *document; }
    CChildFrame* Frame() const { return frame; }
    CORVOView* View() const { return view; }
    CaptureFaceWidget* Face() const { return face; }
    // "Untitled" for a capture document, else the source file's name.
    const QString& Title() const { return title; }
    void SetPathName(const std::string& path);
    bool Closed() const { return closed; }
    // The last .261 file one of its runs wrote, or empty.
    const std::string& LastOutput() const { return lastOutput; }

    // Shows and activates the frame once the document is ready (its initial update).
    void InitialUpdateFrame();
    // Whether a run of this document is going on, and since when.
    bool Running() const;
    std::chrono::steady_clock::time_point RunStarted() const { return runStarted; }

    // The document's commands and update handlers (and the view's, and the framework's for a
    // document: Close, Send). True when the command is one of them.
    bool OnCommand(unsigned id);
    bool OnUpdateCommand(CCmdUI& state);

    // DocumentHost
    bool FrameworkOpenDocument(const std::string& path) override;
    void FrameworkCloseDocument() override;
    void MessageBox(const std::string& text) override;
    std::optional<std::string> SaveFileDialog(const std::string& filter,
                                              const std::string& defaultExtension,
                                              unsigned flags) override;
    int DoModalOptionDialog(COptionDlg& dialog) override;
    FrameSize ChildClientSize() override;
    FrameSize ChildWindowSize() override;
    void ShowChildFrame(bool visible) override;
    void MoveChildFrame(int x, int y, int width, int height) override;
    void CenterChildFrame() override;
    void SetChildFrameText(const std::string& text) override;
    void RemoveChildFrameStyle(unsigned style) override;
    void SetMainWindowTitle(const std::string& title) override;
    std::shared_ptr<StatusBarText> StatusBar() override;
    std::shared_ptr<ViewFrameSink> FirstView() override;
    CaptureFace* CaptureWindowParent() override;
    void UpdateAllViews() override;

    // The frame's caption: the document's text, and what a run is doing.
    void UpdateCaption();

  private:
    void SendMail();

    CORVOApp& app;
    QPointer<CChildFrame> frame;
    QPointer<CORVOView> view;
    QPointer<CaptureFaceWidget> face;
    std::unique_ptr<CORVODoc> document;
    QString title = "Untitled";
    std::string frameText;
    std::string lastOutput;
    std::chrono::steady_clock::time_point runStarted;
    bool closed = false;
};

// The filters of a save or open dialog in the "text|pattern|...||" form as Qt name filters. On
// Linux "*.*" is every file, also one without a dot.
QStringList DialogFilters(const std::string& filter);
