/*
 * Draws sigma and clipped share against the scale and turns mouse positions back into scales. The
 * setters store curves, advice, current scale and exposure ratio and ask for a repaint. Layout is
 * not cached: the legend rows set the top of the plotting area, and painting and hit testing both
 * derive their coordinates from that area, so they agree after a resize or font change. Mouse
 * events go through one method that updates the pointed scale and, for the left button, emits a
 * signal. A pointed scale is held only while there are curves, which the readout relies on.
 */
#include "window/scale_plot.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// The index just past the channels stands for their sum, so one loop can run over the channels and
// end with the sum.
constexpr int sum_curve = channel_count;
constexpr double minimum_contrast = 4.5;

// The WCAG formula: each sRGB component is made linear, then weighted. The weights add up to 1, so
// black gives 0 and white gives 1.
double relative_luminance(const QColor &colour)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// A share of 0 gives a and 1 gives b; white mixed with 0.15 of black is a grey of 0.85. Alpha is
// not carried over, so the result is opaque.
QColor mixed(const QColor &a, const QColor &b, double share_of_b)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * share_of_b),
                            float(a.greenF() + (b.greenF() - a.greenF()) * share_of_b),
                            float(a.blueF() + (b.blueF() - a.blueF()) * share_of_b));
}

// Round steps of about `ticks` between low and high.
double round_step(double low, double high, int ticks)
{
    // Needs high above low, since the logarithm of zero or less is of no use here. From 0.4 to 1.9
    // with 6 ticks, rough is 0.25 and magnitude 0.1; 0.1 and 0.2 are too small, so the step is
    // 0.5.
    const double rough = (high - low) / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= rough)
            return m * magnitude;
    // Reached when rough lies above 5 magnitudes: 0.7 gives a step of 1.
    return 10 * magnitude;
}

// Ticks are reached by adding steps, so the one at zero can come out as a tiny rounding remainder;
// it is shown as 0 instead of in exponent form.
QString tick_text(double value) { return QString::number(std::abs(value) < 1e-12 ? 0.0 : value, 'g', 4); }

} // namespace

