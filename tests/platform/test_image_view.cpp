/*
 * Checks an ImageView of 251 by 251 pixels by drawing it into an image and sampling single pixels.
 * The two-coloured picture makes left and right distinguishable, so the rectangle the view reports
 * can be compared with what it really paints. A second test replaces a picture that was already
 * drawn and expects the new colour.
 */
#include "imaging/bitmap.h"
#include "platform/image_view.h"

#include <QTest>

namespace {

// Left half red, right half blue.
QImage two_colour_image(int width, int height)
{
    QImage image(width, height, bitmap_format);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        // The division rounds down: at width 251 columns 0 to 124 turn red and the middle column
        // stays blue.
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
        // The scale is 251/1004, a quarter; the height 502/4 = 125.5 is expected as 125, rounded
        // down.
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
            // Sampled near the left and right ends, away from the middle where scaling may mix the
            // colours.
            QCOMPARE(screen.pixelColor(1, shown.height() / 2), QColor(Qt::red));
            QCOMPARE(screen.pixelColor(shown.width() - 2, shown.height() / 2), QColor(Qt::blue));
        }
        // The sampled row must lie inside the view, whose last row is 250. A height of 125 samples
        // row 126; a height of 251 leaves no background to sample.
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
        // Drawn once before the change, so that a view which kept its old rendering would be
        // caught below.
        QCOMPARE(view.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
        // The size stays the same, so the pixels alone must cause the new drawing.
        QImage changed = two_colour_image(20, 20);
        changed.fill(Qt::green);
        view.set_bitmap(changed);
        QCOMPARE(view.grab().toImage().pixelColor(1, 1), QColor(Qt::green));
        QCOMPARE(view.picture_size(), QSize(20, 20));
    }
};

// Widgets need a full QApplication, which the guiless main would not create.
QTEST_MAIN(TestImageView)
#include "test_image_view.moc"
