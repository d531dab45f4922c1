#pragma once
// The companion window "Scale analysis": the noise of the corrected image at
// every scale for the loaded pair of pictures, the best scale and how well
// it is known, warnings, and an Auto button that hands the best scale to the
// main window (as a click on the plot hands the scale clicked). The curves
// are those of the dark current when a bias is in force. The user may say
// how a mono frame's samples are paired (mono, or within each colour of a
// mosaic); the choice holds for the test image's file while the program
// runs. The curves come from a background job: the slider never waits for
// them, and a newer pair replaces a computation still running.
#include "imaging/dark_correction.h"
#include "analysis/scale_analysis.h"
#include "analysis/scale_analysis_job.h"
#include "window/scale_plot.h"

#include <QComboBox>
#include <QHash>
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
    // The pictures the window is about: a load always brings a new picture,
    // and so does a change of the bias. How the samples are paired is part
    // of what the curves are of.
    struct Pair {
        std::uint64_t dark;
        std::uint64_t test;
        std::uint64_t bias;
        Pairing pairing;
        bool operator==(const Pair &) const = default;
    };

    std::optional<Pair> loaded_pair() const;
    void start();
    void show_curves(const ScaleCurves &curves);
    // Clears curves, best scale and warnings, saying why.
    void show_nothing(const QString &why);
    void show_warnings(const QStringList &warnings);
    void auto_buttonClick();
    // The user chose how to pair the samples of the file loaded as the test image.
    void pairing_boxChange();
    // The pairing chosen for the test image's file, automatic unless chosen.
    Pairing pairing_of_test_file() const;
    // The box shows the choice for the loaded pair, offered for a mono pair only.
    void show_pairing();

    const DarkCorrection &model_;
    QLabel *best_scale_label;
    QLabel *noise_label;
    QLabel *fit_label;
    QLabel *warning_label;
    // What the headers say of how both frames were taken.
    QLabel *frames_label;
    QPushButton *auto_button;
    QComboBox *pairing_box;
    ScalePlot *plot;
    std::optional<Pair> about_; // the loaded pair the window shows or works on
    // about_ is the pair loaded when the window was last visible: false from
    // the start and while hidden, so that showing the window catches up.
    bool about_is_current_ = false;
    std::optional<std::uint8_t> best_;
    // The pairing chosen per test image file, for this run of the program.
    QHash<QString, Pairing> pairing_by_file_;
    ScaleAnalysisJob job_;
};
