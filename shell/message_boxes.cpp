// Message boxes over the main window, also for the encoding workers.
#include "shell/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <deque>
#include <utility>

#include "platform/capture.h"
#include "platform/ui_thread.h"
#include "shell/capture_dialog_face.h"

namespace {

// Touched on the UI thread only.
int openBoxes = 0;
std::deque<MessageBoxRequest> postedBoxes;
std::function<QWidget*()> mainWindowLookup;
// Counts the installations: a box posted under an earlier one (whose lookup may be gone) is
// dropped.
unsigned installation = 0;

QWidget* CurrentMainWindow() {
    return mainWindowLookup ? mainWindowLookup() : nullptr;
}

void ShowNextPostedBox();

void ShowNextPostedBoxSoon() {
    if (QCoreApplication* instance = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(instance, &ShowNextPostedBox, Qt::QueuedConnection);
    }
}

// One posted box at a time, and none while any other box is open: the next one follows when the
// last box closes.
void ShowNextPostedBox() {
    if (openBoxes > 0 || postedBoxes.empty()) return;
    const MessageBoxRequest request = std::move(postedBoxes.front());
    postedBoxes.pop_front();
    ShowMessageBox(CurrentMainWindow(), request);
}

bool OnUiThread() {
    const QCoreApplication* instance = QCoreApplication::instance();
    return instance != nullptr && QThread::currentThread() == instance->thread();
}

}  // namespace

void ShowMessageBox(QWidget* owner, const MessageBoxRequest& request) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLatin1(kMessageBoxCaption));
    // File names in messages are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(request.text));
    box.setIcon(request.type & MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    ++openBoxes;
    box.exec();
    --openBoxes;
    if (openBoxes == 0 && !postedBoxes.empty()) ShowNextPostedBoxSoon();
}

void InstallShellMessageBoxes(std::function<QWidget*()> mainWindow) {
    ++installation;
    postedBoxes.clear();
    mainWindowLookup = std::move(mainWindow);
    if (!mainWindowLookup) {
        SetMessageBoxHandler(nullptr);
        SetCaptureDialogHook(nullptr);
        return;
    }
    SetMessageBoxHandler([posted = installation](const MessageBoxRequest& request) {
        if (OnUiThread()) {
            ShowMessageBox(CurrentMainWindow(), request);
            return;
        }
        PostToUiThread([posted, request] {
            if (posted != installation) return;
            postedBoxes.push_back(request);
            ShowNextPostedBox();
        });
    });
    SetCaptureDialogHook(
        [](CaptureDialog& dialog) { return RunCaptureDialog(dialog, CurrentMainWindow()); });
}
