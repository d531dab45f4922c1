/*
 * Draws the best scale of each light as a curve over a band of equally good scales, with sensor
 * temperatures dashed on an axis of their own. The setters only store rows and the time choice and
 * ask for a repaint; nothing derived is cached. Each paint rebuilds the points from the rows, fits
 * the axes to them, then draws from back to front: grid, labels, band, scales, temperatures,
 * caption. The time axis is used only when it was asked for and the rows allow it, and the points
 * and the axis labels apply that same test, so they agree.
 */
#include "window/batch_plot.h"

#include "window/scale_plot.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::optional<QDateTime> time_of(const FrameRow &row)
{
    QDateTime time = QDateTime::fromString(row.date_obs, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(row.date_obs, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    // Relabels the clock reading instead of converting it: 21:30 stays 21:30. Without this, text
    // that names no zone would count as local time.
    time.setTimeSpec(Qt::UTC); // FITS times are UTC
    return time;
}

// k in percent, past 100 % too.
double percent_of(int k) { return k * 100.0 / 255; }

// NaN marks a missing temperature: the light keeps its place on the scale curve, and the painting
// leaves it out of the temperature range and curve.
double number_or_nan(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

// Round steps for an axis of this span: 1, 2 or 5 times a power of ten.
double tick_step(double span, int ticks)
{
    // The span must be above zero, or the logarithm has no finite value; the painting widens its
    // ranges first. A span of 24 with 5 ticks gives raw 4.8 and power 1, so the step is 5; raw 7.4
    // passes all three factors and gives 10.
    const double raw = span / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

} // namespace

BatchPlot::BatchPlot(QWidget *parent)
    : QWidget(parent)
{
    // Qt no longer clears the widget before a paint, so paintEvent() must cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BatchPlot::set_rows(const std::vector<FrameRow> &rows)
{
    rows_ = rows;
    update();
}

void BatchPlot::set_by_time(bool by_time)
{
    by_time_ = by_time;
    update();
}

// All or nothing, since seconds and light numbers cannot share an axis: one light with a scale but
// no readable time rules the time axis out. Rows without a scale are not asked, and with no scale
// at all the answer is false.
bool BatchPlot::can_show_by_time() const
{
    bool any = false;
    for (const FrameRow &row : rows_) {
        if (!row.k)
            continue;
        if (!time_of(row))
            return false;
        any = true;
    }
    return any;
}

std::vector<BatchPlot::Point> BatchPlot::points() const
{
    const bool by_time = by_time_ && can_show_by_time();
    std::vector<Point> points;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const FrameRow &row = rows_[i];
        if (!row.k)
            continue;
        const double percent = percent_of(*row.k);
        const std::optional<QDateTime> time = by_time ? time_of(row) : std::nullopt;
        // The number is the row's place in the whole list, so a row without a scale leaves a gap
        // in the numbering. A missing end of the band falls back to the best scale itself, which
        // closes the band there: k = 51 alone gives 20 % for all three.
        points.push_back({time ? double(time->toMSecsSinceEpoch()) / 1000 : double(i + 1), percent,
                          row.good_from ? percent_of(*row.good_from) : percent,
                          row.good_to ? percent_of(*row.good_to) : percent, number_or_nan(row.temperature)});
    }
    // The lines join the points in the order they are drawn along: by time,
    // the lights' order need not be the order they were taken in.
    std::stable_sort(points.begin(), points.end(), [](const Point &a, const Point &b) { return a.x < b.x; });
    return points;
}

void BatchPlot::changeEvent(QEvent *event)
{
    // Colours are taken from the palette at each paint, so a repaint is all a theme change needs.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void BatchPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlotColours colours = plot_colours(palette());
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const std::vector<Point> points = this->points();
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    // Room for the scale labels on the left, the temperature labels on the right, the caption
    // above, and the tick labels and axis name below.
    const QRect area = rect().adjusted(metrics.horizontalAdvance(QStringLiteral("100 %")) + 12, line,
                                       -(metrics.horizontalAdvance(QStringLiteral("-20.0 °C")) + 12), -3 * line);
    painter.fillRect(area, colours.background);
    painter.setPen(colours.text);
    // This must come before the ranges are taken: with no points, the iterators below would have
    // nothing to point at.
    if (points.empty() || area.width() < 10 || area.height() < 10) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("The best scale of each light is drawn here"));
        return;
    }

    const auto [x_low_it, x_high_it] =
        std::minmax_element(points.begin(), points.end(), [](const Point &a, const Point &b) { return a.x < b.x; });
    double x_low = x_low_it->x;
    double x_high = x_high_it->x;
    // A single light has no span and would divide by zero in x_at; light 1 gets the axis 0.5 to
    // 1.5 and stands in the middle.
    if (x_high - x_low < 1) {
        x_low -= 0.5;
        x_high += 0.5;
    }
    double low = 100;
    double high = 0;
    // Starting from reversed infinities, the range stays reversed when no light has a temperature,
    // which is what the test for temperatures below relies on.
    double t_low = std::numeric_limits<double>::infinity();
    double t_high = -t_low;
    for (const Point &p : points) {
        low = std::min(low, p.good_from);
        high = std::max(high, p.good_to);
        if (!std::isnan(p.temperature)) {
            t_low = std::min(t_low, p.temperature);
            t_high = std::max(t_high, p.temperature);
        }
    }
    // Bands from 40 to 60 % get a pad of 2 and an axis from 38 to 62 %. The pad is at least 1, so
    // the axis has a height even when all scales are equal.
    const double pad = std::max(1.0, (high - low) * 0.1);
    low = std::max(0.0, low - pad);
    high = high > 100 ? high + pad : std::min(100.0, high + pad); // past 100 % only where a light's scale is
    const bool temperatures = t_low <= t_high;
    if (temperatures && t_high - t_low < 1) {
        t_low -= 0.5;
        t_high += 0.5;
    }
    const auto x_at = [&](double x) { return area.left() + (x - x_low) / (x_high - x_low) * area.width(); };
    // Widget coordinates grow downwards, so larger values are subtracted from the bottom edge.
    const auto y_at = [&](double percent) { return area.bottom() - (percent - low) / (high - low) * area.height(); };
    const auto t_at = [&](double t) { return area.bottom() - (t - t_low) / (t_high - t_low) * area.height(); };

    // The scale axis on the left, with a grid.
    const double step = tick_step(high - low, 5);
    // Starts at the first multiple of the step inside the axis: from 38 to 62 with step 5, the
    // lines are at 40, 45, 50, 55 and 60. The small allowance keeps the last one when repeated
    // adding rounds slightly past the end.
    for (double v = std::ceil(low / step) * step; v <= high + 1e-9; v += step) {
        const double y = y_at(v);
        painter.setPen(colours.grid);
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(colours.text);
        painter.drawText(QRectF(0, y - line / 2.0, area.left() - 6, line), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 %").arg(v));
    }
    // The lights' numbers, or the times of day (UTC), along the bottom.
    const bool by_time = by_time_ && can_show_by_time();
    // Whole minutes for times, whole lights for numbers.
    const double x_step = by_time ? 60 * std::max(1.0, tick_step((x_high - x_low) / 60, 6))
                                  : std::max(1.0, tick_step(x_high - x_low, 8));
    for (double x = std::ceil(x_low / x_step) * x_step; x <= x_high + 1e-9; x += x_step) {
        const QString label = by_time ? QDateTime::fromSecsSinceEpoch(qint64(x), Qt::UTC).toString(QStringLiteral("HH:mm"))
                                      : QString::number(x);
        painter.drawText(QRectF(x_at(x) - 40, area.bottom() + 2, 80, line), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    const QString x_name = by_time ? QStringLiteral("time of DATE-OBS (UTC)") : QStringLiteral("light");
    painter.drawText(QRect(area.left(), area.bottom() + 2 + line, area.width(), line), Qt::AlignCenter, x_name);

    // The band of equally good scales, then the best scales.
    QPainterPath band;
    // One closed outline: forwards along the upper ends, then back along the lower ones.
    band.moveTo(x_at(points.front().x), y_at(points.front().good_to));
    for (const Point &p : points)
        band.lineTo(x_at(p.x), y_at(p.good_to));
    for (auto p = points.rbegin(); p != points.rend(); ++p)
        band.lineTo(x_at(p->x), y_at(p->good_from));
    band.closeSubpath();
    QColor band_colour = colours.band;
    // Mostly transparent, so that the grid already drawn shows through.
    band_colour.setAlpha(70);
    painter.fillPath(band, band_colour);
    painter.setPen(QPen(colours.channels[1], 2));
    QPolygonF scales;
    for (const Point &p : points)
        scales << QPointF(x_at(p.x), y_at(p.percent));
    painter.drawPolyline(scales);
    painter.setBrush(colours.channels[1]);
    for (const QPointF &at : scales)
        painter.drawEllipse(at, 3, 3);

    // The temperatures on the right.
    if (temperatures) {
        painter.setPen(QPen(colours.current, 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        QPolygonF curve;
        // Lights without a temperature are skipped, so the dashed line runs straight across the
        // gap.
        for (const Point &p : points)
            if (!std::isnan(p.temperature))
                curve << QPointF(x_at(p.x), t_at(p.temperature));
        painter.drawPolyline(curve);
        painter.setPen(colours.current);
        const double t_step = tick_step(t_high - t_low, 5);
        for (double t = std::ceil(t_low / t_step) * t_step; t <= t_high + 1e-9; t += t_step)
            painter.drawText(QRectF(area.right() + 6, t_at(t) - line / 2.0, width() - area.right() - 6, line),
                             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1 °C").arg(t));
    }
    painter.setPen(colours.text);
    painter.drawText(QRect(area.left(), 0, area.width(), line), Qt::AlignLeft,
                     temperatures ? QStringLiteral("Best scale (band: as good), sensor temperature (dashed)")
                                  : QStringLiteral("Best scale (band: as good)"));
}
