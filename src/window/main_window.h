#pragma once
// The main window of the program. It owns every control and the settings
// and works on a picture model it is given; each handler hands the user's
// action to the model and the model's pictures to the views. Its methods are
// defined by subject: main_window.cpp (layout, menus, start-up, close,
// views), loading.cpp (load, export, drops, the bias), scale_controls.cpp
// (slider and percentage box); the companion windows have their owner in
// companions.h.
//
// Names kept from the program this one grew from:
// - `test_dark_image` is the middle view, the scaled dark frame;
//   `test_image` is the right view, the test image until both pictures are
//   loaded and the corrected image from then on.
// - `dark_offset` (the box `dark_offset_edit`, the settings key) is the
//   scale k, 0 to 255, shown in percent; `full_track` is its slider.
// - "raw test" (the model's `raw_test()`, the kernels' `raw_test`) is the
//   test image as loaded, before the correction: raw as in untouched, not
//   a camera raw file (FileKind::raw), one of the kinds of file either
//   picture may come from.
// - `SpeedButton1` is the export button.
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "widgets/file_dialog.h"
#include "widgets/image_view.h"
#include "settings/settings.h"
#include "settings/settings_location.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <optional>

class Companions;
class PictureLoadJob;
class TextFieldKeys;
class PictureSaveJob;
struct LoadedPicture;

// Each file dialog's title says what it is for.
namespace dialog_titles {
inline constexpr char open_dark_frame[] = "Open dark frame";
inline constexpr char open_test_image[] = "Open test image";
inline constexpr char open_bias_frame[] = "Open bias frame";
inline constexpr char export_scaled_dark_frame[] = "Export scaled dark frame";
} // namespace dialog_titles
class Tquarnel : public QWidget {
    Q_OBJECT
public:
    // The window shows and changes the model, which the caller makes before
    // it and keeps until it and its companion windows are gone.
    // program_folder is the folder of the program file, ending with a
    // separator; empty means that of the running program. settings_file_path()
    // decides from it where dark.ini lives.
    explicit Tquarnel(DarkCorrection &model, const QString &program_folder = QString());
    // Gives the pointer back should a load or an export still run.
    ~Tquarnel() override;

    // What a picture file is loaded as.
    enum class Role { dark_frame, test_image, bias_frame };
    // Loads the file as that picture, as its dialog does: it is read and
    // made ready to show off the GUI thread, and the model takes it when it
    // comes, after the loads asked for before it. A newer load of the same
    // picture supersedes one still running. A file that fails, or a picture
    // the model refuses, shows its error box, and then nothing has changed.
    void load_file(Role which, const QString &path);
    // The picture is no longer loaded: its view empties, the other stays.
    void close_picture(Role which);
    // Each picture's Close is offered while it is loaded.
    void show_closable();
    // The loads whose picture has not come yet.
    int loads_running() const;
    // True while an export is written in the background.
    bool export_running() const;
    // Loads the first file as the dark frame and the second as the test
    // image; a file that fails shows its error box, and so do files past
    // the second, which are not opened.
    void open_files(const QStringList &paths);
    // Puts a pedestal in ADU, as typed, in force in place of any bias; an
    // empty text clears a pedestal. Throws for a text that is not a number
    // or a pedestal the dark frame's samples cannot hold; nothing changes then.
    void set_pedestal(const QString &adu);
    // Opens a master bias frame through the dialog (Ctrl+B), for a menu to take.
    QAction *load_bias_frame_action() const { return load_bias_action; }

