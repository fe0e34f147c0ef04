// The option dialog (template 130): the quantizer's edit box on the dialog's data exchange.
#pragma once

#include "sources/option_dialog.h"

class QWidget;

// Dialog 130 on the data exchange, modal to `owner`; IDOK or IDCANCEL. Caption "Dialog", the
// controls of the template at their dialog-unit places, digits only in the edit box (other
// characters are not accepted), OK the default button. On OK the exchange's refusal message is
// shown in a message box and the dialog stays open with the edit box focused and selected.
int DoModalOptionDialog(COptionDlg& dialog, QWidget* owner);