double colour_contrast(const QColor &a, const QColor &b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05
    // keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_colour(std::initializer_list<QColor> candidates, const QColor &background)
{
    // The list must not be empty, as its first entry is read unconditionally. The order is a
    // preference: an earlier colour that reaches the minimum wins over a later one with more
    // contrast.
    QColor most = *candidates.begin();
    for (const QColor &colour : candidates) {
        if (colour_contrast(colour, background) >= minimum_contrast)
            return colour;
        if (colour_contrast(colour, background) > colour_contrast(most, background))
            most = colour;
    }
    return most;
}

PlotColours plot_colours(const QPalette &palette)
{
    PlotColours c;
    c.background = palette.color(QPalette::Base);
    // Background comes first because the choices below are measured against it. On an opaque
    // background the contrasts of black and white multiply to 21, so one of them is at least 4.58
    // and the text reaches the minimum even if the palette's own does not.
    c.text = readable_colour({palette.color(QPalette::Text), Qt::black, Qt::white}, c.background);
    // Grid and the area past 100 % are faint steps from background towards text, so they turn
    // lighter or darker with the theme.
    c.grid = mixed(c.background, c.text, 0.15);
    c.past_full_scale = mixed(c.background, c.text, 0.06);
    // Each a dark and a light shade: the dark reads on a light background, the light on a dark one.
    c.channels = {readable_colour({QColor(20, 70, 220), QColor(120, 160, 255), QColor(175, 200, 255)}, c.background),
                  readable_colour({QColor(20, 125, 40), QColor(90, 210, 90), QColor(160, 240, 160)}, c.background),
                  readable_colour({QColor(200, 30, 30), QColor(255, 110, 110), QColor(255, 165, 165)}, c.background)};
    c.sum = c.text;
    c.clipped = readable_colour({QColor(160, 0, 160), QColor(230, 110, 230), QColor(245, 170, 245)}, c.background);
    c.current = readable_colour({QColor(170, 85, 0), QColor(255, 160, 60)}, c.background);
    // Not checked for contrast: the dot in this colour is outlined in the text colour, both in the
    // plot and in the legend.
    c.best = QColor(255, 200, 0);
    c.band = palette.color(QPalette::Highlight);
    // Mostly transparent (60 of 255), so the grid lines already painted under the band still show.
    c.band.setAlpha(60);
    return c;
}

ScalePlot::ScalePlot(QWidget *parent)
    : QWidget(parent)
    , colours_(plot_colours(palette()))
{
    // Without tracking, Qt sends move events only while a button is down, and the readout would
    // not follow a hovering pointer.
    setMouseTracking(true);
    // Qt then does not clear the widget before painting, so paintEvent must fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setAccessibleName(QStringLiteral("Noise against scale"));
    setToolTip(QStringLiteral("Click or drag to set the scale"));
}

void ScalePlot::set_analysis(const std::optional<ScaleCurves> &curves, const ScaleAdvice &advice)
{
    curves_ = curves;
    advice_ = advice;
    // Without curves there is nothing to read out, so the pointed scale goes too. With new curves
    // it stays, and the readout shows their values at the same place.
    if (!curves_)
        pointed_.reset();
    update();
}

void ScalePlot::set_current_scale(std::uint8_t k)
{
    if (k == current_)
        return;
    current_ = k;
    update();
}

void ScalePlot::set_exposure_ratio(std::optional<double> k)
{
    // Stored as given; paint_markers leaves out a ratio that lies off the axis.
    exposure_ratio_ = k;
    update();
}

void ScalePlot::changeEvent(QEvent *event)
{
    // The colours are a copy worked out from the palette, so without this a theme change would
    // leave the plot in the old ones.
    if (event->type() == QEvent::PaletteChange)
        colours_ = plot_colours(palette());
    QWidget::changeEvent(event);
}

std::vector<ScalePlot::LegendEntry> ScalePlot::legend_entries() const
{
    // Red, green, blue as the eye reads them; the channels are stored blue
    // first. A mono picture has its one curve.
    std::vector<LegendEntry> entries;
    // Without curves shows_mono() is false, so an empty plot shows the colour legend.
    if (!shows_mono())
        entries = {{QStringLiteral("Red"), colours_.channels[2], Symbol::line, 1.2},
                   {QStringLiteral("Green"), colours_.channels[1], Symbol::line, 1.2},
                   {QStringLiteral("Blue"), colours_.channels[0], Symbol::line, 1.2},
                   {QStringLiteral("Sum"), colours_.sum, Symbol::line, 2.0}};
    else
        entries = {{QStringLiteral("Noise"), colours_.sum, Symbol::line, 2.0}};
    entries.insert(entries.end(), {
            {QStringLiteral("Clipped"), colours_.clipped, Symbol::dashed_line, 1.5},
            {QStringLiteral("Current"), colours_.current, Symbol::vertical_line, 2.0},
            {QStringLiteral("Lowest"), colours_.best, Symbol::dot, 1.5},
            {QStringLiteral("As good"), colours_.band, Symbol::band, 0}});
    return entries;
}

// Entries run left to right and wrap at the widget's width. The result has one box per legend
// entry in the same order, which paint_legend depends on.
std::vector<QRect> ScalePlot::legend_boxes() const
{
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    // The same left margin as in plot_area, so the legend lines up with the plotting area; change
    // both together.
    const int left = metrics.horizontalAdvance(QStringLiteral("0.000")) + 14;
    std::vector<QRect> boxes;
    int x = left;
    // The first row starts below the axis titles, which are drawn at the very top.
    int y = line + 8;
    for (const LegendEntry &entry : legend_entries()) {
        // 24 pixels hold the symbol and its gap, matching the text offset in paint_legend; 14
        // separate the entry from the next.
        const int box_width = 24 + metrics.horizontalAdvance(entry.name) + 14;
        // The first entry of a row stays there even when it is too wide, so a narrow widget gets
        // no empty rows.
        if (x > left && x + box_width > width() - 4) {
            x = left;
            y += line + 2;
        }
        boxes.emplace_back(x, y, box_width, line);
        x += box_width;
    }
    return boxes;
}

QRect ScalePlot::plot_area() const
{
    const QFontMetrics metrics = fontMetrics();
    // The side margins are measured from sample texts, so they grow with the font and leave room
    // for tick labels.
    const int left = metrics.horizontalAdvance(QStringLiteral("0.000")) + 14;
    const int right = metrics.horizontalAdvance(QStringLiteral("00.00 %")) + 14;
    // The legend has at least five entries, even for a mono picture, so back() is valid. More
    // legend rows push the area down.
    const int top = legend_boxes().back().bottom() + 10;
    // Room for two rows of text under the axis: the percentages and the title.
    const int bottom = 2 * metrics.height() + 12;
    // The minimum of 10 pixels keeps the size positive in a tiny widget; scale_at_x and the axis
    // mapping work with it as a divisor or factor.
    return QRect(left, top, std::max(width() - left - right, 10), std::max(height() - top - bottom, 10));
}

double ScalePlot::x_of_scale(double k) const
{
    const QRect area = plot_area();
    return area.left() + k / highest_scale * area.width();
}

std::optional<int> ScalePlot::scale_at_x(double x) const
{
    const QRect area = plot_area();
    // Both edges count as inside. The right one is left + width, where x_of_scale puts
    // highest_scale, so the end of the axis can be pointed at.
    if (x < area.left() || x > area.left() + area.width())
        return std::nullopt;
    const int k = int(std::lround((x - area.left()) / area.width() * highest_scale));
    // Going to a point and back snaps to a scale the curves have a value for.
    return scale_of_point(point_of_scale(k));
}

// Needs curves_ to be set. The stored noise is squared sigma, hence the root: noise falling from 4
// to 1 gives 0.5.
double ScalePlot::relative_sigma(int curve, int point) const
{
    auto noise = [&](int at) {
        return curve == sum_curve ? curves_->total_noise(at) : curves_->noise[std::size_t(curve)][std::size_t(at)];
    };
    // Without noise at 0 % there is nothing to lower: the curve stays at 1.
    const double at_zero = noise(0);
    return at_zero == 0 ? 1.0 : std::sqrt(noise(point) / at_zero);
}

QString ScalePlot::readout() const
{
    if (!curves_ || !pointed_)
        return QString();
    const int k = *pointed_;
    const int point = point_of_scale(k);
    // The last figure is the change of the sum's sigma from 0 %: a relative sigma of 0.8 reads as
    // -20 %.
    QString text = QStringLiteral("Scale %1\nNoise %2, %3 %")
                       .arg(scale_percent_text(k), noise_value_text(*curves_, curves_->sigma(point), curves_->sigma(0), true))
                       .arg(std::lround((relative_sigma(sum_curve, point) - 1) * 100));
    // Clipped shares go only up to 100 %, so past it the line is left out.
    if (k <= full_scale)
        text += QStringLiteral("\nClipped %1 %").arg(QString::number(curves_->clipped_share_at(k) * 100, 'f', 1));
    return text;
}

// Hover, click and drag all end here. Outside the area there is no scale, so the readout vanishes
// and nothing is picked. Picking does not move the current line: that waits for set_current_scale.
// A drag emits on each move, even when the scale is unchanged.
void ScalePlot::point_at(double x, bool pick)
{
    const std::optional<int> k = scale_at_x(x);
    if (k != pointed_) {
        pointed_ = curves_ ? k : std::nullopt;
        update();
    }
    // The controls stop at 100 %: a scale past it picks 100 %.
    if (pick && k && curves_)
        emit scale_picked(std::uint8_t(std::min(*k, full_scale)));
}

void ScalePlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        point_at(event->position().x(), true);
}

