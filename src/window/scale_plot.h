#pragma once
// The plot of the scale analysis: against the scale from 0 to 300 %, the
// noise (as sigma) of each channel and of their sum relative to its value at
// 0 %, the share of clipped samples up to 100 % on a second axis, the band of
// scales as good as the best, a line at the current scale, a marker at the
// lowest noise, and a readout of the values under the pointer. A click or a
// drag picks a scale, as the slider would, up to 100 %.
#include "analysis/scale_analysis.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <optional>

// The WCAG contrast ratio of two colours, 1 to 21.
double colour_contrast(const QColor &a, const QColor &b);
// The first of the candidates readable on the background (a contrast of
// 4.5 or more), else the most readable of them.
QColor readable_colour(std::initializer_list<QColor> candidates, const QColor &background);

// What the plot draws with, chosen against its palette so that it reads in
// a light and in a dark theme.
struct PlotColours {
    QColor background;
    QColor text;
    QColor grid;
    QColor past_full_scale; // the background beyond 100 %
    std::array<QColor, channel_count> channels;
    QColor sum;
    QColor clipped;
    QColor current;
    QColor best;
    QColor band;
};

PlotColours plot_colours(const QPalette &palette);

class ScalePlot : public QWidget {
    Q_OBJECT
public:
    explicit ScalePlot(QWidget *parent = nullptr);

    // Curves to draw with the advice drawn from them; none leaves the plot empty.
    void set_analysis(const std::optional<ScaleCurves> &curves, const ScaleAdvice &advice);
    void set_current_scale(std::uint8_t k);
    // The ratio of the test image's exposure to the dark frame's, as a scale
    // k (255 for equal exposures), marked beside the best scale; none unmarked.
    void set_exposure_ratio(std::optional<double> k);

    // The scale axis: k from 0 to highest_scale across the plotting area.
    double x_of_scale(double k) const;
    // The scale at x, to the nearest k the curves hold; none outside the area.
    std::optional<int> scale_at_x(double x) const;
    // What the readout says for the scale under the pointer; empty without one.
    QString readout() const;
    const PlotColours &colours() const { return colours_; }

    QSize sizeHint() const override { return QSize(640, 340); }
    QSize minimumSizeHint() const override { return QSize(360, 220); }

signals:
    // A click or a drag on the plot asked for this scale.
    void scale_picked(std::uint8_t k);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The axes of the curves shown, for one paint.
    struct Axis {
        double low;
        double high;
        double step;
        double fraction(double v) const { return (v - low) / (high - low); }
    };
    struct Frame {
        QRect area;
        Axis noise;
        Axis clipped; // in percent
        double y_of_noise(double v) const { return area.bottom() - noise.fraction(v) * area.height(); }
        double y_of_clipped(double share) const { return area.bottom() - clipped.fraction(share * 100) * area.height(); }
    };
    enum class Symbol { line, dashed_line, vertical_line, dot, band };
    struct LegendEntry {
        QString name;
        QColor colour;
        Symbol symbol;
        double pen_width;
    };

    QRect plot_area() const;
    std::vector<LegendEntry> legend_entries() const;
    bool shows_mono() const { return curves_ && curves_->channels == 1; }
    // The legend's entries laid out in rows above the plotting area.
    std::vector<QRect> legend_boxes() const;
    Frame frame() const;
    // Sigma of channel c (0..2) or of the sum (3) at a point, relative to its value at 0 %.
    double relative_sigma(int curve, int point) const;
    void point_at(double x, bool pick);

    void paint_scale_axis(QPainter &painter, const QRect &area) const;
    void paint_value_axes(QPainter &painter, const Frame &f) const;
    void paint_curves(QPainter &painter, const Frame &f) const;
    void paint_markers(QPainter &painter, const Frame &f) const;
    void paint_legend(QPainter &painter) const;
    void paint_readout(QPainter &painter, const QRect &area) const;

    std::optional<ScaleCurves> curves_;
    ScaleAdvice advice_;
    std::uint8_t current_ = 0;
    std::optional<int> pointed_;
    std::optional<double> exposure_ratio_;
    PlotColours colours_;
};
