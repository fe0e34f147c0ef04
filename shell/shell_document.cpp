// A document window.
#include "shell/shell_document.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMdiArea>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/file.h"
#include "platform/message_box.h"
#include "shell/capture_face.h"
#include "shell/child_frame.h"
#include "shell/commands.h"
#include "shell/corvo_app.h"
#include "shell/corvo_view.h"
#include "shell/modal.h"
#include "shell/option_dialog_face.h"
#include "sources/driver_table.h"

namespace {

QString FileNameOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// Looked up once: the update handlers ask at every idle moment.
bool MailProgramFound() {
    static const bool found = !QStandardPaths::findExecutable("xdg-email").isEmpty();
    return found;
}

}  // namespace

QStringList DialogFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString name = parts[i];
        // The text names its patterns itself; Qt reads them from the last parentheses.
        if (const qsizetype open = name.lastIndexOf('('); open > 0 && name.endsWith(')')) {
            name = name.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == "*.*") pattern = "*";
        }
        filters << name + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

ShellDocument::ShellDocument(CORVOApp& owner) : app(owner) {
    document = std::make_unique<CORVODoc>(*this);
    frame = new CChildFrame;
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    frame->setWindowIcon(app.DocumentIcon());
    frame->onCloseRequested = [this] {
        if (!closed) document->OnCloseDocument();
    };
    auto* client = new QWidget;
    auto* layout = new QGridLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new CORVOView(document->workerDoc, client);
    face = new CaptureFaceWidget(client);
    face->hide();
    // A camera that goes away ends its run, as the stop command does: the stream ends properly.
    face->onLost = [this] {
        QMetaObject::invokeMethod(
            face, [this] {
                if (!closed && document->workerDoc->captureState == kCaptureRunning) {
                    document->OnStopSave();
                    UpdateCaption();
                }
            },
            Qt::QueuedConnection);
    };
    layout->addWidget(view, 0, 0);
    layout->addWidget(face, 0, 0);
    frame->setWidget(client);
    app.MdiArea()->addSubWindow(frame);
    frame->hide();
    // Added windows are placed by the area; the template's first rectangle is its top-left.
    frame->setGeometry(0, 0, 352, 288);
}

ShellDocument::~ShellDocument() {
    // The document first: it destroys its capture window, which may still hand the face a
    // picture until then.
    document.reset();
    delete frame.data();
}

void ShellDocument::SetPathName(const std::string& path) {
    title = FileNameOf(path);
}

bool ShellDocument::Running() const {
    const WorkerDocument& run = *document->workerDoc;
    return run.aviState == kSourceRunning || run.rawState == kSourceRunning ||
           run.captureState == kCaptureRunning;
}

void ShellDocument::InitialUpdateFrame() {
    view->OnInitialUpdate();
    frame->show();
    app.MdiArea()->setActiveSubWindow(frame);
    UpdateCaption();
}

void ShellDocument::UpdateCaption() {
    if (!frame) return;
    QString caption = QString::fromStdString(frameText);
    if (Running()) {
        const std::string& output = document->workerDoc->outputPath;
        caption += output.empty() ? QString(" - recording") : " - recording to " + FileNameOf(output);
    }
    if (frame->windowTitle() != caption) frame->setWindowTitle(caption);
    if (face) face->SetOverlay(document->displayMode == ModeOverlay);
}

bool ShellDocument::OnCommand(unsigned id) {
    CORVODoc& doc = *document;
    switch (id) {
        case ID_FILE_SAVE_AS:
            doc.OnFileSaveAs();
            if (Running()) {
                lastOutput = doc.workerDoc->outputPath;
                runStarted = std::chrono::steady_clock::now();
            }
            UpdateCaption();
            return true;
        case ID_STOP_SAVE:
            doc.OnStopSave();
            UpdateCaption();
            return true;
        case ID_VIDEO_SOURCE: doc.OnVideoSource(); return true;
        case ID_VIDEO_FORMAT: doc.OnVideoFormat(); return true;
        case ID_VIDEO_DISPLAY: doc.OnVideoDisplay(); return true;
        case ID_OPTION: doc.OnOption(); return true;
        case ID_OVERLAY_MODE: doc.OnOverlayMode(); UpdateCaption(); return true;
        case ID_PREVIEW_MODE: doc.OnPreviewMode(); UpdateCaption(); return true;
        case ID_FILE_CLOSE: doc.OnCloseDocument(); return true;
        case ID_FILE_SEND_MAIL: SendMail(); return true;
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT: view->OnFilePrint(); return true;
        case ID_FILE_PRINT_PREVIEW: view->OnFilePrintPreview(); return true;
        default: return doc.OnCmdMsg(id, CN_COMMAND, nullptr);
    }
}

