// Dialog units to pixels.
#include "shell/dialog_units.h"

#include <QFontMetrics>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long product = (long long)a * b;
    const long long half = c / 2;
    return int(product >= 0 ? (product + half) / c : -((-product + half) / c));
}

}  // namespace

QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((width / 26 + 1) / 2, metrics.height());
}

QRect MapDialogRect(const QRect& dialogUnits, const QFont& font) {
    const QSize units = DialogBaseUnits(font);
    return QRect(MulDiv(dialogUnits.x(), units.width(), 4),
                 MulDiv(dialogUnits.y(), units.height(), 8),
                 MulDiv(dialogUnits.width(), units.width(), 4),
                 MulDiv(dialogUnits.height(), units.height(), 8));
}