    // The pictures and the scale, for the companion windows to read.
    const DarkCorrection &model() const { return model_; }
    // The settings as they stand, written to dark.ini at close.
    const Settings &current_settings() const { return settings; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build_layout();
    // The menu bar and its actions, which hold every shortcut of the program.
    void build_menus();
    void bind_handlers();
    void FormCreate();
    void FormCloseQuery(bool &may_close);
    void FormClose();

    void load_settings();
    void save_settings();

    // The scale becomes k: the model computes anew and the views follow.
    void process_dark_frame(std::uint8_t k);
    // Hands the model's pictures that changed to the views and tells the
    // companion windows; every change of the model ends here.
    // A picture just loaded brings its stretch and its view's shrunk copy.
    void show_pictures(ShownChange change, const LoadedPicture *loaded = nullptr);
    // What the limit for both pictures leaves for a picture of the role.
    qint64 room_for(Role which) const;
    // The model takes a picture a load brought; throws as the model does,
    // and then nothing has changed.
    void take_loaded(Role which, const QString &path, LoadedPicture &loaded);
    // The status line says what a new picture put out of the pair.
    void say_displaced(const Displaced &displaced, Role which);
    // An export has written its file.
    void export_saved(const QString &path);
    // The busy pointer, and the files read or written, while work runs.
    void show_work();
    // The scaled dark frame in the middle view and the corrected image in
    // the right one, each through its own stretch or, for comparison, its
    // input's (the dark frame's, the test image's).
    void show_scaled();
    void show_corrected();
    void describe_views();
    // Every window's title names the files loaded, the dark frame first.
    void show_titles();
    void show_about();
    // The file goes first in its picture's recent files, and the menus
    // list them again.
    void remember_recent_file(Role which, const QString &path);
    void show_recent_files();

    void load_image(Role which, const QString &folder);
    void save_dark_frame();
    void load_dark_frame_buttonClick();
    void load_test_image_buttonClick();
    void SpeedButton1Click();
    void load_bias_actionTriggered();
    void pedestal_editReturn();
    void clear_bias_buttonClick();
    // The line that says which bias is in force, and the clear button.
    void show_bias();
    // Shows the Inspect window; with a picture pixel, at 1:1 centred there.
    void open_inspect(std::optional<QPoint> centre);
    void scale_analysis_buttonClick();
    // At close: true where no batch runs, or the user chose to quit, the
    // lights in flight then finished and the table written.
    bool batch_may_stop();

    void full_trackChange();
    void dark_offset_editChange();
    // Brings slider and box in line with a scale read from the settings.
    void show_stored_scale();

    // The controls, each with its member's name as object name, by which the
    // tests find them.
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
    QToolButton *inspect_button;
    FileDialog *open_image;
    QSlider *full_track;
    QLabel *main_scale_label;
    QLineEdit *dark_offset_edit;
    FileDialog *save_dark_frame_dialog;
    QToolButton *SpeedButton1;
    QToolButton *scale_analysis_button;
    // The camera's bias: which is in force, a pedestal to type, a way to clear it.
    QLabel *bias_label;
    QLineEdit *pedestal_edit;
    QToolButton *clear_bias_button;
    QAction *load_bias_action;
    QCheckBox *shared_stretch_box;

    // A line under the views, shown when the pictures differ in size.
    QLabel *sizes_label;
    // At the right of the menu bar: the files being read or written, else
    // the file an export saved (saved_text), until another file loads or
    // saved_text_timer runs out.
    QLabel *status_label;
    QString saved_text;
    QTimer *saved_text_timer;
    // The loads and the export under way, off the GUI thread.
    PictureLoadJob *loads;
    PictureSaveJob *export_job;
    bool busy_pointer = false;

    // The menu bar above the controls. Its actions carry the shortcuts, for
    // every window of the program; the tool buttons trigger them.
    QMenuBar *menu_bar;
    QMenu *file_menu;
    QAction *open_dark_frame_action;
    QAction *open_test_image_action;
    QAction *close_dark_frame_action;
    QAction *close_test_image_action;
    QAction *export_action;
    QMenu *recent_dark_frames_menu;
    QMenu *recent_test_images_menu;
    QAction *quit_action;
    QMenu *view_menu;
    QAction *scale_analysis_action;
    QAction *inspect_action;
    QAction *batch_action;
    QAction *masters_action;
    QAction *header_action;
    QMenu *help_menu;
    QAction *about_action;

    DarkCorrection &model_;
    QString program_folder;
    // dark.ini, found at start; empty when it could not be read, and is
    // then not written.
    QString settings_file;
    Settings settings;
    Settings settings_as_read; // what dark.ini held at start
    // The files last loaded, offered again by the dialog of the same picture.
    QString last_dark_file;
    QString last_test_file;
    QString last_bias_file;
    // How the views show pictures of more than 8 bits.
    PictureStretch dark_stretch;
    PictureStretch test_stretch;
    // The results' own, worked out anew at every change.
    PictureStretch scaled_stretch;
    PictureStretch corrected_stretch;
    // The text fields' editing keys kept apart from the menu's.
    TextFieldKeys *text_field_keys;
    // The companion windows, made on first use.
    Companions *companions;
    bool edit_updating = false;
    bool track_updating = false;
};
