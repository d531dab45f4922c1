/*
 * Drives the percentage box and the slider of the main window by key events and checks that box
 * text, box colour, slider and the model's scale agree. A percentage p becomes p * 255 / 100 with
 * the fraction cut off, and the slider holds 255 minus that scale, so its left end is 100 %. Each
 * case builds its own window on a temporary folder, where init has written a dark.ini with scale
 * 255. A rejected text leaves the last accepted scale in force, and several expected numbers below
 * rest on that.
 */
#include "contrast.h"
#include "window_support.h"

#include <QClipboard>
#include <QScopeGuard>
#include <QStyle>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>

namespace {


// The base colour of a box with a rejected text under a light theme; under a dark theme only the
// hue is the same.
const QColor light_yellow(255, 255, 128);

QColor box_colour(Tquarnel &w) { return ui(w).dark_offset_edit->palette().color(QPalette::Base); }

// Replaces the box's text key by key, as a person typing over it.
void type_over(Tquarnel &w, const QString &keys)
{
    // Selecting everything makes the first key replace the old text. The keys after it arrive one
    // at a time, and the box judges the text after each.
    ui(w).dark_offset_edit->setFocus();
    ui(w).dark_offset_edit->selectAll();
    QTest::keyClicks(ui(w).dark_offset_edit, keys);
}

// From the left end, 0, each Right adds one, so 128 presses give 128 and scale 127. End goes to
// 255, which is scale 0.
void press_on_slider(Tquarnel &w, Qt::Key key, int times = 1)
{
    ui(w).full_track->setFocus();
    for (int i = 0; i < times; ++i)
        QTest::keyClick(ui(w).full_track, key);
}

// A picture of one grey level everywhere.
QImage flat_image(int level)
{
    QImage image(4, 3, bitmap_format);
    image.fill(QColor(level, level, level));
    return image;
}

// A picture made anew has another cache key even when its pixels are equal, so an unchanged key
// shows that nothing was recomputed.
qint64 scaled_picture_key(Tquarnel &w) { return w.model().scaled().cacheKey(); }

} // namespace

class TestScaleControls : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString folder() const { return dir.path() + QLatin1Char('/'); }

    void write_settings(const QByteArray &content) { write_file(folder() + "dark.ini", content); }

