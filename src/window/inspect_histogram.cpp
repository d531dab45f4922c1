/*
 * Draws up to three histograms over each other, with dashed marks for black and white points. The
 * setters only store their data and ask for a repaint; all scaling is done anew in `paintEvent()`,
 * so a resize or a new palette needs no extra work. The curves share one height scale, which makes
 * their counts comparable, and one range of values. The histograms handed in must therefore have
 * the same low and high ends.
 */
#include "window/inspect_histogram.h"

#include "window/scale_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

InspectHistogram::InspectHistogram(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(90);
    setToolTip(QStringLiteral("Histograms of the dark frame, the test image and the corrected image at this "
                              "scale, all channels together; counts on a log scale. The dashed lines are the "
                              "black and white points of the stretch each pane is shown through."));
}

QSize InspectHistogram::sizeHint() const { return QSize(400, 110); }

// An empty optional takes the curve and its legend entry away. The call replaces one curve and
// leaves the others as they are.
void InspectHistogram::set_histogram(Curve curve, std::optional<SampleHistogram> histogram)
{
    histograms_[curve] = std::move(histogram);
    update();
}

void InspectHistogram::set_marks(std::vector<Mark> marks)
{
    marks_ = std::move(marks);
    update();
}

QColor InspectHistogram::curve_colour(Curve curve) const
{
    const QColor base = palette().color(QPalette::Base);
    // The preferred hue depends on the background: lighter shades on a dark base, darker ones on a
    // light base. The palette's text colour is handed over as the second candidate.
    const bool dark_theme = base.lightness() < 128;
    switch (curve) {
    case dark:
        return readable_colour({palette().color(QPalette::PlaceholderText), palette().color(QPalette::Text)}, base);
    case test:
        return readable_colour({dark_theme ? QColor(110, 170, 255) : QColor(0, 80, 200),
                                palette().color(QPalette::Text)},
                               base);
    // `curve_count` is no curve and is listed only to make the switch complete; it shares the
    // return below with `corrected`.
    case corrected:
    case curve_count:
        break;
    }
    return readable_colour({dark_theme ? QColor(255, 170, 60) : QColor(180, 80, 0), palette().color(QPalette::Text)},
                           base);
}

void InspectHistogram::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Base);
    painter.fillRect(rect(), base);
    painter.setPen(palette().color(QPalette::Mid));
    // One pixel less on each side, as `drawRect()` puts its right and bottom lines just outside
    // the given size and they would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // In the order of `Curve`, whose values index both this array and `histograms_`.
    const QString names[] = {QStringLiteral("dark frame"), QStringLiteral("test image"),
                             QStringLiteral("corrected")};
    const QFontMetrics metrics = fontMetrics();
    const QRect plot = rect().adjusted(4, metrics.height() + 4, -4, -4);
    // The legend above the plot, never over the curves.
    int x = 6;
    for (int curve = 0; curve < curve_count; ++curve) {
        if (!histograms_[curve])
            continue;
        painter.setPen(curve_colour(Curve(curve)));
        painter.drawText(QPoint(x, metrics.ascent() + 2), names[curve]);
        x += metrics.horizontalAdvance(names[curve]) + 12;
    }
    // The range and the highest count all curves share.
    std::optional<std::pair<double, double>> range;
    // Heights are log10(1 + count), where the 1 keeps an empty bin at 0 instead of minus infinity.
    double highest = 0;
    for (const auto &histogram : histograms_)
        if (histogram) {
            range = std::pair(histogram->low, histogram->high);
            for (const std::uint64_t count : histogram->counts)
                highest = std::max(highest, std::log10(1.0 + double(count)));
        }
    // Without a range of some width the marks below would divide by zero.
    if (!range || plot.width() < 2 || plot.height() < 2 || range->second <= range->first)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    for (int curve = 0; curve < curve_count; ++curve) {
        const std::optional<SampleHistogram> &histogram = histograms_[curve];
        if (!histogram || histogram->counts.empty() || highest <= 0)
            continue;
        // Each column of the plot shows the largest count of its bins.
        QPainterPath path;
        const auto bins = int(histogram->counts.size());
        // Columns map to bins in proportion: with 1000 bins on 400 columns, column 0 takes bins 0
        // and 1, column 1 takes bins 2 to 4. With fewer bins than columns, `first + 1` makes sure
        // a column still has a bin, so neighbours repeat it. Taking the largest count keeps a
        // narrow peak visible, and the 64-bit product cannot overflow.
        for (int column = 0; column < plot.width(); ++column) {
            const int first = int(qint64(column) * bins / plot.width());
            const int end = std::max(first + 1, int(qint64(column + 1) * bins / plot.width()));
            std::uint64_t count = 0;
            for (int b = first; b < end && b < bins; ++b)
                count = std::max(count, histogram->counts[std::size_t(b)]);
            // If the highest count is 999, `highest` is 3 and a count of 99 reaches 2/3 of the
            // height. The `- 1` puts the top of the highest curve on the first pixel row of the
            // plot.
            const QPointF point(plot.left() + column + 0.5,
                                plot.bottom() - std::log10(1.0 + double(count)) / highest * (plot.height() - 1));
            if (column == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        painter.setPen(QPen(curve_colour(Curve(curve)), 1.5));
        painter.drawPath(path);
    }
    // Switched off again so that the upright lines stay sharp and one pixel wide.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Mark &mark : marks_) {
        painter.setPen(QPen(curve_colour(mark.curve), 1, Qt::DashLine));
        for (const double at : {mark.black, mark.white}) {
            // The mark's place within the range: for 0 to 1000 on a plot 401 pixels wide, a black
            // point of 250 gives 0.25 and lands 100 pixels from the left. A point outside the
            // range is clamped and drawn at the edge instead of disappearing.
            const double share = (at - range->first) / (range->second - range->first);
            const int column = plot.left() + int(std::lround(std::clamp(share, 0.0, 1.0) * (plot.width() - 1)));
            painter.drawLine(column, plot.top(), column, plot.bottom());
        }
    }
}