bool ShellDocument::OnUpdateCommand(CCmdUI& state) {
    CORVODoc& doc = *document;
    const unsigned id = state.m_nID;
    if (id == ID_FILE_NEW || id == ID_FILE_OPEN ||
        (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE4)) {
        // The rule of the first recent file holds for all four: any of them would open a
        // second document.
        doc.OnUpdateFileNewOpen(&state);
        return true;
    }
    switch (id) {
        case ID_FILE_SAVE_AS: doc.OnUpdateFileSaveAs(&state); return true;
        case ID_STOP_SAVE: doc.OnUpdateStopSave(&state); return true;
        case ID_VIDEO_SOURCE: doc.OnUpdateVideoSource(&state); return true;
        case ID_VIDEO_FORMAT: doc.OnUpdateVideoFormat(&state); return true;
        case ID_VIDEO_DISPLAY: doc.OnUpdateVideoDisplay(&state); return true;
        case ID_OPTION: doc.OnUpdateOption(&state); return true;
        case ID_OVERLAY_MODE: doc.OnUpdateOverlayMode(&state); return true;
        case ID_PREVIEW_MODE: doc.OnUpdatePreviewMode(&state); return true;
        case ID_FILE_SEND_MAIL: state.Enable(MailProgramFound()); return true;
        case ID_FILE_CLOSE:
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT:
        case ID_FILE_PRINT_PREVIEW: state.Enable(true); return true;
        default: return doc.OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &state);
    }
}

void ShellDocument::SendMail() {
    QStringList arguments{"--subject", title};
    if (!lastOutput.empty() && QFileInfo::exists(QString::fromStdString(lastOutput))) {
        arguments << "--attach" << QString::fromStdString(lastOutput);
    }
    if (!QProcess::startDetached("xdg-email", arguments)) {
        AfxMessageBox("Can't start the mail program (xdg-email)");
    }
}

bool ShellDocument::FrameworkOpenDocument(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        MessageBox(path + " is a folder, not a file.");
        return false;
    }
    CFile probe;
    CFileException error;
    if (!probe.Open(path, CFile::modeRead | CFile::typeBinary, &error)) {
        const int cause = error.m_cause;
        if (cause == ENOENT) {
            MessageBox(path + " was not found.");
        } else {
            MessageBox("Failed to open document " + path + ".\n" + std::strerror(cause));
        }
        return false;
    }
    return true;
}

void ShellDocument::FrameworkCloseDocument() {
    if (closed) return;
    closed = true;
    if (frame) frame->hide();
    app.DocumentClosed(this);
}

void ShellDocument::MessageBox(const std::string& text) {
    AfxMessageBox(text, MB_OK);
}

std::optional<std::string> ShellDocument::SaveFileDialog(const std::string& filter,
                                                         const std::string& defaultExtension,
                                                         unsigned flags) {
    QFileDialog dialog(app.MainWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(DialogFilters(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (flags & OFN_OVERWRITEPROMPT) == 0);
    dialog.setWindowTitle("Save As");
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString();
}

int ShellDocument::DoModalOptionDialog(COptionDlg& dialog) {
    return ::DoModalOptionDialog(dialog, app.MainWindow());
}

FrameSize ShellDocument::ChildClientSize() {
    if (!frame) return {};
    const QSize client = frame->ClientSize();
    return {client.width(), client.height()};
}

FrameSize ShellDocument::ChildWindowSize() {
    if (!frame) return {};
    return {frame->width(), frame->height()};
}

void ShellDocument::ShowChildFrame(bool visible) {
    if (frame) frame->setVisible(visible);
}

void ShellDocument::MoveChildFrame(int x, int y, int width, int height) {
    if (frame) frame->MoveFrame(x, y, width, height);
}

void ShellDocument::CenterChildFrame() {
    if (!frame) return;
    // Before the main window is first shown the area's viewport has not been laid out yet; its
    // contents rectangle is what it will get.
    QMdiArea* area = app.MdiArea();
    const QSize client =
        area->viewport()->isVisible() ? area->viewport()->size() : area->contentsRect().size();
    frame->move(std::max(0, (client.width() - frame->width()) / 2),
                std::max(0, (client.height() - frame->height()) / 2));
}

void ShellDocument::SetChildFrameText(const std::string& text) {
    frameText = text;
    UpdateCaption();
}

void ShellDocument::RemoveChildFrameStyle(unsigned style) {
    if ((style & WS_THICKFRAME) != 0 && frame) frame->SetSizable(false);
}

void ShellDocument::SetMainWindowTitle(const std::string& text) {
    if (QWidget* main = app.MainWindow()) main->setWindowTitle(QString::fromStdString(text));
}

std::shared_ptr<StatusBarText> ShellDocument::StatusBar() {
    return app.StatusBarSink();
}

std::shared_ptr<ViewFrameSink> ShellDocument::FirstView() {
    return view ? view->FrameSink() : nullptr;
}

CaptureFace* ShellDocument::CaptureWindowParent() {
    if (!face) return nullptr;
    face->show();
    face->raise();
    return face;
}

void ShellDocument::UpdateAllViews() {
    if (view) view->viewport()->update();
}
