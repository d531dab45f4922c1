#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "picture_support.h"

#include <QList>
#include <random>

namespace {

ChannelHistogram histogram_of(const QList<int> &samples)
{
    // The braces zero the counts, so an empty list gives an all-zero histogram. Each sample is
    // used directly as an index and must lie within the histogram; a negative one would turn into
    // a huge index.
    ChannelHistogram histogram{};
    for (int sample : samples)
        ++histogram[std::size_t(sample)];
    return histogram;
}

// A picture whose every channel holds the samples, one pixel each; the
// blue channel is offset so that the channels differ.
QImage picture_of(const QList<int> &samples, int blue_offset)
{
    // A QImage made this way starts with undefined pixels, so the loop has to write all three
    // bytes of each one.
    QImage picture(int(samples.size()), 1, bitmap_format);
    uchar *row = picture.scanLine(0);
    for (int x = 0; x < samples.size(); ++x) {
        // Byte 0 is blue, which makes it channel 0 in the tests below. Without the clamp a sum
        // over 255 would wrap: 250 + 20 would be stored as 14.
        row[x * 3] = uchar(std::min(255, samples[x] + blue_offset));
        row[x * 3 + 1] = uchar(samples[x]);
        row[x * 3 + 2] = uchar(samples[x]);
    }
    return picture;
}

// A sky: mostly samples around 40 with a spread of a few steps, a few stars.
QList<int> sky_samples()
{
    QList<int> samples;
    // 7919 leaves 8 when divided by 9, so the remainders run through all nine values: 36, 44, 43
    // and so on. Over 1000 samples each level occurs 111 times, 36 once more, which keeps the
    // median at 40 and the MAD at 2 even with the 20 stars added.
    for (int i = 0; i < 1000; ++i)
        samples << 40 + (i * 7919) % 9 - 4; // 36..44, evenly
    for (int i = 0; i < 20; ++i)
        samples << 200 + i;
    return samples;
}

// A bitmap like a sky of the kind: noise over the whole range (as the
// bench's pictures), a sky with a gradient and stars, a faint sky of little
// spread, and one whose lowest third is brighter than the rest.
QImage sky_bitmap(QSize size, int kind)
{
    QImage bitmap(size, bitmap_format);
    std::mt19937 random(unsigned(kind + 1));
    std::normal_distribution<double> noise(0, 1);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = bitmap.scanLine(y);
        for (int i = 0; i < size.width() * 3; ++i) {
            double v = 0;
            switch (kind) {
            case 0: v = double(random() % 256); break;
            case 1: v = 40 + 3 * noise(random) + 20.0 * y / size.height() + (random() % 500 == 0 ? 150 : 0); break;
            case 2: v = 10 + 1.5 * noise(random) + (random() % 1000 == 0 ? 200 : 0); break;
            default: v = (3 * y < 2 * size.height() ? 20 : 90) + 4 * noise(random); break;
            }
            row[i] = uchar(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return bitmap;
}

} // namespace

class TestDisplayStretch : public QObject {
    Q_OBJECT

private slots:
    // Integer samples are counted, float samples sorted: the same values
    // give the same screen either way.
    void integer_samples_stretch_as_the_same_values_in_float_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("size");
        QTest::newRow("mono, odd count") << 1 << QSize(37, 21);
        QTest::newRow("mono, even count") << 1 << QSize(40, 30);
        QTest::newRow("colour") << 3 << QSize(33, 24);
        // Past the few million samples taken whole: both on the same grid.
        QTest::newRow("mono, on a grid") << 1 << QSize(2300, 2000);
    }
    void integer_samples_stretch_as_the_same_values_in_float()
    {
        QFETCH(int, channels);
        QFETCH(QSize, size);
        Picture whole(size.width(), size.height(), channels, SampleType::uint16);
        Picture as_float(size.width(), size.height(), channels, SampleType::float32);
        std::uint32_t x = 12345;
        for (int y = 0; y < size.height(); ++y)
            for (qsizetype i = 0; i < whole.row_samples(); ++i) {
                x = x * 1664525u + 1013904223u;
                // A sky of a few dozen levels on a bias, and now and then a star.
                const std::uint16_t v = std::uint16_t(1000 + 300 * (i % 3) + (x >> 26) + ((x >> 8) % 50 == 0 ? 30000 : 0));
                whole.row_of<std::uint16_t>(y)[i] = v;
                as_float.row_of<float>(y)[i] = float(v);
            }
        const QImage counted = screen_image(whole, size, PictureStretch::automatic(whole));
        QCOMPARE(counted, screen_image(as_float, size, PictureStretch::automatic(as_float)));
        // Stretched, not shown as it is.
        QVERIFY(counted != screen_image(whole, size, PictureStretch::linear(whole)));
    }

    // A deep picture shown through a bitmap's stretch (one never made for
    // it) shows black and reads nothing past its rows: three bytes a pixel
    // of 16-bit mono samples would run past each row's end.
    void a_bitmap_stretch_reads_no_deeper_picture()
    {
        Picture deep(100, 3, 1, SampleType::uint16);
        for (int y = 0; y < deep.height(); ++y)
            std::fill_n(deep.row_of<std::uint16_t>(y), deep.width(), std::uint16_t(40000));
        const Picture bitmap(picture_of(sky_samples(), 3));
        for (const PictureStretch &stretch : {PictureStretch(), PictureStretch::automatic(bitmap)}) {
            const QImage shown = screen_image(deep, deep.size(), stretch);
            QCOMPARE(shown.size(), deep.size());
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    QCOMPARE(shown.pixel(x, y), 0xff000000u);
        }
    }

    void median_and_mad_are_exact_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<double>("median");
        QTest::addColumn<double>("mad");
        QTest::newRow("one sample") << QList<int>{7} << 7.0 << 0.0;
        QTest::newRow("odd count") << QList<int>{1, 2, 3, 4, 100} << 3.0 << 1.0;
        QTest::newRow("even count: mean of the middle two") << QList<int>{1, 2, 4, 255} << 3.0 << 1.5;
        // The median 2.5 lies between two levels, so the deviations are 0.5, 0.5, 1.5, 1.5, 2.5,
        // 2.5 and their middle is 1.5.
        QTest::newRow("half-step deviations") << QList<int>{0, 1, 2, 3, 4, 5} << 2.5 << 1.5;
        QTest::newRow("more than half alike") << QList<int>{9, 9, 9, 0, 255} << 9.0 << 0.0;
        QTest::newRow("both ends") << QList<int>{0, 0, 255, 255} << 127.5 << 127.5;
        QTest::newRow("none") << QList<int>{} << 0.0 << 0.0;
    }
    void median_and_mad_are_exact()
    {
        QFETCH(QList<int>, samples);
        QFETCH(double, median);
        QFETCH(double, mad);
        const MedianMad stats = median_and_mad(histogram_of(samples));
        QCOMPARE(stats.median, median);
        QCOMPARE(stats.mad, mad);
    }

