#include "window/scale_plot.h"

#include "scale/number_text.h"
#include "scale/percent.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// The channels in the order of a bitmap's bytes, then their sum.
const QColor curve_colours[] = {QColor(30, 70, 220), QColor(20, 140, 40), QColor(210, 40, 40), QColor(0, 0, 0)};
const QColor clipped_colour(170, 0, 170);
const QColor current_colour(90, 90, 90);
constexpr int sum_curve = channel_count;

// An axis from low to high in round steps, about `ticks` of them.
struct Axis {
    double low;
    double high;
    double step;
};

Axis round_axis(double low, double high, int ticks)
{
    if (!(high - low > 1e-9)) {
        low -= 0.5;
        high += 0.5;
    }
    const double rough = (high - low) / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * magnitude;
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= rough) {
            step = m * magnitude;
            break;
        }
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

QString tick_text(double value) { return QString::number(std::abs(value) < 1e-12 ? 0.0 : value, 'g', 4); }

QString percent_text(double share) { return QString::number(share * 100, 'g', 3) + QStringLiteral(" %"); }

} // namespace

ScalePlot::ScalePlot(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Noise against scale"));
}

void ScalePlot::set_curves(const std::optional<ScaleCurves> &curves, std::uint8_t best)
{
    curves_ = curves;
    best_ = best;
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

QRect ScalePlot::plot_area() const
{
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.horizontalAdvance(QStringLiteral("0.0000")) + 14;
    const int right = metrics.horizontalAdvance(QStringLiteral("00.00 %")) + 14;
    const int top = metrics.height() + 10;
    const int bottom = 2 * metrics.height() + 12;
    return QRect(left, top, std::max(width() - left - right, 10), std::max(height() - top - bottom, 10));
}

double ScalePlot::x_of(double k) const
{
    const QRect area = plot_area();
    return area.left() + k / 255.0 * area.width();
}

std::optional<std::uint8_t> ScalePlot::scale_at(int x) const
{
    const QRect area = plot_area();
    if (!curves_ || x < area.left() || x > area.left() + area.width())
        return std::nullopt;
    return std::uint8_t(std::lround(double(x - area.left()) / area.width() * 255.0));
}

double ScalePlot::relative_noise(int curve, int k) const
{
    auto noise = [&](int at) {
        return curve == sum_curve ? curves_->total_noise(at) : curves_->noise[std::size_t(curve)][std::size_t(at)];
    };
    // Without noise at 0 % there is nothing to lower: the curve stays at 1.
    const std::uint64_t at_zero = noise(0);
    return at_zero == 0 ? 1.0 : double(noise(k)) / double(at_zero);
}

QString ScalePlot::readout() const
{
    if (!curves_ || !pointed_)
        return QString();
    const int k = *pointed_;
    return QStringLiteral("Scale %1 % (k = %2)\nNoise %3 of that at 0 %\nClipped %4")
        .arg(general_number_text(int_percent(k)))
        .arg(k)
        .arg(QString::number(relative_noise(sum_curve, k), 'f', 4))
        .arg(percent_text(curves_->clipped_share(k)));
}

void ScalePlot::mouseMoveEvent(QMouseEvent *event)
{
    const auto pointed = scale_at(event->position().toPoint().x());
    if (pointed != pointed_) {
        pointed_ = pointed;
        update();
    }
}

void ScalePlot::leaveEvent(QEvent *)
{
    if (pointed_) {
        pointed_.reset();
        update();
    }
}

void ScalePlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRect area = plot_area();
    painter.fillRect(area, Qt::white);
    const QFontMetrics metrics = fontMetrics();

    // The scale axis, as the box shows it: 0 to 100 %.
    painter.setPen(Qt::black);
    for (int percent = 0; percent <= 100; percent += 10) {
        const int x = int(std::lround(area.left() + percent / 100.0 * area.width()));
        painter.setPen(QColor(225, 225, 225));
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.setPen(Qt::black);
        painter.drawLine(x, area.bottom(), x, area.bottom() + 4);
        const QString text = QString::number(percent);
        painter.drawText(x - metrics.horizontalAdvance(text) / 2, area.bottom() + 6 + metrics.ascent(), text);
    }
    const QString scale_title = QStringLiteral("Scale (%)");
    painter.drawText(area.center().x() - metrics.horizontalAdvance(scale_title) / 2,
                     area.bottom() + 8 + metrics.height() + metrics.ascent(), scale_title);

    if (!curves_) {
        painter.setPen(Qt::black);
        painter.drawRect(area);
        return;
    }

    double low = 1.0;
    double high = 1.0;
    double most_clipped = 0.0;
    for (int k = 0; k < scale_count; ++k) {
        for (int curve = 0; curve <= sum_curve; ++curve) {
            low = std::min(low, relative_noise(curve, k));
            high = std::max(high, relative_noise(curve, k));
        }
        most_clipped = std::max(most_clipped, curves_->clipped_share(k));
    }
    const Axis noise_axis = round_axis(low, high, 6);
    const Axis clipped_axis = round_axis(0.0, most_clipped > 0 ? most_clipped * 100 : 1.0, 5);
    auto y_of_noise = [&](double v) {
        return area.bottom() - (v - noise_axis.low) / (noise_axis.high - noise_axis.low) * area.height();
    };
    auto y_of_clipped = [&](double share) {
        return area.bottom() - (share * 100 - clipped_axis.low) / (clipped_axis.high - clipped_axis.low) * area.height();
    };

    // Left axis: noise relative to 0 %; right axis: clipped share.
    for (double v = noise_axis.low; v <= noise_axis.high + noise_axis.step / 2; v += noise_axis.step) {
        const int y = int(std::lround(y_of_noise(v)));
        painter.setPen(QColor(225, 225, 225));
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(Qt::black);
        painter.drawLine(area.left() - 4, y, area.left(), y);
        const QString text = tick_text(v);
        painter.drawText(area.left() - 6 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2 - 1, text);
    }
    painter.setPen(clipped_colour);
    for (double v = clipped_axis.low; v <= clipped_axis.high + clipped_axis.step / 2; v += clipped_axis.step) {
        const int y = int(std::lround(y_of_clipped(v / 100)));
        painter.drawLine(area.right(), y, area.right() + 4, y);
        painter.drawText(area.right() + 6, y + metrics.ascent() / 2 - 1, tick_text(v) + QStringLiteral(" %"));
    }
    painter.setPen(Qt::black);
    painter.drawText(area.left() - metrics.horizontalAdvance(QStringLiteral("0.00")), metrics.ascent() + 2,
                     QStringLiteral("Noise, 1 = at 0 %"));
    painter.setPen(clipped_colour);
    const QString clipped_title = QStringLiteral("Clipped");
    painter.drawText(width() - metrics.horizontalAdvance(clipped_title) - 4, metrics.ascent() + 2, clipped_title);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area.adjusted(0, -1, 1, 1));
    QPainterPath clipped_path;
    clipped_path.moveTo(x_of(0), y_of_clipped(curves_->clipped_share(0)));
    for (int k = 1; k < scale_count; ++k)
        clipped_path.lineTo(x_of(k), y_of_clipped(curves_->clipped_share(k)));
    painter.setPen(QPen(clipped_colour, 1.5, Qt::DashLine));
    painter.drawPath(clipped_path);
    for (int curve = 0; curve <= sum_curve; ++curve) {
        QPainterPath path;
        path.moveTo(x_of(0), y_of_noise(relative_noise(curve, 0)));
        for (int k = 1; k < scale_count; ++k)
            path.lineTo(x_of(k), y_of_noise(relative_noise(curve, k)));
        painter.setPen(QPen(curve_colours[curve], curve == sum_curve ? 2.0 : 1.2));
        painter.drawPath(path);
    }

    // The current scale, the best one, and the scale under the pointer.
    painter.setPen(QPen(current_colour, 1.5));
    painter.drawLine(QPointF(x_of(current_), area.top()), QPointF(x_of(current_), area.bottom()));
    const QPointF best_point(x_of(best_), y_of_noise(relative_noise(sum_curve, best_)));
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(QColor(255, 200, 0));
    painter.drawEllipse(best_point, 5, 5);
    painter.setBrush(Qt::NoBrush);
    if (pointed_) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawLine(QPointF(x_of(*pointed_), area.top()), QPointF(x_of(*pointed_), area.bottom()));
    }
    painter.setClipping(false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::black);
    painter.drawRect(area);

    // The legend in the top right corner of the plotting area.
    const QStringList names{QStringLiteral("Blue"), QStringLiteral("Green"), QStringLiteral("Red"),
                            QStringLiteral("Sum"), QStringLiteral("Clipped"), QStringLiteral("Current"),
                            QStringLiteral("Best")};
    int legend_width = 0;
    for (const QString &name : names)
        legend_width = std::max(legend_width, metrics.horizontalAdvance(name));
    const int line = metrics.height();
    const QRect legend(area.right() - legend_width - 36, area.top() + 6, legend_width + 30, line * int(names.size()) + 6);
    painter.fillRect(legend, QColor(255, 255, 255, 230));
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(legend);
    for (int i = 0; i < names.size(); ++i) {
        const int y = legend.top() + 3 + i * line + line / 2;
        const int x = legend.left() + 4;
        if (i <= sum_curve)
            painter.setPen(QPen(curve_colours[i], i == sum_curve ? 2.0 : 1.2));
        else if (i == 4)
            painter.setPen(QPen(clipped_colour, 1.5, Qt::DashLine));
        else
            painter.setPen(QPen(current_colour, 1.5));
        if (i == 6) {
            painter.setPen(Qt::black);
            painter.setBrush(QColor(255, 200, 0));
            painter.drawEllipse(QPoint(x + 8, y), 4, 4);
            painter.setBrush(Qt::NoBrush);
        } else if (i == 5) {
            painter.drawLine(x + 8, y - line / 2 + 2, x + 8, y + line / 2 - 2);
        } else {
            painter.drawLine(x, y, x + 16, y);
        }
        painter.setPen(Qt::black);
        painter.drawText(x + 22, y - line / 2 + metrics.ascent(), names[i]);
    }

    // The readout, on the side away from the pointer.
    if (pointed_) {
        const QStringList lines = readout().split(QLatin1Char('\n'));
        int text_width = 0;
        for (const QString &text : lines)
            text_width = std::max(text_width, metrics.horizontalAdvance(text));
        const bool on_left = x_of(*pointed_) > area.center().x();
        const QRect box(on_left ? area.left() + 6 : legend.left() - text_width - 18, area.top() + 6, text_width + 10,
                        line * int(lines.size()) + 6);
        painter.fillRect(box, QColor(255, 255, 225, 240));
        painter.setPen(QColor(160, 160, 160));
        painter.drawRect(box);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(box.left() + 5, box.top() + 3 + i * line + metrics.ascent(), lines[i]);
    }
}
