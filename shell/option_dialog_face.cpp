// The option dialog, laid out from its template's dialog units.
#include "shell/option_dialog_face.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "platform/message_box.h"
#include "shell/dialog_units.h"
#include "shell/message_boxes.h"

namespace {

// Template 130, in dialog units.
constexpr QRect kDialogRect(0, 0, 202, 45);
constexpr QRect kLabelRect(7, 7, 91, 12);
constexpr QRect kEditRect(99, 7, 38, 14);
constexpr QRect kOkRect(145, 7, 50, 14);
constexpr QRect kCancelRect(145, 24, 50, 14);

class OptionDialogFace : public QDialog {
  public:
    OptionDialogFace(COptionDlg& dataExchange, QWidget* owner)
        : QDialog(owner), exchange(dataExchange) {
        setObjectName(QStringLiteral("optionDialog"));
        setWindowTitle(QStringLiteral("Dialog"));
        // A caption with its close button and a frame of fixed size: no minimise, maximise or help.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setWindowModality(Qt::ApplicationModal);
        const QFont& dialogFont = font();
        setFixedSize(MapDialogRect(kDialogRect, dialogFont).size());

        auto* label = new QLabel(QStringLiteral("Quantization Scale (1-31)"), this);
        label->setObjectName(QStringLiteral("quantizerLabel"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        label->setGeometry(MapDialogRect(kLabelRect, dialogFont));

        edit = new QLineEdit(QString::fromStdString(exchange.EditText()), this);
        edit->setObjectName(QStringLiteral("quantizerEdit"));
        // Digits only, as typed or pasted: other characters never reach the box.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setGeometry(MapDialogRect(kEditRect, dialogFont));
        label->setBuddy(edit);

        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("okButton"));
        ok->setDefault(true);
        ok->setGeometry(MapDialogRect(kOkRect, dialogFont));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);

        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setGeometry(MapDialogRect(kCancelRect, dialogFont));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        // The first control that takes the focus gets it, with its text selected.
        setTabOrder(edit, ok);
        setTabOrder(ok, cancel);
        edit->setFocus();
        edit->selectAll();
    }

    void accept() override {
        std::string message;
        if (!exchange.OnOK(edit->text().toStdString(), message)) {
            ShowMessageBox(this, MessageBoxRequest{message, MB_OK, 0});
            edit->setFocus();
            edit->selectAll();
            return;
        }
        QDialog::accept();
    }

  private:
    COptionDlg& exchange;
    QLineEdit* edit = nullptr;
};

}  // namespace

int DoModalOptionDialog(COptionDlg& dialog, QWidget* owner) {
    OptionDialogFace face(dialog, owner);
    return face.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