void ScalePlot::mouseMoveEvent(QMouseEvent *event)
{
    // A move event has no button() of its own; buttons() tells what is held down, which makes the
    // move a drag.
    point_at(event->position().x(), event->buttons() & Qt::LeftButton);
}

void ScalePlot::leaveEvent(QEvent *)
{
    if (pointed_) {
        pointed_.reset();
        update();
    }
}

// Needs curves_. The ranges cover just the curves that get drawn, so a mono picture is scaled by
// its sum alone.
ScalePlot::Frame ScalePlot::frame() const
{
    // Starting from 1 keeps the value at 0 % on the axis.
    double low = 1.0;
    double high = 1.0;
    double most_clipped = 0.0;
    for (int p = 0; p < point_count; ++p)
        for (int curve = shows_mono() ? sum_curve : 0; curve <= sum_curve; ++curve) {
            low = std::min(low, relative_sigma(curve, p));
            high = std::max(high, relative_sigma(curve, p));
        }
    for (int k = 0; k < scale_count; ++k)
        most_clipped = std::max(most_clipped, curves_->clipped_share_at(k));
    const auto axis = [](double from, double to, int ticks) {
        // A flat range would give a step of zero, so it is widened: 1 to 1 becomes 0.5 to 1.5,
        // with 6 ticks a step of 0.2, and ends as 0.4 to 1.6.
        if (!(to - from > 1e-9)) {
            from -= 0.5;
            to += 0.5;
        }
        const double step = round_step(from, to, ticks);
        // The ends move outwards to whole steps, so ticks fall on round values and no curve leaves
        // the axis.
        return Axis{std::floor(from / step) * step, std::ceil(to / step) * step, step};
    };
    // With nothing clipped the second axis runs from 0 to 1 %, and the curve lies along the
    // bottom.
    return {plot_area(), axis(low, high, 6), axis(0.0, most_clipped > 0 ? most_clipped * 100 : 1.0, 5)};
}

