/*
 * Draws up to three sample histograms as curves over one axis of samples, with labelled axes, a
 * legend and dashed lines at the stretches' black and white points. The setters store their data
 * and ask for a repaint; paintEvent() then works everything out anew from the stored data and the
 * widget's size. position_of() turns a sample into a place across the plot, for the ticks and the
 * dashed lines, and sample_at() goes back from a column to its sample, for the curves. The two
 * must stay inverse, or the curves part from their axis. Both rest on range(), which paintEvent()
 * checks before it draws the axes.
 */
#include "window/inspect_histogram.h"

#include "window/scale_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// The steps of the log axis of samples: 65536 across a 16-bit range, the
// same number across any other.
constexpr double log_steps = 65535;

// A number for an axis: whole numbers in digits ("65535"), others with three
// significant ones ("0.001", "2.5e-05").
QString axis_number(double value)
{
    // 65535 gives "65535" and 0.25 gives "0.25"; a whole number from ten million up takes the
    // short form, 20000000 as "2e+07", to keep the label narrow.
    if (value == std::round(value) && std::abs(value) < 1e7)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', 3);
}

// A power of ten of counts: "1", "10", "100", then "10³", "10⁴", ...
QString decade_text(int decade)
{
    if (decade < 3)
        return QString::number(int(std::pow(10, decade)));
    // The digits stand in order from 0 to 9, so a digit's value is its index: decade 12 takes
    // entries 1 and 2.
    static const QString superscripts = QStringLiteral("\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079");
    QString exponent;
    for (const QChar digit : QString::number(decade))
        exponent += superscripts[digit.digitValue()];
    return QStringLiteral("10") + exponent;
}

} // namespace

InspectHistogram::InspectHistogram(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(130);
    setToolTip(QStringLiteral("Histograms of the dark frame, the test image and the corrected image at this "
                              "scale, all channels together; counts on a log scale, and for samples of more "
                              "than 8 bits the samples too. The dashed lines are the black and white points "
                              "of the stretch each pane is shown through."));
}

QSize InspectHistogram::sizeHint() const { return QSize(400, 150); }

// curve must be one of the three real curves, since it indexes an array of curve_count entries.
// update() only schedules the painting, so several setters called in a row cost one repaint.
void InspectHistogram::set_histogram(Curve curve, std::optional<SampleHistogram> histogram)
{
    histograms_[curve] = std::move(histogram);
    update();
}

// Marks are kept as samples, not as places on the plot, so a resize or a switch of the axis needs
// no new ones.
void InspectHistogram::set_marks(std::vector<Mark> marks)
{
    marks_ = std::move(marks);
    update();
}

void InspectHistogram::set_log_samples(bool log)
{
    log_samples_ = log;
    update();
}

// The first histogram with a range of some width speaks for all. An empty or zero-width range is
// passed over, so callers can divide by the width of what they get.
std::optional<std::pair<double, double>> InspectHistogram::range() const
{
    for (const auto &histogram : histograms_)
        if (histogram && histogram->high > histogram->low)
            return std::pair(histogram->low, histogram->high);
    return std::nullopt;
}

double InspectHistogram::position_of(double sample) const
{
    const auto span = range();
    if (!span)
        return 0;
    // A sample outside the range is held at the nearer edge, so a black point below the lowest
    // sample is drawn at the left edge.
    const double share = std::clamp((sample - span->first) / (span->second - span->first), 0.0, 1.0);
    if (!log_samples_)
        return share;
    // The 1 that log1p adds keeps the low end finite, at 0, and the high end comes out at 1. On a
    // range of 0 to 65535, sample 255 lies at log(256) / log(65536) = 0.5, the middle of the plot.
    return std::log1p(share * log_steps) / std::log1p(log_steps);
}

double InspectHistogram::sample_at(double position) const
{
    const auto span = range();
    if (!span)
        return 0;
    // Undoes the logarithm above: position 0.5 gives a share of 255 / 65535. The position is not
    // clamped here, so it must lie between 0 and 1.
    const double share = log_samples_ ? std::expm1(position * std::log1p(log_steps)) / log_steps : position;
    return span->first + share * (span->second - span->first);
}

