// The capture drivers' dialogs (video source, format, display), built from the capture layer's
// description of what the driver lets the user set.
#pragma once

#include "platform/capture.h"

class QWidget;

// A driver dialog from the capture layer's data: title, one row per setting (label and a list of
// its choices, the chosen one selected), OK and Cancel. On OK the chosen indexes are written back
// and 1 is returned; otherwise 0 and the data is unchanged. A dialog without settings shows a
// line saying the device has nothing to set, and OK/Cancel.
int RunCaptureDialog(CaptureDialog& dialog, QWidget* owner);
