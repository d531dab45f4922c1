// The Batch window through its real controls: lights added, a run started
// from the main window's dark frame, a light double-clicked into the main
// window, and Cancel.
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "window/batch_window.h"
#include "window_support.h"

#include <QDir>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <random>

namespace {

constexpr int width = 96;
constexpr int height = 72;

// A 16-bit FITS frame: a dark signal with hot pixels at scale k on a sky,
// with noise of its own.
QByteArray frame_file(int k, double sky, unsigned seed)
{
    auto random = std::make_shared<std::mt19937>(seed);
    return fits_fixture(16, {width, height}, [=](int x, int y, int) {
        const bool hot = (x * 7 + y * 13) % 23 == 0;
        const double signal = hot ? 8000 + 50 * ((x + y) % 40) : 300 + (x * y) % 100;
        return std::round(sky + signal * k / 255 + std::normal_distribution<double>(0, 10)(*random));
    }, 32768);
}

} // namespace

class TestBatchWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString folder() const { return dir_.path() + QLatin1Char('/'); }

    // The main window with the dark frame loaded, and its Batch window opened by its key.
    BatchWindow *open_batch(QuarnelWindow &w)
    {
        const QString dark = folder() + "dark.fits";
        if (!QFile::exists(dark))
            write_file(dark, frame_file(255, 0, 1));
        w.show();
        if (!QTest::qWaitForWindowActive(&w))
            qFatal("no active window");
        w.load_file(Tquarnel::Role::dark_frame, dark);
        if (!wait_for_work(w))
            qFatal("the dark frame never loaded");
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        auto *batch = w.findChild<BatchWindow *>();
        if (!batch || !batch->isVisible())
            qFatal("no Batch window");
        return batch;
    }

    QStringList make_lights(const QString &name, int count)
    {
        const QString lights = folder() + name;
        QDir().mkpath(lights);
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths << QDir(lights).filePath(QStringLiteral("light_%1.fits").arg(i, 4, 10, QLatin1Char('0')));
            write_file(paths.last(), frame_file(60 + 15 * i % 150, 1500, 100 + i));
        }
        return paths;
    }

