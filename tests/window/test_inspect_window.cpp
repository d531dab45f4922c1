/*
 * Drives the Inspect window through the real main window and compares what it shows with
 * hand-worked values or with the model's own pictures. The open helpers load a dark frame and a
 * test image, then go through show_inspect, which sets the scale k, clicks the button and stores
 * the window in inspect; a test must do this before it uses inspect. Tests address picture pixels,
 * which pane_pixel_of turns into pane pixels for pointer events and for reading grabbed panes.
 * Work that runs as a job, such as the statistics and histograms, is waited for before its text is
 * read. The main window and the inspect pointer are shared by the helpers and dropped after each
 * test.
 */
#include "contrast.h"
#include "file_fixtures.h"
#include "imaging/clipped_share.h"
#include "imaging/dark_kernel.h"
#include "scale/percent.h"
#include "window/inspect_window.h"
#include "window_support.h"


#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <cmath>
#include <memory>

namespace {

// The samples stand in the order of the bitmap's bytes, blue first, while the TIFF fixtures and
// the readout give red first. A background is written with an empty position, as in {{}, 10, 20,
// 30}, because picture() doesn't read its place.
struct Pixel {
    QPoint at;
    int blue, green, red;
};

// Fills the whole picture with the background, then writes the listed pixels over it, so the last
// of two entries for one place wins. Each listed position must lie inside the size, as the row and
// the offset are used as they are given.
QImage picture(QSize size, Pixel background, std::initializer_list<Pixel> pixels)
{
    QImage image(size, bitmap_format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // A pixel takes three bytes. The row start is asked of scanLine because QImage pads
            // rows to four bytes: a row of 5 pixels holds 15 bytes but takes 16, so one running
            // offset through the picture would drift from the second row on.
            uchar *sample = image.scanLine(y) + x * 3;
            sample[0] = uchar(background.blue);
            sample[1] = uchar(background.green);
            sample[2] = uchar(background.red);
        }
    for (const Pixel &pixel : pixels) {
        uchar *sample = image.scanLine(pixel.at.y()) + pixel.at.x() * 3;
        sample[0] = uchar(pixel.blue);
        sample[1] = uchar(pixel.green);
        sample[2] = uchar(pixel.red);
    }
    return image;
}

// A dark frame of 4 x 2 with a hot pixel, and a test image of 5 x 3, so that
// the corrected image reaches past the scaled one. At k = 153 the scaled
// background is (6, 12, 18); the test pixels (1, 0) and (0, 1) are clipped,
// (1, 0) in blue and (0, 1) in red, and (2, 1) comes to zero unclipped.
constexpr int fixture_k = 153;
// At k = 153, which is 3/5 of 255, a scaled sample is floor(d * 3 / 5). The hot pixel's blue 200,
// green 255 and red 128 come to 120, 153 and 76, the last from 76.8; the readout texts further
// down rest on these numbers.
QImage fixture_dark()
{
    return picture({4, 2}, {{}, 10, 20, 30}, {{{1, 0}, 200, 255, 128}});
}
// With the scaled hot pixel (120, 153, 76), the pixel (1, 0) is left with blue 0 because 100 is
// below 120, green 250 - 153 = 97 and red 90 - 76 = 14. Pixel (3, 2) lies below the dark frame's
// two rows, so nothing is taken from it and it keeps 7, 8, 9.
QImage fixture_test()
{
    return picture({5, 3}, {{}, 40, 50, 60},
                   {{{1, 0}, 100, 250, 90}, {{0, 1}, 40, 50, 17}, {{2, 1}, 6, 12, 18}, {{3, 2}, 7, 8, 9}});
}

// The same layout in deeper samples, loaded from TIFF files: a background
// and pixels of their own, the values as the file holds them (red, green,
// blue in colour). An 8-bit layout stands for the bitmaps above.
struct SamplesAt {
    QPoint at;
    QList<double> values;
};
// Each background and each pixel needs one value for every channel of the layout, since values_of
// picks them by channel index. The positions count on the sizes that open() gives the files, 4 x 2
// for the dark frame and 5 x 3 for the test image.
struct FixturePair {
    TiffLayout layout;
    QList<double> dark_background;
    QList<SamplesAt> dark_pixels;
    QList<double> test_background;
    QList<SamplesAt> test_pixels;
};

// Turns the lists into the function that the TIFF fixture asks for each sample: the first listed
// pixel at that position answers, otherwise the background does. Both lists are captured by copy,
// so the function can outlive the arguments it was made from.
Values values_of(const QList<double> &background, const QList<SamplesAt> &pixels)
{
    return [=](int x, int y, int c) {
        for (const SamplesAt &pixel : pixels)
            if (pixel.at == QPoint(x, y))
                return pixel.values[c];
        return background[c];
    };
}

// The colour that a linear pane should show for a bitmap pixel. The bitmap holds blue first and
// qRgb takes red first, hence the indices 2, 1, 0. The position must lie in the bitmap, so callers
// check the picture's rectangle first where a pane can show ground beyond it.
QRgb screen_pixel(const QImage &bitmap, QPoint at)
{
    const uchar *sample = bitmap.constScanLine(at.y()) + at.x() * 3;
    return qRgb(sample[2], sample[1], sample[0]);
}

// The pane pixel that shows the middle of a picture pixel.
QPoint pane_pixel_of(const InspectPane *pane, QPoint picture_pixel)
{
    // Half a pixel is added to aim at the middle of the picture pixel, away from its edges, where
    // rounding could give a neighbour. The floor matters for points left of or above the pane:
    // -0.5 becomes -1, while a plain cast would make it 0, a pixel inside the pane.
    const QPointF at = pane->pane_point(QPointF(picture_pixel) + QPointF(0.5, 0.5));
    return QPoint(int(std::floor(at.x())), int(std::floor(at.y())));
}

// The pointer moves over a widget; without a button held, as a person
// points at a pixel.
void move_pointer(QWidget *widget, QPoint to)
{
    // The event goes straight to the widget, so the real cursor stays where it is and the handler
    // has run by the time sendEvent returns. Both button arguments are empty, which keeps the move
    // from counting as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// The order is part of the contract: rows of the readout test name a pane by its index here, 0 for
// the test image, 1 for the scaled dark frame and 2 for the corrected image, and the zoom test
// pairs the same indices with its list of pictures.
QList<InspectPane *> panes_of(const InspectWindow *inspect)
{
    return {inspect->test_pane, inspect->scaled_pane, inspect->corrected_pane};
}

} // namespace

// Lets a test table column hold a FixturePair, as the table keeps its values by meta type. The
// macro has to stand at global scope, so it follows the unnamed namespace and precedes the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(FixturePair)

class TestInspectWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Each test makes its own main window, as the loaded pictures, the scale and the stretch live
    // on in it and would otherwise reach the next test.
    std::unique_ptr<QuarnelWindow> w;
    // Taken from the main window's ui and not owned here, so it is to be used only while w holds
    // that same window.
    InspectWindow *inspect = nullptr;

    // The main window with both pictures, loaded from BMP files, and the
    // Inspect window at the scale k.
    void open(const QImage &dark, const QImage &test, int k)
    {
        // The pictures are loaded before the Inspect window opens, so it comes up with both
        // already there. The test of the shared area does it the other way round on purpose and
        // therefore doesn't use this helper.
        w = std::make_unique<QuarnelWindow>(dir.path() + QLatin1Char('/'));
        set_pictures(*w, dark, test);
        show_inspect(k);
    }

