#include "widgets/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect fitted_into(const QRect &frame, const QRect &area)
{
    const QSize size = frame.size().boundedTo(area.size());
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

namespace {

// The title bar and borders the desktop puts around a window, as it put
// them around one already shown; none before any is shown (or without a
// window manager).
QMargins frame_margins(const QWidget *shown)
{
    if (!shown || !shown->isVisible())
        return QMargins();
    const QRect inner = shown->geometry();
    const QRect outer = shown->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

} // namespace

void place_on_screen(QWidget &window, const QByteArray &saved, const QWidget *beside)
{
    const bool restored = !saved.isEmpty() && window.restoreGeometry(saved);
    // The screen the saved place lies on, while there is one; else that of
    // the window it opens beside.
    QScreen *screen = restored ? QGuiApplication::screenAt(window.geometry().center()) : nullptr;
    if (!screen && beside)
        screen = beside->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = frame_margins(beside);
    QRect frame = window.geometry().marginsAdded(margins);
    if (!restored)
        frame.moveTopLeft(area.topLeft());
    // restoreGeometry() gives a maximised or full-screen window its own
    // place on the screen.
    if (window.isMaximized() || window.isFullScreen())
        return;
    const QRect fitted = fitted_into(frame, area);
    window.resize(fitted.marginsRemoved(margins).size().expandedTo(window.minimumSizeHint()));
    // A window's position is that of its frame. One never placed is left
    // to the desktop, which puts it where it fits.
    if (restored)
        window.move(fitted.topLeft());
}
