/*
 * Drives the program's main window by clicks, keys, drops and direct calls, and checks what its
 * controls, model, titles and settings file hold afterwards. Apart from the check of the button
 * pictures, the tests build a fresh QuarnelWindow over one shared temporary folder; dark.ini there
 * is read when the window is built and written when it closes, so a test prepares the file first
 * and reads it back after close(). Loads go on after the call that starts them, so wait_for_work()
 * comes before a look at the model. Objects that answer a modal box or dialog are created before
 * the action that opens it, because the code after that action may not run until the box is gone.
 */
#include "contrast.h"
#include "widgets/button_pictures.h"
#include "window/batch_window.h"
#include "window/header_window.h"
#include "window/inspect_window.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>
#include <QToolTip>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The slots run in the order they are declared and share the folder. Pictures written by one test
// are still there for the next, so a test writes the files it needs itself and relies on none
// being absent under a name used elsewhere.
class TestWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Ends in a slash because file names are appended to it directly; the windows are given the
    // same string.
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString ini_path() const { return folder() + QStringLiteral("dark.ini"); }

    // A picture whose file name holds the Latin-1 byte of "é", as on an old
    // camera card.
    QByteArray latin1_name() const { return QFile::encodeName(folder()) + "latin1-\xe9.bmp"; }
    // Goes through the system calls because the name's byte E9 alone is not valid UTF-8, and a
    // QString name would be encoded to other bytes. A failed check returns from this helper only:
    // the test is marked as failed, but its caller goes on.
    void write_latin1_named_picture(const QImage &picture)
    {
        // The folder part is encoded as Qt encodes file names, then the raw byte is appended, so
        // both halves are the bytes the system sees.
        const QByteArray name = latin1_name();
        const QByteArray content = bmp_bytes(picture);
        // Several data rows write the file again; O_TRUNC empties the copy of the row before.
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(descriptor >= 0);
        QCOMPARE(::write(descriptor, content.constData(), content.size()), content.size());
        ::close(descriptor);
    }