// Later calls paint over earlier ones: backgrounds, grid, curves, markers, then the border and the
// readout on top. The parts that read curves_ are skipped without an analysis.
void ScalePlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRect area = plot_area();
    painter.fillRect(area, colours_.background);
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to reach the true
    // edge.
    painter.fillRect(QRectF(QPointF(x_of_scale(full_scale), area.top()), QPointF(area.right() + 1, area.bottom() + 1)),
                     colours_.past_full_scale);
    paint_legend(painter);
    paint_scale_axis(painter, area);
    if (curves_) {
        const Frame f = frame();
        paint_value_axes(painter, f);
        paint_curves(painter, f);
        paint_markers(painter, f);
    }
    painter.setPen(colours_.text);
    // Only an outline: paint_markers restored the painter, so its fill for the dot does not cover
    // the plot here.
    painter.drawRect(area);
    if (curves_)
        paint_readout(painter, area);
}

// The scale axis in percent, 0 to 300, with 100 % (where the controls stop) drawn as a line.
void ScalePlot::paint_scale_axis(QPainter &painter, const QRect &area) const
{
    const QFontMetrics metrics = fontMetrics();
    for (int percent = 0; percent <= 300; percent += 25) {
        const int x = int(std::lround(x_of_scale(percent * full_scale / 100.0)));
        painter.setPen(percent == 100 ? colours_.text : colours_.grid);
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.setPen(colours_.text);
        painter.drawLine(x, area.bottom(), x, area.bottom() + 4);
        // Grid lines come every 25 %, numbers every 50 %, which leaves room between the labels.
        if (percent % 50 == 0) {
            const QString text = QString::number(percent);
            painter.drawText(x - metrics.horizontalAdvance(text) / 2, area.bottom() + 6 + metrics.ascent(), text);
        }
    }
    const QString scale_title = QStringLiteral("Scale (%); the controls reach 100 %");
    painter.drawText(area.center().x() - metrics.horizontalAdvance(scale_title) / 2,
                     area.bottom() + 8 + metrics.height() + metrics.ascent(), scale_title);
}

