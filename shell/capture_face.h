// The capture window's face inside a capture document's child frame: shows the preview or
// overlay pictures the capture layer hands it.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "platform/capture.h"

class CaptureFaceWidget : public QWidget, public CaptureFace {
    Q_OBJECT
  public:
    explicit CaptureFaceWidget(QWidget* parent);

    void ShowPicture(const BITMAPINFOHEADER& format, const uint8_t* bits) override;
    void DriverLost() override;
    // Called after the picture dimmed, once the driver's message has been shown.
    std::function<void()> onLost;

    // Preview pictures are stretched to the window; overlay pictures are shown at the device's
    // own size, as an overlay lies on the screen.
    void SetOverlay(bool on);
    bool Lost() const { return lost; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture;
    bool overlay = false;
    bool lost = false;
};
