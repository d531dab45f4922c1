#pragma once
// One pane of the Inspect window: the model's picture it shows, painted at
// the window's zoom and centre, and the readout of a picture pixel.
#include "imaging/dark_correction.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class InspectWindow;

// One of the three panes: the model's picture it shows, at the window's zoom
// and centre.
class InspectPane : public QWidget {
    Q_OBJECT
public:
    enum class Shown { test, scaled, corrected };

    InspectPane(InspectWindow &window, Shown shown);

    // The picture point (in picture pixels, continuous) at a point of the
    // pane, and the pane point of a picture point.
    QPointF picture_point(QPointF pane_point) const;
    QPointF pane_point(QPointF picture_point) const;
    // The picture pixel drawn at a pane pixel.
    QPoint picture_pixel(QPoint pane_pixel) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    const Picture &picture() const;
    // The picture's column (or row) drawn at each column (or row) of device
    // pixels from first to first + count - 1, device_ratio of them to a pane
    // pixel; -1 where the picture does not reach.
    std::vector<int> picture_columns(int first, int count, double device_ratio) const;
    std::vector<int> picture_rows(int first, int count, double device_ratio) const;
    void draw_picture(QPainter &painter, const QRect &area);

    InspectWindow &window_;
    Shown shown_;
    std::optional<QPointF> drag_from_;
    int wheel_angle_ = 0;
    QImage screen_; // the converted part of the picture, reused between paints
};

// The keyboard's focus on a pane is a ring in the gap around it, so that it
// hides no picture pixel; the window paints it.
inline constexpr int focus_ring_gap = 1;
inline constexpr int focus_ring_width = 2;
QRect focus_ring_of(const QWidget *pane);

// The samples of every picture at a picture pixel, as the readout shows them:
// "image x 3, y 4   d 12 t 40 S 7 C 33" (per colour for colour pictures),
// "FITS x 4, y 97 ..." for a FITS picture, counted as FITS counts; empty
// where neither the dark frame nor the test image has the pixel.
QString pixel_readout(const DarkCorrection &model, QPoint pixel);
