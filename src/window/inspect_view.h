#pragma once
// The view Inspect's three panes share, as a value: the zoom (pane pixels
// per picture pixel) and the picture point in the middle of each pane, or a
// fit of the test image, which follows the panes' size and the picture's.
// Every pane shows one picture point at one pane point.
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

class InspectView {
public:
    static constexpr double min_zoom = 1.0 / 16;
    static constexpr double max_zoom = 32;

    // A fit, until the sizes are known.
    InspectView() = default;

    // The sizes it is worked out for: the panes' (the first pane's, should
    // the layout make one a pixel wider) and the test image's.
    void set_sizes(QSize pane, QSize picture);
    QSize pane_size() const { return pane_; }
    QSize picture_size() const { return picture_; }

    bool fits() const { return fits_; }
    double zoom() const;
    QPointF centre() const;
    // Where picture point (0, 0) lies in every pane, on a whole pixel so
    // that picture pixels start on screen pixels.
    QPointF origin() const;

    // The picture point (in picture pixels, continuous) at a pane point, and
    // back; the picture pixel drawn at a pane pixel (at its middle).
    QPointF picture_point(QPointF pane_point) const;
    QPointF pane_point(QPointF picture_point) const;
    QPoint picture_pixel(QPoint pane_pixel) const;
    // The picture pixels the panes show, wholly or in part, within the picture.
    QRect shown_area() const;

    // Fits the test image again.
    void fit();
    // This zoom about this centre, which keeps a strip of the picture in
    // view; no longer a fit.
    void set(double zoom, QPointF centre);
    // Whole zoom steps about a pane point, which keeps its picture point.
    void zoom_about(int steps, QPointF pane_point);
    // The picture moves with the pointer by a distance in pane pixels.
    void pan_by(QPointF distance);
    // After a new test image: a fit stays one; a view that does not fit
    // keeps its zoom and its centre, brought onto the nearest pixel of the
    // new picture should it lie outside it.
    void follow_picture(QSize picture);

private:
    QSize pane_;
    QSize picture_;
    bool fits_ = true;
    double zoom_ = 1; // while not fitting
    QPointF centre_;
};

// The zoom whole steps (half octaves) away from a zoom; a zoom between steps
// (a fit) goes to the next step in that direction. Never past the limits,
// and never the wrong way when the zoom already lies beyond one.
double zoom_step(double zoom, int steps);

// The zoom in percent of 1:1, in plain digits at every zoom: three
// significant ones and no trailing zeros; "Fit (50 %)" for a fit.
QString zoom_text(double zoom_of_one_to_one, bool fits);