    void histograms_count_each_channel()
    {
        const QImage picture = picture_of({3, 3, 250}, 1);
        const auto histograms = channel_histograms(picture);
        QCOMPARE(histograms[0][4], std::uint64_t{2});
        QCOMPARE(histograms[0][251], std::uint64_t{1});
        QCOMPARE(histograms[1][3], std::uint64_t{2});
        QCOMPARE(histograms[2][250], std::uint64_t{1});
        QCOMPARE(histograms[2][4], std::uint64_t{0});
    }

    void scaled_histograms_follow_from_the_dark_frames_data()
    {
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("area"); // the part both pictures share
        QTest::addColumn<int>("k");
        QTest::newRow("0 %") << QSize(30, 20) << QSize(30, 20) << 0;
        QTest::newRow("a little") << QSize(30, 20) << QSize(30, 20) << 1;
        // The factor counts in 255ths: 153 / 255 = 0.6.
        QTest::newRow("60 %") << QSize(30, 20) << QSize(30, 20) << 153;
        QTest::newRow("100 %") << QSize(30, 20) << QSize(30, 20) << 255;
        QTest::newRow("a shared part, 60 %") << QSize(30, 20) << QSize(17, 9) << 153;
    }
    void scaled_histograms_follow_from_the_dark_frames()
    {
        QFETCH(QSize, dark);
        QFETCH(QSize, area);
        QFETCH(int, k);
        const QImage dark_frame = noise_image(dark.width(), dark.height(), 12);
        QImage scaled, corrected;
        scale_and_subtract(dark_frame, noise_image(area.width(), area.height(), 13), std::uint8_t(k), scaled,
                           corrected);
        QCOMPARE(scaled.size(), area);
        QCOMPARE(scaled_histograms(channel_histograms(dark_frame, area), std::uint8_t(k)),
                 channel_histograms(scaled));
        // With the smaller area 153 pixels are counted instead of 600, so equal histograms would
        // mean the area was ignored.
        QVERIFY(channel_histograms(dark_frame, area) != channel_histograms(dark_frame) || area == dark);
    }

    void midtones_transfer_keeps_ends_and_takes_balance_to_half()
    {
        for (double m : {0.01, 0.25, 0.5, 0.9}) {
            QCOMPARE(midtones_transfer(m, 0), 0.0);
            QCOMPARE(midtones_transfer(m, 1), 1.0);
            QCOMPARE(midtones_transfer(m, m), 0.5);
        }
        // A balance of 0.5 is the neutral setting, where the curve is a straight line.
        QCOMPARE(midtones_transfer(0.5, 0.3), 0.3);
    }