QRect InspectHistogram::plot_area() const
{
    const QFontMetrics metrics = fontMetrics();
    // The legend above, the counts' decades at the left, the samples below.
    const int left = metrics.height() + metrics.horizontalAdvance(decade_text(10)) + 8;
    // The left margin holds the upright name of the count axis and a label as wide as 10 to the
    // 10th; the bottom one holds two lines of text, the numbers and the axis's name. In a small
    // widget the result can be empty, which paintEvent() tests.
    return rect().adjusted(left, metrics.height() + 4, -6, -2 * metrics.height() - 4);
}

QColor InspectHistogram::curve_colour(Curve curve) const
{
    const QColor base = palette().color(QPalette::Base);
    // The theme is judged by the base colour itself: light variants of the blue and the orange on
    // a dark base, dark ones on a light base.
    const bool dark_theme = base.lightness() < 128;
    switch (curve) {
    case dark:
        return readable_colour({palette().color(QPalette::PlaceholderText), palette().color(QPalette::Text)}, base);
    case test:
        return readable_colour({dark_theme ? QColor(110, 170, 255) : QColor(0, 80, 200),
                                palette().color(QPalette::Text)},
                               base);
    case corrected:
    // Not a curve, only their number; listed so that the switch names every value.
    case curve_count:
        break;
    }
    return readable_colour({dark_theme ? QColor(255, 170, 60) : QColor(180, 80, 0), palette().color(QPalette::Text)},
                           base);
}

// highest_count is already a logarithm, log10(1 + count), and must be above 0; range() must hold a
// value, as both are used here unchecked.
void InspectHistogram::draw_axes(QPainter &painter, const QRect &plot, double highest_count) const
{
    const QFontMetrics metrics = fontMetrics();
    const QColor text = palette().color(QPalette::Text);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    // Counts: a tick at every power of ten up to the highest, labelled
    // where a label has room.
    int free_above = plot.bottom() + metrics.height();
    for (int decade = 0; decade <= int(highest_count); ++decade) {
        const int y = plot.bottom() - int(std::lround(decade / highest_count * (plot.height() - 1)));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(plot.left() - 3, y, plot.left(), y);
        // The tick stays, only its label is dropped when it would run into the one below. With
        // text 16 pixels high and decades 12 apart, every second decade is labelled.
        if (y + metrics.height() / 2 > free_above)
            continue;
        painter.setPen(text);
        painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - 5, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, decade_text(decade));
        free_above = y - metrics.height() / 2;
    }
    // Samples: the range's ends, and on a log axis every power of ten of
    // steps between them, where a label has room.
    const auto span = range();
    std::vector<double> ticks{span->first};
    if (log_samples_) {
        // One step is one sample on a range of 0 to 65535. On 0 to 1 it is 1/65535, so the first
        // tick after the low end, at 10 steps, reads "0.000153".
        const double step = (span->second - span->first) / log_steps;
        for (double steps = 10; steps < log_steps; steps *= 10)
            ticks.push_back(span->first + steps * step);
    } else {
        // Whole numbers on a range of whole samples (64, 128, 192 of 255).
        const double span_width = span->second - span->first;
        for (int quarter = 1; quarter < 4; ++quarter) {
            const double at = span->first + quarter * span_width / 4;
            // A range narrower than 100 keeps its fractions: 0 to 1 gets 0.25, 0.5 and 0.75.
            ticks.push_back(span_width >= 100 ? std::round(at) : at);
        }
    }
    ticks.push_back(span->second);
    // The labels' places, the range's end first: the others where they
    // leave it room.
    const int label_top = plot.bottom() + 3;
    const auto label_rect = [&](double tick) {
        const int x = plot.left() + int(std::lround(position_of(tick) * (plot.width() - 1)));
        const int label_width = metrics.horizontalAdvance(axis_number(tick));
        // Centred under its tick, but pushed inside the widget, as a wide number at either end of
        // the plot could run past the edge.
        return QRect(std::clamp(x - label_width / 2, 0, rect().right() - label_width), label_top, label_width,
                     metrics.height());
    };
    const QRect last = label_rect(ticks.back());
    int free_from = -1000;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const int x = plot.left() + int(std::lround(position_of(ticks[i]) * (plot.width() - 1)));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
        const QRect place = label_rect(ticks[i]);
        const bool is_last = i + 1 == ticks.size();
        // A label needs 6 pixels to the one before it and to the range's end, which is itself
        // always drawn.
        if (!is_last && (place.left() < free_from + 6 || place.right() + 6 > last.left()))
            continue;
        painter.setPen(text);
        painter.drawText(QPoint(place.left(), label_top + metrics.ascent()), axis_number(ticks[i]));
        free_from = place.right();
    }
    // The axes' names, under the samples and beside the legend.
    painter.setPen(text);
    painter.drawText(QRect(plot.left(), label_top + metrics.height(), plot.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop,
                     log_samples_ ? QStringLiteral("sample, log scale") : QStringLiteral("sample"));
    painter.save();
    // After the turn, x runs up the screen and y to the right, so a rectangle centred on the
    // origin centres the name on the plot's height. The restore matters: the caller draws the
    // curves with the same painter.
    painter.translate(2, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-plot.height() / 2 - 20, 0, plot.height() + 40, metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("count, log"));
    painter.restore();
}

