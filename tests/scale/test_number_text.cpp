/*
 * Checks the path from a typed number to a scale between 0 and 255 and back to text. is_number()
 * accepts a text or offers a repaired one, number_from_text() turns text into a double, and
 * percent_int() truncates a percentage to a scale and supplies the text to show. int_percent() and
 * general_number_text() go the other way. The last two tests chain these functions over all tenths
 * of a percent and all scales, which pins down where truncation may lose a step.
 */
#include "platform/errors.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"
#include "support.h"

#include <cmath>

class TestNumberText : public QObject {
    Q_OBJECT

private slots:
    void checks_typed_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("repair");
        // An accepted text is expected back unchanged.
        const auto ok = [](const char *text) { QTest::newRow(text) << text << true << text; };
        // For a refused text, the second argument is what the check gives back in its place; it
        // may equal the text itself.
        const auto no = [](const char *text, const char *repair) {
            QTest::newRow(*text ? text : "(empty)") << text << false << repair;
        };
        no("", "");
        ok("0");
        no("00", "00");
        no("000", "00");
        ok("050");
        ok("100");
        ok("0.5");
        ok("00.5");
        ok(".5");
        // A fraction made only of zeros is refused but kept as typed, here and in "5.0" and
        // "10.0", while "5.05" and "12.50" are accepted.
        no("0.0", "0.0");
        no("5.", "5.");
        no("5.0", "5.0");
        ok("5.05");
        ok("12.50");
        no("10.0", "10.0");
        ok(".");
        no("-", "-");
        ok("-0");
        ok("-5");
        ok("-.5");
        no("-.", "-.");
        // A minus after the start clears the whole text, whereas a letter or a space cuts it at
        // that place: "12a3" keeps "12".
        no("1-2", "");
        no("--", "");
        no("12a3", "12");
        no("00a", "0");
        no("1..2", "1.");
        no("1.5.", "1.5");
        no("005.", "05.");
        // The repair can drop a leading zero as well as the surplus character: the second point
        // goes, and "00.05" becomes "0.05".
        no("00.05.", "0.05");
        no("00.05a", "0.05");
        no("abc", "");
        no("1 2", "1");
        no("+5", "");
        no("5E-5", "");
        // A comma stands for the point.
        QTest::newRow("1,5") << "1,5" << true << "1.5";
        // ok() expects the text back unchanged, so an accepted text whose comma becomes a point
        // needs its row written out.
        QTest::newRow("60,50") << "60,50" << true << "60.50";
        no("5,", "5.");
        no("1,5,", "1.5");
        // A text that begins with "." keeps the user's digits after the point.
        no(".0", "0.0");
        no(".5.", "0.5");
        no(".00", "0.00");
    }
    void checks_typed_numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, repair);
        const NumberCheck check = is_number(text);
        QCOMPARE(check.accepted, accepted);
        QCOMPARE(check.text, repair);
    }

    // The format keeps 15 significant digits without trailing zeros. Values from 0.0001 up to just
    // below 1E15 are written plainly; outside that range an exponent follows, without padding or a
    // plus sign.
    void formats_numbers_in_the_general_format_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("scale 0") << int_percent(0) << "0";
        // 100 / 255 is 0.39215686274509803..., and the fifteenth significant digit is the final 8.
        QTest::newRow("scale 1") << int_percent(1) << "0.392156862745098";
        QTest::newRow("scale 51") << int_percent(51) << "20";
        QTest::newRow("scale 127") << int_percent(127) << "49.8039215686275";
        QTest::newRow("scale 128") << int_percent(128) << "50.1960784313725";
        QTest::newRow("scale 254") << int_percent(254) << "99.6078431372549";
        QTest::newRow("scale 255") << int_percent(255) << "100";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("12.5") << 12.5 << "12.5";
        QTest::newRow("smallest fixed") << 0.0001 << "0.0001";
        QTest::newRow("small fixed") << 0.00012345 << "0.00012345";
        QTest::newRow("below fixed") << 0.00005 << "5E-5";
        QTest::newRow("below fixed, digits") << 0.000012345 << "1.2345E-5";
        QTest::newRow("tiny") << 1e-300 << "1E-300";
        QTest::newRow("largest fixed") << 999999999999999.0 << "999999999999999";
        QTest::newRow("1E15") << 1e15 << "1E15";
        QTest::newRow("large") << 1.5e20 << "1.5E20";
        // The value has 16 significant digits, so rounding to 15 carries all the way up to 100.
        QTest::newRow("rounds to 15 digits") << 99.99999999999999 << "100";
        QTest::newRow("negative") << -2.5 << "-2.5";
    }
    void formats_numbers_in_the_general_format()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(general_number_text(value), text);
    }

    void reads_accepted_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("lone point") << "." << 0.0;
        // -0.0 and 0.0 compare equal, so this row checks the value and not its sign.
        QTest::newRow("minus zero") << "-0" << 0.0;
        QTest::newRow("minus point five") << "-.5" << -0.5;
        QTest::newRow("point five") << ".5" << 0.5;
        QTest::newRow("leading zeros") << "00.5" << 0.5;
        QTest::newRow("fraction") << "12.50" << 12.5;
        // The text stands for 1E-401, below the smallest double, and is read as 0; a number that
        // is too large raises an error instead.
        QTest::newRow("too small for a double") << "0." + QString(400, u'0') + "1" << 0.0;
    }
    void reads_accepted_texts()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(number_from_text(text), value);
    }

    void too_large_a_number_overflows()
    {
        QCOMPARE(error_of([] { number_from_text("1" + QString(400, u'0')); }), "Floating point overflow");
    }

    void percentages_become_scales_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        // 50 % of 255 is 127.5, which truncates to 127. The text stays at the 50 asked for and
        // does not become the 49.8 that scale 127 stands for.
        QTest::newRow("50") << 50.0 << 127 << "50";
        QTest::newRow("100") << 100.0 << 255 << "100";
        // Percentages outside 0 to 100 are clamped, and the text shows the clamped value.
        QTest::newRow("above 100") << 1000.0 << 255 << "100";
        QTest::newRow("below 0") << -5.0 << 0 << "0";
        QTest::newRow("negative zero") << -0.0 << 0 << "0";
        QTest::newRow("shown text of scale 1") << 0.392156862745098 << 0 << "0.392156862745098";
        QTest::newRow("5E-5") << 0.00005 << 0 << "5E-5";
    }
    void percentages_become_scales()
    {
        QFETCH(double, percent);
        QFETCH(int, scale);
        QFETCH(QString, text);
        const ScaleOfPercent shown = percent_int(percent);
        QCOMPARE(int(shown.scale), scale);
        QCOMPARE(shown.text, text);
    }

    void whole_and_tenth_percentages_give_the_exact_scale()
    {
        // p tenths of a percent: floor(p / 1000 * 255) exactly.
        for (int tenths = 0; tenths <= 1000; ++tenths) {
            // The number is put together as text so that it passes through the parser as a typed
            // one does, for example 996 as "99.6".
            const QString typed = QString::number(tenths / 10) + "." + QString::number(tenths % 10);
            // Integer division gives the exact floor to compare with. At 200 tenths the result is
            // exactly 51, so a product that fell slightly short would show as 50.
            QCOMPARE(int(percent_int(number_from_text(typed)).scale), tenths * 255 / 1000);
        }
    }

    void shown_text_of_a_scale_reads_back_as_it_or_one_less()
    {
        // The 15-digit text may lie just below the true percentage, and the
        // conversion truncates: typing back what scale 1 shows gives 0.
        for (int scale = 0; scale <= 255; ++scale) {
            // Scale 51 is shown as "20" and reads back as 51, while scale 1 comes back as 0; a
            // loss of more than one step fails.
            const double percent = number_from_text(general_number_text(int_percent(scale)));
            const int back = percent_int(percent).scale;
            QVERIFY2(back == scale || back == scale - 1, qPrintable(QString::number(scale)));
        }
        QCOMPARE(int(percent_int(number_from_text("0.392156862745098")).scale), 0);
    }
};

QTEST_GUILESS_MAIN(TestNumberText)
#include "test_number_text.moc"