private slots:
    // The dialogs that add lights open where the user's files are: beside
    // the folder last added from, else the first light's, else the dark
    // frame's, that folder chosen in Add folder.
    void adding_dialogs_open_beside_the_frames_data()
    {
        QTest::addColumn<QString>("added"); // added before, under the folder: "", a folder or a file
        QTest::addColumn<QString>("expected"); // the folder the dialogs are about
        QTest::newRow("nothing added: the dark frame's") << "" << "";
        QTest::newRow("a folder added") << "night1" << "night1";
        QTest::newRow("a light added") << "night2/light_0000.fits" << "night2";
    }
    void adding_dialogs_open_beside_the_frames()
    {
        QFETCH(QString, added);
        QFETCH(QString, expected);
        make_lights("night1", 1);
        make_lights("night2", 1);
        QuarnelWindow w(folder());
        BatchWindow *batch = open_batch(w);
        if (!added.isEmpty())
            batch->add_lights({folder() + added});
        const QString near = QDir::cleanPath(folder() + expected);
        QString folder_dialog_selection;
        ModalAnswer<QFileDialog> add_folder([&](QFileDialog *dialog) {
            folder_dialog_selection = dialog->selectedFiles().value(0);
            dialog->reject();
        });
        batch->add_folder_button->click();
        QVERIFY(add_folder.answered());
        QCOMPARE(QDir::cleanPath(folder_dialog_selection), near);
        QString files_dialog_folder;
        ModalAnswer<QFileDialog> add_files([&](QFileDialog *dialog) {
            files_dialog_folder = dialog->directory().absolutePath();
            dialog->reject();
        });
        batch->add_files_button->click();
        QVERIFY(add_files.answered());
        QCOMPARE(files_dialog_folder, near);
    }

    // Each light gets a row, its file and a point on the plot; a double
    // click loads it as the test image.
    void calibrates_and_hands_a_light_to_the_main_window_data()
    {
        QTest::addColumn<bool>("current_scale");
        QTest::newRow("best scale for each light") << false;
        QTest::newRow("the current scale") << true;
    }
    void calibrates_and_hands_a_light_to_the_main_window()
    {
        QFETCH(bool, current_scale);
        QuarnelWindow w(folder());
        BatchWindow *batch = open_batch(w);
        set_scale(w, 100);
        const QStringList lights = make_lights(current_scale ? "fixed" : "auto", 3);
        batch->add_lights({QFileInfo(lights[0]).absolutePath()});
        QCOMPARE(batch->frames_table->rowCount(), 3);
        QCOMPARE(batch->output_folder_edit->text(), QFileInfo(lights[0]).absolutePath() + "/calibrated");
        (current_scale ? batch->current_scale_button : batch->auto_scale_button)->click();

        QSignalSpy finished(batch, &BatchWindow::batch_finished);
        batch->start_button->click();
        QVERIFY(batch->running());
        QVERIFY(!batch->start_button->isEnabled());
        QVERIFY(finished.wait(60000));
        for (int i = 0; i < 3; ++i) {
            const FrameRow &row = batch->rows()[std::size_t(i)];
            QVERIFY(row.status.startsWith(QStringLiteral("ok")));
            QCOMPARE(batch->frames_table->item(i, 11)->text(), row.status);
            if (current_scale)
                QCOMPARE(int(*row.k), 100);
            else
                QVERIFY2(*row.good_from <= 60 + 15 * i && 60 + 15 * i <= *row.good_to, qPrintable(QString::number(*row.k)));
            QVERIFY(!load_picture(batch->output_folder_edit->text() + "/" + QFileInfo(lights[i]).fileName()).is_null());
        }
        QCOMPARE(batch->plot->points().size(), std::size_t(3));
        QVERIFY(batch->start_button->isEnabled());

        const QRect cell = batch->frames_table->visualItemRect(batch->frames_table->item(1, 0));
        // A person's double click: a press and release, then the double click.
        QTest::mouseClick(batch->frames_table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(batch->frames_table->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(wait_for_work(w));
        QVERIFY2(w.windowTitle().startsWith("dark.fits + " + QFileInfo(lights[1]).fileName()), qPrintable(w.windowTitle()));
        QVERIFY(w.model().both_loaded());
        // At the scale its row gives.
        QCOMPARE(int(w.model().scale()), *batch->rows()[1].k);
    }

    // Cancel ends the run after the lights in flight: every file in the
    // output folder is whole, and the lights not started are left alone.
    void cancel_leaves_only_whole_files()
    {
        QuarnelWindow w(folder());
        BatchWindow *batch = open_batch(w);
        const QStringList lights = make_lights("cancelled", 12);
        batch->add_lights(lights);
        QSignalSpy finished(batch, &BatchWindow::batch_finished);
        batch->start_button->click();
        batch->cancel_button->click();
        QVERIFY(finished.wait(60000));
        int calibrated = 0;
        for (const FrameRow &row : batch->rows())
            calibrated += row.calibrated;
        QVERIFY(calibrated < lights.size());
        const QDir out(batch->output_folder_edit->text());
        const QStringList written = out.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(written.size(), calibrated + 1);
        QVERIFY(written.contains("scales.tsv"));
        for (const QString &file : written)
            if (file != u"scales.tsv")
                QVERIFY2(!load_picture(out.filePath(file)).is_null(), qPrintable(file));

        // Start again: the lights done are kept with their scales, the rest
        // calibrated, and no status names a command-line flag.
        std::vector<std::optional<int>> scales;
        for (const FrameRow &row : batch->rows())
            scales.push_back(row.calibrated ? row.k : std::nullopt);
        batch->start_button->click();
        QVERIFY(finished.wait(60000));
        for (std::size_t i = 0; i < batch->rows().size(); ++i) {
            const FrameRow &row = batch->rows()[i];
            QVERIFY2(row.calibrated, qPrintable(row.status));
            QVERIFY2(!row.status.contains(QStringLiteral("--")), qPrintable(row.status));
            QCOMPARE(row.kept, scales[i].has_value());
            if (scales[i])
                QCOMPARE(row.k, scales[i]);
        }
        QCOMPARE(out.entryList(QDir::Files | QDir::Hidden).size(), lights.size() + 1);
        QCOMPARE(content_of(out.filePath("scales.tsv")).count('\n'), lights.size() + 1);
    }

    // Quitting while a batch runs asks first; the user may stay, or quit
    // after the lights in flight are finished and the table is written.
    void quitting_during_a_batch_asks_first()
    {
        auto *w = new QuarnelWindow(folder());
        BatchWindow *batch = open_batch(*w);
        const QStringList lights = make_lights("quitting", 40);
        batch->add_lights(lights);
        batch->start_button->click();
        QVERIFY(batch->running());
        QString asked;
        {
            ModalAnswer<QMessageBox> stay([&](QMessageBox *box) {
                asked = box->text();
                box->button(QMessageBox::No)->click();
            });
            QVERIFY(!w->close());
            QVERIFY(stay.answered());
        }
        QVERIFY2(asked.startsWith(QStringLiteral("A batch is running.")), qPrintable(asked));
        QVERIFY(w->isVisible());
        if (!batch->running()) {
            batch->start_button->click(); // it ended while the question was asked: a run again
            QVERIFY(batch->running());
        }
        const QString out = batch->output_folder_edit->text();
        ModalAnswer<QMessageBox> quit([&](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(w->close());
        QVERIFY(quit.answered());
        QVERIFY(!batch->running());
        // Every light written is whole and listed; none half-written.
        const QStringList written = QDir(out).entryList({"*.fits"}, QDir::Files);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), written.size() + 1);
        const QByteArray table = content_of(QDir(out).filePath("scales.tsv"));
        for (const QString &file : written) {
            QVERIFY2(table.contains(file.toUtf8()), qPrintable(file));
            QVERIFY(!load_picture(QDir(out).filePath(file)).is_null());
        }
        delete w;
    }

    // Add folder takes every kind of picture file the program loads, camera
    // raw files among them; the plot by DATE-OBS joins the lights in time
    // order and reaches past 100 % where a light's scale does.
    void folders_and_the_plot_take_what_the_program_does()
    {
        QuarnelWindow w(folder());
        BatchWindow *batch = open_batch(w);
        const QString mixed = folder() + "mixed";
        QDir().mkpath(mixed);
        for (const char *name : {"a.fits", "b.DNG", "c.cr2", "d.tif", "e.bmp", "notes.txt"})
            write_file(QDir(mixed).filePath(QLatin1String(name)), "x");
        batch->add_lights({mixed});
        QStringList names;
        for (int r = 0; r < batch->frames_table->rowCount(); ++r)
            names << batch->frames_table->item(r, 0)->text();
        QCOMPARE(names, (QStringList{"a.fits", "b.DNG", "c.cr2", "d.tif", "e.bmp"}));

        std::vector<FrameRow> rows(3);
        const QStringList times = {"2026-12-14T23:00:00", "2026-12-14T21:00:00", "2026-12-14T22:00:00"};
        const int scales[] = {100, 306, 200};
        for (int i = 0; i < 3; ++i) {
            rows[std::size_t(i)].k = scales[i];
            rows[std::size_t(i)].date_obs = times[i];
        }
        batch->plot->set_rows(rows);
        batch->plot->set_by_time(true);
        const std::vector<BatchPlot::Point> points = batch->plot->points();
        QCOMPARE(points.size(), std::size_t(3));
        QCOMPARE(points[0].percent, 306 * 100.0 / 255);
        QCOMPARE(points[1].percent, 200 * 100.0 / 255);
        QCOMPARE(points[2].percent, 100 * 100.0 / 255);
        QVERIFY(points[0].x < points[1].x && points[1].x < points[2].x);
    }

    // Started before it can run, it says what is missing.
    void start_says_what_is_missing()
    {
        QuarnelWindow w(folder());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        auto *batch = w.findChild<BatchWindow *>();
        QVERIFY(batch);
        QString said;
        ModalAnswer<QMessageBox> box([&](QMessageBox *shown) {
            said = shown->text();
            shown->accept();
        });
        batch->start_button->click();
        QTRY_VERIFY(box.answered());
        QCOMPARE(said, batch_needs_dark_frame().message());
    }
};

QTEST_MAIN(TestBatchWindow)
#include "test_batch_window.moc"