// Left: sigma relative to 0 %; right: the clipped share, in its colour.
void ScalePlot::paint_value_axes(QPainter &painter, const Frame &f) const
{
    const QFontMetrics metrics = fontMetrics();
    const QRect &area = f.area;
    // Half a step of slack keeps the top tick when the repeated additions overshoot the end
    // slightly.
    for (double v = f.noise.low; v <= f.noise.high + f.noise.step / 2; v += f.noise.step) {
        const int y = int(std::lround(f.y_of_noise(v)));
        painter.setPen(colours_.grid);
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(colours_.text);
        painter.drawLine(area.left() - 4, y, area.left(), y);
        const QString text = tick_text(v);
        painter.drawText(area.left() - 6 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2 - 1, text);
    }
    painter.setPen(colours_.clipped);
    for (double v = f.clipped.low; v <= f.clipped.high + f.clipped.step / 2; v += f.clipped.step) {
        // The axis is in percent but y_of_clipped takes a share, so 20 goes in as 0.2.
        const int y = int(std::lround(f.y_of_clipped(v / 100)));
        painter.drawLine(area.right(), y, area.right() + 4, y);
        painter.drawText(area.right() + 6, y + metrics.ascent() / 2 - 1, tick_text(v) + QStringLiteral(" %"));
    }
    painter.setPen(colours_.text);
    painter.drawText(4, metrics.ascent() + 2, QStringLiteral("Noise (sigma), 1 = at 0 %"));
    painter.setPen(colours_.clipped);
    const QString clipped_title = QStringLiteral("Clipped");
    painter.drawText(width() - metrics.horizontalAdvance(clipped_title) - 4, metrics.ascent() + 2, clipped_title);
}

void ScalePlot::paint_curves(QPainter &painter, const Frame &f) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel wider at the top, right and bottom, so a line running along an edge is not cut in
    // half.
    painter.setClipRect(f.area.adjusted(0, -1, 1, 1));
    // The band of scales as good as the lowest, under the curves.
    const double band_from = x_of_scale(advice_.good_from);
    // At least 2 pixels wide, so a band of a single scale can still be seen.
    const double band_to = std::max(x_of_scale(advice_.good_to), band_from + 2);
    painter.fillRect(QRectF(QPointF(band_from, f.area.top()), QPointF(band_to, f.area.bottom() + 1)), colours_.band);

    QPainterPath clipped_path;
    clipped_path.moveTo(x_of_scale(0), f.y_of_clipped(curves_->clipped_share_at(0)));
    // Clipped shares are held per scale, while the noise curves below are held per point and need
    // scale_of_point for their x.
    for (int k = 1; k < scale_count; ++k)
        clipped_path.lineTo(x_of_scale(k), f.y_of_clipped(curves_->clipped_share_at(k)));
    painter.setPen(QPen(colours_.clipped, 1.5, Qt::DashLine));
    painter.drawPath(clipped_path);
    // Must stay in curve index order: the channels, then the sum, which is drawn last and so lies
    // on top.
    const std::array<QColor, channel_count + 1> curve_colours{colours_.channels[0], colours_.channels[1],
                                                              colours_.channels[2], colours_.sum};
    for (int curve = shows_mono() ? sum_curve : 0; curve <= sum_curve; ++curve) {
        QPainterPath path;
        path.moveTo(x_of_scale(0), f.y_of_noise(relative_sigma(curve, 0)));
        for (int p = 1; p < point_count; ++p)
            path.lineTo(x_of_scale(scale_of_point(p)), f.y_of_noise(relative_sigma(curve, p)));
        painter.setPen(QPen(curve_colours[std::size_t(curve)], curve == sum_curve ? 2.0 : 1.2));
        painter.drawPath(path);
    }
    painter.restore();
}

