#include "window/inspect_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Zoom steps are half octaves, so that every power of two is one of them.
constexpr double steps_per_octave = 2;

} // namespace

double zoom_step(double zoom, int steps)
{
    const double at = std::log2(zoom) * steps_per_octave;
    const double to = steps > 0 ? std::floor(at + 1e-9) + steps : std::ceil(at - 1e-9) + steps;
    const double stepped =
        std::clamp(std::exp2(to / steps_per_octave), InspectView::min_zoom, InspectView::max_zoom);
    return steps > 0 ? std::max(zoom, stepped) : std::min(zoom, stepped);
}

QString zoom_text(double zoom, bool fits)
{
    const double percent = zoom * 100;
    const int decimals = std::max(0, 2 - int(std::floor(std::log10(percent))));
    QString number = QString::number(percent, 'f', decimals);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    const QString text = number + QStringLiteral(" %");
    return fits ? QStringLiteral("Fit (%1)").arg(text) : text;
}

void InspectView::set_sizes(QSize pane, QSize picture)
{
    pane_ = pane;
    picture_ = picture;
}

double InspectView::zoom() const
{
    if (!fits_)
        return zoom_;
    if (picture_.isEmpty() || pane_.isEmpty())
        return 1;
    // A small picture fits no closer than the largest zoom; a large one may
    // fit below the smallest, which only limits the wheel and the keys.
    return std::min({double(pane_.width()) / picture_.width(), double(pane_.height()) / picture_.height(),
                     max_zoom});
}

QPointF InspectView::centre() const
{
    if (!fits_)
        return centre_;
    return QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
}

QPointF InspectView::origin() const
{
    const QPointF middle(pane_.width() / 2.0, pane_.height() / 2.0);
    const QPointF at = middle - centre() * zoom();
    return QPointF(std::round(at.x()), std::round(at.y()));
}

QPointF InspectView::picture_point(QPointF pane_point) const
{
    return (pane_point - origin()) / zoom();
}

QPointF InspectView::pane_point(QPointF picture_point) const
{
    return origin() + picture_point * zoom();
}

QPoint InspectView::picture_pixel(QPoint pane_pixel) const
{
    const QPointF at = picture_point(QPointF(pane_pixel) + QPointF(0.5, 0.5));
    // Zoomed to fit a picture of a million pixels a side, a pane pixel
    // off the pane can lie billions of picture pixels away, past an int:
    // it stays on its side of the picture, at most an int away.
    const auto whole = [](double v) {
        return int(std::clamp(std::floor(v), double(std::numeric_limits<int>::min()),
                              double(std::numeric_limits<int>::max())));
    };
    return QPoint(whole(at.x()), whole(at.y()));
}

QRect InspectView::shown_area() const
{
    const QPointF top_left = picture_point(QPointF(0, 0));
    const QPointF bottom_right = picture_point(QPointF(pane_.width(), pane_.height()));
    const auto whole = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    const QRect shown(QPoint(whole(std::floor(top_left.x())), whole(std::floor(top_left.y()))),
                      QPoint(whole(std::ceil(bottom_right.x())) - 1, whole(std::ceil(bottom_right.y())) - 1));
    return shown & QRect(QPoint(0, 0), picture_);
}

void InspectView::fit()
{
    fits_ = true;
}

void InspectView::set(double zoom, QPointF centre)
{
    // The test image never leaves the panes: a strip of it stays in view.
    constexpr double kept_in_view = 16; // pane pixels
    if (!picture_.isEmpty()) {
        const double spare_x = std::max(0.0, pane_.width() / 2.0 - kept_in_view) / zoom;
        const double spare_y = std::max(0.0, pane_.height() / 2.0 - kept_in_view) / zoom;
        centre = QPointF(std::clamp(centre.x(), -spare_x, picture_.width() + spare_x),
                         std::clamp(centre.y(), -spare_y, picture_.height() + spare_y));
    }
    fits_ = false;
    zoom_ = zoom;
    centre_ = centre;
}

void InspectView::zoom_about(int steps, QPointF pane_point)
{
    // The picture point under the pointer stays under it. It is taken from
    // the centre, not from the origin rounded for the screen, so that the
    // rounding does not add up over many steps.
    const QPointF middle(pane_.width() / 2.0, pane_.height() / 2.0);
    const QPointF under = centre() + (pane_point - middle) / zoom();
    const double stepped = zoom_step(zoom(), steps);
    set(stepped, under - (pane_point - middle) / stepped);
}

void InspectView::pan_by(QPointF distance)
{
    set(zoom(), centre() - distance / zoom());
}

void InspectView::follow_picture(QSize picture)
{
    picture_ = picture;
    if (fits_)
        return;
    QPointF centre = centre_;
    if (!picture.isEmpty())
        centre = QPointF(std::clamp(centre.x(), 0.5, picture.width() - 0.5),
                         std::clamp(centre.y(), 0.5, picture.height() - 0.5));
    set(zoom_, centre);
}
