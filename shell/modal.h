// Runs a modal dialog; tests answer the program's file dialogs through a hook instead, as a
// dialog's own event loop is at the mercy of the machine's load.
#pragma once

#include <functional>

class QDialog;

// The dialog's result (QDialog::Accepted or Rejected).
int ExecModal(QDialog& dialog);
// Answers the next dialogs run through ExecModal (null: show them again).
void SetModalHook(std::function<int(QDialog&)> hook);
