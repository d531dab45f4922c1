#pragma once
// One pane of the Inspect window: the model's picture it shows, painted at
// the view all panes share, through the pane's stretch. The pane knows the
// model, the view and the stretches, not the window: what the mouse asks
// for (a zoom, a pan, the pixel under the pointer) it says in a signal.
#include "imaging/dark_correction.h"
#include "window/inspect_stretches.h"
#include "window/inspect_view.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class InspectPane : public QWidget {
    Q_OBJECT
public:
    using Shown = InspectShown;

    InspectPane(const DarkCorrection &model, const InspectView &view, InspectStretches &stretches, Shown shown,
                QWidget *parent);

    // The picture point (in picture pixels, continuous) at a point of the
    // pane, and the pane point of a picture point.
    QPointF picture_point(QPointF pane_point) const { return view_.picture_point(pane_point); }
    QPointF pane_point(QPointF picture_point) const { return view_.pane_point(picture_point); }
    // The picture pixel drawn at a pane pixel.
    QPoint picture_pixel(QPoint pane_pixel) const { return view_.picture_pixel(pane_pixel); }

    // The corrected pane marks the pixels clipped at zero.
    void set_clipping(bool shown);

signals:
    // Whole zoom steps about a point of the pane.
    void zoom_asked(int steps, QPointF pane_point);
    // A drag by a distance in pane pixels.
    void pan_asked(QPointF distance);
    // The pointer over a pane pixel, and off the pane.
    void pointer_moved(QPoint pane_pixel);
    void pointer_left();
    // The keyboard's focus came or went: the ring around the pane changes.
    void focus_changed();
    void resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const Picture &picture() const;
    // The picture's column (or row) drawn at each column (or row) of device
    // pixels from first to first + count - 1, device_ratio of them to a pane
    // pixel; -1 where the picture does not reach.
    std::vector<int> picture_columns(int first, int count, double device_ratio) const;
    std::vector<int> picture_rows(int first, int count, double device_ratio) const;

    const DarkCorrection &model_;
    const InspectView &view_;
    InspectStretches &stretches_;
    Shown shown_;
    bool clipping_ = false;
    std::optional<QPointF> drag_from_;
    int wheel_angle_ = 0;
    QImage screen_; // the converted part of the picture, reused between paints
};

// The keyboard's focus on a pane is a ring in the gap around it, so that it
// hides no picture pixel; the window paints it.
inline constexpr int focus_ring_gap = 1;
inline constexpr int focus_ring_width = 2;
QRect focus_ring_of(const QWidget *pane);
