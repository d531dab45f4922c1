/*
 * Checks the scale analysis window through the main window that owns it: synthetic dark frames and
 * test images with a known mixing scale go in, and the labels, plot and model are compared with
 * what that scale implies. A scale is a whole number k over 255, so 153 means 60 %. The usual
 * order is to load a pair, click the analysis button, and wait until the window reports that it is
 * no longer working before reading results. The wait runs the event loop, which lets a
 * computation's outcome reach the labels and the plot. The other direction is tested too, from the
 * Auto button and the plot back to the main window's slider, edit field and pictures.
 */
#include "analysis/bitmap_scale_analysis.h"
#include "window/scale_analysis_window.h"
#include "contrast.h"
#include "file_fixtures.h"
#include "window_support.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <random>

namespace {

// Compared word for word with the label before a pair is loaded, so a change of wording in the
// window has to be made here as well.
const QString no_pair_text = QStringLiteral("Load a dark frame and a test image to see the noise at every scale.");
// The ending is the single ellipsis character; three full stops would not compare equal.
const QString working_text = QStringLiteral("Working out the noise at every scale\u2026");

// A test image that holds the dark frame at scale k0 on a flat sky.
QImage light_frame(const QImage &dark, int k0)
{
    // The integer division rounds down and the sum stops at 255. With k0 = 153 a dark sample of
    // 100 becomes 40 + 60 = 100, and the brightest, 255, becomes 40 + 153 = 193, so nothing clips.
    // With k0 = 255, samples above 215 do reach the limit.
    QImage test(dark.size(), bitmap_format);
    for (int y = 0; y < dark.height(); ++y)
        for (int i = 0; i < dark.width() * 3; ++i)
            test.scanLine(y)[i] = uchar(std::min(255, 40 + dark.constScanLine(y)[i] * k0 / 255));
    return test;
}

QImage halved(const QImage &picture)
{
    // The copy is deep, so the caller's picture keeps its values. Odd samples round down: 215
    // becomes 107.
    QImage out = picture.copy();
    for (int y = 0; y < out.height(); ++y)
        for (int i = 0; i < out.width() * 3; ++i)
            out.scanLine(y)[i] = uchar(out.scanLine(y)[i] / 2);
    return out;
}

// Finds a label by object name and gives null if there is none, so the names used in these tests
// must match those set in the analysis window.
QLabel *label(ScaleAnalysisWindow *analysis, const char *name)
{
    return analysis->findChild<QLabel *>(QLatin1String(name));
}

QPushButton *auto_button(ScaleAnalysisWindow *analysis)
{
    return analysis->findChild<QPushButton *>(QStringLiteral("auto_button"));
}

ScalePlot *plot_of(ScaleAnalysisWindow *analysis) { return analysis->findChild<ScalePlot *>(QStringLiteral("plot")); }

// Sizes the plot so that one pixel is one step of k: every scale has its own x.
void one_pixel_per_scale(ScalePlot *plot)
{
    // The width outside the plotting area is taken not to change with the widget's width, so
    // widening the widget by the shortfall widens the area by as much. An area 600 wide with a
    // highest scale of 765 would grow by 165. The comparison below checks that this held.
    // Positions from x_of_scale that were read before the resize no longer apply.
    const double area_width = plot->x_of_scale(highest_scale) - plot->x_of_scale(0);
    plot->resize(plot->width() + highest_scale - int(std::lround(area_width)), plot->height());
    QCOMPARE(plot->x_of_scale(highest_scale) - plot->x_of_scale(0), double(highest_scale));
}

void mouse(ScalePlot *plot, QEvent::Type type, double x, Qt::MouseButtons buttons)
{
    // Half the height keeps the pointer level constant, so the tests vary x alone.
    const QPointF at(x, plot->height() / 2.0);
    // Qt's convention is followed: a move names no button as its cause, while press and release
    // name the left one. The buttons argument is the state after the event, so a press passes
    // LeftButton, a release passes NoButton, and a drag is a move with LeftButton held.
    QMouseEvent event(type, at, plot->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    // sendEvent delivers before it returns, so the effect can be checked on the next line, and the
    // event may live on the stack because Qt does not take ownership of it.
    QApplication::sendEvent(plot, &event);
}

QPalette theme(bool dark)
{
    if (dark)
        return dark_palette();
    // The roles that matter for contrast are set explicitly, so the light case does not depend on
    // the desktop's own theme.
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::Base, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        light.setColor(role, Qt::black);
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    return light;
}

// Loads the pair as the window does and opens the analysis.
ScaleAnalysisWindow *analysed(Tquarnel &w, const QImage &dark, const QImage &test)
{
    // The pair is loaded before the analysis is opened; the test of a newer pair covers the
    // opposite order. The returned window is found among the main window's children, so it belongs
    // to w and must not be used after w is gone. It is null if the click created no window.
    set_pictures(w, dark, test);
    ui(w).scale_analysis_button->click();
    return w.findChild<ScaleAnalysisWindow *>();
}

} // namespace

// Each test builds its own main window on one shared temporary folder, which is deleted with the
// test object. Tests with a _data partner run once for each row.
class TestScaleAnalysisWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Ends in a slash because callers append file names directly.
    QString folder() const { return dir.path() + QLatin1Char('/'); }

private slots:
    // Qt Test calls this before each test function and each data row, so they start from the same
    // settings, with the dark offset at 255, that is 100 %.
    void init() { write_file(folder() + "dark.ini", "[main]\ndark_offset=255\n"); }

