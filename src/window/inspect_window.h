#pragma once
// The companion window that shows the test image, the scaled dark frame and
// the corrected image side by side at one zoom and one centre, with the
// samples under the pointer, a display stretch and the clipped pixels.
// It reads the pictures through the model when it paints and converts only
// the part of each picture that is on screen, so that it keeps no copy of a
// picture the model rewrites in place.
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "imaging/statistics_job.h"
#include "window/inspect_histogram.h"
#include "window/inspect_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <optional>
#include <utility>
#include <vector>

class InspectWindow : public QWidget {
    Q_OBJECT
public:
    explicit InspectWindow(const DarkCorrection &model, QWidget *parent = nullptr);

    // After a change of the model: the results (scaled and corrected) and the
    // readout are shown again; a new test image is shown too and refitted
    // when the panes fit it. A caller that has made the corrected image's
    // own stretch for this change hands it on, so that it is not made twice.
    void pictures_changed(ShownChange change, const PictureStretch *corrected_stretch = nullptr);
    // 1:1 with this picture pixel in the middle of the panes.
    void show_at_one_to_one(QPoint picture_pixel);
    // The zoom of 1:1: one picture pixel to one pixel of the screen, which
    // at a scale factor of 2 is half a pane pixel.
    double one_to_one_zoom() const { return 1 / devicePixelRatioF(); }

    QToolButton *fit_button;
    QToolButton *one_to_one_button;
    QLabel *zoom_label;
    QComboBox *stretch_box;
    // Under the auto stretch the corrected pane has a stretch of its own,
    // from the corrected image at the scale; checked, it shows under the
    // test image's, to compare the two. The main window's box of the same
    // name follows it, and it follows that one.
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

    // The view all panes share: pane pixels per picture pixel, and the
    // picture point in the middle of each pane. While the panes fit the test
    // image, both follow the panes' size and the picture.
    double zoom() const;
    QPointF centre() const;
    bool fits() const { return fits_; }
    // Where picture point (0, 0) lies in every pane, on a whole pixel so that
    // picture pixels start on screen pixels.
    QPointF origin() const;

    // The picture pixels the panes show, wholly or in part, within the test
    // image.
    QRect shown_area() const;

    // What the panes read when they paint.
    const DarkCorrection &model() const { return model_; }
    // The stretch a pane's bitmap is shown through: the test image's for
    // the test pane, the scaled dark frame's own for its pane, and for the
    // corrected pane its own or, with shared_stretch_box, the test image's.
    const DisplayStretch &stretch(InspectPane::Shown shown);
    // The same for pictures of other samples than bitmaps; the scaled dark
    // pane shares the test image's.
    const PictureStretch &picture_stretch(InspectPane::Shown shown);
    bool shows_clipping() const { return clipping_box->isChecked(); }

    // The panes' mouse: a zoom of whole steps about a point of a pane, a pan
    // by a distance on screen, and the pane pixel under the pointer (none
    // when it leaves), whose samples the readout shows as the view changes.
    void zoom_about(int steps, QPointF pane_point);
    void pan_by(QPointF screen_distance);
    void pointer_at(std::optional<QPoint> pane_pixel);

    static constexpr double min_zoom = 1.0 / 16;
    static constexpr double max_zoom = 32;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
    void set_view(double zoom, QPointF centre);
    void show_view();
    void show_readout();
    void show_shared_area();
    const DisplayStretch &scaled_stretch();
    bool corrected_on_own_stretch() const;
    // Asks the job for the numbers and histograms not yet known for the
    // pictures, the scale and the area shown, and shows them when they come.
    void request_numbers();
    void numbers_came(const StatisticsResult &result);
    void show_numbers();
    // The stretches' black and white points on the histogram.
    void show_stretch_marks();

    const DarkCorrection &model_;
    double zoom_ = 1; // while not fitting
    QPointF centre_;
    bool fits_ = true;
    std::optional<QPoint> pointer_;
    DisplayStretch linear_;
    DisplayStretch automatic_;
    qint64 automatic_of_ = 0; // the cache key of the test image it was made from
    std::optional<PictureStretch> picture_stretch_; // of the test image loaded, until another loads
    bool stretch_chosen_ = false; // by the user, who then keeps it for every picture
    // The scaled dark frame's histograms follow from the dark frame's over
    // the area both pictures share, so a new scale needs no pass over it.
    std::array<ChannelHistogram, 3> dark_histograms_{};
    std::optional<std::pair<qint64, QSize>> dark_histograms_of_; // dark frame's cache key, area
    DisplayStretch scaled_automatic_;
    std::optional<std::uint8_t> scaled_automatic_at_; // the scale it was made for
    // Every change of the model counts up: the corrected image's own
    // stretch and its numbers belong to one count.
    std::uint64_t changes_ = 0;
    DisplayStretch corrected_automatic_;
    std::optional<std::uint64_t> corrected_automatic_of_;
    PictureStretch corrected_picture_stretch_;
    std::optional<std::uint64_t> corrected_picture_stretch_of_;
    PictureStretch dark_picture_stretch_;
    std::optional<std::uint64_t> dark_picture_stretch_of_; // the model's dark_loads() it was made at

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
