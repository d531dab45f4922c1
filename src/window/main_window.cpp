#include "window/main_window.h"

#include "platform/errors.h"
#include "widgets/button_pictures.h"
#include "widgets/error_box.h"
#include "scale/percent.h"
#include "formats/picture_file.h"
#include "formats/picture_load_job.h"
#include "formats/picture_save_job.h"
#include "widgets/text_field_keys.h"
#include "window/batch_window.h"
#include "window/companions.h"
#include "window/inspect_window.h"
#include "window/scale_analysis_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <algorithm>

namespace {

// A panel with the raised one-pixel bevel of a tool bar or picture frame.
QFrame *make_panel(QWidget *parent, QRect geometry, bool bevel = true)
{
    auto *panel = new QFrame(parent);
    panel->setGeometry(geometry);
    if (bevel) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(1);
    }
    return panel;
}

ImageView *make_view(QWidget *parent, QRect geometry)
{
    auto *view = new ImageView(parent);
    view->setGeometry(geometry);
    return view;
}

// Tab reaches the buttons as it reaches the box and the slider. Their
// shortcuts belong to the menu's actions, which the buttons trigger: the
// tooltip names the action's key.
QToolButton *make_button(QWidget *parent, QPoint position, const QPixmap &picture,
                         const QString &what_it_does, QKeySequence shortcut)
{
    auto *button = new QToolButton(parent);
    button->setGeometry(QRect(position, QSize(23, 22)));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
    button->setToolTip(QStringLiteral("%1 (%2)").arg(what_it_does, shortcut.toString(QKeySequence::NativeText)));
    button->setAccessibleName(what_it_does);
    return button;
}

// A control's tooltip, which is also what assistive tools say of it.
void describe(QWidget *control, const QString &text)
{
    control->setToolTip(text);
    control->setAccessibleDescription(text);
}

// Text fields take Ctrl+A as select all.
constexpr QKeyCombination scale_analysis_key = Qt::CTRL | Qt::Key_G;

