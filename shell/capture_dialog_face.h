// The capture drivers' dialogs (video source, format, display), built from the capture layer's
// description of what the driver lets the user set.
#pragma once

#include "platform/capture.h"

class QWidget;

// A driver dialog from the capture layer's data: title, one row per setting (a list, a slider
// with a number box, a check box or a push button, greyed while inactive), "Defaults" when the
// data offers it, OK and Cancel. Every change is written into the data at once and handed to its
// `changed` callback, after which the rows show the data again. OK returns 1; Cancel returns 0
// with the data as it came. A dialog without settings shows a line saying the device has nothing
// to set, and OK/Cancel.
int RunCaptureDialog(CaptureDialog& dialog, QWidget* owner);
