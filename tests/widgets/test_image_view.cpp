/*
 * Checks how ImageView scales a picture into its area and maps a double click back to a picture
 * pixel. The tests use a 251 by 251 view, set a picture whose halves differ in colour, then
 * compare the reported rectangle with pixels grabbed from the painted view. Clicks are sent as
 * mouse events, and the point carried by the double_clicked signal is compared with the expected
 * pixel.
 */
#include "imaging/bitmap.h"
#include "widgets/image_view.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Left half red, right half blue.
QImage two_colour_image(int width, int height)
{
    QImage image(width, height, bitmap_format);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        // QImage pads its rows to a multiple of four bytes, so each row's start is taken from
        // scanLine() and not worked out from the width.
        uchar *row = image.scanLine(y);
        // For an odd width the middle column stays blue, since width / 2 rounds down.
        for (int x = 0; x < width / 2; ++x) {
            row[x * 3] = 0; // blue, green, red
            row[x * 3 + 1] = 0;
            row[x * 3 + 2] = 255;
        }
    }
    return image;
}

} // namespace

class TestImageView : public QObject {
    Q_OBJECT

private slots:
    void shows_picture_proportionally_at_top_left_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("shown");
        QTest::newRow("smaller: own size") << QSize(40, 20) << QRect(0, 0, 40, 20);
        QTest::newRow("exact fit") << QSize(251, 251) << QRect(0, 0, 251, 251);
        // The width sets the factor: 1004 / 251 = 4, and 502 / 4 = 125.5 is cut to 125.
        QTest::newRow("wider: shrunk to width") << QSize(1004, 502) << QRect(0, 0, 251, 125);
        QTest::newRow("taller: shrunk to height") << QSize(100, 502) << QRect(0, 0, 50, 251);
        QTest::newRow("empty") << QSize(0, 0) << QRect(0, 0, 0, 0);
    }
    void shows_picture_proportionally_at_top_left()
    {
        QFETCH(QSize, picture);
        QFETCH(QRect, shown);
        ImageView view;
        view.resize(251, 251);
        view.set_bitmap(picture.isEmpty() ? QImage() : two_colour_image(picture.width(), picture.height()));
        QCOMPARE(view.shown_rect(), shown);

        const QImage screen = view.grab().toImage();
        const QColor background = view.palette().color(QPalette::Window);
        if (!shown.isEmpty()) {
            // The samples lie one pixel in from the left and right edges, so a picture that is
            // cropped instead of shrunk would lack the blue half.
            QCOMPARE(screen.pixelColor(1, shown.height() / 2), QColor(Qt::red));
            QCOMPARE(screen.pixelColor(shown.width() - 2, shown.height() / 2), QColor(Qt::blue));
        }
        // The sample lies at y = height + 1, which is inside the 251 rows only when the height is
        // below 250.
        if (shown.height() < 250)
            QCOMPARE(screen.pixelColor(1, shown.height() + 1), background);
        if (shown.width() < 250)
            QCOMPARE(screen.pixelColor(shown.width() + 1, 1), background);
    }

    void shows_new_pixels_after_a_change()
    {
        ImageView view;
        view.resize(251, 251);
        view.set_bitmap(two_colour_image(20, 20));
        // This grab makes the view paint the first picture. The second has the same size, so a
        // view that kept its old scaled pixels would still show red below.
        QCOMPARE(view.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
        QImage changed = two_colour_image(20, 20);
        changed.fill(Qt::green);
        view.set_bitmap(changed);
        QCOMPARE(view.grab().toImage().pixelColor(1, 1), QColor(Qt::green));
        QCOMPARE(view.picture_size(), QSize(20, 20));
    }

    // A shrunk view's pixel stands for a block of picture pixels; a click
    // gives the one under the block's middle.
    void double_click_gives_the_picture_pixel_clicked_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<QPoint>("pixel"); // (-1, -1): off the picture, no signal
        QTest::newRow("own size") << QSize(40, 20) << QPoint(7, 3) << QPoint(7, 3);
        // The middle of view pixel (0, 1) is (0.5, 1.5). Across, 0.5 * 1004 / 251 = 2; down, 1.5 *
        // 502 / 125 = 6.02, cut to 6. The vertical factor uses the rounded height of 125, so it is
        // slightly more than 4.
        QTest::newRow("shrunk: left edge") << QSize(1004, 502) << QPoint(0, 1) << QPoint(2, 6);
        QTest::newRow("shrunk: inside") << QSize(1004, 502) << QPoint(100, 60) << QPoint(402, 242);
        QTest::newRow("shrunk: bottom right") << QSize(1004, 502) << QPoint(250, 124) << QPoint(1002, 499);
        QTest::newRow("taller: bottom right") << QSize(100, 502) << QPoint(49, 250) << QPoint(99, 501);
        // The picture is shown 251 by 167, so 125.5 * 6000 / 251 = 3000 and 83.5 * 4000 / 167 =
        // 2000.
        QTest::newRow("large frame: middle") << QSize(6000, 4000) << QPoint(125, 83) << QPoint(3000, 2000);
        QTest::newRow("below the picture") << QSize(1004, 502) << QPoint(100, 200) << QPoint(-1, -1);
        // The picture covers x from 0 to 39, so 40 is the first column outside it.
        QTest::newRow("right of the picture") << QSize(40, 20) << QPoint(40, 3) << QPoint(-1, -1);
        QTest::newRow("no picture") << QSize(0, 0) << QPoint(1, 1) << QPoint(-1, -1);
    }
    void double_click_gives_the_picture_pixel_clicked()
    {
        QFETCH(QSize, picture);
        QFETCH(QPoint, click);
        QFETCH(QPoint, pixel);
        ImageView view;
        view.resize(251, 251);
        view.set_bitmap(picture.isEmpty() ? QImage() : two_colour_image(picture.width(), picture.height()));
        // The spy must be connected before the click, since it records only signals sent after
        // that.
        QSignalSpy clicked(&view, &ImageView::double_clicked);
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, click);
        // A negative x in the row means that no signal may come; otherwise exactly one must, even
        // though a double click consists of several mouse events.
        QCOMPARE(clicked.count(), pixel.x() < 0 ? 0 : 1);
        if (pixel.x() >= 0)
            QCOMPARE(clicked.at(0).at(0).toPoint(), pixel);
    }
};

QTEST_MAIN(TestImageView)
#include "test_image_view.moc"
