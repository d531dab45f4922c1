/*
 * Tests dark_floor on made-up pictures: it must report the level the samples stand on when that is
 * far above zero for their spread, and nothing otherwise. Each data row describes a picture by
 * type, channels, low end and spread; the test builds it sample by sample, adds hot and sometimes
 * dead pixels, and compares the result. A last test covers pictures without usable samples.
 */
#include "analysis/dark_floor.h"
#include "picture_support.h"

#include <cmath>
#include <functional>
#include <limits>

// Lets QTest carry the sample type in a data column.
Q_DECLARE_METATYPE(SampleType)

namespace {

// A 200 x 100 picture whose sample i (all channels, row after row) is value(i).
Picture picture_of(SampleType type, int channels, const std::function<double(int)> &value)
{
    Picture picture(200, 100, channels, type);
    int i = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (qsizetype x = 0; x < picture.row_samples(); ++x, ++i) {
            const double v = value(i);
            // The integer types drop the fraction: 1014.8 is stored as 1014.
            if (type == SampleType::uint8)
                picture.row(y)[x] = std::uint8_t(v);
            else if (type == SampleType::uint16)
                picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(v);
            else
                picture.row_of<float>(y)[x] = float(v);
        }
    return picture;
}

} // namespace

class TestDarkFloor : public QObject {
    Q_OBJECT

private slots:
    void a_floor_is_found_only_far_above_zero_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        // Samples 0..99 spread evenly over [low, low + spread), one hot in 500.
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("spread");
        QTest::addColumn<bool>("dead_pixels"); // a few at zero
        QTest::addColumn<double>("floor");     // -1 for none
        QTest::newRow("16-bit, a 1000 ADU bias") << SampleType::uint16 << 1 << 1000.0 << 40.0 << false << 1000.0;
        QTest::newRow("16-bit colour, bias and dead pixels")
            << SampleType::uint16 << 3 << 1000.0 << 40.0 << true << 1000.0;
        QTest::newRow("16-bit, bias taken out") << SampleType::uint16 << 1 << 0.0 << 40.0 << false << -1.0;
        QTest::newRow("16-bit, dark current far above a small bias")
            << SampleType::uint16 << 1 << 100.0 << 400.0 << false << -1.0;
        QTest::newRow("16-bit, floor just too low") << SampleType::uint16 << 1 << 150.0 << 100.0 << false << -1.0;
        QTest::newRow("8-bit colour bitmap, near zero") << SampleType::uint8 << 3 << 2.0 << 20.0 << false << -1.0;
        QTest::newRow("8-bit mono, on a floor") << SampleType::uint8 << 1 << 60.0 << 10.0 << false << 60.0;
        QTest::newRow("float, normalised, on a floor")
            << SampleType::float32 << 1 << 0.015 << 0.002 << false << 0.015;
        QTest::newRow("float, around zero") << SampleType::float32 << 1 << -0.001 << 0.002 << false << -1.0;
    }
    void a_floor_is_found_only_far_above_zero()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(double, low);
        QFETCH(double, spread);
        QFETCH(bool, dead_pixels);
        QFETCH(double, floor);
        const double top = type == SampleType::uint8 ? 255 : 65535;
        Picture dark = picture_of(type, channels, [&](int i) {
            // 12 zeros among the 60000 samples of the colour row, so the plain minimum would be
            // the wrong answer there.
            if (dead_pixels && i % 5000 == 7)
                return 0.0;
            if (i % 500 == 3)
                return type == SampleType::float32 ? 1.0 : top; // hot
            // 37 and 100 share no factor, so every run of 100 samples takes each step once, in
            // mixed order. With 1000 and 40, sample 1 is 1000 + 40 * 37 / 100 = 1014.8; sample 0
            // is exactly the low end.
            return low + spread * (i * 37 % 100) / 100;
        });
        if (type == SampleType::uint8 && channels == 3) {
            // As loaded from a BMP file: a bitmap, its rows padded.
            QImage bitmap(dark.width(), dark.height(), bitmap_format);
            // Copied row by row, as a QImage aligns its rows on its own terms.
            for (int y = 0; y < dark.height(); ++y)
                std::memcpy(bitmap.scanLine(y), dark.row(y), std::size_t(dark.row_samples()));
            dark = Picture(bitmap);
        }
        const std::optional<double> found = dark_floor(dark);
        // A negative floor in the data means that none may be found.
        if (floor < 0) {
            QVERIFY2(!found, qPrintable(QString::number(found.value_or(0))));
            return;
        }
        QVERIFY(found);
        // Compared as float, since a float picture holds 0.015 only to that precision.
        QCOMPARE(float(*found), float(floor));
    }

    void an_empty_or_unreadable_dark_frame_has_none()
    {
        QVERIFY(!dark_floor(Picture()));
        // NaN compares false with everything, so such samples have no order to find a floor in.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QVERIFY(!dark_floor(picture_of(SampleType::float32, 1, [&](int) { return nan; })));
    }
};

QTEST_GUILESS_MAIN(TestDarkFloor)
#include "test_dark_floor.moc"
