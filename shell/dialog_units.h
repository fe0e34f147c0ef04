// Dialog units: the templates' coordinates, converted with the dialog font's base units.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// The platform's dialog base units of a font: the average character width (the width of
// "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" / 26, rounded: (w/26+1)/2) and the
// font's height.
QSize DialogBaseUnits(const QFont& font);
// A rectangle in dialog units mapped to pixels: x and width by cx/4, y and height by cy/8, each
// rounded to the nearest pixel as the platform's dialog manager does.
QRect MapDialogRect(const QRect& dialogUnits, const QFont& font);
