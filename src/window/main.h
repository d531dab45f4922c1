#pragma once
// The one window of the program. It owns every control and all state; the
// subsystems are its methods, defined in the folder of each subsystem:
// window/ (layout, start-up, close, settings), imaging/ (processing,
// loading, export) and scale/ (slider, percentage box, number check).
#include "platform/image_view.h"

#include <QFileDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

struct TquarnelTestAccess;

class Tquarnel : public QWidget {
    Q_OBJECT
public:
    // program_folder is the folder of the program file, ending with a
    // separator; empty means that of the running program. settings_file_path()
    // decides from it where dark.ini lives.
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

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct TquarnelTestAccess;

    void build_layout();
    void bind_handlers();
    void FormCreate(const QString &program_folder_override);
    void FormCloseQuery(bool &may_close);
    void FormClose();

    void load_settings();
    void save_settings();

    void image_dimensions();
    void process_dark_frame();

    bool load_image(ImageView *view, const QString &folder);
    void save_dark_frame();
    void load_dark_frame_buttonClick();
    void load_test_image_buttonClick();
    void SpeedButton1Click();

    static double int_percent(std::int32_t a);
    static std::int32_t percent_int(double x, QString &text);
    void full_trackChange();
    void dark_offset_editChange();
    // Brings slider and box in line with a scale read from the settings.
    void show_stored_scale();

    static bool is_number(QString &text);

    QString new_dark_frame_folder;
    QString dark_frame_folder;
    QString test_image_folder;
    bool dark_frame_loaded = false;
    bool test_image_loaded = false;
    std::int32_t dark_offset = 0;
    bool edit_updating = false;
    bool track_updating = false;
    QImage raw_test_image;
    std::int32_t common_width = 0;
    std::int32_t common_height = 0;
    QString program_folder;
};
