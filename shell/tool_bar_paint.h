// The flat tool bar's drawing primitives: plain functions of a painter, rectangles and colours.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

class QPainter;
class QPalette;

// A button's style word: the low 16 bits its style, the high 16 bits its state.
inline constexpr unsigned kButtonStyleSeparator = 0x0001;
inline constexpr unsigned kButtonStateChecked = 0x01u << 16;
inline constexpr unsigned kButtonStatePressed = 0x02u << 16;
inline constexpr unsigned kButtonStateDisabled = 0x04u << 16;
inline constexpr unsigned kButtonStateHidden = 0x08u << 16;
inline constexpr unsigned kButtonStateWrap = 0x20u << 16;

// The four colours the bar paints with, taken from the application's palette:
// face Button, highlight Light, shadow Dark, light Midlight.
struct ToolBarColours {
    QColor face;
    QColor highlight;
    QColor shadow;
    QColor light;

    static ToolBarColours FromPalette(const QPalette& palette);
};

// A 3-D frame one pixel wide inside rc: top and left edges in topLeft, bottom and right in
// bottomRight (the top-right and bottom-left corners belong to bottomRight).
void Draw3dRect(QPainter& painter, const QRect& rc, const QColor& topLeft,
                const QColor& bottomRight);

// The halftone brush over rc of dc, whose pixel (0, 0) lies at origin in the bar: single pixels
// alternating between ones (where x + y is even in the bar's coordinates) and zeros.
void FillHalftone(QImage& dc, const QRect& rc, QPoint origin, const QColor& ones,
                  const QColor& zeros);

// The bitmap as the bar keeps it: its black, dark grey, light grey and white pixels become the
// palette's ButtonText, Dark, Button and Light, so that its background is the face colour.
QImage MapButtonColours(const QImage& bitmap, const QPalette& palette);

// The image list that a paint uses: one image per imageSize cell of the image well, with every
// pixel of the mask colour made transparent.
std::vector<QImage> BuildImageList(const QImage& imageWell, QSize imageSize, const QColor& mask);

// A button's look: pressed (checked or held down), enabled, and whether the raised hot frame is
// due (pointer over the button while the bar's window is the active one).
struct ButtonLook {
    bool pressed = false;
    bool enabled = true;
    bool hot = false;
    bool hotFrame = false;
};

// Steps 8 to 10 of a button's paint on dc (whose pixel (0, 0) is rc's corner in the bar):
// background, frame and image, with the image's corner at imageOffset (+1, +1 when pressed).
void PaintButtonFace(QImage& dc, QPoint origin, const ButtonLook& look, const QImage* image,
                     QPoint imageOffset, const ToolBarColours& colours);

// The embossed look of a disabled image over the area r of dc: a highlight copy one pixel down
// and right under a shadow copy of everything in r that is neither face nor highlight coloured.
void EmbossDisabled(QImage& dc, const QRect& r, const ToolBarColours& colours);
