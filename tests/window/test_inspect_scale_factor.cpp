// Inspect on a screen with a scale factor of 2, where a pane pixel is 2 x 2
// pixels of the screen.
#include "window_support.h"

class TestInspectScaleFactor : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // "1:1" is one picture pixel to one pixel of the screen, by the button,
    // the key and a double click, and the zoom says 100 %.
    void one_to_one_is_one_sample_per_screen_pixel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("key 1") << "key";
        QTest::newRow("double click") << "double click";
    }
    void one_to_one_is_one_sample_per_screen_pixel()
    {
        QFETCH(QString, how);
        QuarnelWindow w(dir.path() + QLatin1Char('/'));
        const QImage test = noise_image(40, 30, 7);
        set_pictures(w, noise_image(40, 30, 6), test);
        set_scale(w, 0); // the corrected image is the test image
        w.show();
        ui(w).inspect_button->click();
        InspectWindow *inspect = ui(w).inspect_window;
        QVERIFY(QTest::qWaitForWindowExposed(inspect));
        QCOMPARE(inspect->devicePixelRatioF(), 2.0);
        if (how == "button")
            inspect->one_to_one_button->click();
        else if (how == "key")
            QTest::keyClick(inspect->test_pane, Qt::Key_1);
        else
            inspect->show_at_one_to_one(QPoint(20, 15));
        QCOMPARE(inspect->zoom(), 0.5);
        QCOMPARE(inspect->zoom_label->text(), "100 %");
        for (InspectPane *pane : {inspect->test_pane, inspect->corrected_pane}) {
            // Drawn at the screen's pixels: the picture, sample for sample,
            // from where picture point (0, 0) lies.
            QImage shown = pane->grab().toImage();
            QCOMPARE(shown.devicePixelRatio(), 2.0);
            shown.setDevicePixelRatio(1);
            const QPoint origin = (pane->pane_point(QPointF(0, 0)) * 2).toPoint();
            QCOMPARE(shown.copy(QRect(origin, test.size())).convertToFormat(bitmap_format), test);
        }
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    TestInspectScaleFactor test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_inspect_scale_factor.moc"
