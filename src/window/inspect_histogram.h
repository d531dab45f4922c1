#pragma once
// The histograms of the dark frame, the test image and the corrected image
// on one axis of samples, counts on a log scale, with the black and white
// points of the display stretches marked: where the screen's black and
// white fall on the samples. For samples deeper than 8 bits the axis of
// samples is a log scale too: a dark sky lies in the first few percent of
// 16 bits, where a linear axis leaves it a sliver. Both axes are labelled.
#include "imaging/picture_statistics.h"

#include <QColor>
#include <QPainter>
#include <QWidget>
#include <optional>
#include <vector>

class InspectHistogram : public QWidget {
    Q_OBJECT
public:
    explicit InspectHistogram(QWidget *parent = nullptr);

    enum Curve { dark, test, corrected, curve_count };
    // A curve's histogram; none hides it. All share one range.
    void set_histogram(Curve curve, std::optional<SampleHistogram> histogram);
    const std::optional<SampleHistogram> &histogram(Curve curve) const { return histograms_[curve]; }
    // The black and white points of the stretch a curve's picture is shown
    // through, one per channel.
    struct Mark {
        Curve curve;
        double black;
        double white;
    };
    void set_marks(std::vector<Mark> marks);
    const std::vector<Mark> &marks() const { return marks_; }

    // A log axis of samples (from one step above the range's low end, a
    // 16-bit step for float samples) or a linear one.
    void set_log_samples(bool log);
    bool log_samples() const { return log_samples_; }
    // Where a sample lies across the plot, 0 at its left edge and 1 at its right.
    double position_of(double sample) const;
    // The plot's area inside the widget, between the axes' labels.
    QRect plot_area() const;

    // The colour of each curve, from the palette, readable on its base.
    QColor curve_colour(Curve curve) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<std::pair<double, double>> range() const;
    // The sample at a position across the plot, the inverse of position_of().
    double sample_at(double position) const;
    void draw_axes(QPainter &painter, const QRect &plot, double highest_count) const;

    std::optional<SampleHistogram> histograms_[curve_count];
    bool log_samples_ = false;
    std::vector<Mark> marks_;
};