private slots:
    void init() { write_settings("[main]\ndark_offset=255\n"); }

    // The scale column follows the rule of cutting off the fraction: 50 gives 127.5 and so 127,
    // 60.5 gives 154.275 and so 154.
    void typing_sets_the_scale_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<int>("scale");
        QTest::newRow("50") << "50" << "50" << false << 127;
        QTest::newRow("1000") << "1000" << "100" << false << 255;
        QTest::newRow("-5") << "-5" << "0" << false << 0;
        QTest::newRow("-0") << "-0" << "0" << false << 0;
        QTest::newRow("lone point") << "." << "0" << false << 0;
        QTest::newRow("12.50") << "12.50" << "12.5" << false << 31;
        // A point with no digit after it is rejected but stays in the box, so that typing can go
        // on. The scale is still that of "5": 12.75, cut to 12.
        QTest::newRow("5.") << "5." << "5." << true << 12;
        QTest::newRow("5.5") << "5.5" << "5.5" << false << 14;
        QTest::newRow("0.00005") << "0.00005" << "5E-5" << false << 0;
        QTest::newRow("letters") << "abc" << "" << true << 255;
        QTest::newRow("007") << "007" << "7" << false << 17;
        // A comma stands for the point, typed key by key.
        QTest::newRow("60,5") << "60,5" << "60.5" << false << 154;
        QTest::newRow("5,") << "5," << "5." << true << 12;
        QTest::newRow("12,50") << "12,50" << "12.5" << false << 31;
    }
    void typing_sets_the_scale()
    {
        QFETCH(QString, typed);
        QFETCH(QString, box);
        QFETCH(bool, rejected);
        QFETCH(int, scale);
        QuarnelWindow w(folder());
        w.show();
        type_over(w, typed);
        QCOMPARE(ui(w).dark_offset_edit->text(), box);
        QCOMPARE(box_colour(w), rejected ? light_yellow : QColor(Qt::white));
        QCOMPARE(int(w.model().scale()), scale);
        QCOMPARE(ui(w).full_track->value(), 255 - scale);
    }

    void box_text_reads_in_light_and_dark_themes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("light theme, accepted") << false << "60" << false;
        QTest::newRow("light theme, rejected") << false << "6." << true;
        QTest::newRow("dark theme, accepted") << true << "60" << false;
        QTest::newRow("dark theme, rejected") << true << "6." << true;
    }
    void box_text_reads_in_light_and_dark_themes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, typed);
        QFETCH(bool, rejected);
        const QPalette before = QApplication::palette();
        const QPalette theme = dark ? dark_palette() : QApplication::style()->standardPalette();
        QApplication::setPalette(theme);
        // Declared before the window, so the window is gone when the palette is put back. A
        // failing check that returns early restores it too.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        QuarnelWindow w(folder());
        w.show();
        type_over(w, typed);
        QCOMPARE(ui(w).dark_offset_edit->text(), typed);
        // A rejected text is marked in yellow; an accepted one has the theme's background.
        const QColor base = box_colour(w);
        QCOMPARE(base == theme.color(QPalette::Base), !rejected);
        // Compared by hue, because the mark is another shade in a dark theme; the exact colour is
        // asked of the light theme alone.
        QCOMPARE(base.hue() == light_yellow.hue(), rejected);
        QCOMPARE(rejected && base == light_yellow, rejected && !dark);
        // The text as drawn, inside the box's frame.
        const QImage drawn = ui(w).dark_offset_edit->grab().toImage();
        const double contrast = drawn_text_contrast(drawn.copy(drawn.rect().adjusted(4, 4, -4, -4)));
        QVERIFY2(contrast >= minimum_text_contrast, qPrintable(QString::number(contrast)));
    }

    void keys_go_where_the_caret_is_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("keys"); // "^Z" is Ctrl+Z
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("scale");
        // "25" becomes "2.5" and then "2.75", so the caret must stay behind the point. 2.75 gives
        // 7.0125 and so 7.
        QTest::newRow("point and digit between 2 and 5") << "25" << 1 << ".7" << "2.75" << 7;
        // The second point makes "12..5", of which "12." stays. The scale is still the 31 of 12.5;
        // 12 would give 30.
        QTest::newRow("rejected in the middle") << "12.5" << 2 << "." << "12." << 31;
        QTest::newRow("normalised") << "12.5" << 4 << "0" << "12.5" << 31;
        // The first 0 makes "120.5", rewritten as "100" with the caret at its end. The second
        // makes "1000", which becomes "100" again.
        QTest::newRow("normalised, then typing goes on at the end") << "12.5" << 2 << "00" << "100" << 255;
        QTest::newRow("undo a keystroke") << "25" << 1 << ".^Z" << "25" << 63;
    }
    void keys_go_where_the_caret_is()
    {
        QFETCH(QString, start);
        QFETCH(int, caret);
        QFETCH(QString, keys);
        QFETCH(QString, box);
        QFETCH(int, scale);
        QuarnelWindow w(folder());
        w.show();
        type_over(w, start);
        QCOMPARE(ui(w).dark_offset_edit->text(), start);
        // The caret goes where it is wanted by the arrow keys, as a person's does.
        for (int position = int(start.size()); position > caret; --position)
            QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_Left);
        // ".^Z" splits into "." and "Z". A part that begins with Z stands for Ctrl+Z, and what
        // follows the Z is typed as plain keys.
        for (const QString &part : keys.split(u'^')) {
            if (part.startsWith(u'Z')) {
                QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_Z, Qt::ControlModifier);
                QTest::keyClicks(ui(w).dark_offset_edit, part.mid(1));
            } else {
                QTest::keyClicks(ui(w).dark_offset_edit, part);
            }
        }
        QCOMPARE(ui(w).dark_offset_edit->text(), box);
        QCOMPARE(int(w.model().scale()), scale);
    }

    void an_edit_of_the_exponent_form_empties_the_box()
    {
        QuarnelWindow w(folder());
        w.show();
        type_over(w, "0.00005");
        QCOMPARE(ui(w).dark_offset_edit->text(), "5E-5");
        // What is left is no number, so the box is emptied and marked, and the scale stays at the
        // 0 that 5E-5 gave.
        QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_Backspace); // "5E-" keeps the minus
        QCOMPARE(ui(w).dark_offset_edit->text(), "");
        QCOMPARE(box_colour(w), light_yellow);
        QCOMPARE(int(w.model().scale()), 0);
    }

    void moving_the_slider_sets_box_and_scale_and_processes()
    {
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, flat_image(255), flat_image(200));
        const QColor colour_before = box_colour(w);
        press_on_slider(w, Qt::Key_Right, 128);
        QCOMPARE(ui(w).full_track->value(), 128);
        QCOMPARE(int(w.model().scale()), 127);
        // 127 * 100 / 255, written with 15 significant digits.
        QCOMPARE(ui(w).dark_offset_edit->text(), "49.8039215686275");
        QCOMPARE(box_colour(w), colour_before);
        // A dark level of 255 at scale 127 gives 127, and 200 - 127 leaves 73.
        QCOMPARE(w.model().scaled(), flat_image(127));
        QCOMPARE(w.model().corrected(), flat_image(73));
        // The views show what the model computed.
        QCOMPARE(ui(w).test_dark_image->grab().toImage().pixelColor(1, 1), QColor(127, 127, 127));
        QCOMPARE(ui(w).test_image->grab().toImage().pixelColor(1, 1), QColor(73, 73, 73));
        press_on_slider(w, Qt::Key_End);
        QCOMPARE(ui(w).dark_offset_edit->text(), "0");
        QCOMPARE(w.model().corrected(), flat_image(200));
    }

    void typing_processes_only_when_the_scale_changes()
    {
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, flat_image(255), flat_image(200));
        type_over(w, "50");
        QCOMPARE(w.model().scaled(), flat_image(127));
        // Taken after the last key, since typing 50 passes through 5, which sets scale 12 on the
        // way.
        const qint64 key = scaled_picture_key(w);
        // "050" is the same scale: rewritten as "50", nothing rerun.
        QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_Home);
        QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_0);
        QCOMPARE(ui(w).dark_offset_edit->text(), "50");
        QCOMPARE(scaled_picture_key(w), key);
        QCOMPARE(ui(w).full_track->value(), 128);
        type_over(w, "20");
        QCOMPARE(w.model().scaled(), flat_image(51));
    }

    // The slider writes the box's text but not its colour, so the mark stays until a typed text is
    // accepted.
    void slider_move_after_a_rejected_text_leaves_the_box_yellow()
    {
        QuarnelWindow w(folder());
        w.show();
        type_over(w, "5.");
        QCOMPARE(box_colour(w), light_yellow);
        press_on_slider(w, Qt::Key_End);
        QCOMPARE(ui(w).dark_offset_edit->text(), "0");
        QCOMPARE(box_colour(w), light_yellow);
        type_over(w, "7");
        QCOMPARE(box_colour(w), QColor(Qt::white));
        QCOMPARE(int(w.model().scale()), 17);
    }

    void scale_changes_with_one_picture_loaded()
    {
        QuarnelWindow w(folder());
        w.show();
        set_dark(w, flat_image(255));
        type_over(w, "50");
        QCOMPARE(int(w.model().scale()), 127);
        QCOMPARE(ui(w).full_track->value(), 128);
        QVERIFY(w.model().scaled().isNull());
        QVERIFY(ui(w).test_dark_image->picture_size().isEmpty());
    }

    // The first row is 100 / 255 cut to 15 digits, which falls just short: times 2.55 it is a
    // little under 1, so the scale is 0 and not 1.
    void pasting_a_whole_text_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("error");
        // Typed key by key, this text would be rewritten on the way.
        QTest::newRow("text of scale 1") << "0.392156862745098" << "0.392156862745098" << 0 << "";
        // 1 with 400 zeros is past the largest double, about 1.8e308. It is refused with a
        // message, and the scale stays at 255.
        const QString huge = "1" + QString(400, u'0');
        QTest::newRow("beyond a double") << huge << huge << 255 << "Floating point overflow";
        // The box holds at most 32767 characters of a 100 000-character paste.
        const QString longest_digits(32767, u'9');
        QTest::newRow("100 000 digits") << QString(100000, u'9') << longest_digits << 255 << "Floating point overflow";
        // A text of zeros alone gives no message and leaves the scale at 255.
        const QString zeros = "0." + QString(99998, u'0');
        QTest::newRow("100 000 characters, no digit 1 to 9") << zeros << zeros.left(32767) << 255 << "";
    }
    void pasting_a_whole_text()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, box);
        QFETCH(int, scale);
        QFETCH(QString, error);
        QuarnelWindow w(folder());
        w.show();
        QApplication::clipboard()->setText(pasted);
        MessageAnswer error_box;
        ui(w).dark_offset_edit->setFocus();
        ui(w).dark_offset_edit->selectAll();
        QTest::keyClick(ui(w).dark_offset_edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(ui(w).dark_offset_edit->text(), box);
        QCOMPARE(int(w.model().scale()), scale);
        QCOMPARE(ui(w).full_track->value(), 255 - scale);
        if (error.isEmpty()) {
            QTest::qWait(20);
            QVERIFY(!error_box.answered());
            return;
        }
        QTRY_VERIFY(error_box.answered());
        QCOMPARE(error_box.text, error);
        // Both controls still work after the error.
        type_over(w, "50");
        QCOMPARE(int(w.model().scale()), 127);
        press_on_slider(w, Qt::Key_End);
        QCOMPARE(ui(w).dark_offset_edit->text(), "0");
    }

    void controls_show_the_stored_scale_at_start_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("slider");
        // A missing file or key means full scale, while junk reads as 0. Numbers outside 0 to 255
        // are brought to the nearer end.
        QTest::newRow("no settings file") << QByteArray() << "100" << 255 << 0;
        QTest::newRow("no scale key") << QByteArray("[main]\ndark_frame_folder=/x\n") << "100" << 255 << 0;
        // 51 * 100 / 255 is 20, and the slider stands at 255 - 51 = 204.
        QTest::newRow("51") << QByteArray("[main]\ndark_offset=51\n") << "20" << 51 << 204;
        QTest::newRow("above 255") << QByteArray("[main]\ndark_offset=999\n") << "100" << 255 << 0;
        QTest::newRow("below 0") << QByteArray("[main]\ndark_offset=-4\n") << "0" << 0 << 255;
        QTest::newRow("junk") << QByteArray("[main]\ndark_offset=lots\n") << "0" << 0 << 255;
    }
    void controls_show_the_stored_scale_at_start()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, box);
        QFETCH(int, scale);
        QFETCH(int, slider);
        if (settings.isEmpty())
            QFile::remove(folder() + "dark.ini");
        else
            write_settings(settings);
        QuarnelWindow w(folder());
        QCOMPARE(ui(w).dark_offset_edit->text(), box);
        QCOMPARE(int(w.model().scale()), scale);
        QCOMPARE(ui(w).full_track->value(), slider);
    }

    void decimal_point_ignores_a_comma_locale()
    {
        const QLocale before;
        // Qt's default locale and the C library's are separate settings. Both are changed before
        // the window is built, so a decimal comma from either would show.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const bool c_locale_set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        QuarnelWindow w(folder());
        w.show();
        type_over(w, "12.5");
        QCOMPARE(ui(w).dark_offset_edit->text(), "12.5");
        QCOMPARE(int(w.model().scale()), 31);
        // Typing 12.5 moved the slider to 224, so Home brings it back to 0 before the 128 steps
        // are counted.
        press_on_slider(w, Qt::Key_Home);
        press_on_slider(w, Qt::Key_Right, 128);
        QCOMPARE(ui(w).dark_offset_edit->text(), "49.8039215686275");
        QLocale::setDefault(before);
        std::setlocale(LC_ALL, "C");
        if (!c_locale_set)
            qInfo("de_DE.UTF-8 is not installed: only Qt's default locale had a comma");
    }
};

QTEST_MAIN(TestScaleControls)
#include "test_scale_controls.moc"
