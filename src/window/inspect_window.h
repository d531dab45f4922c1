#pragma once
// The companion window that shows the test image, the scaled dark frame and
// the corrected image side by side at one zoom and one centre, with the
// samples under the pointer, a display stretch and the clipped pixels, and
// the corrected image's numbers and the histograms.
// It reads the pictures through the model when it paints and converts only
// the part of each picture that is on screen, so that it keeps no copy of a
// picture the model rewrites in place. The view (InspectView), the
// stretches (InspectStretches) and the readout (pixel_readout) live apart;
// the window wires them to its controls.
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "imaging/statistics_job.h"
#include "window/inspect_histogram.h"
#include "window/inspect_pane.h"
#include "window/inspect_stretches.h"
#include "window/inspect_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointF>
#include <QToolButton>
#include <QWidget>
#include <optional>

class InspectWindow : public QWidget {
    Q_OBJECT
public:
    explicit InspectWindow(const DarkCorrection &model, QWidget *parent = nullptr);

    // After a change of the model: the results (scaled and corrected) and the
    // readout are shown again; a new test image is shown too and refitted
    // when the panes fit it. A caller that has made the results' own
    // stretches for this change hands them on, so that none is made twice.
    void pictures_changed(ShownChange change, const PictureStretch *corrected_stretch = nullptr,
                          const PictureStretch *scaled_stretch = nullptr);
    // 1:1 with this picture pixel in the middle of the panes.
    void show_at_one_to_one(QPoint picture_pixel);
    // The zoom of 1:1: one picture pixel to one pixel of the screen, which
    // at a scale factor of 2 is half a pane pixel.
    double one_to_one_zoom() const { return 1 / devicePixelRatioF(); }

    QToolButton *fit_button;
    QToolButton *one_to_one_button;
    QLabel *zoom_label;
    QComboBox *stretch_box;
    // Under the auto stretch each result has a stretch of its own; checked,
    // the scaled dark frame shows under the dark frame's and the corrected
    // image under the test image's, to compare. The main window's box of
    // the same name follows it, and it follows that one.
    QCheckBox *shared_stretch_box;
    QCheckBox *clipping_box;
    InspectPane *test_pane;
    InspectPane *scaled_pane;
    InspectPane *corrected_pane;
    // Says so when the pictures differ in size; hidden when they agree.
    QLabel *shared_area_label;
    QLabel *readout;
    // The corrected image's numbers at the scale: over the whole picture and
    // over the part the panes show. Greyed while newer ones are computed.
    QLabel *whole_statistics;
    QLabel *shown_statistics;
    InspectHistogram *histogram;

    // The view all panes share (see InspectView).
    const InspectView &view() const { return view_; }
    double zoom() const { return view_.zoom(); }
    QPointF centre() const { return view_.centre(); }
    bool fits() const { return view_.fits(); }
    QRect shown_area() const { return view_.shown_area(); }

    static constexpr double min_zoom = InspectView::min_zoom;
    static constexpr double max_zoom = InspectView::max_zoom;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build_layout();
    void bind_handlers();
    // The view's sizes from the first pane and the test image.
    void sync_view();
    // The view changed: the panes, the zoom, the readout and the numbers follow.
    void show_view();
    void show_readout();
    void show_shared_area();
    // Asks the job for the numbers and histograms not yet known for the
    // pictures, the scale and the area shown, and shows them when they come.
    void request_numbers();
    void numbers_came(const StatisticsResult &result);
    void show_numbers();
    // The stretches' black and white points on the histogram.
    void show_stretch_marks();

    const DarkCorrection &model_;
    InspectView view_;
    InspectStretches stretches_;
    std::optional<QPoint> pointer_;
    bool stretch_chosen_ = false; // by the user, who then keeps it for every picture

    StatisticsJob statistics_job_;
    std::optional<CorrectedStatistics> whole_numbers_;
    std::optional<CorrectedStatistics> shown_numbers_;
    QRect shown_numbers_of_; // the area shown_numbers_ are of
    QRect requested_area_;
    bool corrected_histogram_known_ = false;
    bool input_histograms_known_ = false;
    std::pair<double, double> histogram_range_;
    QString numbers_error_;
};
