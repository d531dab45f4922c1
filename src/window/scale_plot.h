#pragma once
// The plot of the scale analysis: against the scale from 0 to 100 %, the
// noise of each channel and of their sum relative to its value at 0 %, the
// share of clipped samples on a second axis, a vertical line at the current
// scale, a marker at the best scale, and a readout of the values under the
// pointer.
#include "imaging/scale_analysis.h"

#include <QWidget>
#include <optional>

class ScalePlot : public QWidget {
    Q_OBJECT
public:
    explicit ScalePlot(QWidget *parent = nullptr);

    // Curves to draw, with their best scale; none leaves the plot empty.
    void set_curves(const std::optional<ScaleCurves> &curves, std::uint8_t best);
    void set_current_scale(std::uint8_t k);

    // The scale under the pointer, while it is over the plotting area with curves shown.
    std::optional<std::uint8_t> pointed_scale() const { return pointed_; }
    // The readout shown for it; empty without one.
    QString readout() const;

    QSize sizeHint() const override { return QSize(600, 320); }
    QSize minimumSizeHint() const override { return QSize(320, 200); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect plot_area() const;
    double x_of(double k) const;
    std::optional<std::uint8_t> scale_at(int x) const;
    // Noise of channel c (0..2) or of the sum (3), relative to its value at 0 %.
    double relative_noise(int curve, int k) const;

    std::optional<ScaleCurves> curves_;
    std::uint8_t best_ = 0;
    std::uint8_t current_ = 0;
    std::optional<std::uint8_t> pointed_;
};
