#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QTemporaryDir>

namespace {


const QString no_pair_text = QStringLiteral("Load a dark frame and a test image to see the noise at every scale.");
const QString working_text = QStringLiteral("Working out the noise at every scale\u2026");

// A test image that holds the dark frame at scale k0 on a flat sky.
QImage light_frame(const QImage &dark, int k0)
{
    QImage test(dark.size(), bitmap_format);
    for (int y = 0; y < dark.height(); ++y)
        for (int i = 0; i < dark.width() * 3; ++i)
            test.scanLine(y)[i] = uchar(std::min(255, 40 + dark.constScanLine(y)[i] * k0 / 255));
    return test;
}

QImage halved(const QImage &picture)
{
    QImage out = picture.copy();
    for (int y = 0; y < out.height(); ++y)
        for (int i = 0; i < out.width() * 3; ++i)
            out.scanLine(y)[i] = uchar(out.scanLine(y)[i] / 2);
    return out;
}

// Loads the pair as the window does and opens the analysis.
ScaleAnalysisWindow *analysed(Tquarnel &w, const QImage &dark, const QImage &test)
{
    set_pictures(w, dark, test);
    ui(w).scale_analysis_button->click();
    return w.findChild<ScaleAnalysisWindow *>();
}

} // namespace

class TestScaleAnalysisWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString folder() const { return dir.path() + QLatin1Char('/'); }

private slots:
    void init() { write_file(folder() + "dark.ini", "[main]\ndark_offset=255\n"); }

    void shows_the_best_scale_and_warnings_data()
    {
        QTest::addColumn<QImage>("dark");
        QTest::addColumn<QImage>("test");
        QTest::addColumn<QString>("best");
        QTest::addColumn<QString>("warning");
        const QImage dark = noise_image(90, 70, 1);
        QTest::newRow("dark frame at 60 %") << dark << light_frame(dark, 153) << "Best scale: 60 % (k = 153)" << "";
        QTest::newRow("unrelated dark frame")
            << noise_image(90, 70, 2) << light_frame(dark, 153) << "Best scale: 0 % (k = 0)"
            << "This dark frame does not lower the noise of this image at any scale.";
        QTest::newRow("dark frame too weak")
            << halved(dark) << light_frame(dark, 255) << "Best scale: 100 % (k = 255)"
            << "The best scale is 100 %: the dark frame may be shorter or colder than this image.";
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
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QVERIFY(analysis->isVisible());
        QCOMPARE(analysis->windowTitle(), "Scale analysis \u2014 dark.bmp + light.bmp \u2014 Quarnel");
        QCOMPARE(analysis->best_scale_label->text(), best);
        QCOMPARE(analysis->warning_label->text(), warning);
        QCOMPARE(analysis->warning_label->isVisible(), !warning.isEmpty());
        QCOMPARE(analysis->auto_button->isEnabled(), best.startsWith("Best scale"));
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
        QTest::mouseClick(analysis->auto_button, Qt::LeftButton);

        // The same pair in a second window, the slider moved there by keys.
        QuarnelWindow by_hand(folder());
        by_hand.show();
        set_pictures(by_hand, dark, test);
        ui(by_hand).full_track->setFocus();
        QTest::keyClick(ui(by_hand).full_track, Qt::Key_Home);
        for (int i = 0; i < 255 - 153; ++i)
            QTest::keyClick(ui(by_hand).full_track, Qt::Key_Right);

        QCOMPARE(ui(w).full_track->value(), 255 - 153);
        QCOMPARE(ui(w).full_track->value(), ui(by_hand).full_track->value());
        QCOMPARE(ui(w).dark_offset_edit->text(), "60");
        QCOMPARE(ui(w).dark_offset_edit->text(), ui(by_hand).dark_offset_edit->text());
        QCOMPARE(int(w.model().scale()), int(by_hand.model().scale()));
        QCOMPARE(w.model().scaled(), by_hand.model().scaled());
        QCOMPARE(w.model().corrected(), by_hand.model().corrected());
        QCOMPARE(ui(w).test_dark_image->grab().toImage(), ui(by_hand).test_dark_image->grab().toImage());
        QCOMPARE(ui(w).test_image->grab().toImage(), ui(by_hand).test_image->grab().toImage());
    }

    void a_newer_pair_replaces_a_computation_still_running()
    {
        QuarnelWindow w(folder());
        w.show();
        ui(w).scale_analysis_button->click();
        auto *analysis = w.findChild<ScaleAnalysisWindow *>();
        QVERIFY(analysis);
        QCOMPARE(analysis->best_scale_label->text(), no_pair_text);

        // A large pair at 25 %, then at once a small one at 60 %.
        const QImage large_dark = noise_image(1500, 1200, 4);
        set_pictures(w, large_dark, light_frame(large_dark, 64));
        QVERIFY(analysis->working());
        const QImage dark = noise_image(90, 70, 5);
        set_pictures(w, dark, light_frame(dark, 153));
        // Nothing of the first pair is left on show.
        QCOMPARE(analysis->best_scale_label->text(), working_text);
        QVERIFY(!analysis->auto_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!analysis->working(), 20000);
        QCOMPARE(analysis->best_scale_label->text(), "Best scale: 60 % (k = 153)");

        // A cancelled load changes nothing: the pair and its curves stay.
        ModalAnswer<QFileDialog> cancel([](QFileDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(ui(w).load_test_image_button, Qt::LeftButton);
        QVERIFY(cancel.answered());
        QCOMPARE(analysis->best_scale_label->text(), "Best scale: 60 % (k = 153)");
        QVERIFY(analysis->auto_button->isEnabled());
    }
};

QTEST_MAIN(TestScaleAnalysisWindow)
#include "test_scale_analysis_window.moc"
