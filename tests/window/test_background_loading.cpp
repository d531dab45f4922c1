// Loads and large exports run off the GUI thread: what the window shows
// while they run, and that what it shows at the end is what loads one after
// another would show.
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "window_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

class TestBackgroundLoading : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    QString folder() const { return dir.path() + QLatin1Char('/'); }

private slots:
    void init()
    {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // While a load runs the window says which file it reads, with the busy
    // pointer, and answers: the slider moves the scale at once. The picture
    // comes at the scale then shown.
    void a_load_runs_while_the_window_answers()
    {
        write_file(path("dark.bmp"), bmp_bytes(noise_image(40, 30, 1)));
        write_file(path("light.bmp"), bmp_bytes(noise_image(40, 30, 2)));
        QuarnelWindow w(folder());
        w.show();
        set_dark(w, noise_image(40, 30, 3));
        w.load_file(Tquarnel::Role::test_image, path("light.bmp"));
        QCOMPARE(w.loads_running(), 1);
        QCOMPARE(status_line(w)->text(), QStringLiteral("Loading light.bmp\u2026"));
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        set_scale(w, 100);
        QCOMPARE(int(w.model().scale()), 100);
        QVERIFY(!w.model().test_loaded());
        QVERIFY(wait_for_work(w));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(status_line(w)->text(), QString());
        DarkCorrection expected;
        expected.set_scale(100);
        expected.set_dark(noise_image(40, 30, 3));
        expected.set_test(noise_image(40, 30, 2));
        QCOMPARE(w.model().scaled(), expected.scaled());
        QCOMPARE(w.model().corrected(), expected.corrected());
        QCOMPARE(ui(w).test_image->picture_size(), QSize(40, 30));
    }

    // A second load of the same picture supersedes the first, whose picture
    // is never taken: not shown, not remembered, not in the recent files.
    void a_newer_load_of_a_picture_supersedes_the_first()
    {
        QDir().mkpath(path("first"));
        QDir().mkpath(path("second"));
        write_file(path("first/dark.bmp"), bmp_bytes(noise_image(30, 20, 1)));
        write_file(path("second/dark.bmp"), bmp_bytes(noise_image(12, 9, 2)));
        QuarnelWindow w(folder());
        w.show();
        w.load_file(Tquarnel::Role::dark_frame, path("first/dark.bmp"));
        w.load_file(Tquarnel::Role::dark_frame, path("second/dark.bmp"));
        QCOMPARE(w.loads_running(), 1);
        QCOMPARE(status_line(w)->text(), QStringLiteral("Loading dark.bmp\u2026"));
        QVERIFY(wait_for_work(w));
        QTest::qWait(50); // nothing of the first comes late
        QCOMPARE(int(w.model().dark_loads()), 1);
        QCOMPARE(w.model().dark(), noise_image(12, 9, 2));
        QCOMPARE(ui(w).dark_frame_image->picture_size(), QSize(12, 9));
        QCOMPARE(w.current_settings().dark_frame_folder, path("second"));
        QCOMPARE(w.current_settings().recent_dark_frames, QStringList{path("second/dark.bmp")});
    }

    // Loads of both pictures asked for together are taken in the order
    // asked, whichever ends first: of a pair of two kinds, the test image
    // (asked for second, read first) is the one taken last, and closes the
    // dark frame, as loads one after the other do.
    void loads_are_taken_in_the_order_asked()
    {
        write_file(path("dark.fits"), fits_fixture(USHORT_IMG, {1500, 1000}, [](int x, int y, int) { return x + y; }));
        write_file(path("light.bmp"), bmp_bytes(noise_image(5, 4, 1)));
        QuarnelWindow w(folder());
        w.show();
        w.open_files({path("dark.fits"), path("light.bmp")});
        QVERIFY(wait_for_work(w));
        QTRY_VERIFY(status_line(w)->text().startsWith(QStringLiteral("Closed the dark frame dark.fits")));
        QVERIFY2(status_line(w)->text().contains("the new test image (8-bit colour)"), qPrintable(status_line(w)->text()));
        QVERIFY(!w.model().dark_loaded());
        QVERIFY(w.model().test_loaded());
        QCOMPARE(w.model().test_picture().size(), QSize(5, 4));
        QCOMPARE(ui(w).dark_frame_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_image->picture_size(), QSize(5, 4));
        QCOMPARE(w.windowTitle(), QStringLiteral("light.bmp \u2014 Quarnel"));
    }

    // A file that fails while it is read in the background says why in its
    // box; the pictures, the views, the settings and the recent files stay.
    void an_error_in_a_background_load_shows_its_box_and_changes_nothing()
    {
        write_file(path("broken.bmp"), "BM\x01\x02");
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, noise_image(6, 5, 1), noise_image(6, 5, 2));
        const QImage dark = w.model().dark();
        const QImage corrected = w.model().corrected().copy();
        const QImage shown = ui(w).dark_frame_image->grab().toImage();
        const Settings settings = w.current_settings();
        MessageAnswer box;
        w.load_file(Tquarnel::Role::dark_frame, path("broken.bmp"));
        QVERIFY(wait_for_work(w));
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.text, QStringLiteral("Bitmap image is not valid"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(w.model().dark(), dark);
        QCOMPARE(w.model().corrected(), corrected);
        QCOMPARE(int(w.model().dark_loads()), 1);
        QCOMPARE(ui(w).dark_frame_image->grab().toImage(), shown);
        QCOMPARE(w.current_settings().dark_frame_folder, settings.dark_frame_folder);
        QCOMPARE(w.current_settings().recent_dark_frames, settings.recent_dark_frames);
        QCOMPARE(status_line(w)->text(), QString());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Closing while a load runs drops it: nothing of it is shown or
    // written to the settings, and the pointer is given back.
    void closing_while_a_load_runs_drops_it()
    {
        write_file(path("dark.bmp"), bmp_bytes(noise_image(600, 400, 1)));
        {
            QuarnelWindow w(folder());
            w.show();
            w.load_file(Tquarnel::Role::dark_frame, path("dark.bmp"));
            QVERIFY(w.close());
            QCOMPARE(w.loads_running(), 0);
            QTest::qWait(100);
            QVERIFY(!w.model().dark_loaded());
        }
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!content_of(path("dark.ini")).contains("recent_dark_frame_1"));
    }

    // Closing the window (as Ctrl+Q does) while a camera raw file decodes
    // stops the decode: the window goes long before the decode would end,
    // and leaves no thread behind.
    void closing_while_a_raw_decode_runs_stops_it()
    {
        DngLayout layout;
        layout.width = 8000;
        layout.height = 6000;
        layout.lossless_jpeg = true;
        layout.tile_side = 256;
        layout.frame_components = 2;
        QVERIFY(write_dng(path("dark.dng"), layout, [](int x, int y) { return std::uint16_t(1000 + ((x * 7 + y * 13) & 255)); }));
        // A whole load, the file in the page cache.
        QCOMPARE(load_picture(path("dark.dng")).size(), QSize(8000, 6000));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(load_picture(path("dark.dng")).size(), QSize(8000, 6000));
        const qint64 whole = timer.elapsed();
        {
            QuarnelWindow w(folder());
            w.show();
            w.load_file(Tquarnel::Role::dark_frame, path("dark.dng"));
            QTest::qWait(int(whole / 4));
            timer.restart();
            QVERIFY(w.close());
        }
        // Without the stop, closing would wait for the three quarters left.
        const qint64 closing = timer.elapsed();
        QVERIFY2(closing < whole / 2, qPrintable(QStringLiteral("a whole load took %1 ms, closing %2 ms").arg(whole).arg(closing)));
    }

    // A large export is written in the background: the line says so, the
    // export cannot start again meanwhile, and the confirmation comes when
    // the file is whole. Closing waits for it.
    void a_large_export_is_written_in_the_background()
    {
        for (const bool close_at_once : {false, true}) {
            const QString name = close_at_once ? "at-close.bmp" : "night.bmp";
            QuarnelWindow w(folder());
            w.show();
            set_pictures(w, noise_image(1200, 800, 1), noise_image(1200, 800, 2));
            ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) { type_file_name(dialog, path(name)); });
            QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
            QVERIFY(save.answered());
            if (close_at_once) {
                QVERIFY(w.close());
                QCOMPARE(content_of(path(name)), bmp_bytes(w.model().scaled()));
                QCOMPARE(w.current_settings().new_dark_frame_folder, dir.path());
                continue;
            }
            QVERIFY(w.export_running());
            QCOMPARE(status_line(w)->text(), "Saving " + name + "\u2026");
            QVERIFY(!ui(w).SpeedButton1->isEnabled());
            QVERIFY(!child<QAction>(w, "export_action")->isEnabled());
            QVERIFY(wait_for_work(w));
            QCOMPARE(status_line(w)->text(), "Saved " + name);
            QVERIFY(ui(w).SpeedButton1->isEnabled());
            QCOMPARE(content_of(path(name)), bmp_bytes(w.model().scaled()));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("night"), QStringList{name});
        }
    }
};

QTEST_MAIN(TestBackgroundLoading)
#include "test_background_loading.moc"