// The current scale, the lowest noise, and the scale under the pointer.
void ScalePlot::paint_markers(QPainter &painter, const Frame &f) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double current_x = x_of_scale(current_);
    painter.setPen(QPen(colours_.current, 2.0));
    painter.drawLine(QPointF(current_x, f.area.top()), QPointF(current_x, f.area.bottom()));
    // The dot sits on the sum's curve, at the point that stands for the advised scale.
    const QPointF lowest(x_of_scale(advice_.lowest),
                         f.y_of_noise(relative_sigma(sum_curve, point_of_scale(advice_.lowest))));
    painter.setPen(QPen(colours_.text, 1.5));
    painter.setBrush(colours_.best);
    painter.drawEllipse(lowest, 5, 5);
    // Nothing clips the painter here, so a ratio off the axis would be drawn outside the plotting
    // area.
    if (exposure_ratio_ && *exposure_ratio_ >= 0 && *exposure_ratio_ <= highest_scale) {
        // Dashed, with its name at the top: where the exposures alone put the scale.
        const double x = x_of_scale(*exposure_ratio_);
        painter.setPen(QPen(colours_.text, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, f.area.top()), QPointF(x, f.area.bottom()));
        painter.drawText(QPointF(x + 3, f.area.top() + fontMetrics().ascent()), QStringLiteral("exposure"));
    }
    if (pointed_) {
        painter.setPen(QPen(colours_.text, 1, Qt::DotLine));
        const double x = x_of_scale(*pointed_);
        painter.drawLine(QPointF(x, f.area.top()), QPointF(x, f.area.bottom()));
    }
    painter.restore();
}

// Above the plotting area, so that it never hides a curve.
void ScalePlot::paint_legend(QPainter &painter) const
{
    const QFontMetrics metrics = fontMetrics();
    // Both lists come from the same entries, so one index fits both.
    const std::vector<LegendEntry> entries = legend_entries();
    const std::vector<QRect> boxes = legend_boxes();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LegendEntry &entry = entries[i];
        const QRect &box = boxes[i];
        const int y = box.center().y();
        const int x = box.left();
        painter.setPen(QPen(entry.colour, entry.pen_width, entry.symbol == Symbol::dashed_line ? Qt::DashLine : Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        switch (entry.symbol) {
        case Symbol::line:
        case Symbol::dashed_line:
            painter.drawLine(x, y, x + 18, y);
            break;
        case Symbol::vertical_line:
            painter.drawLine(x + 9, box.top() + 2, x + 9, box.bottom() - 2);
            break;
        case Symbol::dot:
            // Outlined like the marker in the plot, since the fill alone may be hard to see on a
            // light window.
            painter.setPen(QPen(colours_.text, entry.pen_width));
            painter.setBrush(entry.colour);
            painter.drawEllipse(QPointF(x + 9, y), 4, 4);
            break;
        case Symbol::band:
            painter.fillRect(QRect(x + 3, box.top() + 1, 12, box.height() - 2), entry.colour);
            break;
        }
        painter.setPen(colours_.text);
        painter.drawText(x + 24, box.top() + metrics.ascent(), entry.name);
    }
    painter.restore();
}

// The readout, in the corner away from the pointer.
void ScalePlot::paint_readout(QPainter &painter, const QRect &area) const
{
    if (!pointed_)
        return;
    const QFontMetrics metrics = fontMetrics();
    const QStringList lines = readout().split(QLatin1Char('\n'));
    int text_width = 0;
    for (const QString &text : lines)
        text_width = std::max(text_width, metrics.horizontalAdvance(text));
    const int line = metrics.height();
    // With the pointer in the right half the box goes left, and the other way round, so it does
    // not cover the values pointed at.
    const bool on_left = x_of_scale(*pointed_) > area.center().x();
    // The 16 on the right are 10 of padding inside the box and 6 of margin to the edge.
    const QRect box(on_left ? area.left() + 6 : area.right() - text_width - 16, area.top() + 6, text_width + 10,
                    line * int(lines.size()) + 6);
    painter.fillRect(box, colours_.background);
    painter.setPen(colours_.grid);
    painter.drawRect(box);
    painter.setPen(colours_.text);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(box.left() + 5, box.top() + 3 + i * line + metrics.ascent(), lines[i]);
}
