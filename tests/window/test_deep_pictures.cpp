// FITS, TIFF and camera raw pictures through the real window: loaded from the command
// line's way, shown stretched, read out at 1:1, refused when the kinds of a
// pair differ, and exported in the dark frame's own kind of file.
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "imaging/dark_kernel.h"
#include "formats/picture_file.h"
#include "bmp_fixtures.h"
#include "picture_support.h"
#include "window/inspect_histogram.h"
#include "window/inspect_window.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QPushButton>
#include <QLineEdit>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <cmath>

namespace {

// The mean grey of what a view shows, in all of it or in a part.
double mean_grey(QWidget *view, QRect part = QRect())
{
    const QImage whole = view->grab().toImage();
    const QImage shown = part.isEmpty() ? whole : whole.copy(part);
    double sum = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            sum += qGray(shown.pixel(x, y));
    return sum / (shown.width() * shown.height());
}

// A dark sky as a camera records it: a pedestal near the bottom of the
// range with a little noise, far from what a linear view shows as grey.
Values sky(double pedestal, int channels_offset)
{
    return [=](int x, int y, int c) { return pedestal + (x * 31 + y * 17 + c * channels_offset) % 40; };
}

} // namespace

class TestDeepPictures : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    QString path(const QString &name) const { return folder_.filePath(name); }

    // Writes a pair of the kind and loads it as a command line would.
    void load_pair(Tquarnel &w, const QString &kind)
    {
        const QSize size(120, 80);
        if (kind == u"FITS 16-bit mono") {
            const QStringList cards{QStringLiteral("BAYERPAT= 'RGGB'"), QStringLiteral("OBJECT  = 'NGC 7000'")};
            write_file(path("dark.fits"), fits_fixture(USHORT_IMG, {120, 80}, sky(300, 0), 0, 1, false, false, cards));
            write_file(path("light.fits"), fits_fixture(USHORT_IMG, {120, 80}, sky(1200, 0)));
            w.open_files({path("dark.fits"), path("light.fits")});
            QVERIFY(wait_for_work(w));
        } else if (kind == u"FITS float colour") {
            write_file(path("dark.fits"), fits_fixture(FLOAT_IMG, {120, 80, 3}, sky(0.01, 5)));
            write_file(path("light.fits"), fits_fixture(FLOAT_IMG, {120, 80, 3}, sky(0.05, 7)));
            w.open_files({path("dark.fits"), path("light.fits")});
            QVERIFY(wait_for_work(w));
        } else if (kind == u"Camera raw") {
            DngLayout layout;
            layout.width = 120;
            layout.height = 80;
            const Values dark = sky(300, 0), light = sky(1200, 0);
            QVERIFY(write_dng(path("dark.dng"), layout, [&](int x, int y) { return std::uint16_t(dark(x, y, 0)); }));
            QVERIFY(write_dng(path("light.DNG"), layout, [&](int x, int y) { return std::uint16_t(light(x, y, 0)); }));
            w.open_files({path("dark.dng"), path("light.DNG")});
            QVERIFY(wait_for_work(w));
        } else {
            write_file(path("dark.tif"), tiff_fixture(path("dark.tif"), size, {16, SAMPLEFORMAT_UINT, 3}, sky(300, 3)));
            write_file(path("light.tif"), tiff_fixture(path("light.tif"), size, {16, SAMPLEFORMAT_UINT, 3}, sky(1500, 9)));
            w.open_files({path("dark.tif"), path("light.tif")});
            QVERIFY(wait_for_work(w));
        }
    }

