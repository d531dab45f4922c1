#pragma once
// The plot of a batch: the best scale of each light, in the order of the
// lights or by the time the header gives (DATE-OBS), the range of equally
// good scales as a band around it, and the sensor's temperature on a second
// axis where the headers give it.
#include "batch/batch.h"

#include <QDateTime>
#include <QWidget>
#include <vector>

class BatchPlot : public QWidget {
    Q_OBJECT
public:
    explicit BatchPlot(QWidget *parent = nullptr);

    // The rows of the batch, in the order of the lights; rows without a
    // scale are left out.
    void set_rows(const std::vector<FrameRow> &rows);
    // Along the lights' DATE-OBS instead of their order, where every light
    // with a scale has one.
    void set_by_time(bool by_time);
    bool can_show_by_time() const;

    // What is drawn, for those that check it: a point per light with a scale.
    struct Point {
        double x;           // the light's number from 1, or its time in seconds
        double percent;     // the best scale
        double good_from;   // the band, in percent; the scale itself with a fixed scale
        double good_to;
        double temperature; // NaN where the header says none
    };
    std::vector<Point> points() const;

    QSize sizeHint() const override { return QSize(560, 240); }
    QSize minimumSizeHint() const override { return QSize(320, 160); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    std::vector<FrameRow> rows_;
    bool by_time_ = false;
};
