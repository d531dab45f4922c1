#pragma once
// The one window of the program. It owns every control, the picture model
// and the settings; each handler hands the user's action to the model and
// the model's pictures to the views. Its methods are defined by subject:
// main.cpp (layout, start-up, close), settings.cpp helpers, loading.cpp
// (load and export) and scale_controls.cpp (slider and percentage box).
#include "imaging/dark_correction.h"
#include "platform/image_view.h"
#include "window/settings.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QToolButton>
#include <QWidget>

struct TquarnelTestAccess;
class ScaleAnalysisWindow;

class Tquarnel : public QWidget {
    Q_OBJECT
public:
    // program_folder is where dark.ini lives, ending with a separator; empty
    // means the folder of the running program file.
    explicit Tquarnel(const QString &program_folder = QString());

    QFrame *main_panel;
    QFrame *dark_frame_image_panel;
    QFrame *test_dark_frame_panel;
    ImageView *dark_frame_image;
    ImageView *test_dark_image;
    QFrame *test_image_panel;
    ImageView *test_image;
    QFrame *dark_frame_toolbar_panel;
    QFrame *test_image_frame_panel;
    QToolButton *load_dark_frame_button;
    QToolButton *load_test_image_button;
    QFileDialog *open_image;
    QSlider *full_track;
    QLabel *main_scale_label;
    QLineEdit *dark_offset_edit;
    QFileDialog *save_dark_frame_dialog;
    QToolButton *SpeedButton1;
    QToolButton *scale_analysis_button;

    // The pictures and the scale, for the companion windows to read.
    const DarkCorrection &model() const { return model_; }

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct TquarnelTestAccess;

    void build_layout();
    void bind_handlers();
    void FormCreate();
    void FormCloseQuery(bool &may_close);
    void FormClose();

    QString settings_path() const { return program_folder + QStringLiteral("dark.ini"); }
    void load_settings();
    void save_settings();

    void process_dark_frame();
    // Hands the model's pictures that changed to the views; every change of
    // the model ends here.
    enum class ShownChange { dark, test, processed };
    void show_pictures(ShownChange change);

    bool load_image(ImageView *view, const QString &folder);
    void save_dark_frame();
    void load_dark_frame_buttonClick();
    void load_test_image_buttonClick();
    void SpeedButton1Click();
    // Opens the companion window, made on first use (analysis.cpp).
    void scale_analysis_buttonClick();

    void full_trackChange();
    void dark_offset_editChange();
    // Brings slider and box in line with a scale read from the settings.
    void show_stored_scale();

    QString program_folder;
    Settings settings;
    DarkCorrection model_;
    ScaleAnalysisWindow *scale_analysis = nullptr;
    bool edit_updating = false;
    bool track_updating = false;
};