private slots:
    void init()
    {
        for (const QString &name : QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(path(name));
    }

    void pairs_go_from_load_to_export_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("written"); // the free name and the kind's extension
        QTest::addColumn<QString>("typed");   // empty for the name offered
        QTest::newRow("FITS 16-bit mono") << "FITS 16-bit mono"
                                          << QStringList{"FITS (*.fits *.fit *.fts)", "TIFF (*.tif *.tiff)"}
                                          << "scale-dark-frame-0000.fits" << "";
        // A typed extension of a kind offered chooses that kind.
        QTest::newRow("FITS 16-bit mono, typed as TIFF") << "FITS 16-bit mono"
                                                         << QStringList{"FITS (*.fits *.fit *.fts)", "TIFF (*.tif *.tiff)"}
                                                         << "f.tif" << "f.tif";
        QTest::newRow("FITS float colour, typed as FIT") << "FITS float colour"
                                                         << QStringList{"FITS (*.fits *.fit *.fts)", "TIFF (*.tif *.tiff)"}
                                                         << "f.FIT" << "f.FIT";
        QTest::newRow("TIFF 16-bit colour, typed as FITS") << "TIFF 16-bit colour"
                                                           << QStringList{"TIFF (*.tif *.tiff)", "FITS (*.fits *.fit *.fts)"}
                                                           << "f.fts" << "f.fts";
        QTest::newRow("TIFF 16-bit colour, typed as a kind not offered")
            << "TIFF 16-bit colour" << QStringList{"TIFF (*.tif *.tiff)", "FITS (*.fits *.fit *.fts)"}
            << "f.bmp.tif" << "f.bmp";
        QTest::newRow("FITS float colour") << "FITS float colour"
                                           << QStringList{"FITS (*.fits *.fit *.fts)", "TIFF (*.tif *.tiff)"}
                                           << "scale-dark-frame-0000.fits" << "";
        // A raw file cannot be written: its own kind is FITS.
        QTest::newRow("Camera raw") << "Camera raw" << QStringList{"FITS (*.fits *.fit *.fts)", "TIFF (*.tif *.tiff)"}
                                    << "scale-dark-frame-0000.fits" << "";
        QTest::newRow("TIFF 16-bit colour") << "TIFF 16-bit colour"
                                            << QStringList{"TIFF (*.tif *.tiff)", "FITS (*.fits *.fit *.fts)"}
                                            << "scale-dark-frame-0000.tif" << "";
    }
    void pairs_go_from_load_to_export()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, filters);
        QFETCH(QString, written);
        QFETCH(QString, typed);
        // Exports go to the folder, as the settings say.
        write_file(path("dark.ini"), ("[main]\nnew_dark_frame_folder=" + folder_.path() + "\n").toUtf8());
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, kind);
        QVERIFY(w.model().both_loaded());
        ui(w).dark_offset_edit->setText(QStringLiteral("60"));
        QCOMPARE(int(w.model().scale()), 153);

        // Linear, the sky would be all but black; stretched it is not, and
        // the corrected image, shown with the test image's stretch, is
        // darker than the test image was at no scale.
        const double corrected_grey = mean_grey(ui(w).test_image);
        QVERIFY2(corrected_grey > 20, qPrintable(QString::number(corrected_grey)));
        QVERIFY2(mean_grey(ui(w).dark_frame_image) > 20, "dark frame shown stretched");
        QCOMPARE(ui(w).test_dark_image->picture_size(), QSize(120, 80));
        if (w.model().dark_picture().channels() == 1) {
            // A mono frame shows grey.
            const QImage shown = ui(w).dark_frame_image->grab().toImage();
            int coloured = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb pixel = shown.pixel(x, y);
                    coloured += qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel);
                }
            QCOMPARE(coloured, 0);
        }

        QStringList shown_filters;
        QString shown_name;
        ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
            shown_filters = dialog->nameFilters();
            shown_name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            type_file_name(dialog, typed.isEmpty() ? shown_name : typed);
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(answer.answered());
        QCOMPARE(shown_filters, filters);
        QCOMPARE(shown_name, QStringLiteral("scale-dark-frame-0000"));
        const Picture exported = load_picture(path(written));
        const Picture &scaled = w.model().scaled_picture();
        QCOMPARE(exported.sample_type(), scaled.sample_type());
        QCOMPARE(exported.channels(), scaled.channels());
        QVERIFY(bytes_of(exported) == bytes_of(scaled));
        QCOMPARE(exported.origin().kind, written.endsWith(u"tif") ? FileKind::tiff : FileKind::fits);
        if (exported.origin().kind == w.model().dark_picture().origin().kind)
            QCOMPARE(exported.origin().bayer_pattern, w.model().dark_picture().origin().bayer_pattern);
        QVERIFY(w.close());
    }

    // A test image of a kind the dark frame cannot pair with is loaded and
    // closes the dark frame, its black level with it, and the status line
    // says so; the views show the test image alone. A dark frame of another
    // kind the same way round.
    void a_picture_of_another_kind_closes_the_other()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, QStringLiteral("FITS 16-bit mono"));
        write_file(path("light.bmp"), bmp_bytes(noise_image(120, 80, 3)));
        w.load_file(Tquarnel::Role::test_image, path("light.bmp"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(status_line(w)->text(), QStringLiteral("Closed the dark frame dark.fits (16-bit mono): it cannot be "
                                                        "combined with the new test image (8-bit colour)"));
        QVERIFY(!w.model().dark_loaded());
        QCOMPARE(w.model().test_picture().size(), QSize(120, 80));
        QCOMPARE(ui(w).dark_frame_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_dark_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_image->picture_size(), QSize(120, 80));
        QVERIFY(w.model().scaled_picture().is_null());
        QVERIFY(ui(w).dark_frame_image->toolTip().contains(QStringLiteral("none loaded")));
        QCOMPARE(w.windowTitle(), QStringLiteral("light.bmp \u2014 Quarnel"));
        // The other way round: a 16-bit dark frame closes the bitmap.
        w.load_file(Tquarnel::Role::dark_frame, path("dark.fits"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(status_line(w)->text(), QStringLiteral("Closed the test image light.bmp (8-bit colour): it cannot "
                                                        "be combined with the new dark frame (16-bit mono)"));
        QVERIFY(!w.model().test_loaded());
        QCOMPARE(ui(w).test_image->picture_size(), QSize(0, 0));
        QVERIFY(ui(w).dark_frame_image->toolTip().endsWith(u", 16-bit mono, colour filter array RGGB"));
        QVERIFY(w.close());
    }

    // The File menu closes either picture; the other stays, shown alone.
    void the_file_menu_closes_each_picture()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, QStringLiteral("FITS 16-bit mono"));
        auto *close_dark = w.findChild<QAction *>(QStringLiteral("close_dark_frame_action"));
        auto *close_test = w.findChild<QAction *>(QStringLiteral("close_test_image_action"));
        QVERIFY(close_dark && close_test);
        QVERIFY(close_dark->isEnabled() && close_test->isEnabled());
        // The companions open meanwhile follow, and paint what is left.
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        QTest::mouseClick(ui(w).scale_analysis_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        close_test->trigger();
        inspect->grab();
        QVERIFY(!w.model().test_loaded());
        QVERIFY(w.model().dark_loaded());
        QVERIFY(!close_test->isEnabled());
        QCOMPARE(ui(w).test_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_dark_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).dark_frame_image->picture_size(), QSize(120, 80));
        QCOMPARE(w.windowTitle(), QStringLiteral("dark.fits \u2014 Quarnel"));
        // Loaded again, then the dark frame closed: the test image as loaded.
        w.load_file(Tquarnel::Role::test_image, path("light.fits"));
        QVERIFY(wait_for_work(w));
        QVERIFY(w.model().both_loaded());
        const QImage corrected_shown = ui(w).test_image->grab().toImage();
        close_dark->trigger();
        inspect->grab();
        w.findChild<ScaleAnalysisWindow *>()->grab();
        QVERIFY(!w.model().dark_loaded());
        QVERIFY(!close_dark->isEnabled());
        QCOMPARE(ui(w).dark_frame_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_dark_image->picture_size(), QSize(0, 0));
        QCOMPARE(ui(w).test_image->picture_size(), QSize(120, 80));
        QVERIFY(ui(w).test_image->grab().toImage() != corrected_shown);
        QCOMPARE(w.windowTitle(), QStringLiteral("light.fits \u2014 Quarnel"));
        QVERIFY(w.close());
    }

    void inspect_reads_out_native_values_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("16-bit mono") << "FITS 16-bit mono";
        QTest::newRow("float colour") << "FITS float colour";
    }
    void inspect_reads_out_native_values()
    {
        QFETCH(QString, kind);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, kind);
        ui(w).dark_offset_edit->setText(QStringLiteral("60"));
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        // Shown stretched without being asked.
        QCOMPARE(inspect->stretch_box->currentIndex(), 1);
        inspect->show_at_one_to_one(QPoint(7, 5));
        // The pointer over the middle of the pane, as a move sends it (a
        // cursor set where the last row left it would send none).
        const QPoint middle = inspect->test_pane->rect().center();
        QMouseEvent move(QEvent::MouseMove, QPointF(middle), inspect->test_pane->mapToGlobal(QPointF(middle)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inspect->test_pane, &move);
        const QPoint p = inspect->test_pane->picture_pixel(middle);
        // FITS rows run upwards: picture row y is the file's row 79 - y,
        // FITS row 80 - y. The values as the file holds them, each by its
        // type's rule.
        QString expected = QStringLiteral("FITS x %1, y %2").arg(p.x() + 1).arg(80 - p.y());
        if (kind == u"FITS 16-bit mono") {
            const int d = int(sky(300, 0)(p.x(), 79 - p.y(), 0));
            const int t = int(sky(1200, 0)(p.x(), 79 - p.y(), 0));
            const int s = d * 153 / 255;
            expected += QStringLiteral("   d %1 t %2 S %3 C %4").arg(d).arg(t).arg(s).arg(t - s);
        } else {
            // Planes red, green, blue; floats as typed, to 7 digits.
            const auto text = [](float v) { return QString::number(v, 'g', 7); };
            const QString names[] = {QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")};
            for (int plane = 0; plane < 3; ++plane) {
                const float d = float(sky(0.01, 5)(p.x(), 79 - p.y(), plane));
                const float t = float(sky(0.05, 7)(p.x(), 79 - p.y(), plane));
                const float s = scaled_sample(d, 153);
                expected += QStringLiteral("   %1: d %2 t %3 S %4 C %5")
                                .arg(names[plane], text(d), text(t), text(s), text(corrected_sample(t, s)));
            }
        }
        QCOMPARE(inspect->readout->text(), expected);
    }

    // With a bias in force the readout gives its sample b after the dark
    // frame's, and S and C by the rule over it.
    void inspect_reads_out_the_bias_in_force_data()
    {
        QTest::addColumn<QString>("bias"); // "pedestal" or "frame"
        QTest::newRow("pedestal") << "pedestal";
        QTest::newRow("bias frame") << "frame";
    }
    void inspect_reads_out_the_bias_in_force()
    {
        QFETCH(QString, bias);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, QStringLiteral("FITS 16-bit mono"));
        const Values bias_values = [](int x, int y, int) { return 280 + (x + y) % 7; };
        if (bias == "pedestal") {
            w.set_pedestal(QStringLiteral("290"));
        } else {
            write_file(path("bias.fits"), fits_fixture(USHORT_IMG, {120, 80}, bias_values));
            w.load_file(Tquarnel::Role::bias_frame, path("bias.fits"));
            QVERIFY(wait_for_work(w));
        }
        ui(w).dark_offset_edit->setText(QStringLiteral("60"));
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        inspect->show_at_one_to_one(QPoint(7, 5));
        const QPoint middle = inspect->test_pane->rect().center();
        QMouseEvent move(QEvent::MouseMove, QPointF(middle), inspect->test_pane->mapToGlobal(QPointF(middle)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inspect->test_pane, &move);
        const QPoint p = inspect->test_pane->picture_pixel(middle);
        const int file_row = 79 - p.y();
        const auto d = std::uint16_t(sky(300, 0)(p.x(), file_row, 0));
        const auto t = std::uint16_t(sky(1200, 0)(p.x(), file_row, 0));
        const auto b = std::uint16_t(bias == "pedestal" ? 290 : bias_values(p.x(), file_row, 0));
        const std::uint16_t scaled = scaled_sample_over_bias(d, b, 153);
        QCOMPARE(inspect->readout->text(), QStringLiteral("FITS x %1, y %2   d %3 b %4 t %5 S %6 C %7")
                                               .arg(p.x() + 1)
                                               .arg(80 - p.y())
                                               .arg(d)
                                               .arg(b)
                                               .arg(t)
                                               .arg(scaled)
                                               .arg(t - scaled));
        // Cleared, the readout is the one without a bias.
        child<QToolButton>(w, "clear_bias_button")->click();
        QApplication::sendEvent(inspect->test_pane, &move);
        QVERIFY2(inspect->readout->text().endsWith(QStringLiteral("   d %1 t %2 S %3 C %4")
                                                       .arg(d)
                                                       .arg(t)
                                                       .arg(d * 153 / 255)
                                                       .arg(t - d * 153 / 255)),
                 qPrintable(inspect->readout->text()));
    }

    // A pair of two sizes, of any kind, is said to be one in Inspect as in
    // the main window.
    void inspect_says_when_a_pair_differs_in_size_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FITS") << "fits";
        QTest::newRow("TIFF") << "tif";
        QTest::newRow("camera raw") << "dng";
    }
    void inspect_says_when_a_pair_differs_in_size()
    {
        QFETCH(QString, kind);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        const QSize sizes[] = {QSize(120, 80), QSize(100, 90)};
        const QString names[] = {path("dark." + kind), path("light." + kind)};
        for (int i = 0; i < 2; ++i) {
            if (kind == "fits") {
                write_file(names[i], fits_fixture(USHORT_IMG, {sizes[i].width(), sizes[i].height()}, sky(300, 0)));
            } else if (kind == "tif") {
                write_file(names[i], tiff_fixture(names[i], sizes[i], {16, SAMPLEFORMAT_UINT, 1}, sky(300, 0)));
            } else {
                DngLayout layout;
                layout.width = sizes[i].width();
                layout.height = sizes[i].height();
                QVERIFY(write_dng(names[i], layout, [](int x, int y) { return std::uint16_t(300 + (x + y) % 40); }));
            }
        }
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        QVERIFY(!inspect->shared_area_label->isVisibleTo(inspect));
        w.open_files({names[0], names[1]});
        QVERIFY(wait_for_work(w));
        const QSize dark = w.model().dark_picture().size();
        const QSize test = w.model().test_picture().size();
        QVERIFY(dark != test);
        QVERIFY(inspect->shared_area_label->isVisibleTo(inspect));
        const auto text = [](QSize size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); };
        QCOMPARE(inspect->shared_area_label->text(),
                 QStringLiteral("The pictures differ in size: dark frame %1, test image %2; only the %3 area both "
                                "pictures share is compared")
                     .arg(text(dark), text(test), text(dark.boundedTo(test))));
    }

    // The middle view shows the scaled dark frame on its own stretch: with
    // no bias, at a small scale it lies far below the dark frame, which
    // under the dark frame's stretch is black. The box "Inputs' stretches"
    // shows it so, to compare. Inspect's middle pane does the same.
    void the_scaled_dark_frame_is_seen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("16-bit mono") << "FITS 16-bit mono";
        QTest::newRow("float colour") << "FITS float colour";
    }
    void the_scaled_dark_frame_is_seen()
    {
        QFETCH(QString, kind);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, kind);
        ui(w).dark_offset_edit->setText(QStringLiteral("20"));
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        QCOMPARE(inspect->stretch_box->currentIndex(), 1);
        // The pictures alone, not what lies around them.
        const QRect in_view = ui(w).test_dark_image->shown_rect();
        const QRect in_pane = QRectF(inspect->scaled_pane->pane_point(QPointF(0, 0)),
                                     inspect->scaled_pane->pane_point(QPointF(120, 80)))
                                  .toAlignedRect()
                                  .adjusted(1, 1, -1, -1);
        const double own_view = mean_grey(ui(w).test_dark_image, in_view);
        const double own_pane = mean_grey(inspect->scaled_pane, in_pane);
        QVERIFY2(own_view > 40, qPrintable(QString::number(own_view)));
        QVERIFY2(own_pane > 40, qPrintable(QString::number(own_pane)));
        child<QCheckBox>(w, "shared_stretch_box")->setChecked(true);
        QVERIFY(inspect->shared_stretch_box->isChecked());
        const double compared_view = mean_grey(ui(w).test_dark_image, in_view);
        const double compared_pane = mean_grey(inspect->scaled_pane, in_pane);
        QVERIFY2(compared_view < own_view / 3, qPrintable(QStringLiteral("%1 %2").arg(compared_view).arg(own_view)));
        QVERIFY2(compared_pane < own_pane / 3, qPrintable(QStringLiteral("%1 %2").arg(compared_pane).arg(own_pane)));
    }

    // A 16-bit sky lies in the first few percent of the range: the histogram
    // spreads the samples on a log axis, where the dark frame's sky (300 ADU)
    // and the test image's (1200 ADU) stand apart, each where the axis says.
    void inspect_histogram_spreads_deep_samples()
    {
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        load_pair(w, QStringLiteral("FITS 16-bit mono"));
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        InspectHistogram *histogram = inspect->histogram;
        QTRY_VERIFY(histogram->histogram(InspectHistogram::test).has_value());
        QVERIFY(histogram->log_samples());
        QVERIFY(QTest::qWaitForWindowExposed(inspect));
        const QRect plot = histogram->plot_area();
        // The marks kept for the end; each curve drawn alone, the columns
        // where it stands above the axis.
        const std::vector<InspectHistogram::Mark> marks = histogram->marks();
        histogram->set_marks({});
        std::optional<SampleHistogram> curves[InspectHistogram::curve_count];
        for (int c = 0; c < InspectHistogram::curve_count; ++c)
            curves[c] = histogram->histogram(InspectHistogram::Curve(c));
        const QRgb base = histogram->palette().color(QPalette::Base).rgb();
        const auto raised_columns = [&](InspectHistogram::Curve curve) {
            for (int c = 0; c < InspectHistogram::curve_count; ++c)
                histogram->set_histogram(InspectHistogram::Curve(c), c == curve ? curves[c] : std::nullopt);
            const QImage shown = histogram->grab().toImage();
            std::vector<int> columns;
            for (int x = plot.left() + 1; x <= plot.right(); ++x)
                for (int y = plot.top(); y < plot.bottom() - 3; ++y)
                    if (shown.pixel(x, y) != base) {
                        columns.push_back(x);
                        break;
                    }
            return columns;
        };
        const auto column_of = [&](double sample) {
            return plot.left() + histogram->position_of(sample) * (plot.width() - 1);
        };
        const std::vector<int> dark = raised_columns(InspectHistogram::dark);
        const std::vector<int> test = raised_columns(InspectHistogram::test);
        QVERIFY(!dark.empty() && !test.empty());
        // Each sky where the axis puts its samples, 300..339 and 1200..1239
        // (give or take the smoothing of the line).
        QVERIFY2(dark.front() >= column_of(300) - 3 && dark.back() <= column_of(340) + 3,
                 qPrintable(QStringLiteral("%1..%2 of %3..%4").arg(dark.front()).arg(dark.back()).arg(column_of(300)).arg(column_of(340))));
        QVERIFY2(test.front() >= column_of(1200) - 3 && test.back() <= column_of(1240) + 3,
                 qPrintable(QStringLiteral("%1..%2").arg(test.front()).arg(test.back())));
        // Apart: on a linear axis of 16 bits they lay 1.3 % of the width apart.
        QVERIFY(test.front() - dark.back() > plot.width() / 20);
        // The stretch marks stand on the same axis.
        QVERIFY(!marks.empty());
        for (const InspectHistogram::Mark &mark : marks)
            if (mark.curve == InspectHistogram::test)
                QVERIFY(mark.black > 1100 && mark.black < 1240);
    }

    // A tile-compressed dark frame is exported as one under its own kind of
    // name, unless the plain kind is chosen in the dialog.
    void a_compressed_dark_frame_exports_as_chosen_data()
    {
        QTest::addColumn<QString>("filter"); // chosen; empty for the one offered first
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("as offered") << "" << "night.fits.fz" << true;
        QTest::newRow("plain chosen") << "FITS (*.fits *.fit *.fts)" << "night.fits" << false;
    }
    void a_compressed_dark_frame_exports_as_chosen()
    {
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(bool, compressed);
        write_file(path("dark.ini"), ("[main]\nnew_dark_frame_folder=" + folder_.path() + "\n").toUtf8());
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        const QByteArray dark = fits_fixture(USHORT_IMG, {120, 80}, sky(300, 0), 0, 1, true);
        write_file(path("dark.fits.fz"), dark);
        write_file(path("light.fits.fz"), dark);
        w.open_files({path("dark.fits.fz"), path("light.fits.fz")});
        QVERIFY(wait_for_work(w));
        QVERIFY(w.model().both_loaded());
        QStringList shown_filters;
        ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
            shown_filters = dialog->nameFilters();
            if (!filter.isEmpty())
                dialog->selectNameFilter(filter);
            type_file_name(dialog, QStringLiteral("night"));
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(answer.answered());
        QCOMPARE(shown_filters, (QStringList{"FITS, tile-compressed (*.fits.fz *.fz)", "FITS (*.fits *.fit *.fts)",
                                             "TIFF (*.tif *.tiff)"}));
        const Picture exported = load_picture(path(written));
        QCOMPARE(exported.origin().tile_compressed, compressed);
        QVERIFY(bytes_of(exported) == bytes_of(w.model().scaled_picture()));
    }

    // The readout counts a pixel as its file's kind does: a FITS file's
    // from 1, row 1 its first row (the bottom one unless ROWORDER says
    // TOP-DOWN), as DS9 does; a TIFF or BMP file's from 0 at the top left.
    // Each file has one hot pixel, in column 4 and row 2 of its data
    // counted from 0.
    void readout_counts_pixels_as_the_file_does_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QPoint>("pixel"); // in the picture, row 0 at the top
        QTest::addColumn<QString>("readout");
        const Values hot = [](int x, int y, int) { return x == 4 && y == 2 ? 999.0 : 100.0; };
        const QStringList top_down{QStringLiteral("ROWORDER= 'TOP-DOWN'")};
        const QString fits_hot = QStringLiteral("FITS x 5, y 3   d 999 t 999");
        QTest::newRow("FITS") << "fits" << fits_fixture(USHORT_IMG, {8, 6}, hot) << QPoint(4, 3) << fits_hot;
        QTest::newRow("FITS, TOP-DOWN") << "fits" << fits_fixture(USHORT_IMG, {8, 6}, hot, 0, 1, false, false, top_down)
                                        << QPoint(4, 2) << fits_hot;
        QTest::newRow("FITS, NAXIS 4") << "fits" << fits_fixture(USHORT_IMG, {8, 6, 1, 1}, hot) << QPoint(4, 3)
                                       << fits_hot;
        QTest::newRow("FITS tile-compressed, TOP-DOWN")
            << "fz" << fits_fixture(USHORT_IMG, {8, 6}, hot, 0, 1, true, false, top_down) << QPoint(4, 2) << fits_hot;
        QTest::newRow("TIFF") << "tif" << tiff_fixture(path("fixture.tif"), QSize(8, 6), {16, SAMPLEFORMAT_UINT, 1}, hot)
                              << QPoint(4, 2) << QStringLiteral("image x 4, y 2   d 999 t 999");
        QImage bitmap(8, 6, QImage::Format_RGB888);
        bitmap.fill(QColor(10, 10, 10));
        bitmap.setPixelColor(4, 2, QColor(200, 200, 200));
        QTest::newRow("BMP") << "bmp" << bmp_bytes(bitmap) << QPoint(4, 2)
                             << QStringLiteral("image x 4, y 2   R: d 200 t 200");
    }
    void readout_counts_pixels_as_the_file_does()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QPoint, pixel);
        QFETCH(QString, readout);
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        write_file(path("dark." + name), content);
        write_file(path("light." + name), content);
        w.open_files({path("dark." + name), path("light." + name)});
        QVERIFY(wait_for_work(w));
        QTest::mouseClick(ui(w).inspect_button, Qt::LeftButton);
        auto *inspect = w.findChild<InspectWindow *>();
        QVERIFY(inspect);
        inspect->show_at_one_to_one(pixel);
        // The pointer over the middle of the pixel.
        const QPointF centre = inspect->test_pane->pane_point(QPointF(pixel) + QPointF(0.5, 0.5));
        const QPoint at(int(std::floor(centre.x())), int(std::floor(centre.y())));
        QCOMPARE(inspect->test_pane->picture_pixel(at), pixel);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), inspect->test_pane->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inspect->test_pane, &move);
        QVERIFY2(inspect->readout->text().startsWith(readout), qPrintable(inspect->readout->text()));
    }

    // The analysis window, Auto and the plot on FITS and TIFF pairs whose
    // test image holds the dark frame at 60 % (k = 153).
    void the_analysis_finds_the_scale_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FITS 16-bit mono mosaic") << "FITS 16-bit mono mosaic";
        QTest::newRow("FITS float colour") << "FITS float colour";
        QTest::newRow("TIFF 16-bit colour") << "TIFF 16-bit colour";
    }
    void the_analysis_finds_the_scale()
    {
        QFETCH(QString, kind);
        // A dark pattern with hot pixels, and an image of it at k = 153 on a
        // sky, with noise of its own.
        const Values dark = [](int x, int y, int c) {
            return (x * 7 + y * 11) % 37 == 0 ? 9000.0 + (x + c) * 50 : 300.0 + (x * 7 + y * 13 + c * 5) % 50 * 20;
        };
        const Values light = [dark](int x, int y, int c) {
            const int noise
                = int((unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u) % 21) - 10;
            return 1000 + std::floor(dark(x, y, c) * 153 / 255) + noise;
        };
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        if (kind.startsWith(u"FITS")) {
            const bool floats = kind.contains(u"float");
            const QList<long> sizes = floats ? QList<long>{120, 80, 3} : QList<long>{120, 80};
            const QStringList cards = floats ? QStringList() : QStringList{QStringLiteral("BAYERPAT= 'RGGB'")};
            const int bitpix = floats ? FLOAT_IMG : USHORT_IMG;
            write_file(path("dark.fits"), fits_fixture(bitpix, sizes, dark, 0, 1, false, false, cards));
            write_file(path("light.fits"), fits_fixture(bitpix, sizes, light, 0, 1, false, false, cards));
            w.open_files({path("dark.fits"), path("light.fits")});
            QVERIFY(wait_for_work(w));
        } else {
            const TiffLayout layout{16, SAMPLEFORMAT_UINT, 3};
            write_file(path("dark.tif"), tiff_fixture(path("dark.tif"), {120, 80}, layout, dark));
            write_file(path("light.tif"), tiff_fixture(path("light.tif"), {120, 80}, layout, light));
            w.open_files({path("dark.tif"), path("light.tif")});
            QVERIFY(wait_for_work(w));
        }
        QVERIFY(w.model().both_loaded());
        ui(w).full_track->setValue(ui(w).full_track->maximum()); // 0 %, far from the best
        QTest::mouseClick(ui(w).scale_analysis_button, Qt::LeftButton);
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        auto *best = analysis->findChild<QLabel *>(QStringLiteral("best_scale_label"));
        QVERIFY2(best->text().startsWith(u"Best scale: 60"), qPrintable(best->text()));
        auto *fit = analysis->findChild<QLabel *>(QStringLiteral("fit_label"));
        QCOMPARE(fit->text().contains(u"within each colour of the mosaic"), kind.contains(u"mosaic"));
        auto *auto_button = analysis->findChild<QPushButton *>(QStringLiteral("auto_button"));
        QVERIFY(auto_button->isEnabled());
        QTest::mouseClick(auto_button, Qt::LeftButton);
        QVERIFY2(std::abs(w.model().scale() - 153) <= 2, qPrintable(QString::number(w.model().scale())));
        // The plot reads out the curves in the samples' units.
        auto *plot = analysis->findChild<ScalePlot *>();
        const QPointF at(plot->x_of_scale(153), plot->height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
        const QString readout = plot->readout();
        QVERIFY2(readout.contains(QRegularExpression(QStringLiteral("^Scale \\d+\\.\\d %\nNoise "))), qPrintable(readout));
        // Float samples in ADU too (not normalised to 0..1).
        QVERIFY2(readout.contains(u" ADU"), qPrintable(readout));
    }
};

QTEST_MAIN(TestDeepPictures)
#include "test_deep_pictures.moc"
