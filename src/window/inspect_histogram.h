#pragma once
// The histograms of the dark frame, the test image and the corrected image
// on one axis of samples, counts on a log scale, with the black and white
// points of the display stretches marked: where the screen's black and
// white fall on the samples.
#include "imaging/picture_statistics.h"

#include <QColor>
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

    // The colour of each curve, from the palette, readable on its base.
    QColor curve_colour(Curve curve) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<SampleHistogram> histograms_[curve_count];
    std::vector<Mark> marks_;
};
