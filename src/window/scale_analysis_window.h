#pragma once
// The companion window "Scale analysis": the noise of the corrected image at
// every scale for the loaded pair of pictures, the best scale and how well
// it is known, warnings, and an Auto button that hands the best scale to the
// main window (as a click on the plot hands the scale clicked). The curves
// come from a background job: the slider never waits for them, and a newer
// pair replaces a computation still running.
#include "imaging/dark_correction.h"
#include "analysis/scale_analysis.h"
#include "analysis/scale_analysis_job.h"
#include "window/scale_plot.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <optional>

class ScaleAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the pictures and the scale from the model, which must outlive it.
    explicit ScaleAnalysisWindow(const DarkCorrection &model, QWidget *parent = nullptr);

    // The model changed: new pictures stop the computation for the old ones
    // and start one for them, a new scale moves the line. While the window is
    // hidden nothing is started; showing it again catches up.
    void follow_model();

    // True while curves are being worked out for the pair now loaded.
    bool working() const { return job_.running(); }

signals:
    // The user asked for this scale (k): with the Auto button or on the plot.
    void scale_chosen(std::uint8_t k);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The pictures the window is about: a load always brings a new picture.
    // Whether a bias is in force decides what it says of a dark frame's floor.
    struct Pair {
        std::uint64_t dark;
        std::uint64_t test;
        bool bias;
        bool operator==(const Pair &) const = default;
    };

    std::optional<Pair> loaded_pair() const;
    void start();
    void show_curves(const ScaleCurves &curves);
    // Clears curves, best scale and warnings, saying why.
    void show_nothing(const QString &why);
    void show_warnings(const QStringList &warnings);
    void auto_buttonClick();

    const DarkCorrection &model_;
    QLabel *best_scale_label;
    QLabel *noise_label;
    QLabel *fit_label;
    QLabel *warning_label;
    // What the headers say of how both frames were taken.
    QLabel *frames_label;
    QPushButton *auto_button;
    ScalePlot *plot;
    std::optional<Pair> about_; // the loaded pair the window shows or works on
    // about_ is the pair loaded when the window was last visible: false from
    // the start and while hidden, so that showing the window catches up.
    bool about_is_current_ = false;
    std::optional<std::uint8_t> best_;
    ScaleAnalysisJob job_;
};
