// A driver dialog: one row per setting, shown as the kind of setting asks.
#include "shell/capture_dialog_face.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <algorithm>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <vector>

namespace {

// The widgets of one setting's row.
struct Row {
    QLabel* label = nullptr;
    QComboBox* list = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* number = nullptr;
    QCheckBox* check = nullptr;
    QPushButton* button = nullptr;
    std::vector<std::string> shownChoices;
};

void ShowSetting(Row& row, const CaptureDialogSetting& setting) {
    const bool active = !setting.inactive;
    if (row.list != nullptr) {
        const QSignalBlocker hold(row.list);
        if (row.shownChoices != setting.choices) {
            row.list->clear();
            for (const std::string& choice : setting.choices) {
                row.list->addItem(QString::fromStdString(choice));
            }
            row.shownChoices = setting.choices;
        }
        // A choice the list does not hold stays unselected, and is kept unless the user picks one.
        const bool known = setting.chosen >= 0 && setting.chosen < row.list->count();
        row.list->setCurrentIndex(known ? setting.chosen : -1);
        row.list->setEnabled(active && row.list->count() > 0);
    }
    if (row.slider != nullptr) {
        const QSignalBlocker holdSlider(row.slider);
        const QSignalBlocker holdNumber(row.number);
        row.slider->setRange(setting.minimum, setting.maximum);
        row.slider->setSingleStep(setting.step);
        row.slider->setPageStep(std::max(setting.step, (setting.maximum - setting.minimum) / 10));
        row.number->setRange(setting.minimum, setting.maximum);
        row.number->setSingleStep(setting.step);
        row.slider->setValue(setting.value);
        row.number->setValue(setting.value);
        row.slider->setEnabled(active);
        row.number->setEnabled(active);
    }
    if (row.check != nullptr) {
        const QSignalBlocker hold(row.check);
        row.check->setChecked(setting.value != 0);
        row.check->setEnabled(active);
    }
    if (row.button != nullptr) row.button->setEnabled(active);
    if (row.label != nullptr) row.label->setEnabled(active);
}

}  // namespace

int RunCaptureDialog(CaptureDialog& dialog, QWidget* owner) {
    const CaptureDialog before = dialog;
    QDialog face(owner);
    face.setObjectName(QStringLiteral("captureDialog"));
    face.setWindowTitle(QString::fromStdString(dialog.title));
    face.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&face);
    std::vector<Row> rows(dialog.settings.size());
    auto showAll = [&] {
        for (size_t i = 0; i < rows.size() && i < dialog.settings.size(); ++i) {
            ShowSetting(rows[i], dialog.settings[i]);
        }
    };
    // A change goes to the driver at once when it takes changes while the dialog is open; what
    // the driver then reports (values, greying, dependent choices) is shown again.
    auto changed = [&](int index) {
        if (dialog.changed) dialog.changed(dialog, index);
        showAll();
    };
    if (dialog.settings.empty()) {
        layout->addWidget(new QLabel(QStringLiteral("This device has nothing to set."), &face));
    } else {
        auto* form = new QFormLayout;
        for (size_t i = 0; i < dialog.settings.size(); ++i) {
            const CaptureDialogSetting& setting = dialog.settings[i];
            Row& row = rows[i];
            const int index = int(i);
            const QString name = QString::fromStdString(setting.label);
            QWidget* field = nullptr;
            switch (setting.type) {
                case CaptureSettingType::kList:
                    row.list = new QComboBox(&face);
                    QObject::connect(row.list, &QComboBox::currentIndexChanged, &face,
                                     [&dialog, changed, index](int chosen) {
                                         if (chosen < 0) return;
                                         dialog.settings[size_t(index)].chosen = chosen;
                                         changed(index);
                                     });
                    field = row.list;
                    break;
                case CaptureSettingType::kInteger: {
                    field = new QWidget(&face);
                    auto* pair = new QHBoxLayout(field);
                    pair->setContentsMargins(0, 0, 0, 0);
                    row.slider = new QSlider(Qt::Horizontal, field);
                    row.slider->setMinimumWidth(160);
                    row.number = new QSpinBox(field);
                    pair->addWidget(row.slider, 1);
                    pair->addWidget(row.number);
                    auto take = [&dialog, changed, index](int value) {
                        if (dialog.settings[size_t(index)].value == value) return;
                        dialog.settings[size_t(index)].value = value;
                        changed(index);
                    };
                    QObject::connect(row.slider, &QSlider::valueChanged, &face, take);
                    QObject::connect(row.number, &QSpinBox::valueChanged, &face, take);
                    break;
                }
                case CaptureSettingType::kBoolean:
                    row.check = new QCheckBox(&face);
                    QObject::connect(row.check, &QCheckBox::toggled, &face,
                                     [&dialog, changed, index](bool on) {
                                         dialog.settings[size_t(index)].value = on ? 1 : 0;
                                         changed(index);
                                     });
                    field = row.check;
                    break;
                case CaptureSettingType::kButton:
                    row.button = new QPushButton(name, &face);
                    row.button->setAutoDefault(false);
                    QObject::connect(row.button, &QPushButton::clicked, &face,
                                     [changed, index] { changed(index); });
                    break;
            }
            if (row.button != nullptr) {
                // The button says what it does; it sits where the other rows' fields are.
                form->addRow(QString(), row.button);
            } else {
                row.label = new QLabel(name + QLatin1Char(':'), &face);
                row.label->setBuddy(field);
                form->addRow(row.label, field);
            }
        }
        layout->addLayout(form);
        showAll();
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &face);
    if (dialog.offersDefaults) {
        QPushButton* defaults =
            buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
        defaults->setObjectName(QStringLiteral("defaultsButton"));
        QObject::connect(defaults, &QPushButton::clicked, &face, [&dialog, changed] {
            for (CaptureDialogSetting& setting : dialog.settings) {
                if (setting.defaultValue < 0 && setting.type != CaptureSettingType::kInteger) {
                    continue;
                }
                if (setting.type == CaptureSettingType::kList) {
                    setting.chosen = setting.defaultValue;
                } else if (setting.type != CaptureSettingType::kButton) {
                    setting.value = setting.defaultValue;
                }
            }
            changed(kAllCaptureSettings);
        });
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, &face, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &face, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for its caption beside a window manager's icon and buttons: a dialog of one or
    // two lists is narrower than "Video Source".
    layout->addStrut(std::max(320, face.fontMetrics().horizontalAdvance(face.windowTitle()) + 160));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (face.exec() == QDialog::Accepted) return 1;
    // Cancelled: the data is as it came (the capture layer puts the device back itself).
    CaptureDialogChanged callback = std::move(dialog.changed);
    dialog = before;
    dialog.changed = std::move(callback);
    return 0;
}
