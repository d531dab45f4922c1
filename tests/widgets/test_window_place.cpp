// A window's frame fitted into a screen's available area: moved the least,
// shrunk only where it is larger.
#include "widgets/window_place.h"

#include <QTest>

class TestWindowPlace : public QObject {
    Q_OBJECT

private slots:
    void frames_are_moved_and_shrunk_into_the_area_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        // A panel of 30 pixels along the top of a 1280 x 800 screen.
        const QRect area(0, 30, 1280, 770);
        QTest::newRow("inside stays") << QRect(100, 100, 600, 400) << area << QRect(100, 100, 600, 400);
        QTest::newRow("past the right edge") << QRect(1000, 100, 600, 400) << area << QRect(680, 100, 600, 400);
        QTest::newRow("under the panel") << QRect(100, 0, 600, 400) << area << QRect(100, 30, 600, 400);
        QTest::newRow("below the bottom") << QRect(100, 700, 600, 400) << area << QRect(100, 400, 600, 400);
        QTest::newRow("on a screen to the left") << QRect(-1500, 200, 600, 400) << area << QRect(0, 200, 600, 400);
        QTest::newRow("larger than the area") << QRect(50, 50, 2480, 1120) << area << QRect(0, 30, 1280, 770);
        QTest::newRow("wider only") << QRect(300, 100, 1800, 400) << area << QRect(0, 100, 1280, 400);
        // A second screen to the right of the first.
        QTest::newRow("on a second screen") << QRect(3000, 500, 700, 500) << QRect(1280, 0, 1920, 1080)
                                            << QRect(2500, 500, 700, 500);
    }
    void frames_are_moved_and_shrunk_into_the_area()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(fitted_into(frame, area), fitted);
        QVERIFY(area.contains(fitted_into(frame, area)));
    }
};

QTEST_MAIN(TestWindowPlace)
#include "test_window_place.moc"
