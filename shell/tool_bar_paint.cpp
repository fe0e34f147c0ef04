// The flat tool bar's drawing primitives.
#include "shell/tool_bar_paint.h"

#include <QPainter>
#include <QPalette>

ToolBarColours ToolBarColours::FromPalette(const QPalette& palette) {
    ToolBarColours colours;
    colours.face = palette.color(QPalette::Active, QPalette::Button);
    colours.highlight = palette.color(QPalette::Active, QPalette::Light);
    colours.shadow = palette.color(QPalette::Active, QPalette::Dark);
    colours.light = palette.color(QPalette::Active, QPalette::Midlight);
    return colours;
}

void Draw3dRect(QPainter& painter, const QRect& rc, const QColor& topLeft,
                const QColor& bottomRight) {
    const int x = rc.x(), y = rc.y(), cx = rc.width(), cy = rc.height();
    if (cx <= 0 || cy <= 0) return;
    painter.fillRect(QRect(x, y, cx - 1, 1), topLeft);
    painter.fillRect(QRect(x, y, 1, cy - 1), topLeft);
    painter.fillRect(QRect(x + cx - 1, y, 1, cy), bottomRight);
    painter.fillRect(QRect(x, y + cy - 1, cx, 1), bottomRight);
}

void FillHalftone(QImage& dc, const QRect& rc, QPoint origin, const QColor& ones,
                  const QColor& zeros) {
    const QRect area = rc.intersected(dc.rect());
    const QRgb one = ones.rgb(), zero = zeros.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            dc.setPixel(x, y, ((x + origin.x() + y + origin.y()) & 1) == 0 ? one : zero);
    }
}

QImage MapButtonColours(const QImage& bitmap, const QPalette& palette) {
    QImage mapped = bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb from[4] = {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(192, 192, 192),
                          qRgb(255, 255, 255)};
    const QRgb to[4] = {palette.color(QPalette::Active, QPalette::ButtonText).rgb(),
                        palette.color(QPalette::Active, QPalette::Dark).rgb(),
                        palette.color(QPalette::Active, QPalette::Button).rgb(),
                        palette.color(QPalette::Active, QPalette::Light).rgb()};
    for (int y = 0; y < mapped.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(mapped.scanLine(y));
        for (int x = 0; x < mapped.width(); ++x) {
            for (int i = 0; i < 4; ++i) {
                if ((row[x] | 0xff000000u) == from[i]) {
                    row[x] = to[i];
                    break;
                }
            }
        }
    }
    return mapped;
}

std::vector<QImage> BuildImageList(const QImage& imageWell, QSize imageSize, const QColor& mask) {
    std::vector<QImage> list;
    if (imageWell.isNull() || imageSize.width() <= 0 || imageSize.height() <= 0) return list;
    const QImage well = imageWell.convertToFormat(QImage::Format_ARGB32);
    const QRgb maskRgb = mask.rgb();
    const int count = well.width() / imageSize.width();
    for (int i = 0; i < count; ++i) {
        QImage image(imageSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 0; y < imageSize.height() && y < well.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(well.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < imageSize.width(); ++x) {
                const QRgb pixel = in[i * imageSize.width() + x] | 0xff000000u;
                out[x] = pixel == maskRgb ? qRgba(0, 0, 0, 0) : pixel;
            }
        }
        list.push_back(image);
    }
    return list;
}

void PaintButtonFace(QImage& dc, QPoint origin, const ButtonLook& look, const QImage* image,
                     QPoint imageOffset, const ToolBarColours& colours) {
    const QRect rc = dc.rect();
    const int p = look.pressed ? 1 : 0;
    const QColor background = look.pressed && !look.hot ? colours.light : colours.face;
    QPainter painter(&dc);
    painter.fillRect(rc, background);
    if (look.pressed) {
        Draw3dRect(painter, rc, colours.shadow, colours.highlight);
        if (!look.hot) {
            Draw3dRect(painter, rc.adjusted(1, 1, -1, -1), colours.face, colours.face);
            painter.end();
            FillHalftone(dc, rc.adjusted(2, 2, -2, -2), origin, colours.highlight, colours.face);
            painter.begin(&dc);
        }
    } else if (look.hotFrame && look.enabled) {
        Draw3dRect(painter, rc, colours.highlight, colours.shadow);
    } else if (look.enabled) {
        Draw3dRect(painter, rc, colours.face, colours.face);
    }
    if (image != nullptr) painter.drawImage(imageOffset + QPoint(p, p), *image);
}

void EmbossDisabled(QImage& dc, const QRect& r, const ToolBarColours& colours) {
    const QRect area = r.intersected(dc.rect());
    if (area.isEmpty()) return;
    const int w = r.width(), h = r.height();
    // Ones where the area shows neither face nor highlight.
    std::vector<unsigned char> mask(size_t(w) * size_t(h), 0);
    const QRgb face = colours.face.rgb(), highlight = colours.highlight.rgb();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QPoint at(r.x() + x, r.y() + y);
            if (!dc.rect().contains(at)) continue;
            const QRgb pixel = dc.pixel(at) | 0xff000000u;
            mask[size_t(y) * size_t(w) + size_t(x)] = pixel != face && pixel != highlight;
        }
    }
    QPainter painter(&dc);
    painter.fillRect(r, colours.face);
    painter.end();
    const auto stamp = [&](QPoint corner, const QColor& colour) {
        const QRgb rgb = colour.rgb();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QPoint at = corner + QPoint(x, y);
                if (mask[size_t(y) * size_t(w) + size_t(x)] && dc.rect().contains(at))
                    dc.setPixel(at, rgb);
            }
        }
    };
    stamp(r.topLeft() + QPoint(1, 1), colours.highlight);
    stamp(r.topLeft(), colours.shadow);
}