private slots:
    // Qt Test runs this before each test function and before each data row. Without it the scale,
    // the folders or the recent files saved by one row would be the starting state of the next. It
    // takes away a file or a link but not a folder, so a row that makes dark.ini a folder has to
    // clear it itself.
    void init() { QFile::remove(ini_path()); }
    // Qt lists no such name, and would leave the folder behind.
    void cleanupTestCase() { ::unlink(latin1_name().constData()); }

    // Checks the layout by geometry alone, so the window need not be shown.
    void controls_sit_in_their_panels_without_overlap()
    {
        QuarnelWindow w(folder());
        // Each control and the panel it belongs in.
        const QList<QPair<QWidget *, QWidget *>> placed{
            {ui(w).main_panel, &w},
            {ui(w).main_scale_label, ui(w).main_panel},
            {ui(w).dark_frame_image_panel, ui(w).main_panel},
            {ui(w).dark_frame_image, ui(w).dark_frame_image_panel},
            {ui(w).test_dark_frame_panel, ui(w).main_panel},
            {ui(w).test_dark_image, ui(w).test_dark_frame_panel},
            {ui(w).test_image_panel, ui(w).main_panel},
            {ui(w).test_image, ui(w).test_image_panel},
            {ui(w).dark_frame_toolbar_panel, ui(w).main_panel},
            {ui(w).load_dark_frame_button, ui(w).dark_frame_toolbar_panel},
            {ui(w).SpeedButton1, ui(w).dark_frame_toolbar_panel},
            {ui(w).scale_analysis_button, ui(w).dark_frame_toolbar_panel},
            {ui(w).test_image_frame_panel, ui(w).main_panel},
            {ui(w).load_test_image_button, ui(w).test_image_frame_panel},
            {ui(w).full_track, ui(w).main_panel},
            {ui(w).dark_offset_edit, ui(w).main_panel},
            {child<QLabel>(w, "sizes_label"), ui(w).main_panel},
        };
        // The pairs also serve the overlap check below: two controls with the same panel in the
        // table are siblings.
        for (const auto &[control, panel] : placed) {
            // This check has to come first: geometry() is in the parent's coordinates, so
            // comparing it with panel->rect() makes sense only once the panel is known to be the
            // parent.
            QCOMPARE(control->parentWidget(), panel);
            QVERIFY2(panel->rect().contains(control->geometry()), qPrintable(control->objectName()));
        }
        // Siblings never cover one another (the label sits left of the slider).
        for (const auto &[a, panel_a] : placed)
            for (const auto &[b, panel_b] : placed)
                if (a != b && panel_a == panel_b)
                    QVERIFY(!a->geometry().intersects(b->geometry()));
        // The three views are of one size, side by side, in one row.
        QCOMPARE(ui(w).dark_frame_image_panel->y(), ui(w).test_image_panel->y());
        QCOMPARE(ui(w).test_dark_frame_panel->y(), ui(w).test_image_panel->y());
        QVERIFY(ui(w).dark_frame_image_panel->x() < ui(w).test_dark_frame_panel->x());
        QVERIFY(ui(w).test_dark_frame_panel->x() < ui(w).test_image_panel->x());
    }

    // With no dark.ini every value here is a default, so this test pins the designed look and the
    // starting state together.
    void starts_as_designed_without_settings()
    {
        QuarnelWindow w(folder());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), "Quarnel");
        // The menu bar stands above the controls, which keep their size and
        // places below it.
        const int bar = ui(w).menu_bar->height();
        // The bar's height depends on the style and the font, so it is measured and not written as
        // a number. The panel must start right at that height and the window must be taller by
        // just as much.
        QVERIFY(bar > 0);
        QCOMPARE(ui(w).menu_bar->geometry(), QRect(0, 0, 817, bar));
        QCOMPARE(ui(w).main_panel->geometry(), QRect(0, bar, 817, 368));
        QCOMPARE(w.size(), QSize(817, bar + 368));
        QCOMPARE(w.font().family(), "MS Sans Serif");
        QCOMPARE(w.font().pixelSize(), 11);
        QCOMPARE(ui(w).main_scale_label->text(), "Main scale");
        QVERIFY(ui(w).main_scale_label->font().bold());
        QCOMPARE(ui(w).main_scale_label->font().pixelSize(), 13);
        QCOMPARE(ui(w).dark_offset_edit->text(), "100");
        QVERIFY(ui(w).dark_offset_edit->font().bold());
        QCOMPARE(ui(w).dark_offset_edit->font().pixelSize(), 16);
        QCOMPARE(ui(w).full_track->orientation(), Qt::Horizontal);
        QCOMPARE(ui(w).full_track->minimum(), 0);
        QCOMPARE(ui(w).full_track->maximum(), 255);
        // The slider runs against the scale: its value 0, the left end, stands for the full scale
        // of 255, shown as 100 in the box.
        QCOMPARE(ui(w).full_track->value(), 0);
        for (ImageView *view : {ui(w).dark_frame_image, ui(w).test_dark_image, ui(w).test_image})
            QVERIFY(view->picture_size().isEmpty());
        // The scale in force is the one the controls show: 100 %.
        QCOMPARE(int(w.model().scale()), 255);
        QVERIFY(!w.model().dark_loaded());
        QVERIFY(!w.model().test_loaded());
        // A missing key leaves its dialog to start in the platform's default folder.
        QCOMPARE(w.current_settings().dark_frame_folder, QString());
    }

    // Covers the buttons for those who cannot see the icons or use the mouse: tool tips with the
    // key, a spoken name, and a Tab order that misses no control.
    void buttons_say_what_they_do_and_tab_reaches_every_control()
    {
        QuarnelWindow w(folder());
        QCOMPARE(ui(w).load_dark_frame_button->toolTip(), "Load dark frame (Ctrl+D)");
        QCOMPARE(ui(w).SpeedButton1->toolTip(), "Export scaled dark frame (Ctrl+E)");
        QCOMPARE(ui(w).load_test_image_button->toolTip(), "Load test image (Ctrl+T)");
        QCOMPARE(ui(w).SpeedButton1->accessibleName(), "Export scaled dark frame");
        QCOMPARE(ui(w).SpeedButton1->iconSize(), QSize(20, 20));
        QCOMPARE(ui(w).load_test_image_button->iconSize(), QSize(18, 18));
        QCOMPARE(ui(w).scale_analysis_button->toolTip(), "Scale analysis (Ctrl+G)");
        QCOMPARE(ui(w).inspect_button->toolTip(), "Inspect at 1:1 (Ctrl+I)");
        QCOMPARE(ui(w).scale_analysis_button->geometry(), QRect(56, 8, 23, 22));
        QVERIFY(ui(w).scale_analysis_button->autoRaise());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The walk below depends on this start: with the focus on the slider, the last of the
        // order, the first Tab lands on the first button.
        QCOMPARE(QApplication::focusWidget(), ui(w).full_track);
        // The top row from left to right, then the slider, and round again;
        // Shift+Tab goes back the same way.
        const QList<QWidget *> order{ui(w).load_dark_frame_button, ui(w).SpeedButton1, ui(w).scale_analysis_button,
                                     ui(w).dark_offset_edit, ui(w).load_test_image_button, ui(w).inspect_button,
                                     ui(w).full_track};
        // The key goes to whatever has the focus at that moment, so one control that swallows Tab
        // or is left out of the chain fails at its own step.
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The forward walk ended on the last entry, index 6, so the first step back lands on index
        // 5 and the last on index 0.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            // Qt reports Shift+Tab as the key Backtab with Shift held, not as Tab.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // A button with the focus works by Space, as any button does.
        ui(w).scale_analysis_button->setFocus();
        QTest::keyClick(ui(w).scale_analysis_button, Qt::Key_Space);
        QTRY_VERIFY(w.findChild<ScaleAnalysisWindow *>() && w.findChild<ScaleAnalysisWindow *>()->isVisible());
    }

    // Each menu holds its entries in order, each with its key, and the
    // entries are the buttons' own actions.
    void menu_bar_holds_every_action_with_its_key()
    {
        QuarnelWindow w(folder());
        // The whole bar is flattened into one list: menu names as they are, entries indented by
        // two spaces and followed by their key, separators as a dash. One comparison then checks
        // texts, order and keys.
        QStringList entries;
        for (QAction *menu : ui(w).menu_bar->actions()) {
            entries << menu->text();
            for (QAction *entry : menu->menu()->actions())
                entries << (entry->isSeparator() ? QStringLiteral("-")
                                                 : "  " + entry->text() + " " + entry->shortcut().toString());
        }
        // An entry without a key keeps the blank before the empty shortcut, hence the trailing
        // space in "  &Close dark frame ". A new entry or a changed key has to be entered here as
        // well.
        QCOMPARE(entries, QStringList({"&File", "  Open &dark frame\u2026 Ctrl+D", "  Open &test image\u2026 Ctrl+T",
                                       "  Open &bias frame\u2026 Ctrl+B", "  &Close dark frame ", "  Close te&st image ",
                                       "-", "  &Export scaled dark frame\u2026 Ctrl+E", "-",
                                       "  Recent dark &frames ", "  Recent test &images ", "-", "  &Quit Ctrl+Q",
                                       "&View", "  Scale &analysis Ctrl+G", "  &Inspect at 1:1 Ctrl+I",
                                       "  &Batch\u2026 Ctrl+L", "  Ma&sters\u2026 ", "  File &header Ctrl+M", "&Help",
                                       "  &About Quarnel "}));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // From the menu, as by the mouse: Inspect opens.
        auto *view_menu = ui(w).menu_bar->actions().at(1)->menu();
        // Opens the second menu, View, as a click on the bar would; the menu must be visible
        // before a click on its entry can count.
        ui(w).menu_bar->setActiveAction(ui(w).menu_bar->actions().at(1));
        QTRY_VERIFY(view_menu->isVisible());
        // The entry is hit at the centre of its own rectangle, index 1 in View, which is Inspect
        // in the list above.
        QTest::mouseClick(view_menu, Qt::LeftButton, {},
                          view_menu->actionGeometry(view_menu->actions().at(1)).center());
        QTRY_VERIFY(w.findChild<InspectWindow *>() && w.findChild<InspectWindow *>()->isVisible());
        // About names the program.
        MessageAnswer about;
        // The answer object already stands by. The next check does not wait, so the box must have
        // come and been answered by the time trigger() returns.
        w.findChild<QAction *>("about_action")->trigger();
        QVERIFY(about.answered());
        QCOMPARE(about.title, "About Quarnel");
        QVERIFY(about.text.startsWith("Quarnel"));
    }

    // A window whose smallest and largest sizes are equal cannot be resized; maximizing and a
    // direct resize are both tried.
    void keeps_its_size()
    {
        QuarnelWindow w(folder());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        // Computed before the window is maximized, so that a bar that changed with it would show
        // up as a difference.
        const QSize designed(817, ui(w).menu_bar->height() + 368);
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), designed);
        w.resize(1000, 500);
        QCOMPARE(w.size(), designed);
    }

    // One file with several ways of writing: a section name with a capital, blanks around the
    // equals sign, a quoted value whose last blank must survive, and a hexadecimal number. $33 is
    // 3 * 16 + 3 = 51.
    void reads_its_settings_at_start()
    {
        write_file(ini_path(), "[Main]\ndark_frame_folder=/darks\ntest_image_folder = \"/lights \"\n"
                               "new_dark_frame_folder=/out\ndark_offset=$33\n");
        QuarnelWindow w(folder());
        const Settings &settings = w.current_settings();
        QCOMPARE(settings.dark_frame_folder, "/darks");
        QCOMPARE(settings.test_image_folder, "/lights ");
        QCOMPARE(settings.new_dark_frame_folder, "/out");
        QCOMPARE(int(w.model().scale()), 51);
    }

    // A value that is no number gives 0, unlike a missing key, which gives the default of 255.
    void junk_scale_reads_as_zero()
    {
        write_file(ini_path(), "[main]\ndark_offset=lots\n");
        QuarnelWindow w(folder());
        QCOMPARE(int(w.model().scale()), 0);
    }

    void long_and_junk_settings_read_sanely_and_keep_other_lines()
    {
        // The length is passed because the bytes start with a zero, at which a plain C string
        // would end. The ninth byte is the zero that closes the literal.
        const QByteArray junk("\x00\xff\xfe[[=]\x01", 9);
        // 600 KiB and 300 KiB make a file of about 900 KiB, below the 1 MiB limit, so it is read
        // and not refused.
        write_file(ini_path(), "; mine\n" + junk + "\n[main]\ndark_frame_folder=" + QByteArray(600 << 10, 'x')
                                   + "\ndark_offset=\x80\x81\n[other]\nkeep=" + QByteArray(300 << 10, 'k') + "\n");
        QuarnelWindow w(folder());
        // The value in memory is cut to 2047 characters; the line in the file is not, as the
        // comparison after closing shows with all 600 KiB of it.
        QCOMPARE(w.current_settings().dark_frame_folder, QString(2047, u'x'));
        QCOMPARE(int(w.model().scale()), 0);
        w.show();
        // Makes dark_offset differ from what was read, so that closing has something to write and
        // the junk value is replaced by 100.
        set_scale(w, 100);
        QVERIFY(w.close());
        // Keys the program did not change keep their lines byte for byte; the
        // missing ones are added to the section.
        QCOMPARE(content_of(ini_path()), "; mine\n" + junk + "\n[main]\ndark_frame_folder=" + QByteArray(600 << 10, 'x')
                                             + "\ndark_offset=100\ntest_image_folder=\nnew_dark_frame_folder=\n"
                                               "[other]\nkeep=" + QByteArray(300 << 10, 'k') + "\n");
    }

    // A dark.ini that is no settings file is said at start and never
    // written over, whatever the user changes.
    void unreadable_settings_start_with_defaults_and_stay_as_they_are_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("too large") << "large" << "Too large: 1048577 bytes, the limit is 1 MiB";
        QTest::newRow("FIFO") << "fifo" << "Not a regular file";
        QTest::newRow("link to /dev/zero") << "zero" << "Not a regular file";
        QTest::newRow("folder") << "folder" << "Not a regular file";
        QTest::newRow("no read permission") << "unreadable" << "Permission denied";
    }
    // Sets up dark.ini as the row says, starts and closes a window on it, and compares the
    // directory entry before and after. Each kind has its own way to go wrong: too much to read, a
    // read that blocks, a read without end, no file at all, or no right to read.
    void unreadable_settings_start_with_defaults_and_stay_as_they_are()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QByteArray name = QFile::encodeName(ini_path());
        // The text starts with a valid offset of 60. If the program read it in spite of the size,
        // the scale would be 60 and not the default 255 expected below.
        QByteArray large = "[main]\ndark_offset=60\n";
        // Padded with semicolons to 1048576 + 1 bytes, the smallest size over the limit and the
        // number in the message.
        large += QByteArray((1 << 20) + 1 - large.size(), ';');
        if (kind == "large") {
            write_file(ini_path(), large);
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", ini_path()));
        } else if (kind == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("dark.ini"));
        } else {
            write_file(ini_path(), "[main]\ndark_offset=60\n");
            // Leaves the owner the right to write only. A program that saved without having read
            // the file could still overwrite it, which is what the row looks for.
            QVERIFY(QFile::setPermissions(ini_path(), QFile::WriteOwner));
            // The permission bits do not hold root back, so if the file opens all the same the row
            // has nothing to test and is skipped.
            if (QFile(ini_path()).open(QIODevice::ReadOnly)) {
                QFile::remove(ini_path());
                QSKIP("root reads every file: this case needs an ordinary user");
            }
        }
        struct stat before {};
        // lstat and not stat: for the link to /dev/zero the link itself is compared, not the
        // device it points to.
        QCOMPARE(::lstat(name.constData(), &before), 0);
        {
            // A FIFO without a writer would hold the window back for ever.
            const Watchdog watchdog(20);
            QuarnelWindow w(folder());
            // Created before the window is shown, as the box about the settings appears without
            // any action by the user.
            MessageAnswer box;
            w.show();
            QTRY_VERIFY(box.answered());
            QCOMPARE(box.text, "Cannot open file \"" + ini_path() + "\". " + reason
                                   + "\nQuarnel starts with its default settings and leaves this file as it is.");
            QCOMPARE(int(w.model().scale()), 255);
            // Moves the scale away from the default, so that closing would have a change to save
            // if saving were not held back.
            set_scale(w, 100);
            // A second answer object, for the closing alone: there must be neither a write nor a
            // box about one.
            MessageAnswer at_close;
            QVERIFY(w.close());
            QVERIFY(!at_close.answered());
        }
        struct stat after {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        // A file replaced by a new one of the same name would have another inode, and a link or
        // FIFO turned into a regular file another mode.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        // Only this kind has contents that can be compared: reading the FIFO would block,
        // /dev/zero has no end, and the others cannot be read.
        if (kind == "large")
            QCOMPARE(content_of(ini_path()), large);
        // init() removes files and not folders, so this folder would stay in the way of the next
        // test's dark.ini.
        if (kind == "folder")
            QDir(dir.path()).rmdir("dark.ini");
        QFile::remove(ini_path());
    }

    // Nothing changed: the file keeps its inode and its bytes, and one that
    // could not be written gives no box.
    void closing_without_a_change_leaves_the_file_alone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("regular file") << "file";
        QTest::newRow("read-only file") << "read-only";
    }
    // Looks for a write in two ways. A file replaced by another shows in the inode, one rewritten
    // in place in the time of its last change, even if the bytes come out the same.
    void closing_without_a_change_leaves_the_file_alone()
    {
        QFETCH(QString, kind);
        const QByteArray content("[main]\ndark_frame_folder=/d\ndark_offset=60\n");
        const QByteArray name = QFile::encodeName(ini_path());
        write_file(ini_path(), content);
        if (kind == "read-only")
            QVERIFY(QFile::setPermissions(ini_path(), QFile::ReadOwner));
        struct stat before {};
        QCOMPARE(::lstat(name.constData(), &before), 0);
        {
            QuarnelWindow w(folder());
            w.show();
            // Moved and moved back: the same value as read.
            set_scale(w, 100);
            // Back at 60, the value in the file. What counts is the difference from what was read,
            // not that the slider moved.
            set_scale(w, 60);
            // On the read-only file a needless save could fail with a box; this object catches it.
            MessageAnswer box;
            QVERIFY(w.close());
            // Gives a box that comes through the event loop a moment to appear, since its absence
            // can only be judged after a wait.
            QTest::qWait(20);
            QVERIFY2(!box.answered(), qPrintable(box.text));
        }
        struct stat after {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(content_of(ini_path()), content);
    }

    // Starts without a file, so closing has to create it with the section and the four seed keys,
    // the empty ones included, followed by the recent file.
    void closing_writes_settings()
    {
        QuarnelWindow w(folder());
        w.show();
        // 200 of 255, not per cent; dark_offset holds the same number.
        set_scale(w, 200);
        const QString darks = folder() + "darks";
        QVERIFY(QDir().mkpath(darks));
        write_file(darks + "/dark.bmp", bmp_bytes(noise_image(2, 2, 1)));
        // Loading by name sets the remembered folder and the list of recent files, as the text
        // expected below shows.
        w.load_file(Tquarnel::Role::dark_frame, darks + "/dark.bmp");
        QVERIFY(wait_for_work(w));
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(content_of(ini_path()), "[main]\ndark_frame_folder=" + darks.toUtf8() + "\ntest_image_folder=\n"
                                             "new_dark_frame_folder=\ndark_offset=200\nrecent_dark_frame_1="
                                             + darks.toUtf8() + "/dark.bmp\n");
    }

    // The last column is the whole file, so a row also fixes where missing keys are added and
    // which line ends they get.
    void closing_keeps_what_the_program_did_not_change_data()
    {
        QTest::addColumn<QByteArray>("at_start");
        QTest::addColumn<QByteArray>("edited");  // written by hand while the window is open; empty: no edit
        QTest::addColumn<int>("scale");          // set through the slider; -1: left alone
        QTest::addColumn<QByteArray>("at_close");
        // The rows below work on copies of it, QByteArray(all), since replace() changes the array
        // it is called on.
        const QByteArray all("[main]\ndark_frame_folder=/d\ntest_image_folder=/t\nnew_dark_frame_folder=/n\n"
                             "dark_offset=60\n");
        QTest::newRow("nothing changed") << all << QByteArray() << -1 << all;
        // The edit comes after the window has read the file, and nothing was changed in the
        // window: the edit must stand.
        QTest::newRow("a folder edited while open")
            << all << QByteArray(all).replace("=/t\n", "=/elsewhere\n") << -1
            << QByteArray(all).replace("=/t\n", "=/elsewhere\n");
        // Both sides changed something, so the result needs the folder from the file and the scale
        // from the window.
        QTest::newRow("edited folder, changed scale")
            << all << QByteArray(all).replace("=/t\n", "=/elsewhere\n") << 100
            << QByteArray(all).replace("=/t\n", "=/elsewhere\n").replace("=60\n", "=100\n");
        // The byte E9 is not valid UTF-8 here, so decoding the line and writing it again would
        // change it. The three keys that were missing follow it.
        QTest::newRow("Latin-1 folder kept byte for byte")
            << QByteArray("[main]\ndark_frame_folder=/caf\xe9\n") << QByteArray() << 100
            << QByteArray("[main]\ndark_frame_folder=/caf\xe9\ntest_image_folder=\nnew_dark_frame_folder=\n"
                          "dark_offset=100\n");
        // If the mark hid the section's name, a second [main] would be added at the end. The new
        // lines must end in CR LF like the ones already there.
        QTest::newRow("byte-order mark kept, no second section")
            << QByteArray("\xef\xbb\xbf[main]\r\ndark_offset=60\r\n") << QByteArray() << 100
            << QByteArray("\xef\xbb\xbf[main]\r\ndark_offset=100\r\ndark_frame_folder=\r\n"
                          "test_image_folder=\r\nnew_dark_frame_folder=\r\n");
        // With CR alone as the line end the file must not be taken for one long line; the new keys
        // go inside [main], before [other].
        QTest::newRow("CR line ends") << QByteArray("[main]\rdark_offset=60\r[other]\rkeep=1\r") << QByteArray()
            << 100
            << QByteArray("[main]\rdark_offset=100\rdark_frame_folder=\rtest_image_folder=\r"
                          "new_dark_frame_folder=\r[other]\rkeep=1\r");
    }
    // Closing has to merge: the file as it is at that moment is the base, and only the values
    // changed in this window go into it.
    void closing_keeps_what_the_program_did_not_change()
    {
        QFETCH(QByteArray, at_start);
        QFETCH(QByteArray, edited);
        QFETCH(int, scale);
        QFETCH(QByteArray, at_close);
        write_file(ini_path(), at_start);
        QuarnelWindow w(folder());
        w.show();
        if (scale >= 0)
            set_scale(w, scale);
        // Written after the window was built, so what the window read at the start is now out of
        // date.
        if (!edited.isEmpty())
            write_file(ini_path(), edited);
        QVERIFY(w.close());
        QCOMPARE(content_of(ini_path()), at_close);
    }

    // Both windows read 60. The first sets 100, the second loads a dark frame and still holds 60
    // as its own scale.
    void of_two_windows_neither_undoes_the_other()
    {
        write_file(ini_path(), "[main]\ndark_offset=60\n");
        QuarnelWindow first(folder());
        QuarnelWindow second(folder());
        set_scale(first, 100);
        const QString darks = folder() + "darks";
        QVERIFY(QDir().mkpath(darks));
        write_file(darks + "/dark.bmp", bmp_bytes(noise_image(2, 2, 1)));
        second.load_file(Tquarnel::Role::dark_frame, darks + "/dark.bmp");
        QVERIFY(wait_for_work(second));
        QVERIFY(first.close());
        // The second close finds 100 in the file. Its own 60 was not changed by the user, so it
        // must not come back; only the folder and the recent file are added.
        QVERIFY(second.close());
        QCOMPARE(content_of(ini_path()), "[main]\ndark_offset=100\ndark_frame_folder=" + darks.toUtf8()
                                             + "\ntest_image_folder=\nnew_dark_frame_folder=\nrecent_dark_frame_1="
                                             + darks.toUtf8() + "/dark.bmp\n");
    }

    // The place in the list decides the role: the first name is the dark frame, the second the
    // test image.
    void files_named_at_start_load_as_from_the_dialogs_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("dark_loaded");
        QTest::addColumn<bool>("test_loaded");
        QTest::addColumn<QString>("error");
        // %1 stands for the test's folder.
        QTest::newRow("two files") << QStringList{"%1dark.bmp", "%1light.bmp"} << true << true << "";
        QTest::newRow("one file") << QStringList{"%1dark.bmp"} << true << false << "";
        QTest::newRow("missing file") << QStringList{"%1gone.bmp"} << false << false
                                      << "Cannot open file \"%1gone.bmp\". No such file or directory";
        // Four names: the first two load, and the other two are named together in one box. The
        // lone surrogate U+DCE9 carries the byte E9 of a name that is not UTF-8; the message shows
        // U+FFFD in its place.
        QTest::newRow("three files: two load")
            << QStringList{"%1dark.bmp", "%1light.bmp", "%1third.bmp", QStringLiteral("%1latin1-\xdce9.bmp")} << true
            << true
            << QStringLiteral("At most two files are opened, the dark frame and the test image. Not opened: "
                              "\"%1third.bmp\", \"%1latin1-\xfffd.bmp\"");
        // Here the same name stands first and has to open the file written through the system
        // calls, so the surrogate must turn back into the byte E9.
        QTest::newRow("name not UTF-8") << QStringList{QStringLiteral("%1latin1-\xdce9.bmp")} << true << false << "";
        // A dash is an ordinary file name here, not a sign for standard input.
        QTest::newRow("dash") << QStringList{"-"} << false << false
                              << "Cannot open file \"-\". No such file or directory";
        // The empty name still takes the dark frame's place. The second file therefore loads as
        // the test image and does not move up.
        QTest::newRow("empty name") << QStringList{"", "%1light.bmp"} << false << true
                                    << "Cannot open file \"\". No such file or directory";
        QTest::newRow("folder without extension") << QStringList{"%1folder"} << false << false
                                                  << "Cannot open file \"%1folder\". Not a regular file";
    }
    // One body for all rows: it makes the files, opens the names and compares the model and the
    // text of the box.
    void files_named_at_start_load_as_from_the_dialogs()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, dark_loaded);
        QFETCH(bool, test_loaded);
        QFETCH(QString, error);
        write_file(folder() + "dark.bmp", bmp_bytes(noise_image(4, 3, 1)));
        write_file(folder() + "light.bmp", bmp_bytes(noise_image(4, 3, 2)));
        // The same picture as dark.bmp, seed 1, so the comparison of the dark frame holds for the
        // row that loads this file instead.
        write_latin1_named_picture(noise_image(4, 3, 1));
        QDir(dir.path()).mkdir("folder");
        for (QString &file : files)
            file.replace("%1", folder());
        error.replace("%1", folder());
        QuarnelWindow w(folder());
        w.show();
        MessageAnswer box;
        // Called as a start with file names would call it; the answer object before it is ready
        // for an error.
        w.open_files(files);
        QVERIFY(wait_for_work(w));
        QCOMPARE(w.model().dark_loaded(), dark_loaded);
        QCOMPARE(w.model().test_loaded(), test_loaded);
        if (dark_loaded)
            QCOMPARE(w.model().dark(), noise_image(4, 3, 1));
        if (test_loaded)
            QCOMPARE(w.model().raw_test().size(), QSize(4, 3));
        if (error.isEmpty()) {
            QTest::qWait(20);
            QVERIFY(!box.answered());
        } else {
            QTRY_VERIFY(box.answered());
            QCOMPARE(box.text, error);
            // After the expected box a further one would show within this wait; no modal window
            // may be left, so a start gives one box at most.
            QTest::qWait(20);
            QVERIFY(!QApplication::activeModalWidget());
        }
    }

    // The left and right views take one local file each. The middle view shows a result and takes
    // none, and two files are refused even on a view that takes one.
    void a_file_dropped_on_a_view_loads_there_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        const QUrl file = QUrl::fromLocalFile(folder() + "dark.bmp");
        QTest::newRow("left view") << "left" << QList<QUrl>{file} << true;
        QTest::newRow("right view") << "right" << QList<QUrl>{file} << true;
        QTest::newRow("middle view") << "middle" << QList<QUrl>{file} << false;
        QTest::newRow("two files") << "left" << QList<QUrl>{file, file} << false;
        QTest::newRow("not a local file") << "right" << QList<QUrl>{QUrl("https://example.org/dark.bmp")} << false;
        // The URL carries the byte as %E9. It is built in encoded form because a QString path
        // could not hold that byte.
        QTest::newRow("name not UTF-8")
            << "right" << QList<QUrl>{QUrl::fromEncoded(QUrl::fromLocalFile(folder()).toEncoded() + "latin1-%E9.bmp")}
            << true;
    }
    // Sends the drag events by hand, as no pointer moves here, and stops after the enter event for
    // drops that must be refused.
    void a_file_dropped_on_a_view_loads_there()
    {
        QFETCH(QString, view);
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        write_file(folder() + "dark.bmp", bmp_bytes(noise_image(4, 3, 1)));
        write_latin1_named_picture(noise_image(4, 3, 1));
        QuarnelWindow w(folder());
        w.show();
        QWidget *target = view == "left" ? ui(w).dark_frame_image : view == "middle" ? ui(w).test_dark_image : ui(w).test_image;
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(10, 10);
        // Sent where a drag sends them: to the widget under the pointer that
        // takes drops, or to none.
        QWidget *receiver = target;
        // Climbs from the view to the first parent that takes drops and ends at null if there is
        // none, which counts as refused below.
        while (receiver && !receiver->acceptDrops())
            receiver = receiver->parentWidget();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        if (receiver)
            QApplication::sendEvent(receiver, &enter);
        QCOMPARE(receiver && enter.isAccepted(), accepted);
        // A widget that refused the drag gets no drop, so there is nothing more to send.
        if (!accepted)
            return;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(receiver, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(wait_for_work(w));
        // Both files hold the picture with seed 1, so one comparison serves every accepted row.
        // The view decides whether the dark frame or the test image is looked at.
        QCOMPARE(view == "left" ? w.model().dark() : w.model().raw_test(), noise_image(4, 3, 1));
    }

    // A save that fails is reported with the system's reason, but must not keep the user from
    // leaving the program.
    void failed_settings_write_is_shown_and_the_window_still_closes()
    {
        const QByteArray content("[main]\ndark_offset=60\n");
        write_file(ini_path(), content);
        QuarnelWindow w(folder());
        w.show();
        set_scale(w, 100);
        MessageAnswer answer;
        {
            // Has a block of its own, so that it covers the close and is over before the checks.
            const FullDisk full(8);
            QVERIFY(w.close());
        }
        QVERIFY(answer.answered());
        QCOMPARE(answer.text, "Unable to write to " + ini_path() + ". " + qt_error_string(EFBIG));
        QVERIFY(!w.isVisible());
        // The old text must still be there in full; a write that broke off may not leave a
        // shortened file.
        QCOMPARE(content_of(ini_path()), content);
    }

    // The menu's keys work from every window of the program, whatever
    // control has the focus there, the percentage box included.
    void shortcuts_work_from_every_window_data()
    {
        // The last column names either a file action or the start of the title of the window that
        // the key opens.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("window"); // where the key is pressed: "main", "Inspect", "Scale analysis", "Batch"
        QTest::addColumn<QString>("focus");  // in the main window: "slider", "box" or "pedestal"
        QTest::addColumn<QString>("action");
        QTest::newRow("Ctrl+D") << int(Qt::Key_D) << "main" << "slider" << "load dark frame";
        QTest::newRow("Ctrl+D in the box") << int(Qt::Key_D) << "main" << "box" << "load dark frame";
        QTest::newRow("Ctrl+T in the box") << int(Qt::Key_T) << "main" << "box" << "load test image";
        QTest::newRow("Ctrl+E") << int(Qt::Key_E) << "main" << "slider" << "export";
        QTest::newRow("Ctrl+E in the box") << int(Qt::Key_E) << "main" << "box" << "export";
        QTest::newRow("Ctrl+G") << int(Qt::Key_G) << "main" << "slider" << "Scale analysis";
        QTest::newRow("Ctrl+G in the box") << int(Qt::Key_G) << "main" << "box" << "Scale analysis";
        QTest::newRow("Ctrl+I in the box") << int(Qt::Key_I) << "main" << "box" << "Inspect";
        QTest::newRow("Ctrl+D in Inspect") << int(Qt::Key_D) << "Inspect" << "" << "load dark frame";
        QTest::newRow("Ctrl+T in Inspect") << int(Qt::Key_T) << "Inspect" << "" << "load test image";
        QTest::newRow("Ctrl+E in Inspect") << int(Qt::Key_E) << "Inspect" << "" << "export";
        QTest::newRow("Ctrl+G in Inspect") << int(Qt::Key_G) << "Inspect" << "" << "Scale analysis";
        QTest::newRow("Ctrl+T in the analysis") << int(Qt::Key_T) << "Scale analysis" << "" << "load test image";
        QTest::newRow("Ctrl+E in the analysis") << int(Qt::Key_E) << "Scale analysis" << "" << "export";
        QTest::newRow("Ctrl+I in the analysis") << int(Qt::Key_I) << "Scale analysis" << "" << "Inspect";
        QTest::newRow("Ctrl+M in the box") << int(Qt::Key_M) << "main" << "box" << "Header";
        QTest::newRow("Ctrl+M in Inspect") << int(Qt::Key_M) << "Inspect" << "" << "Header";
        QTest::newRow("Ctrl+G in the pedestal box") << int(Qt::Key_G) << "main" << "pedestal" << "Scale analysis";
        QTest::newRow("Ctrl+G in the batch's folder box") << int(Qt::Key_G) << "Batch" << "" << "Scale analysis";
        QTest::newRow("Ctrl+E in the batch's folder box") << int(Qt::Key_E) << "Batch" << "" << "export";
        QTest::newRow("Ctrl+G in the header") << int(Qt::Key_G) << "Header" << "" << "Scale analysis";
        QTest::newRow("Ctrl+I in the header") << int(Qt::Key_I) << "Header" << "" << "Inspect";
    }
    // Opens the window of the row, puts the focus where it says, presses the key once and looks
    // for the effect.
    void shortcuts_work_from_every_window()
    {
        QFETCH(int, key);
        QFETCH(QString, window);
        QFETCH(QString, focus);
        QFETCH(QString, action);
        // 2 x 2, while the pictures already loaded are 4 x 4: the size later tells which of the
        // two was replaced.
        write_file(folder() + "picked.bmp", bmp_bytes(noise_image(2, 2, 3)));
        QuarnelWindow w(folder());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        set_pictures(w, noise_image(4, 4, 1), noise_image(4, 4, 2));
        // The branches are of different widget types, and the casts give the conditional one
        // common type. Rows that start in another window replace this choice below.
        QWidget *focused = focus == "box"        ? static_cast<QWidget *>(ui(w).dark_offset_edit)
                           : focus == "pedestal" ? static_cast<QWidget *>(child<QLineEdit>(w, "pedestal_edit"))
                                                 : ui(w).full_track;
        if (window == "Batch") {
            QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
            auto *batch = w.findChild<BatchWindow *>();
            QVERIFY(batch && QTest::qWaitForWindowActive(batch));
            focused = batch->output_folder_edit;
        } else if (window == "Header") {
            QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
            auto *header = w.findChild<HeaderWindow *>();
            QVERIFY(header && QTest::qWaitForWindowActive(header));
            focused = header->header_text;
        } else if (window == "Inspect" || window == "Scale analysis") {
            (window == "Inspect" ? ui(w).inspect_button : ui(w).scale_analysis_button)->click();
            QWidget *companion = window == "Inspect" ? static_cast<QWidget *>(w.findChild<InspectWindow *>())
                                                     : w.findChild<ScaleAnalysisWindow *>();
            QVERIFY(QTest::qWaitForWindowActive(companion));
            // A window in which no control holds the focus gets the key itself.
            focused = companion->focusWidget() ? companion->focusWidget() : companion;
        }
        focused->setFocus();
        const QString text_before = ui(w).dark_offset_edit->text();
        bool export_asked = false;
        // One answer for both dialogs, told apart by their mode. An open dialog gets the file
        // name; a save dialog is only noted and dismissed, so that no export is written.
        ModalAnswer<QFileDialog> dialog([&](QFileDialog *shown) {
            if (shown->acceptMode() == QFileDialog::AcceptOpen) {
                type_file_name(shown, folder() + "picked.bmp");
            } else {
                export_asked = true;
                shown->reject();
            }
        });
        QTest::keyClick(focused, Qt::Key(key), Qt::ControlModifier);
        const auto windows = [&] {
            QStringList titles;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top != &w && top->isVisible() && !top->windowTitle().isEmpty())
                    titles << top->windowTitle().section(QStringLiteral(" \u2014 "), 0, 0);
            return titles;
        };
        if (action == "load dark frame" || action == "load test image") {
            QTRY_VERIFY(dialog.answered());
            QVERIFY(wait_for_work(w));
            const bool dark = action == "load dark frame";
            QCOMPARE((dark ? w.model().dark() : w.model().raw_test()).size(), QSize(2, 2));
            // The other picture must still be 4 x 4, or the key loaded into the wrong place.
            QCOMPARE((dark ? w.model().raw_test() : w.model().dark()).size(), QSize(4, 4));
        } else if (action == "export") {
            QTRY_VERIFY(export_asked);
        } else {
            // The list is made anew at each try, so a window that opens a little later is still
            // found.
            QTRY_VERIFY(windows().contains(action));
        }
        // The box took none of the keys as its own.
        QCOMPARE(ui(w).dark_offset_edit->text(), text_before);
        // A key that the box took as its own could also select its text without changing it, hence
        // this second check.
        QCOMPARE(ui(w).dark_offset_edit->selectedText(), QString());
    }

    // The points are the corners, 17 being the last pixel of an 18-pixel picture and 19 of a
    // 20-pixel one, and for the chart three more inside the plot.
    void button_pictures_show_on_light_and_dark_buttons_data()
    {
        QTest::addColumn<QPixmap>("picture");
        QTest::addColumn<QList<QPoint>>("background"); // points between the picture's lines and shapes
        QTest::newRow("folder") << open_folder_picture() << QList<QPoint>{{0, 0}, {17, 0}, {0, 17}, {17, 17}};
        QTest::newRow("floppy disk") << floppy_disk_picture() << QList<QPoint>{{0, 0}, {19, 0}, {0, 19}, {19, 19}};
        QTest::newRow("magnifier") << magnifier_picture() << QList<QPoint>{{0, 0}, {17, 0}, {0, 17}, {17, 17}};
        // Also inside the plot, where a white square was.
        QTest::newRow("chart") << chart_picture()
                               << QList<QPoint>{{0, 0}, {19, 0}, {0, 19}, {19, 19}, {6, 4}, {14, 6}, {8, 15}};
    }
    // The pictures must suit a light and a dark desktop alike, so each is drawn over both button
    // colours.
    void button_pictures_show_on_light_and_dark_buttons()
    {
        QFETCH(QPixmap, picture);
        QFETCH(QList<QPoint>, background);
        for (const QColor button : {QColor(239, 239, 239), QColor(45, 45, 48)}) {
            // Drawn on the button as an icon is: the button shows through
            // between the lines and shapes, which stand out from it.
            QImage drawn(picture.size(), QImage::Format_RGB32);
            drawn.fill(button);
            // The painter is a temporary that ends with this statement, so the image is complete
            // before its pixels are read.
            QPainter(&drawn).drawPixmap(0, 0, picture);
            for (const QPoint at : background)
                QCOMPARE(drawn.pixelColor(at), button);
            // 1 is the contrast of a colour with itself, the least there is. The loops raise it to
            // that of the pixel that stands out most, and that one has to reach 3.
            double most = 1;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    most = std::max(most, contrast_ratio(drawn.pixelColor(x, y), button));
            QVERIFY2(most >= 3, qPrintable(button.name()));
        }
    }

    // An invalid size means that the picture is not loaded.
    void views_say_what_they_show_data()
    {
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        QTest::addColumn<QStringList>("tips"); // left, middle, right
        QTest::addColumn<QString>("line");     // under the views; empty: hidden
        QTest::newRow("nothing loaded") << QSize() << QSize()
            << QStringList{"Dark frame, none loaded", "Scaled dark frame, shown once both pictures are loaded",
                           "Test image, none loaded"} << "";
        // With no dark frame there is nothing to subtract, so the right view speaks of the test
        // image and not of a corrected one.
        QTest::newRow("test image only") << QSize() << QSize(30, 20)
            << QStringList{"Dark frame, none loaded", "Scaled dark frame, shown once both pictures are loaded",
                           "Test image, 30 x 20"} << "";
        QTest::newRow("equal sizes") << QSize(320, 240) << QSize(320, 240)
            << QStringList{"Dark frame, 320 x 240", "Scaled dark frame, 320 x 240", "Corrected image, 320 x 240"}
            << "";
        // The shared area takes the smaller width and the smaller height: 400 x 200 and 320 x 240
        // give 320 x 200. The left tip has no second line, as the dark frame is shown whole.
        QTest::newRow("different sizes") << QSize(400, 200) << QSize(320, 240)
            << QStringList{"Dark frame, 400 x 200",
                           "Scaled dark frame, 320 x 200\nonly the 320 x 200 area both pictures share is processed",
                           "Corrected image, 320 x 240\nonly the 320 x 200 area both pictures share is processed"}
            << "The pictures differ in size: dark frame 400 x 200, test image 320 x 240; only the 320 x 200 area "
               "both share is processed";
    }
    void views_say_what_they_show()
    {
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        QFETCH(QStringList, tips);
        QFETCH(QString, line);
        QuarnelWindow w(folder());
        // Needed for the check of the line under the views: isVisible() is false for any child of
        // a window that is not shown.
        w.show();
        if (dark.isValid())
            set_dark(w, noise_image(dark.width(), dark.height(), 1));
        if (test.isValid())
            set_test(w, noise_image(test.width(), test.height(), 2));
        const QList<ImageView *> views{ui(w).dark_frame_image, ui(w).test_dark_image, ui(w).test_image};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(views[i]->toolTip(), tips[i]);
            // The tool tip's text is given to screen readers as well, so the two must change
            // together.
            QCOMPARE(views[i]->accessibleDescription(), tips[i]);
        }
        auto *sizes = child<QLabel>(w, "sizes_label");
        QCOMPARE(sizes->isVisible(), !line.isEmpty());
        if (!line.isEmpty()) {
            QCOMPARE(sizes->text(), line);
            // The line fits in its place under the views, above the slider.
            QVERIFY(sizes->fontMetrics().horizontalAdvance(line) <= sizes->width());
            // The label, the view's panel and the slider are children of the main panel, so their
            // positions can be compared directly.
            QVERIFY(sizes->y() >= ui(w).test_image_panel->geometry().bottom());
            QVERIFY(sizes->geometry().bottom() < ui(w).full_track->y());
        }
        QCOMPARE(ui(w).dark_offset_edit->toolTip(), "Percentage of the dark frame to subtract, 0 to 100");
        QCOMPARE(ui(w).full_track->accessibleDescription(), "Scale of the dark frame: the left end is 100 %, the right end 0 %");
    }

    void right_view_tells_the_clipped_share()
    {
        // Dark 100 everywhere; test 30 in one sample of twelve, 200 elsewhere:
        // at 100 % that one sample is clipped.
        QImage dark(2, 2, bitmap_format);
        dark.fill(QColor(100, 100, 100));
        QImage test(2, 2, bitmap_format);
        test.fill(QColor(200, 200, 200));
        // Changes one byte, which is one sample of the first pixel and not the whole pixel. There
        // 30 - 100 falls below zero, elsewhere 200 - 100 does not.
        test.scanLine(0)[0] = 30;
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, dark, test);
        // Sent directly, so that the test need not hover and wait for the tool tip's delay. The
        // event carries the point in the view's and in the screen's coordinates.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), ui(w).test_image->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(ui(w).test_image, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // 1 of 12 samples is 0.0833, written as 8.33 %.
        QCOMPARE(QToolTip::text(), "Corrected image, 2 x 2\n8.33 % of samples clipped at zero");
        // There is one tool tip for the whole application; left open, it could still be seen by a
        // later test.
        QToolTip::hideText();
    }

    void titles_name_the_files_loaded_data()
    {
        // Each load is "dark NAME" or "test NAME"; a file named broken.bmp
        // fails to load.
        QTest::addColumn<QStringList>("loads");
        QTest::addColumn<QString>("files"); // as the titles name them
        QTest::newRow("nothing loaded") << QStringList{} << "";
        QTest::newRow("dark frame") << QStringList{"dark dark.bmp"} << "dark.bmp";
        QTest::newRow("test image") << QStringList{"test light.bmp"} << "light.bmp";
        // The dark frame is named first whatever the order of loading.
        QTest::newRow("both, the test image first")
            << QStringList{"test light.bmp", "dark dark.bmp"} << "dark.bmp + light.bmp";
        QTest::newRow("dark frame replaced")
            << QStringList{"dark dark.bmp", "test light.bmp", "dark other.bmp"} << "other.bmp + light.bmp";
        QTest::newRow("a failed load leaves them")
            << QStringList{"dark dark.bmp", "test light.bmp", "test broken.bmp"} << "dark.bmp + light.bmp";
    }
    // Goes through the load buttons and their dialogs, then compares the titles of three windows.
    void titles_name_the_files_loaded()
    {
        QFETCH(QStringList, loads);
        QFETCH(QString, files);
        for (const char *name : {"dark.bmp", "light.bmp", "other.bmp"})
            write_file(folder() + name, bmp_bytes(noise_image(6, 4, 7)));
        // The two letters that open a bitmap file with nothing behind them, so reading fails at
        // the header.
        write_file(folder() + "broken.bmp", "BM");
        QuarnelWindow w(folder());
        w.show();
        // Inspect opened before the loads follows them; the analysis opened
        // after them starts with them.
        ui(w).inspect_button->click();
        for (const QString &load : loads) {
            // The text after the first blank is the file's name; the word before it picks the
            // button.
            const QString name = load.section(' ', 1);
            ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) { type_file_name(dialog, folder() + name); });
            // Filled only for the load that is meant to fail, so the other loads run without
            // anything waiting for a message box.
            std::optional<MessageAnswer> error;
            if (name == "broken.bmp")
                error.emplace();
            (load.startsWith("dark") ? ui(w).load_dark_frame_button : ui(w).load_test_image_button)->click();
            QVERIFY(pick.answered());
            QVERIFY(wait_for_work(w));
            if (error)
                QTRY_VERIFY(error->answered());
        }
        ui(w).scale_analysis_button->click();
        // With nothing loaded the separator goes too, and the title is the program's name alone.
        const QString shown = files.isEmpty() ? QString() : files + " \u2014 ";
        QCOMPARE(w.windowTitle(), shown + "Quarnel");
        QCOMPARE(ui(w).inspect_window->windowTitle(), "Inspect \u2014 " + shown + "Quarnel");
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        QCOMPARE(analysis->windowTitle(), "Scale analysis \u2014 " + shown + "Quarnel");
    }

    // Escape and Ctrl+W close the companion, Ctrl+Q the program; each is tried in both companions.
    void companion_windows_close_by_keys_data()
    {
        QTest::addColumn<QString>("companion");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("program_closes");
        for (const char *companion : {"Inspect", "Scale analysis"}) {
            QTest::addRow("%s, Escape", companion) << companion << QKeySequence(Qt::Key_Escape) << false;
            QTest::addRow("%s, Ctrl+W", companion) << companion << QKeySequence(Qt::CTRL | Qt::Key_W) << false;
            QTest::addRow("%s, Ctrl+Q", companion) << companion << QKeySequence(Qt::CTRL | Qt::Key_Q) << true;
        }
    }
    // Opens one companion, presses the keys in it and checks which windows are left.
    void companion_windows_close_by_keys()
    {
        QFETCH(QString, companion);
        QFETCH(QKeySequence, keys);
        QFETCH(bool, program_closes);
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, noise_image(8, 6, 1), noise_image(8, 6, 2));
        (companion == "Inspect" ? ui(w).inspect_button : ui(w).scale_analysis_button)->click();
        QWidget *window = companion == "Inspect" ? static_cast<QWidget *>(ui(w).inspect_window)
                                                 : w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(window);
        // Active for the widgets too, whose shortcuts follow that, not only
        // for the window system.
        QTRY_VERIFY(window->isActiveWindow());
        // init() removed the file and nothing has closed yet. If it exists at the end, the main
        // window was closed the regular way and saved its settings.
        QVERIFY(!QFile::exists(ini_path()));
        // The keys work wherever the window's focus is.
        QWidget *focused = window->focusWidget() ? window->focusWidget() : window;
        QTest::keySequence(focused, keys);
        // Ctrl+Q closes the main window, which ends the program and with it
        // the companions; the others close the companion alone.
        QTRY_VERIFY(!(program_closes ? &w : window)->isVisible());
        QCOMPARE(w.isVisible(), !program_closes);
        QCOMPARE(QFile::exists(ini_path()), program_closes);
    }

    // Each picture's files are listed latest first in its menu, at most
    // eight, are kept in dark.ini after the seed's keys, and load from the
    // menu as from the dialog.
    void recent_files_per_picture_are_kept_and_load()
    {
        write_file(ini_path(), "[main]\ndark_frame_folder=/darks\n");
        QStringList darks;
        for (int i = 0; i < 10; ++i) {
            // The ampersand in the name would mark a shortcut letter in a menu, so the entries
            // must show it doubled.
            darks << folder() + QStringLiteral("dark & %1.bmp").arg(i);
            // Picture i is i + 1 wide, so the width of the loaded dark frame tells which file it
            // came from.
            write_file(darks.back(), bmp_bytes(noise_image(i + 1, 2, i)));
        }
        const QString light = folder() + "light.bmp";
        write_file(light, bmp_bytes(noise_image(3, 3, 1)));
        const auto entries = [](QMenu *menu) {
            QStringList texts;
            for (QAction *entry : menu->actions())
                texts << entry->text();
            return texts;
        };
        const QString shown_folder = QDir(folder()).absolutePath();
        {
            QuarnelWindow w(folder());
            QVERIFY(!child<QMenu>(w, "recent_dark_frames_menu")->isEnabled());
            // One after the other: a load asked for while one of the same
            // picture runs would supersede it.
            for (const QString &dark : darks) {
                w.load_file(Tquarnel::Role::dark_frame, dark);
                QVERIFY(wait_for_work(w));
            }
            w.load_file(Tquarnel::Role::dark_frame, darks[3]); // again: it moves to the top
            // May follow the dark frame without a wait, as it concerns the other picture; one wait
            // then covers both loads.
            w.load_file(Tquarnel::Role::test_image, light);
            QVERIFY(wait_for_work(w));
            QStringList expected{"&1 dark && 3.bmp   " + shown_folder};
            // Number 3 is already at the top. Counting down from 9 and passing over 3 fills places
            // 2 to 8 with 9, 8, 7, 6, 5, 4 and 2; files 0 and 1 have dropped out.
            for (int i = 9, number = 2; number <= 8; --i)
                if (i != 3)
                    expected << QStringLiteral("&%1 dark && %2.bmp   ").arg(number++).arg(i) + shown_folder;
            QCOMPARE(entries(child<QMenu>(w, "recent_dark_frames_menu")), expected);
            QCOMPARE(entries(child<QMenu>(w, "recent_test_images_menu")), QStringList{"&1 light.bmp   " + shown_folder});
            w.show();
            QVERIFY(w.close());
        }
        // Our keys follow the seed's, which keep their place and order.
        const QByteArray ini = content_of(ini_path());
        // The folders now name where the last files came from, the /darks read at the start being
        // replaced. The keys missing from the file are written with the values in force, 255 for
        // the scale.
        QVERIFY(ini.startsWith("[main]\ndark_frame_folder=" + QFile::encodeName(shown_folder) + "\ntest_image_folder="
                               + QFile::encodeName(shown_folder) + "\nnew_dark_frame_folder=\ndark_offset=255\n"
                               "recent_dark_frame_1=" + QFile::encodeName(darks[3]) + "\n"));
        // Place 8 is the last and holds number 2, as in the menu; a ninth key would mean that the
        // limit was not kept in the file.
        QVERIFY(ini.contains("recent_dark_frame_8=" + QFile::encodeName(darks[2]) + "\n"));
        QVERIFY(!ini.contains("recent_dark_frame_9"));
        QVERIFY(ini.endsWith("recent_test_image_1=" + QFile::encodeName(light) + "\n"));

        QuarnelWindow w(folder());
        w.show();
        QMenu *menu = child<QMenu>(w, "recent_dark_frames_menu");
        QCOMPARE(menu->actions().size(), 8);
        // Second in the list is number 9, whose picture is 10 x 2.
        menu->actions().at(1)->trigger();
        QVERIFY(wait_for_work(w));
        QCOMPARE(w.model().dark().size(), QSize(10, 2));
        // Loading from the menu moves the entry to the top, which pushes number 3 down to the
        // second place. The next trigger on that place therefore asks for the file just removed.
        QCOMPARE(menu->actions().at(0)->text(), "&1 dark && 9.bmp   " + shown_folder);
        // A file gone since says so, as from the dialog.
        QVERIFY(QFile::remove(darks[3]));
        MessageAnswer box;
        menu->actions().at(1)->trigger();
        QTRY_VERIFY(box.answered());
        QVERIFY(box.text.startsWith("Cannot open file"));
        // The failed load leaves the earlier dark frame in the model.
        QCOMPARE(w.model().dark().size(), QSize(10, 2));
    }

    // Places the four windows, closes the program, and opens them again from a second main window
    // that has only dark.ini to go by.
    void companion_windows_reopen_where_they_were()
    {
        // Places inside the screen (the offscreen one is 800 x 800), which
        // are never moved.
        const QRect inspect_place(80, 90, 700, 420);
        const QRect analysis_place(100, 200, 650, 480);
        const QRect batch_place(40, 140, 740, 560);
        const QRect header_place(150, 50, 600, 380);
        const auto open_all = [](QuarnelWindow &w) {
            ui(w).inspect_button->click();
            ui(w).scale_analysis_button->click();
            w.findChild<QAction *>("header_action")->trigger();
            // Here the batch action is found by its key, Ctrl+L.
            for (QAction *action : w.findChildren<QAction *>())
                if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_L))
                    action->trigger();
            // Inside the lambda a failed check leaves the lambda only; the test is marked as
            // failed but its body goes on.
            QVERIFY(w.findChild<BatchWindow *>());
            QVERIFY(QTest::qWaitForWindowExposed(w.findChild<BatchWindow *>()));
        };
        {
            QuarnelWindow w(folder());
            w.show();
            open_all(w);
            auto *analysis = w.findChild<ScaleAnalysisWindow *>();
            w.findChild<InspectWindow *>()->setGeometry(inspect_place);
            analysis->setGeometry(analysis_place);
            w.findChild<BatchWindow *>()->setGeometry(batch_place);
            w.findChild<HeaderWindow *>()->setGeometry(header_place);
            analysis->close(); // closed before the program: its place is kept all the same
            QVERIFY(w.close());
        }
        // The keys of our own follow the seed's and those before them.
        const QByteArray ini = content_of(ini_path());
        // indexOf() gives -1 for a key that is not there, so each of these lines fails for a
        // missing key as well as for a wrong order. The leading line end makes the match start at
        // the beginning of a line.
        QVERIFY(ini.indexOf("\nscale_analysis_window_geometry=") > ini.indexOf("\ndark_offset="));
        QVERIFY(ini.indexOf("\nheader_window_geometry=") > ini.indexOf("\nscale_analysis_window_geometry="));
        QVERIFY(ini.indexOf("\nbatch_window_geometry=") > ini.indexOf("\nheader_window_geometry="));
        QuarnelWindow w(folder());
        w.show();
        open_all(w);
        QCOMPARE(w.findChild<InspectWindow *>()->geometry(), inspect_place);
        QCOMPARE(w.findChild<ScaleAnalysisWindow *>()->geometry(), analysis_place);
        QCOMPARE(w.findChild<BatchWindow *>()->geometry(), batch_place);
        QCOMPARE(w.findChild<HeaderWindow *>()->geometry(), header_place);
    }

    // The key is pressed in the percentage box, which must let it through; the settings file shows
    // that the window closed by the same way as with close().
    void ctrl_q_closes_and_writes_settings()
    {
        QuarnelWindow w(folder());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(content_of(ini_path()).startsWith("[main]\n"));
    }
};

// Makes a main() that sets up the application object before the tests run. The class uses Q_OBJECT
// in a source file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
