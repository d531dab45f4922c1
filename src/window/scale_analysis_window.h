#pragma once
// The companion window "Scale analysis": the noise of the corrected image at
// every scale for the loaded pair of pictures, the best scale, warnings, and
// an Auto button that hands the best scale to the main window. The curves
// are worked out on a thread of the window's own: the slider never waits for
// them, and a newer pair stops and replaces a computation still running.
#include "imaging/dark_correction.h"
#include "imaging/scale_analysis.h"
#include "window/scale_plot.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

class ScaleAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the pictures and the scale from the model, which must outlive it.
    explicit ScaleAnalysisWindow(const DarkCorrection &model, QWidget *parent = nullptr);
    ~ScaleAnalysisWindow() override;

    // The model changed: new pictures stop the computation for the old ones
    // and start one for them, a new scale moves the line. While the window is
    // hidden nothing is started; showing it again catches up.
    void follow_model();

    // True while curves are being worked out for the pair now loaded.
    bool working() const { return running_ != nullptr; }

    QLabel *best_scale_label;
    QLabel *warning_label;
    QPushButton *auto_button;
    ScalePlot *plot;

signals:
    // The user asked for this scale (k) with the Auto button.
    void scale_chosen(std::uint8_t k);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The pictures the window is about: a load always brings a new picture.
    struct Pair {
        qint64 dark;
        qint64 test;
        bool operator==(const Pair &) const = default;
    };
    // What a computation hands back: curves, nothing when it was stopped, or
    // the exception it ended with.
    struct Outcome {
        std::optional<ScaleCurves> curves;
        std::exception_ptr error;
    };
    struct Running {
        std::uint64_t serial;
        std::shared_ptr<std::atomic<bool>> stop;
    };

    std::optional<Pair> loaded_pair() const;
    void start();
    void stop_running();
    void finished(std::uint64_t serial, const Outcome &outcome);
    // Clears curves, best scale and warnings, saying why.
    void show_nothing(const QString &why);
    void auto_buttonClick();

    const DarkCorrection &model_;
    std::optional<Pair> about_; // the loaded pair the window shows or works on
    bool settled_ = false;      // about_ has been set once
    std::optional<ScaleAdvice> advice_;
    std::unique_ptr<Running> running_;
    std::uint64_t serial_ = 0;
    // Declared last so that it is destroyed first, waiting for a stopped
    // computation to end while the window is still whole.
    QThreadPool pool_;
};
