// A driver dialog: one labelled list per setting.
#include "shell/capture_dialog_face.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <vector>

int RunCaptureDialog(CaptureDialog& dialog, QWidget* owner) {
    QDialog face(owner);
    face.setObjectName(QStringLiteral("captureDialog"));
    face.setWindowTitle(QString::fromStdString(dialog.title));
    face.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&face);
    std::vector<QComboBox*> lists;
    if (dialog.settings.empty()) {
        layout->addWidget(new QLabel(QStringLiteral("This device has nothing to set."), &face));
    } else {
        auto* form = new QFormLayout;
        for (const CaptureDialogSetting& setting : dialog.settings) {
            auto* list = new QComboBox(&face);
            for (const std::string& choice : setting.choices) {
                list->addItem(QString::fromStdString(choice));
            }
            // A choice the list does not hold stays unselected, and is kept unless the user picks
            // one.
            const bool known = setting.chosen >= 0 && setting.chosen < list->count();
            list->setCurrentIndex(known ? setting.chosen : -1);
            list->setEnabled(list->count() > 0);
            form->addRow(QString::fromStdString(setting.label) + QLatin1Char(':'), list);
            lists.push_back(list);
        }
        layout->addLayout(form);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &face);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &face, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &face, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (face.exec() != QDialog::Accepted) return 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i]->currentIndex() >= 0) dialog.settings[i].chosen = lists[i]->currentIndex();
    }
    return 1;
}
