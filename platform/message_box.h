// Message boxes: a text and its kind, shown by whoever installed a handler (the shell, a tool).
#pragma once

#include <functional>
#include <string>

inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr unsigned MB_ICONERROR = 0x00000010;

// Every box has this caption and one OK button.
inline constexpr const char* kMessageBoxCaption = "ORVO";

struct MessageBoxRequest {
    std::string text;
    unsigned type = MB_OK;  // MB_OK (plain) or MB_ICONERROR
    // The errno behind the message, or 0. The shell shows only `text`; the tools add the system's
    // text for the cause on a line of its own.
    int cause = 0;
};

using MessageBoxHandler = std::function<void(const MessageBoxRequest& request)>;

// Installs the handler; may be called from any thread, so handlers must not wait for the UI thread
// while a worker calls them. Without one, the text goes to standard error.
void SetMessageBoxHandler(MessageBoxHandler handler);

// What the tools do with a message: its text, then the system's text for the cause.
void PrintMessageToStandardError(const MessageBoxRequest& request);

// Shows the message; returns IDOK (1) once it is dismissed or handed on.
int AfxMessageBox(const std::string& text, unsigned type = MB_OK, int cause = 0);
