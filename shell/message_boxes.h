// The program's message boxes and the capture drivers' dialogs, shown with Qt.
#pragma once

#include <functional>

#include "platform/message_box.h"

class QWidget;

// A box with caption "ORVO", one OK button, no icon (MB_OK) or the error icon (MB_ICONERROR),
// application-modal over `owner`, returning when dismissed. UI thread only.
void ShowMessageBox(QWidget* owner, const MessageBoxRequest& request);

// Installs the message-box handler and the capture-dialog hook for the program: on the UI thread
// a box is shown at once; from another thread (an encoding worker) it is posted to the UI thread
// with PostToUiThread and the caller goes on without waiting. Boxes posted while one is open
// are shown one after the other. `mainWindow` is looked up at show time (it may be gone at exit).
// An empty `mainWindow` removes the handler and the hook again, and drops boxes still posted.
void InstallShellMessageBoxes(std::function<QWidget*()> mainWindow);
