#pragma once
// Windows that fit the screen: a window opens inside the available area of
// its screen (the screen less the desktop's panels), no larger than it, at
// any scale factor; a place saved on another screen, or at another scale,
// is moved and shrunk into it.
#include <QByteArray>
#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

// The frame, shrunk to the area where it is larger, then moved the least
// that brings it inside.
QRect fitted_into(const QRect &frame, const QRect &area);

// Places a top-level window before it is shown: at the saved place (from
// QWidget::saveGeometry(); none when empty), moved and shrunk into the
// available area of the screen it lies on; a window without a saved place
// is shrunk to the available area of the screen of `beside` (none: the
// primary screen) and left where the desktop puts it. Its window frame
// counts as large as `beside`'s. A window shrinks no further than its
// minimum size.
void place_on_screen(QWidget &window, const QByteArray &saved, const QWidget *beside);