    // The same with the pictures of a fixture pair.
    void open(const FixturePair &pair, int k)
    {
        // For 8 bits the lists in the pair are not looked at; the two bitmaps stand in for them,
        // which is why the 8-bit row of the clipping test leaves its lists empty.
        if (pair.layout.bits == 8)
            return open(fixture_dark(), fixture_test(), k);
        const QString dark_path = dir.filePath(QStringLiteral("dark.tif"));
        const QString test_path = dir.filePath(QStringLiteral("light.tif"));
        write_file(dark_path, tiff_fixture(dark_path, {4, 2}, pair.layout, values_of(pair.dark_background, pair.dark_pixels)));
        write_file(test_path, tiff_fixture(test_path, {5, 3}, pair.layout, values_of(pair.test_background, pair.test_pixels)));
        w = std::make_unique<QuarnelWindow>(dir.path() + QLatin1Char('/'));
        w->open_files({dark_path, test_path});
        QVERIFY(wait_for_work(*w));
        // wait_for_work only says that the loading has ended; this makes sure that it gave two
        // pictures, so that a fixture that can't be read fails here and not later as a wrong
        // pixel.
        QVERIFY(w->model().both_loaded());
        show_inspect(k);
    }

    // A 16-bit mono pair of TIFF files with these values.
    void open_16_bit(QSize size, const Values &dark, const Values &test, int k)
    {
        const QString dark_path = dir.filePath(QStringLiteral("dark.tif"));
        const QString test_path = dir.filePath(QStringLiteral("light.tif"));
        write_file(dark_path, tiff_fixture(dark_path, size, TiffLayout{}, dark));
        write_file(test_path, tiff_fixture(test_path, size, TiffLayout{}, test));
        w = std::make_unique<QuarnelWindow>(dir.path() + QLatin1Char('/'));
        w->open_files({dark_path, test_path});
        QVERIFY(wait_for_work(*w));
        QVERIFY(w->model().both_loaded());
        show_inspect(k);
    }

    // The scale k set with the slider, and the Inspect window opened with
    // its button.
    void show_inspect(int k)
    {
        w->show();
        // The scale is set through the slider, as a user sets it, with slider_inverse giving the
        // slider position for k. This comes before the button, so the Inspect window opens at k
        // and not at the scale the main window starts with.
        ui(*w).full_track->setValue(slider_inverse(k));
        // The expected samples hold for exactly this k: one step away, at 152, the dark sample 255
        // would scale to 152 and not 153. The cast makes both sides of the comparison an int.
        QCOMPARE(int(w->model().scale()), k);
        ui(*w).inspect_button->click();
        inspect = ui(*w).inspect_window;
        QVERIFY(inspect);
        QVERIFY(QTest::qWaitForWindowExposed(inspect));
    }

    // Moves the pointer to the middle of a picture pixel and then checks that the pane maps that
    // point back to the same pixel. A readout that differs afterwards is thus wrong in its samples
    // and not in its position. The pixel may lie off the picture, as (5, 1) does for a picture 5
    // wide.
    void point_at(InspectPane *pane, QPoint picture_pixel)
    {
        move_pointer(pane, pane_pixel_of(pane, picture_pixel));
        QCOMPARE(pane->picture_pixel(pane_pixel_of(pane, picture_pixel)), picture_pixel);
    }

private slots:
    // Qt Test runs this after each test function and after each row of a data-driven one, also
    // when the test has failed, so no row starts with the window of the row before.
    void cleanup()
    {
        w.reset();
        inspect = nullptr;
    }

