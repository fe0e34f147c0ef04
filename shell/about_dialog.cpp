// The About box, laid out from its template's dialog units.
#include "shell/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "shell/dialog_units.h"

namespace {

// Template 100, in dialog units.
constexpr QRect kDialogRect(0, 0, 217, 55);
constexpr QRect kIconRect(11, 17, 20, 20);
constexpr QRect kVersionRect(40, 10, 119, 8);
constexpr QRect kCreditRect(39, 23, 171, 8);
constexpr QRect kNoticeRect(39, 36, 119, 8);
constexpr QRect kOkRect(178, 7, 32, 14);

// An icon control takes the size of its icon, whatever the template says.
constexpr int kIconSize = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Corvane"));
    // A caption with its close button and a frame of fixed size: no minimise, maximise or help.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    const QFont& dialogFont = font();
    setFixedSize(MapDialogRect(kDialogRect, dialogFont).size());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setGeometry(
        QRect(MapDialogRect(kIconRect, dialogFont).topLeft(), QSize(kIconSize, kIconSize)));
    const QIcon programIcon(QStringLiteral(":/icons/corvane-32.png"));
    // Without the image the place stays empty; the box is still complete.
    if (!programIcon.isNull()) icon->setPixmap(programIcon.pixmap(kIconSize, kIconSize));

    const struct {
        const char* name;
        const char* text;
        QRect place;
    } lines[] = {
        {"aboutVersion", "Corvane version 1.6", kVersionRect},
        {"aboutCredit", "Our own H.261 encoder, exact to the bit", kCreditRect},
        {"aboutNotice", "Released 2027-01-01", kNoticeRect},
    };
    for (const auto& line : lines) {
        auto* label = new QLabel(QString::fromLatin1(line.text), this);
        label->setObjectName(QString::fromLatin1(line.name));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(MapDialogRect(line.place, dialogFont));
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setGeometry(MapDialogRect(kOkRect, dialogFont));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
