// The camera's bias through the real window: a master bias frame from its
// action, from a drop with Shift held or from the command line's way, a
// typed pedestal, the line that says which is in force, and its folder in
// dark.ini.
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "imaging/dark_kernel.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QMimeData>
#include <QTemporaryDir>

namespace {

// A file dropped on the view as a drag does it, with the keys held.
bool drop_file(QWidget *view, const QString &file, Qt::KeyboardModifiers keys)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(view, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

constexpr int width = 12;
constexpr int height = 8;

Values level(double base)
{
    return [=](int x, int y, int) { return base + (x * 7 + y * 13) % 50; };
}

} // namespace

class TestBiasWindow : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    QString path(const QString &name) const { return folder_.filePath(name); }

    // A 16-bit pair with a 1000 ADU bias in it, loaded, at 60 %.
    void load_pair(Tquarnel &w)
    {
        write_file(path("dark.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1600)));
        write_file(path("light.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1500)));
        write_file(path("bias/master-bias.fits"), fits_fixture(USHORT_IMG, {width, height}, [](int x, int y, int) {
                       return 1000 + (x * 3 + y * 5) % 20;
                   }));
        write_file(path("small-bias.fits"), fits_fixture(USHORT_IMG, {width, height - 1}, level(1000)));
        w.open_files({path("dark.fits"), path("light.fits")});
        QVERIFY(wait_for_work(w));
        set_scale(w, 153);
    }

    // Whether the corrected image is the test image minus the dark frame
    // scaled by the rule over this bias (0 for none), sample for sample.
    static bool corrected_over_bias(const Tquarnel &w, std::uint16_t pedestal, bool frame)
    {
        const DarkCorrection &model = w.model();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint16_t d = model.dark_picture().row_of<std::uint16_t>(y)[x];
                const std::uint16_t t = model.test_picture().row_of<std::uint16_t>(y)[x];
                const std::uint16_t b = frame ? model.bias().frame.row_of<std::uint16_t>(y)[x] : pedestal;
                const std::uint16_t c = model.corrected_picture().row_of<std::uint16_t>(y)[x];
                if (c != corrected_sample(t, scaled_sample_over_bias(d, b, 153)))
                    return false;
            }
        return true;
    }

    static QString bias_line(const Tquarnel &w) { return child<QLabel>(w, "bias_label")->text(); }

private slots:
    void init() { QFile::remove(path("dark.ini")); }

    // A stacking program's master normalised to 0..1 beside a 16-bit test
    // image is read in ADU, and the bias line says so.
    void a_normalised_master_is_read_in_adu_and_said()
    {
        write_file(path("master-dark.fits"), fits_fixture(FLOAT_IMG, {width, height}, [](int x, int y, int) {
                       return (600 + (x * 7 + y * 13) % 50) / 65535.0;
                   }));
        write_file(path("master-bias.fits"), fits_fixture(FLOAT_IMG, {width, height}, [](int x, int y, int) {
                       return (500 + (x * 3 + y * 5) % 20) / 65535.0;
                   }));
        write_file(path("light16.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1500)));
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        w.open_files({path("master-dark.fits"), path("light16.fits")});
        QVERIFY(wait_for_work(w));
        set_scale(w, 153);
        const auto line = [&] { return child<QLabel>(w, "bias_label")->accessibleName(); };
        QCOMPARE(line(), QStringLiteral("Bias: none; dark frame read as 0..1, \u00d7 65535"));
        QVERIFY(child<QLabel>(w, "bias_label")->toolTip().contains(QStringLiteral("BUNIT = 'ADU'")));
        w.load_file(Tquarnel::Role::bias_frame, path("master-bias.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(line(), QStringLiteral("Bias: master-bias.fits, read as 0..1, \u00d7 65535; dark frame read as 0..1, "
                                        "\u00d7 65535"));
        const DarkCorrection &model = w.model();
        const Picture dark = load_picture(path("master-dark.fits"));
        const Picture bias = load_picture(path("master-bias.fits"));
        const Picture test = load_picture(path("light16.fits"));
        QCOMPARE(model.corrected_picture().sample_type(), SampleType::float32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float s = scaled_sample_over_bias(dark.row_of<float>(y)[x] * 65535.0f,
                                                        bias.row_of<float>(y)[x] * 65535.0f, 153);
                QCOMPARE(model.corrected_picture().row_of<float>(y)[x],
                         corrected_sample(float(test.row_of<std::uint16_t>(y)[x]), s));
            }
    }

    void a_bias_frame_is_kept_out_of_the_scaling_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+B") << "shortcut";
        QTest::newRow("dropped with Shift on the dark frame") << "drop";
        QTest::newRow("as the command line loads it") << "command line";
    }
    void a_bias_frame_is_kept_out_of_the_scaling()
    {
        QFETCH(QString, way);
        QVERIFY(QDir().mkpath(path("bias")));
        {
            QuarnelWindow w(folder_.path() + QLatin1Char('/'));
            w.show();
            load_pair(w);
            QCOMPARE(bias_line(w), QStringLiteral("Bias: none"));
            QVERIFY(!child<QToolButton>(w, "clear_bias_button")->isEnabled());
            if (way == u"shortcut") {
                ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) { type_file_name(dialog, path("bias/master-bias.fits")); });
                QVERIFY(QTest::qWaitForWindowActive(&w));
                QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
                QVERIFY(pick.answered());
                QVERIFY(wait_for_work(w));
            } else if (way == u"drop") {
                QVERIFY(drop_file(ui(w).dark_frame_image, path("bias/master-bias.fits"), Qt::ShiftModifier));
                QVERIFY(wait_for_work(w));
            } else {
                w.load_file(Tquarnel::Role::bias_frame, path("bias/master-bias.fits"));
                QVERIFY(wait_for_work(w));
            }
            QCOMPARE(bias_line(w), QStringLiteral("Bias: master-bias.fits"));
            QVERIFY(corrected_over_bias(w, 0, true));

            QTest::mouseClick(child<QToolButton>(w, "clear_bias_button"), Qt::LeftButton);
            QCOMPARE(bias_line(w), QStringLiteral("Bias: none"));
            QVERIFY(!w.model().bias().in_force());
            QVERIFY(corrected_over_bias(w, 0, false));
            w.close();
        }
        // The bias folder is remembered under its own key, after the seed's.
        const QByteArray ini = content_of(path("dark.ini"));
        const qsizetype at = ini.indexOf("\nbias_frame_folder=" + QFile::encodeName(path("bias")) + "\n");
        QVERIFY2(at > ini.indexOf("\ndark_offset="), ini.constData());
    }

    // A bias frame that does not fit the dark frame is refused with both
    // named, and the pedestal in force stays in force.
    // A camera raw dark frame brings its black level as the bias, unless one
    // is given; the line says where it came from.
    void a_raw_dark_frames_black_level_is_the_bias()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        const QString raw = folder_.filePath("dark.dng");
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        QVERIFY(write_dng(raw, layout, [](int x, int y) { return std::uint16_t(600 + x + y); }));
        w.load_file(Tquarnel::Role::dark_frame, raw);
        QVERIFY(wait_for_work(w));
        QCOMPARE(w.model().bias().pedestal, 512.0);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: black level 512 ADU"));
        // A pedestal the user typed stays in force over the next raw dark frame's.
        QLineEdit *pedestal = child<QLineEdit>(w, "pedestal_edit");
        pedestal->setText("100");
        QTest::keyClick(pedestal, Qt::Key_Return);
        w.load_file(Tquarnel::Role::dark_frame, raw);
        QVERIFY(wait_for_work(w));
        QCOMPARE(w.model().bias().pedestal, 100.0);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 100 ADU"));
    }

    // A raw dark frame whose black level its samples cannot hold is refused
    // whole: the dark frame, its view, the title, the bias and the
    // corrected image stay as they were (it once went in half, and the
    // middle view drew 16-bit samples through an 8-bit stretch).
    void a_raw_dark_frame_whose_black_level_does_not_fit_changes_nothing()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w);
        w.set_pedestal(QStringLiteral("1000"));
        const QString raw = path("black-70000.dng");
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        layout.black_levels = {70000};
        QVERIFY(write_dng(raw, layout, [](int x, int y) { return std::uint16_t(600 + x + y); }));
        const QByteArray dark = bytes_of(w.model().dark_picture());
        const QByteArray scaled = bytes_of(w.model().scaled_picture());
        const QString title = w.windowTitle();
        const QImage views[] = {ui(w).dark_frame_image->grab().toImage(), ui(w).test_dark_image->grab().toImage(),
                                ui(w).test_image->grab().toImage()};
        MessageAnswer box;
        w.load_file(Tquarnel::Role::dark_frame, raw);
        QVERIFY(wait_for_work(w));
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.text, QStringLiteral("Cannot read raw file \"%1\". Its black level of 70000 ADU does not fit its "
                                          "16-bit samples")
                               .arg(raw));
        QCOMPARE(bytes_of(w.model().dark_picture()), dark);
        QCOMPARE(bytes_of(w.model().scaled_picture()), scaled);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 1000 ADU"));
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(ui(w).dark_frame_image->grab().toImage(), views[0]);
        QCOMPARE(ui(w).test_dark_image->grab().toImage(), views[1]);
        QCOMPARE(ui(w).test_image->grab().toImage(), views[2]);
    }

    // A pedestal given before any dark frame (typed, or from the command
    // line) that the dark frame loaded next cannot hold goes, and is said:
    // the dark frame comes whole, with no bias, and the next dark frame is
    // not refused for it.
    void a_pedestal_the_dark_frame_cannot_hold_goes()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        w.set_pedestal(QStringLiteral("70000"));
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 70000 ADU"));
        load_pair(w);
        QVERIFY(child<QLabel>(w, "status_label")->text().startsWith(QStringLiteral("Cleared the pedestal of 70000 ADU")));
        QVERIFY(w.model().both_loaded());
        QVERIFY(!w.model().bias().in_force());
        QCOMPARE(bias_line(w), QStringLiteral("Bias: none"));
        QVERIFY(child<QLineEdit>(w, "pedestal_edit")->text().isEmpty());
        QVERIFY(corrected_over_bias(w, 0, false));
        QVERIFY(w.windowTitle().contains(QStringLiteral("dark.fits")));
    }

    // Changing camera: the black level of a raw dark frame leaves with it;
    // a bias frame that does not fit the next dark frame is dropped, and the
    // status line says so, instead of refusing the dark frame.
    void the_last_cameras_bias_leaves_with_its_dark_frame()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        const QString raw = folder_.filePath("camera.dng");
        // A raw frame of a size LibRaw takes; the other frames of its size.
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        const int width = 64, height = 48;
        QVERIFY(write_dng(raw, layout, [](int x, int y) { return std::uint16_t(600 + x + y); }));
        write_file(path("cooled-dark.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1600)));
        write_file(path("cooled-light.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1500)));
        write_file(path("wide-dark.fits"), fits_fixture(USHORT_IMG, {width + 1, height}, level(1600)));
        write_file(path("cooled-bias.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1000)));
        w.open_files({raw, path("cooled-light.fits")});
        QVERIFY(wait_for_work(w));
        set_scale(w, 153);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: black level 512 ADU"));
        // The cooled camera's dark frame: the raw one's black level goes.
        w.load_file(Tquarnel::Role::dark_frame, path("cooled-dark.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(bias_line(w), QStringLiteral("Bias: none"));
        QVERIFY(!w.model().bias().in_force());
        QVERIFY(!child<QToolButton>(w, "clear_bias_button")->isEnabled());
        QVERIFY(corrected_over_bias(w, 0, false));
        // Its bias frame, then a dark frame it does not fit: dropped, said.
        w.load_file(Tquarnel::Role::bias_frame, path("cooled-bias.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(bias_line(w), QStringLiteral("Bias: cooled-bias.fits"));
        w.load_file(Tquarnel::Role::dark_frame, path("wide-dark.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(w.model().dark_picture().width(), width + 1);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: none"));
        QCOMPARE(child<QLabel>(w, "status_label")->text(),
                 QStringLiteral("Dropped the bias frame cooled-bias.fits (16-bit mono 64 x 48): it does not fit the new "
                                "dark frame (16-bit mono 65 x 48)"));
        // A typed pedestal stays over the next dark frames until cleared.
        w.set_pedestal(QStringLiteral("900"));
        w.load_file(Tquarnel::Role::dark_frame, path("cooled-dark.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 900 ADU"));
        QVERIFY(corrected_over_bias(w, 900, false));
    }

    void a_refused_bias_frame_changes_nothing()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w);
        auto *pedestal = child<QLineEdit>(w, "pedestal_edit");
        pedestal->setText(QStringLiteral("1000"));
        QTest::keyClick(pedestal, Qt::Key_Return);
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 1000 ADU"));
        QVERIFY(corrected_over_bias(w, 1000, false));
        const QByteArray corrected = bytes_of(w.model().corrected_picture());
        const QImage shown = ui(w).test_image->grab().toImage();

        MessageAnswer box;
        QVERIFY(drop_file(ui(w).dark_frame_image, path("small-bias.fits"), Qt::ShiftModifier));
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.text, QStringLiteral("This bias frame is 16-bit mono 12 x 7, the dark frame is 16-bit mono "
                                          "12 x 8: the bias frame must be of the dark frame's kind and size"));
        QCOMPARE(bias_line(w), QStringLiteral("Bias: pedestal 1000 ADU"));
        QCOMPARE(pedestal->text(), QStringLiteral("1000"));
        QVERIFY(bytes_of(w.model().corrected_picture()) == corrected);
        QCOMPARE(ui(w).test_image->grab().toImage(), shown);
        QVERIFY(w.current_settings().bias_frame_folder.isEmpty());
    }

    // The analysis says when the dark frame sits on a floor and no bias is
    // given, and says nothing of it once one is.
    void the_analysis_names_a_floor_while_no_bias_is_given()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w);
        QTest::mouseClick(ui(w).scale_analysis_button, Qt::LeftButton);
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        auto *fit = child<QLabel>(*analysis, "fit_label");
        const QString floor = QStringLiteral(
            "The dark frame's lowest samples lie at 1600 ADU, far above zero: scaling it scales the camera's bias "
            "too; load a master bias frame (Ctrl+B) or type a pedestal in the main window to keep the bias out of "
            "the scaling.");
        QTRY_VERIFY(!analysis->working() && fit->text().contains(floor));
        w.set_pedestal(QStringLiteral("1000"));
        QTRY_VERIFY(!analysis->working() && !fit->text().isEmpty());
        QVERIFY2(!fit->text().contains(QStringLiteral("lowest samples")), qPrintable(fit->text()));
        QTest::mouseClick(child<QToolButton>(w, "clear_bias_button"), Qt::LeftButton);
        QTRY_VERIFY(!analysis->working() && fit->text().contains(floor));
    }

    // The corrected image, far below the test image once the bias is out,
    // shows through its own stretch; the test image's stays at hand.
    void the_corrected_image_has_a_stretch_of_its_own()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w);
        w.load_file(Tquarnel::Role::bias_frame, path("bias/master-bias.fits"));
        QVERIFY(wait_for_work(w));
        // The screen pixels of the view that show black.
        const auto black_pixels = [&] {
            const QImage shown = ui(w).test_image->grab().toImage();
            int black = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    black += qGray(shown.pixel(x, y)) == 0;
            return black;
        };
        const int own = black_pixels();
        auto *shared = child<QCheckBox>(w, "shared_stretch_box");
        QTest::mouseClick(shared, Qt::LeftButton);
        QVERIFY(shared->isChecked());
        const int under_test_stretch = black_pixels();
        QVERIFY2(under_test_stretch >= width * height && own < under_test_stretch / 4,
                 qPrintable(QStringLiteral("%1 black, %2 under the test image's stretch").arg(own).arg(under_test_stretch)));
        QTest::mouseClick(shared, Qt::LeftButton);
        set_scale(w, 0); // the stretch follows the scale
        QVERIFY(black_pixels() < under_test_stretch / 4);
    }

    // The headers' exposures, temperatures and dates for both frames, the
    // ratio marked, and a sentence when the best scale lies far from it.
    void the_analysis_shows_how_the_frames_were_taken_data()
    {
        QTest::addColumn<QStringList>("dark_cards");
        QTest::addColumn<QStringList>("test_cards");
        QTest::addColumn<QString>("lines");
        // The pair's noise is least at 100 %, far from the exposures' 60 %.
        QTest::newRow("exposure, temperature and date of both")
            << QStringList{"EXPTIME =                 300.", "CCD-TEMP=                -10.",
                           "DATE-OBS= '2026-11-02T21:14:03'"}
            << QStringList{"EXPOSURE=                 180.", "CCD-TEMP=               -4.8",
                           "DATE-OBS= '2026-11-02T23:40:59.5'"}
            << QStringLiteral("Exposure: dark 300 s, test 180 s (60.0 %)\n"
                              "Sensor: dark \u221210.0 \u00b0C, test \u22124.8 \u00b0C\n"
                              "Taken: dark 2026-11-02 21:14, test 2026-11-02 23:40\n"
                              "The best scale and the exposure ratio differ by more than the range of equally good "
                              "scales: this usually means the sensor was warmer or colder for one frame than for the "
                              "other, or a bias still in the dark frame.");
        QTest::newRow("a date on one frame, in another form")
            << QStringList{} << QStringList{"DATE-OBS= '02/11/26'"} << QStringLiteral("Taken: dark ?, test 02/11/26");
    }
    void the_analysis_shows_how_the_frames_were_taken()
    {
        QFETCH(QStringList, dark_cards);
        QFETCH(QStringList, test_cards);
        QFETCH(QString, lines);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        write_file(path("dark.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1600), 0, 1, false, false,
                                                   dark_cards));
        write_file(path("light.fits"), fits_fixture(USHORT_IMG, {width, height}, level(1500), 0, 1, false, false,
                                                    test_cards));
        w.open_files({path("dark.fits"), path("light.fits")});
        QVERIFY(wait_for_work(w));
        QTest::mouseClick(ui(w).scale_analysis_button, Qt::LeftButton);
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        auto *frames = child<QLabel>(*analysis, "frames_label");
        QTRY_VERIFY(!analysis->working() && !frames->text().isEmpty());
        QCOMPARE(frames->text(), lines);
    }

    void a_typed_pedestal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("in force") << "250" << QString() << "Bias: pedestal 250 ADU";
        QTest::newRow("cleared") << "" << QString() << "Bias: none";
        QTest::newRow("not a number") << "lots" << "'lots' is not a valid floating point value"
                                      << "Bias: pedestal 1000 ADU";
        QTest::newRow("above the samples")
            << "70000" << "A pedestal of 70000 ADU does not fit the dark frame's samples (16-bit mono)"
            << "Bias: pedestal 1000 ADU";
    }
    void a_typed_pedestal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w);
        w.set_pedestal(QStringLiteral("1000"));
        auto *pedestal = child<QLineEdit>(w, "pedestal_edit");
        pedestal->setText(typed);
        MessageAnswer box;
        QTest::keyClick(pedestal, Qt::Key_Return);
        if (!error.isEmpty()) {
            QTRY_VERIFY(box.answered());
            QCOMPARE(box.text, error);
        }
        QCOMPARE(bias_line(w), line);
        // The box shows the pedestal in force, never one refused.
        const double in_force = w.model().bias().pedestal;
        QCOMPARE(pedestal->text(), in_force != 0.0 ? QString::number(in_force) : QString());
        QVERIFY(corrected_over_bias(w, std::uint16_t(w.model().bias().pedestal), false));
    }
};

QTEST_MAIN(TestBiasWindow)
#include "test_bias_window.moc"
