// The capture window's face.
#include "shell/capture_face.h"

#include <QPainter>

#include "shell/dib_image.h"

CaptureFaceWidget::CaptureFaceWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void CaptureFaceWidget::ShowPicture(const BITMAPINFOHEADER& format, const uint8_t* bits) {
    const int64_t rows = format.biHeight < 0 ? -int64_t(format.biHeight) : format.biHeight;
    const size_t bytes = format.biWidth > 0 && rows > 0
                             ? DibRowStride(format.biWidth, format.biBitCount) * size_t(rows)
                             : 0;
    // A capture format keeps no colour table with its pictures; deep formats need none.
    QImage next = DibToImage(format, nullptr, bits, bytes);
    if (next.isNull()) return;
    picture = std::move(next);
    lost = false;
    update();
}

void CaptureFaceWidget::DriverLost() {
    lost = true;
    update();
    if (onLost) onLost();
}

void CaptureFaceWidget::SetOverlay(bool on) {
    if (overlay == on) return;
    overlay = on;
    update();
}

void CaptureFaceWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture.isNull()) return;
    if (overlay) {
        painter.drawImage(QPoint(0, 0), picture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), picture);
    }
    // A device that went away leaves its last picture, dimmed, until another driver connects.
    if (lost) painter.fillRect(rect(), QColor(0, 0, 0, 140));
}
