#pragma once
// The companion windows of the main window (Scale analysis, Inspect, Batch,
// Masters, Header), made on first use and kept until the main window goes: one place
// opens them (inside the screen, at the place each had at the last close),
// gives them the program's keys, names them, tells them of every change of
// the model and keeps their places for the settings.
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "settings/settings.h"

#include <QObject>
#include <QString>
#include <QPoint>
#include <functional>
#include <optional>

class BatchWindow;
class HeaderWindow;
class InspectWindow;
class MastersWindow;
class ScaleAnalysisWindow;
class TextFieldKeys;
class QWidget;

class Companions : public QObject {
    Q_OBJECT
public:
    // The windows read the model, which outlives them, and stand beside the
    // main window, whose children they are; their text fields leave the
    // program's keys to the menu through `keys`. `dark_file` names the dark
    // frame's file as loaded. `places` holds where each stood at the last close.
    Companions(QWidget &main_window, const DarkCorrection &model, TextFieldKeys &keys,
               std::function<QString()> dark_file, const Settings &places);

    // Each window, made on first use, then shown, raised and activated.
    ScaleAnalysisWindow &open_scale_analysis();
    // Inspect with a picture pixel: at 1:1, centred there.
    InspectWindow &open_inspect(std::optional<QPoint> centre = std::nullopt);
    BatchWindow &open_batch();
    MastersWindow &open_masters();
    HeaderWindow &open_header();

    // The windows made so far, else null.
    ScaleAnalysisWindow *scale_analysis() const { return scale_analysis_; }
    InspectWindow *inspect() const { return inspect_; }
    BatchWindow *batch() const { return batch_; }
    MastersWindow *masters() const { return masters_; }
    HeaderWindow *header() const { return header_; }

    // After a change of the model: every window made follows it. A caller
    // that made the results' own stretches for this change hands them on,
    // so that Inspect does not make them again.
    void follow_model(ShownChange change, const PictureStretch *corrected_stretch,
                      const PictureStretch *scaled_stretch);
    // The main window's box "Inputs' stretches", which Inspect's follows.
    void set_shared_stretch(bool checked);
    // Titles from the window's own name ("Inspect"), for every window made
    // now and later.
    void set_titles(std::function<QString(const QString &window)> title);
    // Where each window made stands now, into the settings.
    void store_places(Settings &settings) const;

signals:
    // The user chose a scale in the analysis (its Auto button or its plot).
    void scale_chosen(std::uint8_t k);
    // A light of the batch, double-clicked, with the scale its row gives.
    void light_chosen(const QString &path, std::optional<int> k);
    // A master made in the Masters window, to load as the dark frame or,
    // `as_bias`, as the bias frame.
    void master_chosen(const QString &path, bool as_bias);
    // Inspect's box "Inputs' stretches" was toggled.
    void shared_stretch_toggled(bool checked);

private:
    // What every window gets once, when it is made.
    void adopt(QWidget &window, const QString &name, const QString &place);
    void show(QWidget &window);

    QWidget &main_window_;
    const DarkCorrection &model_;
    TextFieldKeys &keys_;
    std::function<QString()> dark_file_;
    const Settings &places_;
    std::function<QString(const QString &)> title_;
    bool shared_stretch_ = false;
    ScaleAnalysisWindow *scale_analysis_ = nullptr;
    InspectWindow *inspect_ = nullptr;
    BatchWindow *batch_ = nullptr;
    MastersWindow *masters_ = nullptr;
    HeaderWindow *header_ = nullptr;
};