QString size_text(QSize size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

QFont font_of_height(QFont font, int pixels, bool bold)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

Tquarnel::Tquarnel(DarkCorrection &model, const QString &program_folder)
    : model_(model)
    , program_folder(program_folder.isEmpty()
                         ? QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/')
                         : program_folder)
{
    build_layout();
    bind_handlers();
    FormCreate();
    show_titles();
}

Tquarnel::~Tquarnel()
{
    if (busy_pointer)
        QApplication::restoreOverrideCursor();
}

void Tquarnel::build_layout()
{
    setWindowTitle(QStringLiteral("Quarnel"));
    // No sizing border and no maximise button: the window keeps its size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(font_of_height(QFont(QStringLiteral("MS Sans Serif")), 11, false));

    // The menu bar stands above the controls, which keep their places below
    // it: the window is taller by the bar's height. It is always the
    // window's own, never a desktop's global menu, so that it is where the
    // window's size counts it.
    menu_bar = new QMenuBar(this);
    menu_bar->setNativeMenuBar(false);
    build_menus();
    status_label = new QLabel(menu_bar);
    status_label->setContentsMargins(0, 0, 8, 0);
    menu_bar->setCornerWidget(status_label, Qt::TopRightCorner);
    saved_text_timer = new QTimer(this);
    saved_text_timer->setSingleShot(true);
    saved_text_timer->setInterval(std::chrono::seconds(15));
    const int bar_height = menu_bar->sizeHint().height();
    menu_bar->setGeometry(0, 0, 817, bar_height);
    setFixedSize(817, bar_height + 368);

    main_panel = make_panel(this, QRect(0, bar_height, 817, 368));
    dark_frame_image_panel = make_panel(main_panel, QRect(16, 48, 255, 255));
    dark_frame_image = make_view(dark_frame_image_panel, QRect(2, 2, 251, 251));
    test_dark_frame_panel = make_panel(main_panel, QRect(280, 48, 255, 255), false);
    test_dark_image = make_view(test_dark_frame_panel, QRect(0, 0, 255, 255));
    test_image_panel = make_panel(main_panel, QRect(544, 48, 255, 255));
    test_image = make_view(test_image_panel, QRect(1, 1, 253, 253));

    dark_frame_toolbar_panel = make_panel(main_panel, QRect(16, 0, 257, 41));
    load_dark_frame_button = make_button(dark_frame_toolbar_panel, {8, 8}, open_folder_picture(),
                                         QStringLiteral("Load dark frame"), Qt::CTRL | Qt::Key_D);
    SpeedButton1 = make_button(dark_frame_toolbar_panel, {32, 8}, floppy_disk_picture(),
                               QStringLiteral("Export scaled dark frame"), Qt::CTRL | Qt::Key_E);
    scale_analysis_button = make_button(dark_frame_toolbar_panel, {56, 8}, chart_picture(),
                                        QStringLiteral("Scale analysis"), scale_analysis_key);
    test_image_frame_panel = make_panel(main_panel, QRect(544, 0, 257, 41));
    load_test_image_button = make_button(test_image_frame_panel, {8, 8}, open_folder_picture(),
                                         QStringLiteral("Load test image"), Qt::CTRL | Qt::Key_T);
    inspect_button = make_button(test_image_frame_panel, {32, 8}, magnifier_picture(),
                                 QStringLiteral("Inspect at 1:1"), Qt::CTRL | Qt::Key_I);

    full_track = new QSlider(Qt::Horizontal, main_panel);
    full_track->setGeometry(96, 320, 689, 45);
    full_track->setRange(0, 255);
    full_track->setValue(0);
    full_track->setAccessibleName(QStringLiteral("Main scale"));
    describe(full_track, QStringLiteral("Scale of the dark frame: the left end is 100 %, the right end 0 %"));

    dark_offset_edit = new QLineEdit(QStringLiteral("100"), main_panel);
    dark_offset_edit->setGeometry(296, 8, 225, 28);
    dark_offset_edit->setFont(font_of_height(font(), 16, true));
    dark_offset_edit->setAccessibleName(QStringLiteral("Scale in percent"));
    describe(dark_offset_edit, QStringLiteral("Percentage of the dark frame to subtract, 0 to 100"));

    // In the gap between the views and the slider.
    sizes_label = new QLabel(main_panel);
    sizes_label->setGeometry(16, 304, 785, 15);
    sizes_label->hide();

    main_scale_label = new QLabel(QStringLiteral("Main scale"), main_panel);
    main_scale_label->setGeometry(16, 320, 76, 16);
    main_scale_label->setFont(font_of_height(font(), 13, true));
    main_scale_label->setBuddy(full_track);

    // The bias, in the dark frame's tool bar beside its buttons.
    bias_label = new QLabel(dark_frame_toolbar_panel);
    bias_label->setGeometry(84, 3, 168, 16);
    pedestal_edit = new QLineEdit(dark_frame_toolbar_panel);
    pedestal_edit->setGeometry(84, 20, 86, 18);
    pedestal_edit->setPlaceholderText(QStringLiteral("Pedestal, ADU"));
    // Tab keeps to the scale's box and slider, as before the box was added.
    pedestal_edit->setFocusPolicy(Qt::ClickFocus);
    pedestal_edit->setAccessibleName(QStringLiteral("Pedestal in ADU"));
    describe(pedestal_edit, QStringLiteral("The camera's bias as one value in ADU, kept out of the scaling; "
                                           "Enter puts it in force"));
    clear_bias_button = new QToolButton(dark_frame_toolbar_panel);
    clear_bias_button->setGeometry(174, 19, 78, 20);
    clear_bias_button->setText(QStringLiteral("Clear bias"));
    clear_bias_button->setFocusPolicy(Qt::NoFocus);
    describe(clear_bias_button, QStringLiteral("Scale the whole dark frame again, bias included"));

    // Beside the test image's buttons: the results shown under their
    // inputs' stretches, as they once were, to compare them.
    shared_stretch_box = new QCheckBox(QStringLiteral("Inputs' stretches"), test_image_frame_panel);
    shared_stretch_box->setGeometry(62, 11, 188, 20);
    shared_stretch_box->setFocusPolicy(Qt::NoFocus);
    describe(shared_stretch_box, QStringLiteral("Show the scaled dark frame under the dark frame's stretch and the "
                                                "corrected image under the test image's, instead of each its own "
                                                "(pictures of more than 8 bits)"));

    open_image = new FileDialog(this);
    open_image->setFileMode(QFileDialog::ExistingFile);
    open_image->setNameFilters(picture_file_filters());
    save_dark_frame_dialog = new FileDialog(this);
    save_dark_frame_dialog->setAcceptMode(QFileDialog::AcceptSave);

    loads = new PictureLoadJob(this);
    export_job = new PictureSaveJob(this);

    // Tab goes through the controls as they are read: the top row from left
    // to right, then the slider.
    const QWidget *const tab_order[] = {load_dark_frame_button, SpeedButton1, scale_analysis_button,
                                        dark_offset_edit, load_test_image_button, inspect_button, full_track};
    for (std::size_t i = 0; i + 1 < std::size(tab_order); ++i)
        setTabOrder(const_cast<QWidget *>(tab_order[i]), const_cast<QWidget *>(tab_order[i + 1]));
    // The boxes keep their editing keys (Ctrl+A selects their text) and
    // leave the menu's keys to the menu.
    text_field_keys = new TextFieldKeys(menu_bar->findChildren<QAction *>(), this);
    text_field_keys->watch_text_fields(this);
    companions = new Companions(*this, model_, *text_field_keys, [this] { return last_dark_file; }, settings);

    // Each control is known by its member's name, to assistive tools and tests.
    const std::pair<QObject *, const char *> controls[] = {
        {main_panel, "main_panel"}, {dark_frame_image_panel, "dark_frame_image_panel"},
        {test_dark_frame_panel, "test_dark_frame_panel"}, {dark_frame_image, "dark_frame_image"},
        {test_dark_image, "test_dark_image"}, {test_image_panel, "test_image_panel"},
        {test_image, "test_image"}, {dark_frame_toolbar_panel, "dark_frame_toolbar_panel"},
        {test_image_frame_panel, "test_image_frame_panel"}, {load_dark_frame_button, "load_dark_frame_button"},
        {load_test_image_button, "load_test_image_button"}, {inspect_button, "inspect_button"},
        {open_image, "open_image"}, {full_track, "full_track"},
        {main_scale_label, "main_scale_label"}, {dark_offset_edit, "dark_offset_edit"},
        {save_dark_frame_dialog, "save_dark_frame_dialog"}, {SpeedButton1, "SpeedButton1"},
        {scale_analysis_button, "scale_analysis_button"}, {bias_label, "bias_label"},
        {pedestal_edit, "pedestal_edit"}, {clear_bias_button, "clear_bias_button"},
        {load_bias_action, "load_bias_action"}, {shared_stretch_box, "shared_stretch_box"},
        {menu_bar, "menu_bar"},
        {open_dark_frame_action, "open_dark_frame_action"}, {open_test_image_action, "open_test_image_action"},
        {export_action, "export_action"}, {quit_action, "quit_action"},
        {scale_analysis_action, "scale_analysis_action"}, {inspect_action, "inspect_action"},
        {about_action, "about_action"}, {sizes_label, "sizes_label"}, {status_label, "status_label"},
        {saved_text_timer, "saved_text_timer"}, {recent_dark_frames_menu, "recent_dark_frames_menu"},
        {recent_test_images_menu, "recent_test_images_menu"}, {header_action, "header_action"},
        {batch_action, "batch_action"},
    };
    for (const auto &[control, name] : controls)
        control->setObjectName(QLatin1String(name));
    describe_views();
    show_bias();
    full_track->setFocus();
}

// Every handler runs through guarded(): what it throws ends in the error box.
void Tquarnel::bind_handlers()
{
    // A button does what its menu entry does.
    const std::pair<QToolButton *, QAction *> buttons[] = {
        {load_dark_frame_button, open_dark_frame_action}, {load_test_image_button, open_test_image_action},
        {SpeedButton1, export_action}, {scale_analysis_button, scale_analysis_action},
        {inspect_button, inspect_action},
    };
    for (const auto &[button, action] : buttons)
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
    connect(open_dark_frame_action, &QAction::triggered, this, guarded([this] { load_dark_frame_buttonClick(); }));
    connect(open_test_image_action, &QAction::triggered, this, guarded([this] { load_test_image_buttonClick(); }));
    connect(export_action, &QAction::triggered, this, guarded([this] { SpeedButton1Click(); }));
    connect(scale_analysis_action, &QAction::triggered, this, guarded([this] { scale_analysis_buttonClick(); }));
    connect(inspect_action, &QAction::triggered, this, guarded([this] { open_inspect(std::nullopt); }));
    // Quitting closes as the close button does, so the settings are written.
    connect(quit_action, &QAction::triggered, this, &QWidget::close);
    connect(about_action, &QAction::triggered, this, guarded([this] { show_about(); }));
    connect(load_bias_action, &QAction::triggered, this, guarded([this] { load_bias_actionTriggered(); }));
    connect(close_dark_frame_action, &QAction::triggered, this, guarded([this] { close_picture(Role::dark_frame); }));
    connect(close_test_image_action, &QAction::triggered, this, guarded([this] { close_picture(Role::test_image); }));
    connect(pedestal_edit, &QLineEdit::returnPressed, this, guarded([this] { pedestal_editReturn(); }));
    connect(clear_bias_button, &QToolButton::clicked, this, guarded([this] { clear_bias_buttonClick(); }));
    connect(shared_stretch_box, &QCheckBox::toggled, this, guarded([this] {
        if (model_.both_loaded()) {
            show_scaled();
            show_corrected();
        }
    }));
    connect(batch_action, &QAction::triggered, this, guarded([this] { companions->open_batch(); }));
    connect(masters_action, &QAction::triggered, this, guarded([this] { companions->open_masters(); }));
    // A master written, loaded in one click as what it is for.
    connect(companions, &Companions::master_chosen, this, [this](const QString &path, bool as_bias) {
        run_guarded([&] { load_file(as_bias ? Role::bias_frame : Role::dark_frame, path); });
    });
    connect(header_action, &QAction::triggered, this, guarded([this] { companions->open_header(); }));
    // Auto in the analysis moves the slider, and with it box, processing and
    // views, as a hand would.
    connect(companions, &Companions::scale_chosen, this,
            [this](std::uint8_t k) { run_guarded([&] { full_track->setValue(slider_inverse(k)); }); });
    // A light of the batch, double-clicked, becomes the test image at the
    // scale its row gives (the controls reach 100 %), as a hand would set it.
    connect(companions, &Companions::light_chosen, this, [this](const QString &path, std::optional<int> k) {
        run_guarded([&] {
            if (k)
                full_track->setValue(slider_inverse(std::clamp(*k, 0, 255)));
            load_file(Role::test_image, path);
        });
    });
    // One choice of stretches in both windows.
    connect(companions, &Companions::shared_stretch_toggled, shared_stretch_box, &QCheckBox::setChecked);
    connect(shared_stretch_box, &QCheckBox::toggled, this, [this](bool checked) {
        run_guarded([&] { companions->set_shared_stretch(checked); });
    });
    // A picture read in the background comes here in its turn; what failed,
    // whether the read or the model's taking it, says why in its box.
    connect(loads, &PictureLoadJob::loaded, this,
            [this](int slot, const QString &path, const std::shared_ptr<LoadedPicture> &picture) {
                run_guarded([&] { take_loaded(Role(slot), path, *picture); });
                show_work();
            });
    connect(loads, &PictureLoadJob::failed, this, [this](int, const QString &, const std::exception_ptr &error) {
        run_guarded([&] { std::rethrow_exception(error); });
        show_work();
    });
    connect(export_job, &PictureSaveJob::saved, this, [this](const QString &path) { export_saved(path); });
    connect(export_job, &PictureSaveJob::failed, this, [this](const QString &, const std::exception_ptr &error) {
        run_guarded([&] { std::rethrow_exception(error); });
        show_work();
    });
    connect(saved_text_timer, &QTimer::timeout, this, [this] {
        saved_text.clear();
        show_work();
    });
    connect(full_track, &QSlider::valueChanged, this, guarded([this] { full_trackChange(); }));
    connect(dark_offset_edit, &QLineEdit::textChanged, this, guarded([this] { dark_offset_editChange(); }));
    for (ImageView *view : {dark_frame_image, test_image}) {
        view->setAcceptDrops(true);
        view->installEventFilter(this);
    }
    for (ImageView *view : {dark_frame_image, test_dark_image, test_image})
        connect(view, &ImageView::double_clicked, this,
                [this](QPoint pixel) { run_guarded([&] { open_inspect(pixel); }); });
}

void Tquarnel::scale_analysis_buttonClick()
{
    companions->open_scale_analysis();
}

void Tquarnel::open_inspect(std::optional<QPoint> centre)
{
    companions->open_inspect(centre);
}

bool Tquarnel::batch_may_stop()
{
    const BatchWindow *batch = companions->batch();
    if (!batch || !batch->running())
        return true;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Quarnel"),
        QStringLiteral("A batch is running. Quit after the lights in flight are finished and the table of "
                       "scales is written? A later Start with the same output folder goes on with the rest."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    companions->batch()->finish_now();
    return true;
}

void Tquarnel::build_menus()
{
    // Every shortcut works from every window of the program: the companion
    // windows have no menu of their own.
    const auto action = [this](QMenu *menu, const QString &text, QKeySequence shortcut = QKeySequence()) {
        QAction *made = menu->addAction(text);
        made->setShortcut(shortcut);
        made->setShortcutContext(Qt::ApplicationShortcut);
        return made;
    };
    file_menu = menu_bar->addMenu(QStringLiteral("&File"));
    open_dark_frame_action = action(file_menu, QStringLiteral("Open &dark frame\u2026"), Qt::CTRL | Qt::Key_D);
    open_test_image_action = action(file_menu, QStringLiteral("Open &test image\u2026"), Qt::CTRL | Qt::Key_T);
    // The bias frame, after the two pictures it goes with.
    load_bias_action = action(file_menu, QStringLiteral("Open &bias frame\u2026"), Qt::CTRL | Qt::Key_B);
    load_bias_action->setToolTip(QStringLiteral("Load a master bias frame, kept out of the scaling (Ctrl+B; "
                                                "or drop it on the dark frame with Shift held)"));
    // Closing a picture leaves the other loaded, as after changing camera.
    close_dark_frame_action = action(file_menu, QStringLiteral("&Close dark frame"));
    close_dark_frame_action->setObjectName(QStringLiteral("close_dark_frame_action"));
    close_test_image_action = action(file_menu, QStringLiteral("Close te&st image"));
    close_test_image_action->setObjectName(QStringLiteral("close_test_image_action"));
    show_closable();
    file_menu->addSeparator();
    export_action = action(file_menu, QStringLiteral("&Export scaled dark frame\u2026"), Qt::CTRL | Qt::Key_E);
    file_menu->addSeparator();
    recent_dark_frames_menu = file_menu->addMenu(QStringLiteral("Recent dark &frames"));
    recent_test_images_menu = file_menu->addMenu(QStringLiteral("Recent test &images"));
    file_menu->addSeparator();
    quit_action = action(file_menu, QStringLiteral("&Quit"), Qt::CTRL | Qt::Key_Q);
    quit_action->setMenuRole(QAction::QuitRole);

    view_menu = menu_bar->addMenu(QStringLiteral("&View"));
    scale_analysis_action = action(view_menu, QStringLiteral("Scale &analysis"), scale_analysis_key);
    inspect_action = action(view_menu, QStringLiteral("&Inspect at 1:1"), Qt::CTRL | Qt::Key_I);
    batch_action = action(view_menu, QStringLiteral("&Batch\u2026"), Qt::CTRL | Qt::Key_L);
    masters_action = action(view_menu, QStringLiteral("Ma&sters\u2026"));
    header_action = action(view_menu, QStringLiteral("File &header"), Qt::CTRL | Qt::Key_M);

    help_menu = menu_bar->addMenu(QStringLiteral("&Help"));
    about_action = action(help_menu, QStringLiteral("&About Quarnel"));
    about_action->setMenuRole(QAction::AboutRole);
}

void Tquarnel::remember_recent_file(Role which, const QString &path)
{
    // A name with a line break would break its line in dark.ini.
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return;
    QStringList &files = which == Role::dark_frame ? settings.recent_dark_frames : settings.recent_test_images;
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > Settings::max_recent_files)
        files.removeLast();
    show_recent_files();
}

void Tquarnel::show_recent_files()
{
    const std::pair<QMenu *, Role> menus[] = {{recent_dark_frames_menu, Role::dark_frame},
                                              {recent_test_images_menu, Role::test_image}};
    for (const auto &[menu, which] : menus) {
        menu->clear();
        const QStringList &files = which == Role::dark_frame ? settings.recent_dark_frames : settings.recent_test_images;
        int number = 0;
        for (const QString &file : files) {
            // The name first, then its folder; an & in either is no mnemonic.
            const QFileInfo info(file);
            const QString name = QStringLiteral("%1   %2").arg(info.fileName(), info.path());
            QAction *entry = menu->addAction(
                QStringLiteral("&%1 %2").arg(++number).arg(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&"))));
            connect(entry, &QAction::triggered, this,
                    [this, which = which, file] { run_guarded([&] { load_file(which, file); }); });
        }
        menu->setEnabled(!files.isEmpty());
    }
}

void Tquarnel::show_about()
{
    const QString name = QStringLiteral("Quarnel %1").arg(QCoreApplication::applicationVersion()).trimmed();
    QMessageBox::about(this, QStringLiteral("About Quarnel"),
                       name + QStringLiteral("\n\nSubtracts a scaled dark frame from an astronomical image."));
}

// The fields start as declared; start-up only reads the settings.
void Tquarnel::FormCreate()
{
    load_settings();
}

void Tquarnel::FormCloseQuery(bool &may_close)
{
    may_close = batch_may_stop();
}

void Tquarnel::FormClose()
{
    // Pictures still being read are never shown. An export under way is
    // finished first: the program never leaves a file half-written.
    loads->stop();
    show_work();
    const QString writing = export_job->path();
    if (const std::exception_ptr error = export_job->wait()) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            show_error_box_now(current_exception_message());
        }
    } else if (!writing.isEmpty()) {
        settings.new_dark_frame_folder = QFileInfo(writing).absolutePath();
    }
    // A failed write is shown, and the window closes all the same: the user is
    // never kept in a window that cannot close.
    try {
        save_settings();
    } catch (...) {
        show_error_box_now(current_exception_message());
    }
}

void Tquarnel::load_settings()
{
    // A dark.ini that cannot be read is said after the window is up, and is
    // never written over: it may be the user's, in a state we cannot see.
    try {
        settings_file = settings_file_path(program_folder);
        settings_as_read = read_settings(settings_file);
    } catch (...) {
        settings_file.clear();
        queue_error_box(current_exception_message() + QLatin1Char('\n') + settings_left_alone_text());
        return;
    }
    settings = settings_as_read;
    show_recent_files();
    // Without a stored scale (a first start) the scale is what the controls
    // show at first, 100 %; with one, the controls show it.
    if (settings.dark_offset) {
        model_.set_scale(*settings.dark_offset);
        show_stored_scale();
    }
}

void Tquarnel::save_settings()
{
    if (settings_file.isEmpty())
        return;
    settings.dark_offset = model_.scale();
    companions->store_places(settings);
    write_settings(settings_file, settings, settings_as_read);
}

namespace {

// A bitmap as it is; a picture of other samples through its stretch.
void show_in(ImageView *view, const Picture &picture, const PictureStretch &stretch)
{
    if (picture.is_bitmap() || picture.is_null())
        view->set_bitmap(picture.bitmap());
    else
        view->set_picture(picture.size(), [&](QSize size) { return screen_image(picture, size, stretch); });
}

} // namespace

void Tquarnel::show_pictures(ShownChange change, const LoadedPicture *loaded)
{
    // Pictures of more than 8 bits show through the auto stretch: the dark
    // frame's for it and its scaled form, the test image's for it and the
    // corrected image. Each is worked out once per loaded picture, by its
    // load, which made its view's shrunk copy too.
    const auto stretch_of = [loaded](const Picture &picture) {
        if (loaded)
            return loaded->stretch;
        return picture.is_bitmap() ? PictureStretch() : PictureStretch::automatic(picture);
    };
    if (change == ShownChange::dark)
        dark_stretch = stretch_of(model_.dark_picture());
    if (change == ShownChange::test)
        test_stretch = stretch_of(model_.test_picture());
    if (change == ShownChange::dark && loaded)
        dark_frame_image->set_shown(model_.dark_picture().size(), loaded->shown);
    else if (change == ShownChange::dark)
        show_in(dark_frame_image, model_.dark_picture(), dark_stretch);
    // Until both pictures are loaded, the right view shows the test image as
    // loaded and the middle view stays empty.
    if (model_.both_loaded())
        show_corrected();
    else if (change == ShownChange::test && loaded)
        test_image->set_shown(model_.test_picture().size(), loaded->shown);
    else if (change != ShownChange::dark)
        show_in(test_image, model_.test_picture(), test_stretch);
    // The middle view empties once a pair is broken up (a picture closed).
    if (model_.both_loaded())
        show_scaled();
    else
        show_in(test_dark_image, Picture(), dark_stretch);
    // The tooltips name the pictures and their sizes, which a new scale
    // leaves as they were.
    if (change != ShownChange::scale)
        describe_views();
    // The companion windows read the pictures themselves; they only need to
    // know. Inspect takes the corrected image's own stretch when
    // show_corrected() made it.
    const bool own_stretches =
        model_.both_loaded() && !shared_stretch_box->isChecked() && !model_.corrected_picture().is_bitmap();
    companions->follow_model(change, own_stretches ? &corrected_stretch : nullptr,
                             own_stretches ? &scaled_stretch : nullptr);
}

void Tquarnel::show_scaled()
{
    // The scaled dark frame lies below the dark frame, far below it at a
    // small scale: under the dark frame's stretch it may show black. Its own
    // stretch follows every change.
    const Picture &scaled = model_.scaled_picture();
    const bool own = !shared_stretch_box->isChecked() && !scaled.is_bitmap() && !scaled.is_null();
    if (own)
        scaled_stretch = PictureStretch::automatic(scaled);
    show_in(test_dark_image, scaled, own ? scaled_stretch : dark_stretch);
}

void Tquarnel::show_corrected()
{
    // The corrected image lies below the test image, by the dark frame and
    // any bias: under the test image's stretch it may show black. Its own
    // stretch follows every change.
    const Picture &corrected = model_.corrected_picture();
    const bool own = !shared_stretch_box->isChecked() && !corrected.is_bitmap() && !corrected.is_null();
    if (own)
        corrected_stretch = PictureStretch::automatic(corrected);
    show_in(test_image, corrected, own ? corrected_stretch : test_stretch);
}

// Each view's tooltip says what it shows and its size, and when the two
// pictures differ in size, that only their common area is processed.
void Tquarnel::describe_views()
{
    // Pictures other than bitmaps name their samples too, and a mosaic its
    // colour filter array.
    // Each its own kind as loaded: a float master pairs with integer samples.
    const Picture &kind = model_.dark_as_loaded().is_null() ? model_.test_as_loaded() : model_.dark_as_loaded();
    const auto named = [&kind](const QString &what, bool loaded, QSize size, const Picture &own) {
        if (!loaded)
            return what + QStringLiteral(", none loaded");
        QString text = QStringLiteral("%1, %2").arg(what, size_text(size));
        const Picture &shown = own.is_null() ? kind : own;
        if (!shown.is_null() && !shown.is_bitmap())
            text += QStringLiteral(", ") + sample_kind_text(shown.sample_type(), shown.channels());
        return text;
    };
    QString dark_text = named(QStringLiteral("Dark frame"), model_.dark_loaded(), model_.dark_picture().size(),
                              model_.dark_as_loaded());
    if (!model_.dark_picture().origin().bayer_pattern.isEmpty())
        dark_text += QStringLiteral(", colour filter array %1").arg(model_.dark_picture().origin().bayer_pattern);
    describe(dark_frame_image, dark_text);
    const bool sizes_differ = model_.both_loaded() && model_.dark_picture().size() != model_.test_picture().size();
    sizes_label->setVisible(sizes_differ);
    sizes_label->setText(sizes_differ ? QStringLiteral("The pictures differ in size: dark frame %1, test image %2; "
                                                       "only the %3 area both share is processed")
                                            .arg(size_text(model_.dark_picture().size()),
                                                 size_text(model_.test_picture().size()),
                                                 size_text(model_.common_size()))
                                      : QString());
    if (!model_.both_loaded()) {
        describe(test_dark_image, QStringLiteral("Scaled dark frame, shown once both pictures are loaded"));
        describe(test_image, named(QStringLiteral("Test image"), model_.test_loaded(), model_.test_picture().size(),
                                   model_.test_as_loaded()));
        return;
    }
    const QSize common = model_.common_size();
    const QString shared = sizes_differ
        ? QStringLiteral("\nonly the %1 area both pictures share is processed").arg(size_text(common))
        : QString();
    describe(test_dark_image, named(QStringLiteral("Scaled dark frame"), true, common, model_.scaled_picture()) + shared);
    describe(test_image,
             named(QStringLiteral("Corrected image"), true, model_.test_picture().size(), model_.corrected_picture())
                 + shared);
}

void Tquarnel::show_titles()
{
    QStringList files;
    for (const QString &file : {last_dark_file, last_test_file})
        if (!file.isEmpty())
            files << QFileInfo(file).fileName();
    const auto title = [files](const QString &window) {
        QStringList parts = files.isEmpty() ? QStringList() : QStringList{files.join(QStringLiteral(" + "))};
        if (!window.isEmpty())
            parts.prepend(window);
        parts << QStringLiteral("Quarnel");
        return parts.join(QStringLiteral(" \u2014 "));
    };
    setWindowTitle(title(QString()));
    companions->set_titles(title);
}

void Tquarnel::changeEvent(QEvent *event)
{
    // The window keeps its size: maximising or going full screen is undone.
    constexpr Qt::WindowStates sizing = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & sizing)) {
        setWindowState(windowState() & ~sizing);
        resize(minimumSize());
    }
    QWidget::changeEvent(event);
}

void Tquarnel::closeEvent(QCloseEvent *event)
{
    bool may_close = true;
    FormCloseQuery(may_close);
    if (!may_close) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}
