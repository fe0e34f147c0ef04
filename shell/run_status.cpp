// The run's status field.
#include "shell/run_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

QString ByteCountText(int64_t bytes) {
    if (bytes < 1000) return QString("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000) return QString("%1 kB").arg(double(bytes) / 1e3, 0, 'f', 1);
    return QString("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

RunStatusField::RunStatusField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(this);
    bar = new QProgressBar(this);
    bar->setMaximumHeight(label->sizeHint().height());
    bar->setFixedWidth(120);
    bar->setTextVisible(false);
    layout->addWidget(label);
    layout->addWidget(bar);
}

void RunStatusField::Show(const RunProgress& progress) {
    QString text;
    if (progress.finished) {
        text = QString("%1 frames").arg(progress.frames);
        bar->hide();
        label->setText(text + ", " + ByteCountText(progress.bytes) + " written");
        return;
    }
    if (progress.capture) {
        const int64_t seconds = int64_t(progress.elapsedSeconds);
        text = QString("%1:%2, %3 frames")
                   .arg(seconds / 60)
                   .arg(seconds % 60, 2, 10, QChar('0'))
                   .arg(progress.frames);
        bar->hide();
    } else {
        text = QString("frame %1 of %2").arg(progress.frames).arg(progress.totalFrames);
        bar->setRange(0, int(std::min<int64_t>(progress.totalFrames, 1 << 30)));
        bar->setValue(int(std::min(progress.frames, progress.totalFrames)));
        bar->show();
    }
    label->setText(text + ", " + ByteCountText(progress.bytes));
}

QString RunStatusField::Text() const {
    return label->text();
}