    void shows_the_best_scale_and_warnings_data()
    {
        QTest::addColumn<QImage>("dark");
        QTest::addColumn<QImage>("test");
        QTest::addColumn<QString>("best");
        QTest::addColumn<QString>("warning");
        const QImage dark = noise_image(90, 70, 1);
        // The test image was built with k = 153, and 153/255 is 60.0 %. The upper end of the range
        // is the next step, 154/255 = 60.4 %.
        QTest::newRow("dark frame at 60 %")
            << dark << light_frame(dark, 153) << "Best scale: 60.0 %, anything from 60.0 to 60.4 % is as good" << "";
        // Different seeds give patterns that have nothing to do with each other, so subtracting
        // one at whatever strength adds noise instead of removing it. Auto stays usable here and
        // stands for 0 %.
        QTest::newRow("unrelated dark frame")
            << noise_image(90, 70, 2) << light_frame(dark, 153) << "No scale lowers the noise: Auto sets 0 %"
            << "This dark frame does not lower the noise of this image at any scale.";
        // Halving the dark frame means it would have to count double: a sample of 200 is 240 in
        // the test image and 100 in the dark frame, and 240 - 100 * 510 / 255 = 40, the flat sky.
        // The minimum at k = 510 lies beyond what can be set, so the best scale offered is 100 %.
        QTest::newRow("dark frame too weak")
            << halved(dark) << light_frame(dark, 255) << "Best scale: 100.0 %"
            << "The noise is lowest at about 200 %: this dark frame is weaker than the image's dark signal; a longer "
               "or warmer dark frame would fit.";
        // An empty image shares no area with the other, so there is nothing to compute. The
        // message fits neither beginning checked for the Auto button, which therefore has to be
        // disabled.
        QTest::newRow("no pixels in common")
            << QImage() << light_frame(dark, 153) << "The dark frame and the test image have no pixels in common." << "";
    }
    void shows_the_best_scale_and_warnings()
    {
        QFETCH(QImage, dark);
        QFETCH(QImage, test);
        QFETCH(QString, best);
        QFETCH(QString, warning);
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, test);
        QVERIFY(analysis);
        // Keeps the event loop running until the result is in and moves on as soon as it is; 20
        // seconds is the upper limit before the test fails.
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QVERIFY(analysis->isVisible());
        QCOMPARE(analysis->windowTitle(), "Scale analysis \u2014 dark.bmp + light.bmp \u2014 Quarnel");
        QCOMPARE(label(analysis, "best_scale_label")->text(), best);
        QCOMPARE(label(analysis, "warning_label")->text(), warning);
        QCOMPARE(label(analysis, "warning_label")->isVisible(), !warning.isEmpty());
        QCOMPARE(auto_button(analysis)->isEnabled(), best.startsWith("Best scale") || best.startsWith("No scale"));
    }

    void auto_moves_everything_as_the_slider_does()
    {
        const QImage dark = noise_image(90, 70, 3);
        const QImage test = light_frame(dark, 153);
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, test);
        QVERIFY(analysis);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QTest::mouseClick(auto_button(analysis), Qt::LeftButton);

        // The same pair in a second window, the slider moved there by keys.
        QuarnelWindow by_hand(folder());
        by_hand.show();
        set_pictures(by_hand, dark, test);
        ui(by_hand).full_track->setFocus();
        // Home puts the slider at its lowest value and each Right moves it one step. The slider
        // runs against the scale, value = 255 - k, so 102 steps arrive at k = 153.
        QTest::keyClick(ui(by_hand).full_track, Qt::Key_Home);
        for (int i = 0; i < 255 - 153; ++i)
            QTest::keyClick(ui(by_hand).full_track, Qt::Key_Right);

        // The absolute values are checked as well as the match between the windows; otherwise two
        // windows that were wrong in the same way would pass.
        QCOMPARE(ui(w).full_track->value(), 255 - 153);
        QCOMPARE(ui(w).full_track->value(), ui(by_hand).full_track->value());
        QCOMPARE(ui(w).dark_offset_edit->text(), "60");
        QCOMPARE(ui(w).dark_offset_edit->text(), ui(by_hand).dark_offset_edit->text());
        QCOMPARE(int(w.model().scale()), int(by_hand.model().scale()));
        QCOMPARE(w.model().scaled(), by_hand.model().scaled());
        QCOMPARE(w.model().corrected(), by_hand.model().corrected());
        // The grabs compare what is painted, so a view that was not refreshed after Auto shows up
        // even when the model is right.
        QCOMPARE(ui(w).test_dark_image->grab().toImage(), ui(by_hand).test_dark_image->grab().toImage());
        QCOMPARE(ui(w).test_image->grab().toImage(), ui(by_hand).test_image->grab().toImage());
    }

    void a_newer_pair_replaces_a_computation_still_running()
    {
        QuarnelWindow w(folder());
        w.show();
        // Here the window is opened with nothing loaded, so it has to follow pairs that arrive
        // later.
        ui(w).scale_analysis_button->click();
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        QCOMPARE(label(analysis, "best_scale_label")->text(), no_pair_text);

        // A large pair at 25 %, then at once a small one at 60 %.
        const QImage large_dark = noise_image(1500, 1200, 4);
        // 1500 x 1200 pixels with three samples each make 5.4 million samples, meant to keep the
        // computation busy while the next pair is loaded. The scale 64/255 is about 25 %, far
        // enough from 60 % that a late result of this pair could not be mistaken for the second
        // one's.
        set_pictures(w, large_dark, light_frame(large_dark, 64));
        QVERIFY(analysis->working());
        const QImage dark = noise_image(90, 70, 5);
        set_pictures(w, dark, light_frame(dark, 153));
        // Nothing of the first pair is left on show.
        QCOMPARE(label(analysis, "best_scale_label")->text(), working_text);
        // Auto has no scale to set until the new result is there, so it must not stay enabled from
        // an earlier pair.
        QVERIFY(!auto_button(analysis)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QCOMPARE(label(analysis, "best_scale_label")->text(), "Best scale: 60.0 %, anything from 60.0 to 60.4 % is as good");

        // A cancelled load changes nothing: the pair and its curves stay.
        ModalAnswer<QFileDialog> cancel([](QFileDialog *dialog) { dialog->reject(); });
        // The answer is set up before the click, because it has to be in place when the click
        // opens the file dialog.
        QTest::mouseClick(ui(w).load_test_image_button, Qt::LeftButton);
        QVERIFY(cancel.answered());
        QCOMPARE(label(analysis, "best_scale_label")->text(), "Best scale: 60.0 %, anything from 60.0 to 60.4 % is as good");
        QVERIFY(auto_button(analysis)->isEnabled());
    }

    void says_when_only_part_is_compared()
    {
        const QImage dark = noise_image(90, 70, 6);
        QuarnelWindow w(folder());
        w.show();
        // The copy is 80 wide and 75 high although its source is only 70 high; QImage fills the
        // rows beyond the source with zeros. Each picture is thus larger in one direction, and the
        // shared area, 80 x 70, equals neither picture.
        ScaleAnalysisWindow *analysis = analysed(w, dark, light_frame(dark, 153).copy(0, 0, 80, 75));
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QVERIFY(label(analysis, "fit_label")
                    ->text()
                    .endsWith("\nThe pictures differ in size: only the 80 x 70 area both pictures share is compared."));
    }

    void a_computation_that_cannot_start_says_so()
    {
        const QImage dark = noise_image(90, 70, 7);
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, light_frame(dark, 153));
        auto *job = analysis->findChild<ScaleAnalysisJob *>(QStringLiteral("job"));
        QVERIFY(job);
        // The real computation is stopped first, so that its result cannot arrive and replace the
        // failure, which is then raised by emitting the job's signal directly.
        job->stop();
        emit job->failed("Cannot start the computation: Resource temporarily unavailable");
        QCOMPARE(label(analysis, "warning_label")->text(),
                 "Cannot start the computation: Resource temporarily unavailable");
        QVERIFY(label(analysis, "warning_label")->isVisible());
        QCOMPARE(label(analysis, "best_scale_label")->text(), "");
        // A failure must also end the working state, with no best scale on show and nothing for
        // Auto to set.
        QVERIFY(!analysis->working());
        QVERIFY(!auto_button(analysis)->isEnabled());
    }

    void plot_maps_scale_and_x_data()
    {
        QTest::addColumn<int>("k");
        // Takes in both ends of the range, neighbouring values around 60 % and 100 %, and scales
        // beyond 100 %.
        for (const int k : {0, 1, 152, 153, 254, 255, 260, 510, 765})
            QTest::addRow("k %d", k) << k;
    }
    void plot_maps_scale_and_x()
    {
        QFETCH(int, k);
        ScalePlot plot;
        // At 700 pixels there are fewer pixels than scales, since k runs up to at least 765.
        // Neighbouring scales lie less than a pixel apart, so the way back to k works only if x
        // keeps its fraction.
        plot.resize(700, 400);
        const double left = plot.x_of_scale(0);
        const double right = plot.x_of_scale(highest_scale);
        QCOMPARE(plot.x_of_scale(full_scale), left + (right - left) / 3); // 100 % a third of the way
        QCOMPARE(plot.scale_at_x(plot.x_of_scale(k)), k);
        // One pixel outside either end has to give no scale at all, not the nearest one.
        QCOMPARE(plot.scale_at_x(left - 1), std::nullopt);
        QCOMPARE(plot.scale_at_x(right + 1), std::nullopt);
    }

    void readout_says_the_values_at_the_pointer_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("readout");
        // The test image holds the dark frame at 60 % on a flat sky: no noise
        // is left at 60 %; at 100 % every sample with t = 40 + 0.6 d < d clips.
        QTest::newRow("60 %") << 153 << "Scale 60.0 %\nNoise 0.0 ADU, -100 %\nClipped 0.0 %";
        // At 100 % a sample of 100 becomes 40 + 60 = 100 and is not below the dark frame, while
        // 101 also becomes 100 and clips. The placeholders are filled in by the test from the
        // curves and its own count.
        QTest::newRow("100 %") << 255 << "Scale 100.0 %\nNoise %1 ADU, %2 %\nClipped %3 %";
        // The text ends after the noise line, as the readout gives no clipped share at this scale.
        QTest::newRow("200 %, past the clipped curve") << 510 << "Scale 200.0 %\nNoise %1 ADU, %2 %";
    }
    void readout_says_the_values_at_the_pointer()
    {
        QFETCH(int, k);
        QFETCH(QString, readout);
        const QImage dark = noise_image(90, 70, 8);
        const QImage test = light_frame(dark, 153);
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, test);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        ScalePlot *plot = plot_of(analysis);
        one_pixel_per_scale(plot);
        // Until the pointer has been over the plot there is nothing to read out.
        QCOMPARE(plot->readout(), "");
        mouse(plot, QEvent::MouseMove, plot->x_of_scale(k), Qt::NoButton);

        // Rows with placeholders get their numbers here; the 60 % row is already complete. The
        // noise comes from the same curve functions the test can call directly, the clipped share
        // from an independent count over the pictures.
        if (readout.contains("%1")) {
            const ScaleCurves curves = scale_curves(scale_tables(dark, test));
            // The curves are indexed by point, not by scale, so k has to be converted before sigma
            // is asked for.
            const int point = point_of_scale(k);
            int clipped = 0;
            for (int y = 0; y < dark.height(); ++y)
                for (int i = 0; i < dark.width() * 3; ++i)
                    clipped += test.constScanLine(y)[i] < dark.constScanLine(y)[i];
            // Three figures of the noise at 0 %: one decimal.
            QVERIFY(curves.sigma(0) >= 10 && curves.sigma(0) < 100);
            // The percentage is the change against the noise at 0 %: 20 against 25 gives (20 / 25
            // - 1) * 100 = -20. Each arg call fills the lowest placeholder left, so the order of
            // the calls matters and %3 remains for the next step.
            readout = readout.arg(QString::number(curves.sigma(point), 'f', curves.sigma(point) >= 100 ? 0 : 1))
                          .arg(std::lround((curves.sigma(point) / curves.sigma(0) - 1) * 100));
            // The share is taken over samples, not pixels: 90 * 70 * 3 = 18900.
            if (readout.contains("%3"))
                readout = readout.arg(QString::number(clipped * 100.0 / (dark.width() * dark.height() * 3), 'f', 1));
        }
        QCOMPARE(plot->readout(), readout);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(plot, &leave);
        QCOMPARE(plot->readout(), "");
    }

    void a_click_or_drag_on_the_plot_sets_the_scale()
    {
        const QImage dark = noise_image(90, 70, 9);
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, light_frame(dark, 153));
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        ScalePlot *plot = plot_of(analysis);
        one_pixel_per_scale(plot);

        // The press alone already sets the scale; it does not wait for the release.
        mouse(plot, QEvent::MouseButtonPress, plot->x_of_scale(64), Qt::LeftButton);
        QCOMPARE(int(w.model().scale()), 64);
        // A step on the way, so the drag has to follow the pointer to its last position.
        mouse(plot, QEvent::MouseMove, plot->x_of_scale(102), Qt::LeftButton);
        mouse(plot, QEvent::MouseMove, plot->x_of_scale(153), Qt::LeftButton);
        mouse(plot, QEvent::MouseButtonRelease, plot->x_of_scale(153), Qt::NoButton);
        QCOMPARE(int(w.model().scale()), 153);
        QCOMPARE(ui(w).full_track->value(), slider_inverse(153));
        QCOMPARE(ui(w).dark_offset_edit->text(), "60");
        // Moving without a button only reads out.
        mouse(plot, QEvent::MouseMove, plot->x_of_scale(30), Qt::NoButton);
        QCOMPARE(int(w.model().scale()), 153);
        // Past 100 % the controls stop at 100 %.
        mouse(plot, QEvent::MouseButtonPress, plot->x_of_scale(400), Qt::LeftButton);
        QCOMPARE(int(w.model().scale()), 255);
        QCOMPARE(ui(w).dark_offset_edit->text(), "100");
    }

    // A bias frame with a pattern of its own under both frames: with it in
    // force the analysis compares the dark current alone, finds its scale,
    // and Auto sets it; cleared, the curves of the whole frame come back.
    void a_bias_in_force_is_kept_out_of_the_analysis()
    {
        QImage bias(90, 70, bitmap_format), dark(90, 70, bitmap_format), test(90, 70, bitmap_format);
        // The fixed seed and the plain remainder give the same pictures wherever the test runs;
        // the standard's distribution classes may differ between libraries.
        std::mt19937 random(12);
        for (int y = 0; y < 70; ++y)
            for (int i = 0; i < 90 * 3; ++i) {
                // The bias is 20 to 79 and the current 0 to 59, so the largest test sample is 79 +
                // 30 + 35 = 144 and nothing clips. For b = 50 and a current of 40 the dark frame
                // has 90 and the test image 104. Without the bias these are 40 and 54, and 54 - 24
                // leaves the flat 30.
                const int b = 20 + int(random() % 60);
                const int current = int(random() % 60);
                bias.scanLine(y)[i] = uchar(b);
                dark.scanLine(y)[i] = uchar(b + current);
                test.scanLine(y)[i] = uchar(b + 30 + current * 153 / 255);
            }
        QuarnelWindow w(folder());
        w.show();
        ScaleAnalysisWindow *analysis = analysed(w, dark, test);
        QLabel *best = label(analysis, "best_scale_label");
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        // The bias pattern is in both frames at full strength and the current at 60 %. Both vary
        // over 60 values, so the best scale for the whole frames is drawn up towards 80 %. The
        // check that it is not 60 % shows that the bias really makes a difference in this pair.
        const QString whole_frame = best->text();
        QVERIFY2(!whole_frame.startsWith("Best scale: 60.0 %"), qPrintable(whole_frame));

        load_picture_as(w, Tquarnel::Role::bias_frame, bias);
        // Makes sure the bias was accepted, so that a wrong scale further down points to the
        // analysis and not to the loading.
        QVERIFY(w.model().bias().in_force());
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QVERIFY2(best->text().startsWith("Best scale: 60.0 %"), qPrintable(best->text()));
        QTest::mouseClick(auto_button(analysis), Qt::LeftButton);
        QCOMPARE(int(w.model().scale()), 153);

        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("clear_bias_button")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QCOMPARE(best->text(), whole_frame);
    }

    // A mono pair whose test image has a sky per colour of a mosaic, and no
    // card: the analysis guesses a mosaic. Chosen by hand, mono pairs
    // adjacent pixels; the choice holds for that test image's file while the
    // program runs, and another file starts from the automatic pairing.
    void a_pairing_chosen_by_hand_holds_for_its_file()
    {
        const int width = 80, height = 60;
        std::mt19937 random(13);
        // About one pixel in 25 is hot, at 5000 to 19999, and the others lie between 300 and 399.
        // The same values go into the dark frame and, at 60 %, into the light.
        std::vector<double> current(std::size_t(width * height));
        for (double &c : current)
            c = random() % 25 == 0 ? 5000 + random() % 15000 : 300 + random() % 100;
        const auto at = [&](int x, int y) { return current[std::size_t(y * width + x)]; };
        write_file(folder() + "mono-dark.fits", fits_fixture(USHORT_IMG, {width, height}, [&](int x, int y, int) {
                       return at(x, y);
                   }));
        const QByteArray light = fits_fixture(USHORT_IMG, {width, height}, [&](int x, int y, int) {
            // The sky is the same for pixels two apart and differs by 3000 or 6000 between
            // colours. The largest sum, 9000 + 11999 + 19 = 21018, fits the 16-bit image.
            const double sky = x % 2 == 0 && y % 2 == 0 ? 3000 : x % 2 != y % 2 ? 6000 : 9000;
            return sky + std::floor(at(x, y) * 153 / 255) + random() % 20;
        });
        // Both files get the same bytes. Building the light twice would draw new random numbers,
        // and the noise texts compared further down could then differ. As it is, the file is the
        // one thing that tells the two images apart.
        write_file(folder() + "mosaic-light.fits", light);
        write_file(folder() + "same-light.fits", light);
        QuarnelWindow w(folder());
        w.show();
        w.load_file(Tquarnel::Role::dark_frame, folder() + "mono-dark.fits");
        w.load_file(Tquarnel::Role::test_image, folder() + "mosaic-light.fits");
        QVERIFY(wait_for_work(w));
        ui(w).scale_analysis_button->click();
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        auto *pairing = analysis->findChild<QComboBox *>(QStringLiteral("pairing_box"));
        QVERIFY(pairing && pairing->isEnabled());
        QLabel *fit = label(analysis, "fit_label");
        QLabel *noise = label(analysis, "noise_label");
        const QString guessed = QStringLiteral("Looks like a colour mosaic: pairs taken two pixels apart.");
        const QString mono = QStringLiteral("Paired as chosen: adjacent pixels, as in a mono frame.");
        // Waits for the text as well as the end of the work, so the values read next belong to the
        // pairing that is meant.
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working() && fit->text().contains(guessed), 20000);
        const QString noise_within_colours = noise->text();

        // Chosen with the keyboard, as a person reaches the box.
        pairing->setFocus();
        // One Down moves from the automatic entry at index 0 to the next one, mono.
        QTest::keyClick(pairing, Qt::Key_Down);
        QCOMPARE(pairing->currentText(), "Mono: adjacent pixels");
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working() && fit->text().contains(mono), 20000);
        QVERIFY(!fit->text().contains(guessed));
        // The sky's pattern now counts as noise.
        QVERIFY2(noise->text() != noise_within_colours, qPrintable(noise->text()));
        const QString noise_of_neighbours = noise->text();

        w.load_file(Tquarnel::Role::test_image, folder() + "same-light.fits");
        QVERIFY(wait_for_work(w));
        // The choice was made for the other file, so this one starts at the automatic entry even
        // though its pixels are identical.
        QCOMPARE(pairing->currentIndex(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working() && fit->text().contains(guessed), 20000);
        QCOMPARE(noise->text(), noise_within_colours);

        w.load_file(Tquarnel::Role::test_image, folder() + "mosaic-light.fits");
        QVERIFY(wait_for_work(w));
        // The earlier choice comes back with its file, without a key being pressed.
        QCOMPARE(pairing->currentText(), "Mono: adjacent pixels");
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working() && fit->text().contains(mono), 20000);
        QCOMPARE(noise->text(), noise_of_neighbours);

        // Back to automatic, and a colour mosaic chosen by hand.
        QTest::keyClick(pairing, Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working()
                                     && fit->text().contains("Paired as chosen: two pixels apart, within each colour "
                                                             "of a mosaic."),
                                 20000);
        // Choosing two pixels apart by hand forms the same pairs as the guess did, so the noise
        // must agree exactly; only the explanation differs.
        QCOMPARE(noise->text(), noise_within_colours);
    }

    void colours_read_in_a_light_and_a_dark_theme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void colours_read_in_a_light_and_a_dark_theme()
    {
        QFETCH(bool, dark);
        const QPalette palette = theme(dark);
        QuarnelWindow w(folder());
        w.show();
        // An unrelated dark frame: the window warns.
        ScaleAnalysisWindow *analysis = analysed(w, noise_image(90, 70, 10), light_frame(noise_image(90, 70, 11), 153));
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        // The palette is changed after the results are in, so colours already in use have to be
        // worked out again for the new theme.
        analysis->setPalette(palette);
        QLabel *warning = label(analysis, "warning_label");
        // The warning has to be on show, or the contrast measured below would say nothing about
        // it.
        QVERIFY(warning->isVisible());
        QVERIFY(contrast_ratio(warning->palette().color(QPalette::WindowText), palette.color(QPalette::Window)) >= 4.5);
        // The palette's colours alone do not prove that the text is drawn in them, so the painted
        // label is measured too.
        QVERIFY(drawn_text_contrast(warning->grab().toImage()) >= minimum_text_contrast);
        QVERIFY(contrast_ratio(label(analysis, "best_scale_label")->palette().color(QPalette::WindowText),
                               palette.color(QPalette::Window))
                >= 4.5);

        ScalePlot *plot = plot_of(analysis);
        const PlotColours &colours = plot->colours();
        QCOMPARE(colours.background, palette.color(QPalette::Base));
        for (const QColor &colour : {colours.text, colours.clipped, colours.channels[0], colours.channels[1],
                                     colours.channels[2], colours.current})
            QVERIFY2(contrast_ratio(colour, colours.background) >= 4.5, qPrintable(colour.name()));
        // What is painted is in those colours: the plotting area's background
        // and the axis texts.
        const QImage painted = plot->grab().toImage();
        // A point far to the right, at about 275 %, and half way up the widget. Its colour may
        // differ slightly from the Base colour, but text must still be readable on it.
        const QPoint inside(int(plot->x_of_scale(700)), painted.height() / 2);
        const QColor shade = painted.pixelColor(inside);
        QVERIFY2(contrast_ratio(shade, colours.background) < 1.2, qPrintable(shade.name()));
        QVERIFY(contrast_ratio(colours.text, shade) >= 4.5);
        // A pixel counts as text when its contrast with the text colour is close to 1, that is,
        // when it is about as bright. Stopping 6 pixels short of the plotting area keeps what is
        // drawn right at its edge out of the count.
        int text_pixels = 0; // left of the plotting area: the noise axis's numbers and title
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < int(plot->x_of_scale(0)) - 6; ++x)
                text_pixels += contrast_ratio(painted.pixelColor(x, y), colours.text) < 1.25;
        QVERIFY2(text_pixels > 50, qPrintable(QString::number(text_pixels)));
    }
};

// Supplies main with an application object, which widgets need. The class uses Q_OBJECT inside a
// .cpp file, so the generated moc file has to be included after it, and its name follows this
// file's name.
QTEST_MAIN(TestScaleAnalysisWindow)
#include "test_scale_analysis_window.moc"
