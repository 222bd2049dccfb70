#pragma once
// Dialog-unit geometry: the window layout is given in dialog units of a 9-point font.

#include <QRect>
#include <QSize>

namespace qj {

// Pixels per horizontal and vertical dialog unit.
inline constexpr int kDluX = 2;
inline constexpr int kDluY = 2;

// A rectangle given in dialog units, in pixels.
inline QRect DluRect(int x, int y, int width, int height) {
    return QRect(x * kDluX, y * kDluY, width * kDluX, height * kDluY);
}

// A size given in dialog units, in pixels.
inline QSize Dlu(int width, int height) {
    return QSize(width * kDluX, height * kDluY);
}

}  // namespace qj