void InspectHistogram::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Base);
    painter.fillRect(rect(), base);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QString names[] = {QStringLiteral("dark frame"), QStringLiteral("test image"),
                             QStringLiteral("corrected")};
    const QFontMetrics metrics = fontMetrics();
    const QRect plot = plot_area();
    // The legend above the plot, never over the curves.
    int x = plot.left() + 2;
    for (int curve = 0; curve < curve_count; ++curve) {
        // A hidden curve takes no room in the legend; the next name moves up to its place.
        if (!histograms_[curve])
            continue;
        painter.setPen(curve_colour(Curve(curve)));
        painter.drawText(QPoint(x, metrics.ascent() + 2), names[curve]);
        x += metrics.horizontalAdvance(names[curve]) + 12;
    }
    // The highest count all curves share.
    double highest = 0;
    for (const auto &histogram : histograms_)
        if (histogram)
            for (const std::uint64_t count : histogram->counts)
                highest = std::max(highest, std::log10(1.0 + double(count)));
    const auto span = range();
    // The legend stays even when there is nothing to plot. Past this point the range, the plot's
    // size and the highest count can all be divided by.
    if (!span || plot.width() < 2 || plot.height() < 2 || highest <= 0)
        return;
    draw_axes(painter, plot, highest);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int curve = 0; curve < curve_count; ++curve) {
        const std::optional<SampleHistogram> &histogram = histograms_[curve];
        if (!histogram || histogram->counts.empty() || highest <= 0)
            continue;
        // Each column of the plot shows the largest count of the bins of
        // the samples it spans (on a log axis the first columns share one).
        QPainterPath path;
        const auto bins = int(histogram->counts.size());
        // The column just past the plot gives bins itself, one past the last bin, which serves as
        // an end. With 1024 bins on a linear axis of 0 to 1 and 256 columns, column 10 starts at
        // bin 40 and ends before 44.
        const auto bin_at = [&](int column) {
            const double sample = sample_at(double(column) / plot.width());
            return int(std::clamp((sample - span->first) / (span->second - span->first) * bins, 0.0, double(bins)));
        };
        for (int column = 0; column < plot.width(); ++column) {
            const int first = std::min(bin_at(column), bins - 1);
            // At least one bin for each column, also where neighbouring columns fall into the same
            // bin.
            const int end = std::max(first + 1, bin_at(column + 1));
            std::uint64_t count = 0;
            for (int b = first; b < end && b < bins; ++b)
                count = std::max(count, histogram->counts[std::size_t(b)]);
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
    // Switched off again so that the upright dashed lines stay sharp; they are drawn last, over
    // the curves.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Mark &mark : marks_) {
        painter.setPen(QPen(curve_colour(mark.curve), 1, Qt::DashLine));
        for (const double at : {mark.black, mark.white}) {
            const int column = plot.left() + int(std::lround(position_of(at) * (plot.width() - 1)));
            painter.drawLine(column, plot.top(), column, plot.bottom());
        }
    }
}