    void auto_stretch_puts_the_sky_at_a_quarter_and_clips_the_shadows()
    {
        // Median 40 and MAD 2 in green and red, so the shadows are clipped
        // at 40 - 2.8 * 1.4826 * 2 = 31.7; blue lies 20 higher.
        const DisplayStretch stretch = DisplayStretch::automatic(picture_of(sky_samples(), 20));
        for (int channel = 0; channel < 3; ++channel) {
            const int median = channel == 0 ? 60 : 40;
            QCOMPARE(stretch.screen_value(channel, uchar(median)), 64); // 0.25 of 255, rounded
            // 31 lies just below the clipping point of 31.7 and 32 just above it, so this check
            // and the next pin the point between two neighbouring levels. For blue they are 51 and
            // 52.
            QCOMPARE(stretch.screen_value(channel, uchar(median - 9)), 0);
            QVERIFY(stretch.screen_value(channel, uchar(median - 8)) > 0);
            QCOMPARE(stretch.screen_value(channel, 255), 255);
            for (int v = 1; v < 256; ++v)
                QVERIFY(stretch.screen_value(channel, uchar(v)) >= stretch.screen_value(channel, uchar(v - 1)));
        }
    }

    // A large bitmap's stretch is worked out from rows spread over all of
    // it, within two screen steps of the whole's; one up to the estimate's
    // size from all of it, exactly.
    void a_large_bitmap_is_stretched_from_spread_rows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tolerance"); // screen steps
        QTest::newRow("noise") << 0 << QSize(1500, 1000) << 2;
        QTest::newRow("sky, gradient and stars") << 1 << QSize(1500, 1000) << 2;
        QTest::newRow("faint sky") << 2 << QSize(1000, 1500) << 2;
        QTest::newRow("brighter lowest third") << 3 << QSize(1500, 1000) << 2;
        QTest::newRow("up to the estimate's size") << 3 << QSize(512, 512) << 0;
    }
    void a_large_bitmap_is_stretched_from_spread_rows()
    {
        QFETCH(int, kind);
        QFETCH(QSize, size);
        QFETCH(int, tolerance);
        const QImage bitmap = sky_bitmap(size, kind);
        const DisplayStretch spread = DisplayStretch::automatic(bitmap);
        const DisplayStretch whole = DisplayStretch::automatic(channel_histograms(bitmap));
        int worst = 0;
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v < 256; ++v)
                worst = std::max(worst, std::abs(spread.screen_value(channel, uchar(v))
                                                 - whole.screen_value(channel, uchar(v))));
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("%1 screen steps off").arg(worst)));
        // The spread rows hold about the estimate's pixels, or all of them.
        const std::array<ChannelHistogram, 3> histograms = spread_channel_histograms(bitmap);
        std::uint64_t counted = 0;
        for (const std::uint64_t n : histograms[1])
            counted += n;
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels <= bitmap_estimate_pixels)
            QCOMPARE(counted, std::uint64_t(pixels));
        else
            QVERIFY(counted >= std::uint64_t(bitmap_estimate_pixels)
                    && counted < std::uint64_t(bitmap_estimate_pixels + size.width()));
    }

    void a_picture_without_spread_is_shown_as_it_is_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::newRow("flat") << QList<int>{90, 90, 90};
        // Both median and MAD are 0 here, although two samples differ.
        QTest::newRow("black sky") << QList<int>{0, 0, 0, 5, 200};
        QTest::newRow("white") << QList<int>{255, 255, 254};
        QTest::newRow("no picture") << QList<int>{};
    }
    void a_picture_without_spread_is_shown_as_it_is()
    {
        QFETCH(QList<int>, samples);
        const QImage picture = samples.isEmpty() ? QImage() : picture_of(samples, 0);
        const DisplayStretch stretch = DisplayStretch::automatic(picture);
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v < 256; ++v)
                QCOMPARE(stretch.screen_value(channel, uchar(v)), v);
    }

    void pixels_are_gathered_into_screen_pixels()
    {
        // Blue, green, red bytes of three pixels; the screen pixel is 0xffRRGGBB.
        const uchar row[] = {1, 2, 3, 10, 20, 30, 100, 150, 200};
        // Each entry is the byte offset of a source pixel, hence a multiple of 3. Offsets may
        // repeat or go backwards: 6 picks the bytes 100, 150, 200, which become 0xffc89664.
        const int offsets[] = {6, 0, 0, 3};
        std::uint32_t out[4] = {};
        stretch_pixels(row, offsets, 4, out, DisplayStretch());
        QCOMPARE(out[0], 0xffc89664u);
        QCOMPARE(out[1], 0xff030201u);
        QCOMPARE(out[2], 0xff030201u);
        QCOMPARE(out[3], 0xff1e140au);
    }
};

QTEST_GUILESS_MAIN(TestDisplayStretch)
#include "test_display_stretch.moc"
