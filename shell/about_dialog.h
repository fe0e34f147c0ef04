// The About box (template 100).
#pragma once

#include <QDialog>

// Template 100, laid out from its dialog units; nothing is read back.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent);
};