    // The light colour comes first in some rows and second in others, so the ratio may not depend
    // on the order of its arguments. Pure green has a luminance of 0.7152, which against black
    // gives (0.7152 + 0.05) / 0.05 = 15.304. The two greys, one step apart, fall on either side of
    // 4.5.
    void contrast_ratio_follows_the_definition_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("a colour on itself") << QColor(200, 30, 90) << QColor(200, 30, 90) << 1.0;
        QTest::newRow("the lightest grey that passes on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("the next grey fails") << QColor(Qt::white) << QColor(0x77, 0x77, 0x77) << 4.48;
        QTest::newRow("pure green on black") << QColor(Qt::green) << QColor(Qt::black) << 15.3;
    }
    void contrast_ratio_follows_the_definition()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The table gives two decimals, so the ratio is rounded to hundredths before it is
        // compared: 15.304 becomes 15.3.
        QCOMPARE(std::round(contrast_ratio(a, b) * 100) / 100, ratio);
    }

    void text_reads_in_light_and_dark_themes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light theme") << false;
        QTest::newRow("dark theme") << true;
    }
    void text_reads_in_light_and_dark_themes()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application, so it is kept here and put back by the
        // guard, which also runs when a failed check returns early. The new palette is set before
        // open(), so that the windows are built under it.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        // Pictures of different sizes, so that the window says so, and the
        // pointer over a pixel, so that the readout shows its samples.
        open(fixture_dark(), fixture_test(), fixture_k);
        inspect->show_at_one_to_one(QPoint(1, 0));
        point_at(inspect->test_pane, QPoint(1, 0));
        QVERIFY(inspect->shared_area_label->isVisible());
        QVERIFY(!inspect->readout->text().isEmpty());
        // The numbers come from a job; greyed until they do.
        QTRY_VERIFY(inspect->whole_statistics->isEnabled() && inspect->shown_statistics->isEnabled());
        const QList<QLabel *> labels = inspect->findChildren<QLabel *>();
        // The count is fixed so that a label added to the window fails here until it has been
        // considered for this test. Each label must also have text at this point, which is why the
        // pictures differ in size and the pointer rests on a pixel.
        QCOMPARE(labels.size(), 8); // zoom, three pane titles, shared area, readout, two lines of numbers
        for (QLabel *label : labels) {
            QVERIFY2(!label->text().isEmpty(), qPrintable(label->objectName()));
            // The contrast is measured on the label as it is painted and not on its palette, so
            // whatever changes the drawn colours counts too. Greyed text would be measured as
            // grey, hence the wait for both lines of numbers above.
            const double contrast = drawn_text_contrast(label->grab().toImage());
            QVERIFY2(contrast >= minimum_text_contrast, qPrintable(label->text() + ": " + QString::number(contrast)));
        }
        // The histogram's curves and their names stand out from its ground.
        const QColor ground = inspect->histogram->palette().color(QPalette::Base);
        for (const auto curve : {InspectHistogram::dark, InspectHistogram::test, InspectHistogram::corrected})
            QVERIFY(contrast_ratio(inspect->histogram->curve_colour(curve), ground) >= minimum_text_contrast);
    }

    void keyboard_reaches_every_control_in_order()
    {
        open(noise_image(60, 40, 1), noise_image(60, 40, 2), 100);
        // Without an active window the application has no focus widget, and the checks below would
        // compare with null.
        QVERIFY(QTest::qWaitForWindowActive(inspect));
        // The panes first, so that the arrows pan at once; Tab goes round.
        QCOMPARE(QApplication::focusWidget(), inspect->test_pane);
        // The list starts at the second stop because the test pane already has the focus, and ends
        // with the test pane to show that Tab wraps round. The Backtab afterwards has to wrap the
        // other way, from the first stop to the last.
        const QList<QWidget *> order{inspect->scaled_pane, inspect->corrected_pane, inspect->fit_button,
                                     inspect->one_to_one_button, inspect->stretch_box,
                                     inspect->shared_stretch_box, inspect->clipping_box,
                                     inspect->test_pane};
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), inspect->clipping_box);

        // A pane with the focus has a ring in the highlight colour around it,
        // on no picture pixel; without the focus there is none.
        const QColor highlight = inspect->palette().color(QPalette::Highlight);
        // The corner lies two pixels up and left of the pane, outside it, so the picture of the
        // whole window is read and not that of the pane.
        const auto ring_at = [&](InspectPane *pane) {
            const QPoint corner = pane->geometry().topLeft() - QPoint(2, 2);
            return inspect->grab().toImage().pixelColor(corner) == highlight;
        };
        for (InspectPane *pane : panes_of(inspect)) {
            pane->setFocus(Qt::TabFocusReason);
            // All three panes are looked at for each focus, so a ring left behind on the pane that
            // had the focus before fails as well as a missing one.
            for (InspectPane *other : panes_of(inspect))
                QCOMPARE(ring_at(other), other == pane);
        }
        inspect->fit_button->setFocus(Qt::TabFocusReason);
        for (InspectPane *pane : panes_of(inspect))
            QVERIFY(!ring_at(pane));
    }

    // The first Escape may only close the open list: the window stays and the choice remains
    // Linear, though the list was open to change it. Only the second one, sent to the window
    // itself, closes Inspect, and the main window stays open through both.
    void escape_closes_an_open_menu_before_the_window()
    {
        open(noise_image(60, 40, 1), noise_image(60, 40, 2), 100);
        QVERIFY(QTest::qWaitForWindowActive(inspect));
        inspect->stretch_box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(inspect->stretch_box, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        // The key comes to the list's own window, which holds the keyboard.
        QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(inspect->isVisible());
        QCOMPARE(inspect->stretch_box->currentText(), "Linear");
        QTest::keyClick(inspect->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!inspect->isVisible());
        QVERIFY(w->isVisible());
    }

    void controls_work_from_the_keyboard_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("outcome");
        // The outcome column is read by its wording: "fits", "zoom" followed by a number, the text
        // expected in the stretch menu, and in the remaining case the clipped pixels box being
        // checked. A new row has to use one of these forms or bring a branch of its own.
        QTest::newRow("Space on 1:1") << "1:1" << int(Qt::Key_Space) << "zoom 1";
        QTest::newRow("Space on Fit") << "Fit" << int(Qt::Key_Space) << "fits";
        QTest::newRow("Down on the stretch menu") << "stretch" << int(Qt::Key_Down) << "Auto stretch";
        QTest::newRow("Space on the clipped pixels box") << "clipping" << int(Qt::Key_Space) << "clipping";
        QTest::newRow("+ on the clipped pixels box zooms") << "clipping" << int(Qt::Key_Plus) << "zoom 2";
        QTest::newRow("0 on 1:1 fits") << "1:1" << int(Qt::Key_0) << "fits";
    }
    void controls_work_from_the_keyboard()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, outcome);
        open(noise_image(60, 40, 1), noise_image(60, 40, 2), 100);
        QVERIFY(QTest::qWaitForWindowActive(inspect));
        inspect->show_at_one_to_one(QPoint(30, 20));
        QTest::keyClick(inspect, Qt::Key_Plus); // from 1:1, so that 1:1 and Fit each change the view
        // The casts give the branches one common type, as the conditional operator can't find one
        // between pointers to unrelated widget classes. The last branch converts by itself.
        QWidget *focused = control == "1:1" ? static_cast<QWidget *>(inspect->one_to_one_button)
            : control == "Fit"              ? static_cast<QWidget *>(inspect->fit_button)
            : control == "stretch"          ? static_cast<QWidget *>(inspect->stretch_box)
                                            : inspect->clipping_box;
        focused->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), focused);
        QTest::keyClick(focused, Qt::Key(key));
        if (outcome == "fits") {
            QVERIFY(inspect->fits());
        } else if (outcome.startsWith("zoom")) {
            QVERIFY(!inspect->fits());
            // One + is a factor of the square root of 2. The + sent during the set-up and the + of
            // the row together give 2, while Space on 1:1 has to bring 1.41 back to 1. QCOMPARE
            // allows for the rounding of doubles.
            QCOMPARE(inspect->zoom(), outcome.section(' ', 1).toDouble());
        } else if (outcome == "Auto stretch") {
            QCOMPARE(inspect->stretch_box->currentText(), outcome);
        } else {
            QVERIFY(inspect->clipping_box->isChecked());
        }
    }

    void arrows_pan_by_an_eighth_of_a_pane_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QPointF>("moved"); // the centre, in eighths of a pane
        QTest::newRow("Right") << int(Qt::Key_Right) << QPointF(1, 0);
        QTest::newRow("Left") << int(Qt::Key_Left) << QPointF(-1, 0);
        QTest::newRow("Down") << int(Qt::Key_Down) << QPointF(0, 1);
        QTest::newRow("Up") << int(Qt::Key_Up) << QPointF(0, -1);
    }
    void arrows_pan_by_an_eighth_of_a_pane()
    {
        QFETCH(int, key);
        QFETCH(QPointF, moved);
        open(noise_image(600, 400, 1), noise_image(600, 400, 2), 100);
        // The view starts in the middle of the picture, which leaves it room to move in all four
        // directions without meeting an edge.
        inspect->show_at_one_to_one(QPoint(300, 200));
        QTest::keyClicks(inspect, "++"); // at 2x a screen pixel is half a picture pixel
        const QPointF before = inspect->centre();
        // Sent to the pane with the focus, as a key of a person is.
        QTest::keyClick(inspect->corrected_pane, Qt::Key(key));
        const QSizeF pane = inspect->test_pane->size();
        // An eighth of the pane is a length in screen pixels; the last division by 2 turns it into
        // picture pixels at 2x. In a pane 320 wide, Right would move the centre by 320 / 8 / 2 =
        // 20 picture pixels.
        const QPointF expected = before + QPointF(moved.x() * pane.width(), moved.y() * pane.height()) / 8 / 2;
        QCOMPARE(inspect->centre(), expected);
        QCOMPARE(inspect->zoom(), 2.0);
    }

    void zoom_stays_within_its_limits_and_reads_plainly_data()
    {
        QTest::addColumn<QSize>("test");
        QTest::addColumn<QString>("keys"); // after 1:1
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("label");
        // The key 0 fits the picture to the pane, and a picture this small would fit at far more
        // than 32x, so the limit holds for the fit too. The label then names the fit with its zoom
        // in brackets.
        QTest::newRow("a 1 x 1 picture fits at 32x") << QSize(1, 1) << "0" << 32.0 << "Fit (3200 %)";
        QTest::newRow("a 2 x 2 picture too") << QSize(2, 2) << "0" << 32.0 << "Fit (3200 %)";
        QTest::newRow("1:1") << QSize(160, 100) << "" << 1.0 << "100 %";
        QTest::newRow("a step up") << QSize(160, 100) << "+" << std::sqrt(2.0) << "141 %";
        QTest::newRow("a step down") << QSize(160, 100) << "-" << std::sqrt(0.5) << "70.7 %";
        // Twelve half octaves from 1:1 would give 64, so the zoom has to stop at 32. In the next
        // row ten steps down would give 1/32 and stop at 1/16, while seven steps stay above the
        // limit at 2 to the power -3.5, or 0.0884.
        QTest::newRow("the largest zoom") << QSize(160, 100) << QString(12, '+') << 32.0 << "3200 %";
        QTest::newRow("the smallest zoom") << QSize(160, 100) << QString(10, '-') << 1.0 / 16 << "6.25 %";
        QTest::newRow("a step above the smallest") << QSize(160, 100) << QString(7, '-') << std::exp2(-3.5)
                                                   << "8.84 %";
        // The zoom is already at its limit and can't grow, yet + still ends the fit: the number
        // stays 3200 % and only the word Fit goes from the label.
        QTest::newRow("past the largest with + from a fit of 1 x 1") << QSize(1, 1) << "0+" << 32.0 << "3200 %";
    }
    void zoom_stays_within_its_limits_and_reads_plainly()
    {
        QFETCH(QSize, test);
        QFETCH(QString, keys);
        QFETCH(double, zoom);
        QFETCH(QString, label);
        open(noise_image(test.width(), test.height(), 3), noise_image(test.width(), test.height(), 4), 100);
        inspect->show_at_one_to_one(QPoint(0, 0));
        QTest::keyClicks(inspect, keys);
        QCOMPARE(inspect->zoom(), zoom);
        QCOMPARE(inspect->zoom_label->text(), label);
    }

    void a_smaller_test_image_brings_the_centre_onto_it_data()
    {
        QTest::addColumn<QString>("keys"); // after 1:1 at the far corner
        QTest::addColumn<double>("zoom");
        QTest::newRow("at 1:1") << "" << 1.0;
        QTest::newRow("at 8x") << "++++++" << 8.0;
        QTest::newRow("at 1/4") << "----" << 0.25;
    }
    // The view sits on the far corner of a 600 x 400 picture when a 40 x 30 one takes its place.
    // The zoom has to stay, while the centre is brought to the middle of the last pixel: column 39
    // and row 29 give (39.5, 29.5). Without that the panes would show only empty ground.
    void a_smaller_test_image_brings_the_centre_onto_it()
    {
        QFETCH(QString, keys);
        QFETCH(double, zoom);
        open(noise_image(40, 30, 5), noise_image(600, 400, 6), 100);
        inspect->show_at_one_to_one(QPoint(599, 399));
        QTest::keyClicks(inspect, keys);
        set_test(*w, noise_image(40, 30, 7));
        QCOMPARE(inspect->zoom(), zoom);
        // On the picture's last pixel, the nearest to where the view was.
        QCOMPARE(inspect->centre(), QPointF(39.5, 29.5));
        const QImage shown = inspect->test_pane->grab().toImage();
        // Just up and left of the middle of the panes: the picture.
        const QPoint at = QPoint(inspect->test_pane->width() / 2, inspect->test_pane->height() / 2) - QPoint(1, 1);
        const QPoint pixel = inspect->test_pane->picture_pixel(at);
        // Checked before the colour is compared, since screen_pixel would read outside the new
        // bitmap for a pixel beyond it.
        QVERIFY(QRect(0, 0, 40, 30).contains(pixel));
        QCOMPARE(shown.pixel(at), screen_pixel(w->model().raw_test(), pixel));
    }

    void window_says_when_only_a_shared_area_is_compared_data()
    {
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        QTest::addColumn<QString>("text");
        QTest::newRow("equal sizes") << QSize(320, 240) << QSize(320, 240) << "";
        // A default QSize is invalid, and the test then loads no dark frame at all.
        QTest::newRow("test image only") << QSize() << QSize(320, 240) << "";
        // The shared area takes the smaller width and the smaller height on their own: from 400 x
        // 200 and 320 x 240 it is 320 x 200, which is the size of neither picture. In the next row
        // it is the whole test image, and the message still appears because the sizes differ.
        QTest::newRow("dark frame wider, test image taller") << QSize(400, 200) << QSize(320, 240)
            << "The pictures differ in size: dark frame 400 x 200, test image 320 x 240; only the 320 x 200 area "
               "both pictures share is compared";
        QTest::newRow("dark frame larger") << QSize(640, 480) << QSize(320, 240)
            << "The pictures differ in size: dark frame 640 x 480, test image 320 x 240; only the 320 x 240 area "
               "both pictures share is compared";
    }
    void window_says_when_only_a_shared_area_is_compared()
    {
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        QFETCH(QString, text);
        // Opened before the loads, so that each must change what it says;
        // the dark frame comes last, so that its load must change it too.
        w = std::make_unique<QuarnelWindow>(dir.path() + QLatin1Char('/'));
        w->show();
        ui(*w).inspect_button->click();
        inspect = ui(*w).inspect_window;
        set_test(*w, noise_image(test.width(), test.height(), 2));
        if (dark.isValid())
            set_dark(*w, noise_image(dark.width(), dark.height(), 1));
        QCOMPARE(inspect->shared_area_label->text(), text);
        // The label has to be hidden when there is nothing to say, and not just be empty.
        QCOMPARE(inspect->shared_area_label->isVisible(), !text.isEmpty());
        QVERIFY(inspect->readout->toolTip().contains("d the dark-frame sample, t the test sample, S the scaled "
                                                     "dark sample, C the corrected sample"));
    }

    void auto_stretch_fits_each_pane_or_links_the_corrected_to_the_test_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<bool>("shared");
        QTest::newRow("60 %, own") << 153 << false;
        QTest::newRow("20 %, own") << 51 << false;
        QTest::newRow("100 %, own") << 255 << false;
        QTest::newRow("60 %, inputs'") << 153 << true;
        QTest::newRow("100 %, inputs'") << 255 << true;
    }
    void auto_stretch_fits_each_pane_or_links_the_corrected_to_the_test()
    {
        QFETCH(int, k);
        QFETCH(bool, shared);
        // A dim sky with a glow in the dark frame; the dark frame is larger
        // than the test image, so only its shared part is scaled.
        const auto dim = [](QImage image, int base, int spread) {
            // The remainder brings the noise into a narrow band above the base, and the 150 is
            // added only in the first column, where i / 3 is 0. The largest sum is 30 + 39 + 150 =
            // 219, so no sample wraps round in its byte.
            for (int y = 0; y < image.height(); ++y)
                for (int i = 0; i < image.width() * 3; ++i)
                    image.scanLine(y)[i] = uchar(base + image.scanLine(y)[i] % spread + (i / 3 == 0 ? 150 : 0));
            return image;
        };
        // The pictures open at k = 10, which none of the rows uses, so each row really changes the
        // scale after the panes have been painted once.
        open(dim(noise_image(50, 40, 8), 30, 40), dim(noise_image(40, 30, 9), 20, 30), 10);
        inspect->stretch_box->setCurrentIndex(1);
        inspect->scaled_pane->grab(); // painted at one scale: the next must show anew
        inspect->corrected_pane->grab();
        ui(*w).full_track->setValue(slider_inverse(k));
        // The box in either window sets both.
        (shared ? inspect->shared_stretch_box : child<QCheckBox>(*w, "shared_stretch_box"))->setChecked(true);
        (shared ? inspect->shared_stretch_box : child<QCheckBox>(*w, "shared_stretch_box"))->setChecked(shared);
        // The two boxes must agree whichever was clicked. The rows that share use the one in this
        // window and the others the one in the main window; there the box is first checked and
        // then unchecked, so that both changes have to travel across.
        QCOMPARE(inspect->shared_stretch_box->isChecked(), shared);
        QCOMPARE(child<QCheckBox>(*w, "shared_stretch_box")->isChecked(), shared);
        inspect->show_at_one_to_one(QPoint(20, 15));
        const DarkCorrection &model = w->model();
        // The expected stretches come from the same automatic() that the program offers, applied
        // to the model's pictures. The test therefore shows which picture each pane takes its
        // stretch from, not whether the stretch itself is well chosen.
        const DisplayStretch of_test = DisplayStretch::automatic(model.raw_test());
        // Compared, the scaled dark frame shows under the dark frame's.
        const DisplayStretch of_scaled = DisplayStretch::automatic(shared ? model.dark() : model.scaled());
        const DisplayStretch of_corrected = shared ? of_test : DisplayStretch::automatic(model.corrected());
        const struct {
            InspectPane *pane;
            const QImage &picture;
            const DisplayStretch &stretch;
        } expected[] = {{inspect->test_pane, model.raw_test(), of_test},
                        {inspect->scaled_pane, model.scaled(), of_scaled},
                        {inspect->corrected_pane, model.corrected(), of_corrected}};
        bool scaled_differs = false;
        for (const auto &[pane, picture, stretch] : expected) {
            const QImage shown = pane->grab().toImage();
            // The points lie within 40 x 30, the part that the larger dark frame shares with the
            // test image, so each of the three pictures has a sample there. The first point is in
            // the bright column.
            for (const QPoint pixel : {QPoint(0, 0), QPoint(5, 7), QPoint(20, 15), QPoint(39, 29)}) {
                const uchar *bgr = picture.constScanLine(pixel.y()) + pixel.x() * 3;
                QCOMPARE(shown.pixel(pane_pixel_of(pane, pixel)), QRgb(stretch.pixel(bgr)));
                scaled_differs |= pane == inspect->scaled_pane && stretch.pixel(bgr) != of_test.pixel(bgr);
            }
        }
        // If the scaled dark frame looked the same under the test image's stretch at all these
        // points, the comparisons above couldn't tell which of the two the pane had used.
        QVERIFY(scaled_differs);
    }

    void button_and_double_click_open_one_kept_window()
    {
        open(noise_image(600, 400, 1), noise_image(600, 400, 2), 100);
        QCOMPARE(ui(*w).inspect_button->parentWidget(), ui(*w).test_image_frame_panel);
        QCOMPARE(ui(*w).inspect_button->geometry(), QRect(32, 8, 23, 22));
        QVERIFY(ui(*w).inspect_button->autoRaise());
        QCOMPARE(ui(*w).inspect_button->focusPolicy(), Qt::TabFocus); // Tab reaches it; a click leaves the focus
        QVERIFY(!ui(*w).inspect_button->icon().isNull());
        QVERIFY(inspect->windowTitle().startsWith("Inspect \u2014 "));
        QVERIFY(inspect->isWindow());
        QVERIFY(!inspect->isModal());
        QVERIFY(inspect->fits());

        // Closed first, so that the double click on the first view has to bring the window back
        // and not merely change it.
        inspect->close();
        // A double click on any view opens the same window at 1:1, centred
        // on the pixel clicked.
        for (ImageView *view : {ui(*w).test_image, ui(*w).dark_frame_image, ui(*w).test_dark_image}) {
            const QPoint click(100, 50);
            QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, click);
            QVERIFY(QTest::qWaitForWindowExposed(inspect));
            QVERIFY(!inspect->fits());
            QCOMPARE(inspect->zoom(), 1.0);
            // The view says which picture pixel was clicked, and the centre is the middle of that
            // pixel, hence the half. The click must fall on the picture, as the view's answer is
            // used without a check.
            QCOMPARE(inspect->centre(), QPointF(*view->picture_pixel_at(click)) + QPointF(0.5, 0.5));
            // Back to the fit, so that the double click on the next view has a zoom to change.
            inspect->fit_button->click();
        }
        QCOMPARE(ui(*w).inspect_window, inspect);
    }

    void readout_gives_the_samples_under_the_pointer_data()
    {
        QTest::addColumn<int>("zoom_steps"); // half octaves from 1:1
        QTest::addColumn<int>("pane");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QString>("readout");
        // The text goes red, green, blue, so the fixture's blue-first samples appear in reverse.
        // With S = floor(d * 3 / 5), red 30 gives 18 and 60 - 18 = 42.
        const QString background = QStringLiteral("image x 0, y 0   R: d 30 t 60 S 18 C 42   G: d 20 t 50 S 12 C 38"
                                                  "   B: d 10 t 40 S 6 C 34");
        const QString hot = QStringLiteral("image x 1, y 0   R: d 128 t 90 S 76 C 14   G: d 255 t 250 S 153 C 97"
                                           "   B: d 200 t 100 S 120 C 0");
        // Column 4 is past the dark frame's four columns. There d and S show a dash and not 0, and
        // the corrected sample is the test sample itself.
        const QString past_dark = QStringLiteral("image x 4, y 0   R: d \u2013 t 60 S \u2013 C 60"
                                                 "   G: d \u2013 t 50 S \u2013 C 50"
                                                 "   B: d \u2013 t 40 S \u2013 C 40");
        const QString corner = QStringLiteral("image x 3, y 2   R: d \u2013 t 9 S \u2013 C 9"
                                              "   G: d \u2013 t 8 S \u2013 C 8   B: d \u2013 t 7 S \u2013 C 7");
        for (int steps : {0, 6}) {
            const QString zoom = steps == 0 ? QStringLiteral("1:1, ") : QStringLiteral("8x, ");
            QTest::newRow(qPrintable(zoom + "background")) << steps << 0 << QPoint(0, 0) << background;
            QTest::newRow(qPrintable(zoom + "hot pixel")) << steps << 2 << QPoint(1, 0) << hot;
            QTest::newRow(qPrintable(zoom + "past the dark frame")) << steps << 1 << QPoint(4, 0) << past_dark;
            QTest::newRow(qPrintable(zoom + "corner")) << steps << 2 << QPoint(3, 2) << corner;
            // One column beyond the test image's last, 4, where the readout has to be empty.
            QTest::newRow(qPrintable(zoom + "off the pictures")) << steps << 0 << QPoint(5, 1) << QString();
        }
    }
    void readout_gives_the_samples_under_the_pointer()
    {
        QFETCH(int, zoom_steps);
        QFETCH(int, pane);
        QFETCH(QPoint, pixel);
        QFETCH(QString, readout);
        open(fixture_dark(), fixture_test(), fixture_k);
        inspect->show_at_one_to_one(QPoint(2, 1));
        for (int i = 0; i < zoom_steps; ++i)
            QTest::keyClick(inspect, Qt::Key_Plus);
        // Each step is half an octave, so six steps give 2 to the power 3, or 8.
        QCOMPARE(inspect->zoom(), std::exp2(zoom_steps / 2.0));
        point_at(panes_of(inspect)[pane], pixel);
        QCOMPARE(inspect->readout->text(), readout);
    }

    void extreme_sizes_give_pixels_on_the_right_side_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1,000,000 x 1") << QSize(1'000'000, 1);
        QTest::newRow("1 x 1,000,000") << QSize(1, 1'000'000);
    }
    void extreme_sizes_give_pixels_on_the_right_side()
    {
        // Zoomed to fit, a pane pixel far outside the pane (a pointer
        // dragged off it) lies billions of picture pixels off the picture:
        // it must still say which side it is on, and the readout nothing
        // there.
        QFETCH(QSize, size);
        const QImage picture = noise_image(size.width(), size.height(), 3);
        open(picture, picture, 100);
        for (const QString &keys : {QStringLiteral("0"), QStringLiteral("0") + QString(12, '-')}) {
            // The first round uses the plain fit; the second asks for twelve steps down from it,
            // so the sides have to come out right there too.
            QTest::keyClicks(inspect, keys);
            for (InspectPane *pane : panes_of(inspect)) {
                for (const QPoint at : {QPoint(0, 0), QPoint(pane->width() - 1, 0), QPoint(0, pane->height() - 1),
                                        QPoint(pane->width() - 1, pane->height() - 1),
                                        QPoint(pane->width() / 2, pane->height() / 2), QPoint(-1000000, 1000000),
                                        QPoint(1000000, -1000000)}) {
                    // The point is kept in doubles and serves as the measure for the whole-number
                    // pixel. In a pane 300 wide, a picture of 1,000,000 pixels fits at 0.0003, so
                    // a pointer 1,000,000 pixels away lies about 3.3 billion picture pixels off.
                    // That is more than an int holds, and a wrapped value would land on the wrong
                    // side.
                    const QPointF point = pane->picture_point(QPointF(at) + QPointF(0.5, 0.5));
                    const QPoint pixel = pane->picture_pixel(at);
                    QCOMPARE(pixel.x() < 0, point.x() < 0);
                    QCOMPARE(pixel.x() >= size.width(), point.x() >= size.width());
                    QCOMPARE(pixel.y() < 0, point.y() < 0);
                    QCOMPARE(pixel.y() >= size.height(), point.y() >= size.height());
                    move_pointer(pane, at);
                    const bool inside = QRectF(QPointF(0, 0), QSizeF(size)).contains(point);
                    QCOMPARE(inspect->readout->text().isEmpty(), !inside);
                }
            }
        }
    }

    void panes_and_readout_follow_the_scale()
    {
        open(fixture_dark(), fixture_test(), fixture_k);
        inspect->show_at_one_to_one(QPoint(1, 0));
        point_at(inspect->corrected_pane, QPoint(1, 0));
        // The pointer isn't moved again, so the readout has to follow the scale by itself. Red 128
        // / 5 = 25.6 gives S = 25 and C = 90 - 25 = 65.
        ui(*w).full_track->setValue(slider_inverse(51)); // 20 %: S = floor(d / 5)
        QCOMPARE(inspect->readout->text(), "image x 1, y 0   R: d 128 t 90 S 25 C 65   G: d 255 t 250 S 51 C 199"
                                           "   B: d 200 t 100 S 40 C 60");
        const QPoint at = pane_pixel_of(inspect->scaled_pane, QPoint(1, 0));
        QCOMPARE(inspect->scaled_pane->grab().toImage().pixel(at), qRgb(25, 51, 40));
        QCOMPARE(inspect->corrected_pane->grab().toImage().pixel(at), qRgb(65, 199, 60));
    }

    void numbers_follow_the_scale_and_the_area_shown()
    {
        // A sky on a bias with hot pixels; the dark frame holds the bias and
        // the same hot pixels, so the numbers move with the scale.
        const auto noise = [](int x, int y, int seed) { return double((x * 7919 + y * 104729 + seed * 31) % 41); };
        // Hot pixels are 20000 in the dark frame and 0.6 of that, 12000, in the test image. They
        // cancel at k = 153, leave 8000 too much at 51 and are overcorrected at 255, so the three
        // scales give different numbers.
        const auto hot = [](int x, int y) { return (x * 13 + y * 7) % 97 == 0 ? 20000.0 : 0.0; };
        open_16_bit({600, 400}, [&](int x, int y, int) { return 1000 + noise(x, y, 1) + hot(x, y); },
                    [&](int x, int y, int) { return 1500 + noise(x, y, 2) + 0.6 * hot(x, y); }, 51);
        const DarkCorrection &model = w->model();
        // The median of the corrected image over an area, by a sort, as the
        // numbers give it.
        const auto median_text = [&](QRect area) {
            std::vector<int> values;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    values.push_back(model.corrected_picture().row_of<std::uint16_t>(y)[x]);
            std::sort(values.begin(), values.end());
            // The two indices meet on the middle value for an odd count and take the two middle
            // ones for an even count. The whole image has 240,000 samples, so these are numbers
            // 119,999 and 120,000 counted from zero. A mean of two whole numbers ends in .0 or .5,
            // so one decimal is enough, and none is shown for a whole median.
            const double median = (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2.0;
            return QStringLiteral("median %1,").arg(QString::number(median, 'f', median == std::floor(median) ? 0 : 1));
        };
        QStringList seen;
        for (const int k : {51, 153, 255}) {
            ui(*w).full_track->setValue(slider_inverse(k));
            const QString clipped = QStringLiteral("clipped %1 %").arg(
                100 * clipped_share_of_pictures(model.dark_picture(), model.test_picture(), std::uint8_t(k)), 0, 'f',
                2);
            // The numbers for the new scale arrive after the slider has moved. Reading the text
            // without this wait could give the numbers of the scale before.
            QTRY_VERIFY(inspect->whole_statistics->isEnabled());
            const QString whole = inspect->whole_statistics->text();
            QVERIFY2(whole.startsWith(QStringLiteral("Corrected, whole image: ") + median_text(model.test_picture().rect())),
                     qPrintable(whole));
            QVERIFY2(whole.contains(clipped), qPrintable(whole));
            // Fitted, the panes show the whole image.
            QCOMPARE(inspect->shown_area(), model.test_picture().rect());
            QVERIFY(inspect->shown_statistics->text().contains(median_text(model.test_picture().rect())));
            seen << whole;
        }
        // No duplicates means three different texts, so the numbers did change with each scale.
        QCOMPARE(seen.removeDuplicates(), 0);
        // At 1:1 near a corner the panes show a part, with numbers of its own.
        inspect->show_at_one_to_one(QPoint(100, 80));
        const QRect area = inspect->shown_area();
        // The area has to be smaller than the picture in both directions. Otherwise the numbers
        // for the area shown would be those of the whole image and the check below would prove
        // nothing.
        QVERIFY(area.width() < 600 && area.height() < 400 && area.contains(QPoint(100, 80)));
        QTRY_VERIFY(inspect->shown_statistics->isEnabled());
        QVERIFY2(inspect->shown_statistics->text().startsWith(
                     QStringLiteral("Corrected, shown area %1 x %2: %3").arg(area.width()).arg(area.height()).arg(median_text(area))),
                 qPrintable(inspect->shown_statistics->text()));
        // The histograms: the corrected image's follows the scale.
        QTRY_VERIFY(inspect->histogram->histogram(InspectHistogram::corrected).has_value());
        // Copied at k = 255, the last scale of the loop, so that the wait below can tell when the
        // histogram has been replaced. At scale 0 nothing is subtracted, and the corrected image
        // must then have exactly the counts of the test image.
        const std::vector<std::uint64_t> at_100 = inspect->histogram->histogram(InspectHistogram::corrected)->counts;
        ui(*w).full_track->setValue(slider_inverse(0));
        QTRY_VERIFY(inspect->histogram->histogram(InspectHistogram::corrected)->counts != at_100);
        QCOMPARE(inspect->histogram->histogram(InspectHistogram::corrected)->counts,
                 inspect->histogram->histogram(InspectHistogram::test)->counts);
        // Closed, and opened again at another scale: that scale's numbers, and
        // all three histograms.
        inspect->close();
        // The scale moves while the window is closed, so the window has to catch up when it opens
        // and not show the numbers it was closed with.
        ui(*w).full_track->setValue(slider_inverse(153));
        ui(*w).inspect_button->click();
        QTRY_VERIFY(inspect->whole_statistics->isEnabled());
        QVERIFY(inspect->whole_statistics->text().contains(median_text(model.test_picture().rect())));
        for (const auto curve : {InspectHistogram::dark, InspectHistogram::test, InspectHistogram::corrected})
            QVERIFY(inspect->histogram->histogram(curve).has_value());
    }

    void corrected_pane_far_below_the_test_image_is_not_black()
    {
        // The dark frame takes nearly all of the test image's level: at
        // 100 % the corrected sky lies some 1500 ADU below the test image's.
        const auto noise = [](int x, int y, int seed) { return double((x * 7919 + y * 104729) * (seed + 1) % 41); };
        // The dark frame lies in 1500 to 1540 and the test image in 1600 to 1640. At 100 % the
        // corrected samples therefore lie between 60 and 140, and none is clipped.
        open_16_bit({80, 60}, [&](int x, int y, int) { return 1500 + noise(x, y, 1); },
                    [&](int x, int y, int) { return 1600 + noise(x, y, 2); }, 255);
        inspect->stretch_box->setCurrentIndex(1);
        // Gives the median grey of the 21 x 21 screen pixels round the picture's middle, so a few
        // bright or dark pixels don't decide the result. Only the middle one of the 441 values is
        // needed, which nth_element puts in place without a full sort.
        const auto middle_grey = [&](InspectPane *pane) {
            const QImage shown = pane->grab().toImage();
            std::vector<int> greys;
            const QPoint centre = pane_pixel_of(pane, QPoint(40, 30));
            for (int dy = -10; dy <= 10; ++dy)
                for (int dx = -10; dx <= 10; ++dx)
                    greys.push_back(qGray(shown.pixel(centre + QPoint(dx, dy))));
            std::nth_element(greys.begin(), greys.begin() + std::ptrdiff_t(greys.size() / 2), greys.end());
            return greys[greys.size() / 2];
        };
        // On its own stretch the sky's median lands near a quarter of white.
        QVERIFY2(middle_grey(inspect->corrected_pane) > 40, qPrintable(QString::number(middle_grey(inspect->corrected_pane))));
        // The histogram marks each pane's black and white points: the
        // corrected image's black far below the test image's.
        const auto marks_of = [&](InspectHistogram::Curve curve) {
            for (const InspectHistogram::Mark &mark : inspect->histogram->marks())
                if (mark.curve == curve)
                    return std::pair(mark.black, mark.white);
            return std::pair(-1.0, -1.0);
        };
        const auto test_marks = marks_of(InspectHistogram::test);
        QVERIFY(test_marks.first > 1400 && test_marks.first < test_marks.second);
        QVERIFY(marks_of(InspectHistogram::corrected).first < 200);
        // Under the test image's, for comparison, it is black.
        inspect->shared_stretch_box->setChecked(true);
        QCOMPARE(marks_of(InspectHistogram::corrected), test_marks);
        // Black is exact here: the corrected samples reach 140 at most, far below the test image's
        // black point of more than 1400.
        QCOMPARE(middle_grey(inspect->corrected_pane), 0);
        // And back.
        inspect->shared_stretch_box->setChecked(false);
        QVERIFY(middle_grey(inspect->corrected_pane) > 40);
        // The scaled dark frame, far below the test image too, shows under
        // the dark frame's stretch: not black.
        QVERIFY2(middle_grey(inspect->scaled_pane) > 40, qPrintable(QString::number(middle_grey(inspect->scaled_pane))));
    }

    void zoom_and_pan_keep_the_panes_in_step_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("zoom");
        QTest::newRow("wheel up two notches over the corrected pane") << "wheel 2" << 2.0;
        QTest::newRow("wheel down over the test pane") << "wheel -1" << std::sqrt(0.5);
        // A notch is a factor of the square root of 2, like a step with the keys. Thirty notches
        // would go to 2 to the power 15 either way, so the last two wheel rows end at the limits.
        QTest::newRow("wheel far down stops at 1/16") << "wheel -30" << 1.0 / 16;
        QTest::newRow("wheel far up stops at 32") << "wheel 30" << 32.0;
        QTest::newRow("drag on the scaled pane") << "drag" << 1.0;
        QTest::newRow("key +") << "+" << std::sqrt(2.0);
        QTest::newRow("key -") << "-" << std::sqrt(0.5);
        QTest::newRow("key 1 after +") << "+1" << 1.0;
        QTest::newRow("key 0: fit") << "0" << 0.0; // 0: the fit's own zoom
    }
    void zoom_and_pan_keep_the_panes_in_step()
    {
        QFETCH(QString, action);
        QFETCH(double, zoom);
        // Pictures of three sizes: dark 120 x 90, test 160 x 100.
        open(noise_image(120, 90, 3), noise_image(160, 100, 4), 200);
        inspect->show_at_one_to_one(QPoint(60, 40));
        // Over the test image, right of and below the middle.
        const QSize pane_size = inspect->test_pane->size();
        // The point is away from the middle on purpose: a zoom about the middle of the pane would
        // look right at the middle and wrong here.
        const QPoint pointer = QPoint(pane_size.width() / 2, pane_size.height() / 2) + QPoint(30, 20);
        // Taken before the zoom and from one pane only, as the panes show the same picture point
        // at the same place.
        const QPointF under = inspect->corrected_pane->picture_point(pointer);
        const QPointF centre_before = inspect->centre();
        if (action.startsWith("wheel")) {
            const int notches = action.section(' ', 1).toInt();
            InspectPane *pane = notches > 0 ? inspect->corrected_pane : inspect->test_pane;
            for (int i = 0; i < std::abs(notches); ++i) {
                QWheelEvent wheel(pointer, pane->mapToGlobal(QPointF(pointer)), {}, {0, notches > 0 ? 120 : -120},
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(pane, &wheel);
            }
            // The picture point under the pointer stays there; the panes put
            // picture pixels on whole screen pixels, at either zoom within
            // half a screen pixel.
            const QPointF now = pane->picture_point(pointer);
            // At 1:1 half a screen pixel is half a picture pixel, and after the zoom it is 0.5 /
            // zoom. At 2x this allows 0.75 picture pixels, at 1/16 it allows 8.5. The last term
            // covers the rounding of doubles.
            const double rounding = 0.5 + 0.5 / inspect->zoom() + 1e-9;
            QVERIFY(std::abs(now.x() - under.x()) <= rounding);
            QVERIFY(std::abs(now.y() - under.y()) <= rounding);
        } else if (action == "drag") {
            QTest::mousePress(inspect->scaled_pane, Qt::LeftButton, Qt::NoModifier, pointer);
            QTest::mouseMove(inspect->scaled_pane, pointer + QPoint(40, -24));
            QTest::mouseRelease(inspect->scaled_pane, Qt::LeftButton, Qt::NoModifier, pointer + QPoint(40, -24));
            // The picture follows the pointer, so the centre goes the opposite way: a drag 40
            // right and 24 up moves it 40 left and 24 down. At 1:1 screen pixels and picture
            // pixels count the same.
            QCOMPARE(inspect->centre(), centre_before - QPointF(40, -24));
        } else {
            for (const QChar key : action)
                QTest::keyClicks(inspect, QString(key));
        }
        if (zoom == 0) {
            QVERIFY(inspect->fits());
            // The fit goes by the test image, 160 x 100, and not by the smaller dark frame, and
            // the tighter direction decides. The centre is the middle of that same picture.
            QCOMPARE(inspect->zoom(), std::min(pane_size.width() / 160.0, pane_size.height() / 100.0));
            QCOMPARE(inspect->centre(), QPointF(80, 50));
        } else {
            QCOMPARE(inspect->zoom(), zoom);
        }

        // Each pane shows its own picture at the same picture pixels.
        const QImage shown[] = {inspect->test_pane->grab().toImage(), inspect->scaled_pane->grab().toImage(),
                                inspect->corrected_pane->grab().toImage()};
        const QImage pictures[] = {w->model().raw_test(), w->model().scaled(), w->model().corrected()};
        for (const QPoint at : {QPoint(0, 0), pointer, QPoint(pane_size.width() / 2, pane_size.height() / 2),
                                QPoint(pane_size.width() - 1, pane_size.height() - 1)}) {
            // The test pane says which picture pixel lies at the point, and the others must agree.
            // Colours are compared only where a picture has that pixel, since the scaled dark
            // frame can end before the test image does.
            const QPoint pixel = inspect->test_pane->picture_pixel(at);
            for (int p = 0; p < 3; ++p) {
                QCOMPARE(panes_of(inspect)[p]->picture_pixel(at), pixel);
                if (pictures[p].rect().contains(pixel))
                    QCOMPARE(shown[p].pixel(at), screen_pixel(pictures[p], pixel));
            }
        }
    }

    void stretch_changes_the_screen_only()
    {
        const QString linear_file = dir.filePath("linear.bmp");
        const QString stretched_file = dir.filePath("stretched.bmp");
        // A dim sky: a stretch has plenty to change.
        QImage test = noise_image(96, 64, 5);
        for (int y = 0; y < test.height(); ++y)
            for (int i = 0; i < test.width() * 3; ++i)
                test.scanLine(y)[i] = uchar(20 + test.scanLine(y)[i] % 16);
        open(noise_image(96, 64, 6), test, 40);
        const auto export_to = [this](const QString &path) {
            // The answer is set up before the click that brings up the file dialog, so that it is
            // there to type the name when the dialog opens.
            ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) { type_file_name(dialog, path); });
            ui(*w).SpeedButton1->click();
            QVERIFY(answer.answered());
        };
        const DarkCorrection &model = w->model();
        // Deep copies, so that a stretch written into the model's own pictures would show as a
        // difference at the end and not change these along with them.
        const QImage before[] = {model.dark().copy(), model.raw_test().copy(), model.scaled().copy(),
                                 model.corrected().copy()};
        export_to(linear_file);
        const QImage linear = inspect->grab().toImage();

        inspect->stretch_box->setCurrentIndex(1);
        QCOMPARE(inspect->stretch_box->currentText(), "Auto stretch");
        // The stretch must be seen to change the window, or equal files afterwards would prove
        // nothing.
        QVERIFY(inspect->grab().toImage() != linear);
        // Moving the scale to 41 and back makes the program work out its pictures again while the
        // stretch is on. The grab then paints them stretched before the second export, so a
        // stretch leaking into the pictures would reach the file.
        ui(*w).full_track->setValue(slider_inverse(41));
        ui(*w).full_track->setValue(slider_inverse(40));
        inspect->grab();
        export_to(stretched_file);

        QCOMPARE(content_of(stretched_file), content_of(linear_file));
        // Two files without content would compare as equal too.
        QVERIFY(!content_of(linear_file).isEmpty());
        QCOMPARE(model.dark(), before[0]);
        QCOMPARE(model.raw_test(), before[1]);
        QCOMPARE(model.scaled(), before[2]);
        QCOMPARE(model.corrected(), before[3]);
    }

    void clipped_pixels_and_share_follow_the_rule_data()
    {
        QTest::addColumn<FixturePair>("pair");
        QTest::addColumn<QList<QPoint>>("clipped"); // the pixels with a channel clipped at zero
        QTest::addColumn<QString>("share");         // of the common area's samples, in the tooltip

        // The common area is 4 x 2 pixels, 24 samples in colour and 8 in mono. Here 2 of 24 are
        // clipped, 8.33 %.
        QTest::newRow("8-bit colour") << FixturePair{{8, SAMPLEFORMAT_UINT, 3}, {}, {}, {}, {}}
                                      << QList<QPoint>{{1, 0}, {0, 1}} << "8.33";
        // S is 600 on the background and 36000 at the hot pixels: one below
        // clips, S itself comes to zero unclipped.
        QTest::newRow("16-bit mono") << FixturePair{{16, SAMPLEFORMAT_UINT, 1},
                                                    {1000},
                                                    {{{1, 0}, {60000}}, {{3, 1}, {60000}}},
                                                    {700},
                                                    {{{1, 0}, {35999}}, {{0, 1}, {599}}, {{2, 1}, {600}},
                                                     {{3, 1}, {36000}}, {{3, 2}, {7}}}}
                                     << QList<QPoint>{{1, 0}, {0, 1}} << "25.00";
        // S is (600, 1200, 1800) on the background and (36000, 36000, 39321)
        // at the hot pixel; (1, 0) clips in blue, (0, 1) in red and green.
        QTest::newRow("16-bit colour") << FixturePair{{16, SAMPLEFORMAT_UINT, 3},
                                                      {1000, 2000, 3000},
                                                      {{{1, 0}, {60000, 60000, 65535}}},
                                                      {700, 1300, 1900},
                                                      {{{1, 0}, {36000, 36000, 39320}}, {{0, 1}, {599, 1199, 1900}},
                                                       {{2, 1}, {600, 1200, 1800}}, {{3, 2}, {7, 8, 9}}}}
                                       << QList<QPoint>{{1, 0}, {0, 1}} << "12.50";
        // S is 0.6 on the background: the float just below it clips, and so
        // does a negative sample; a NaN in either picture never clips, nor
        // does a sample above a negative S.
        const double nan = qQNaN();
        // The two NaN samples never clip but still count in the total: 2 of 8 gives 25.00, where
        // leaving them out would give 33.33. Pixel (3, 2) is negative yet not listed, because it
        // lies beyond the dark frame and has nothing subtracted.
        QTest::newRow("float mono") << FixturePair{{32, SAMPLEFORMAT_IEEEFP, 1},
                                                   {1.0},
                                                   {{{0, 0}, {-2.0}}, {{2, 1}, {nan}}},
                                                   {0.7},
                                                   {{{0, 0}, {0.0}}, {{1, 0}, {std::nextafter(0.6f, 0.0f)}},
                                                    {{2, 0}, {0.6f}}, {{0, 1}, {-0.5}}, {{2, 1}, {0.1}},
                                                    {{3, 1}, {nan}}, {{3, 2}, {-1.0}}}}
                                    << QList<QPoint>{{1, 0}, {0, 1}} << "25.00";
    }
    void clipped_pixels_and_share_follow_the_rule()
    {
        QFETCH(FixturePair, pair);
        QFETCH(QList<QPoint>, clipped);
        QFETCH(QString, share);
        open(pair, fixture_k);

        // The share is asked of the main window's test image by a tooltip event, as when the
        // pointer rests on it. The text is read before the tip is hidden again, since hiding
        // clears the way for the grabs that follow.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), ui(*w).test_image->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(ui(*w).test_image, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        QVERIFY2(tip.endsWith(QStringLiteral("\n%1 % of samples clipped at zero").arg(share)), qPrintable(tip));

        inspect->show_at_one_to_one(QPoint(2, 1));
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(inspect, Qt::Key_Plus); // 4x
        const QRgb signal = qRgb(255, 0, 255);
        inspect->clipping_box->setChecked(false);
        const QImage plain = inspect->corrected_pane->grab().toImage();
        inspect->clipping_box->setChecked(true);
        const QImage marked = inspect->corrected_pane->grab().toImage();
        const QImage others[] = {inspect->test_pane->grab().toImage(), inspect->scaled_pane->grab().toImage()};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const QPoint at = pane_pixel_of(inspect->corrected_pane, QPoint(x, y));
                // No unmarked pixel may already have the signal colour, or a mark couldn't be told
                // from the picture.
                QVERIFY(plain.pixel(at) != signal);
                // Only for 8 bits is the screen compared with the corrected bitmap itself; the
                // deeper layouts are checked for their marks.
                if (pair.layout.bits == 8)
                    QCOMPARE(plain.pixel(at), screen_pixel(w->model().corrected(), QPoint(x, y)));
                // One clipped channel is enough to mark the whole pixel, as with (1, 0), clipped
                // in blue alone. Pixels that aren't listed must look just as they did without the
                // box, and the loop covers the whole 5 x 3 picture, so marks beyond the common
                // area would fail too.
                QCOMPARE(marked.pixel(at), clipped.contains(QPoint(x, y)) ? signal : plain.pixel(at));
                for (const QImage &other : others)
                    QVERIFY(other.pixel(at) != signal);
            }
    }
};

QTEST_MAIN(TestInspectWindow)
#include "test_inspect_window.moc"
