#include "imaging/clipped_share.h"
#include "imaging/dark_kernel.h"
#include "analysis/bitmap_scale_analysis.h"
#include "analysis/scale_analysis.h"
#include "picture_support.h"

#include <algorithm>
#include <numeric>

namespace {

// The curves computed plainly, one pass per scale.
struct PlainCurves {
    std::array<std::array<std::uint64_t, point_count>, channel_count> noise{};
    std::array<std::array<std::uint64_t, scale_count>, channel_count> clipped{};
    std::array<std::int64_t, point_count> hot_fit{}; // of the hot pairs: (a - b)^2 - a^2
    std::uint64_t pairs = 0;
    std::uint64_t hot_pairs = 0;
};

// The scaled sample past 100 % too: the same rule, no longer fitting a byte.
int scaled(int d, int k) { return k <= full_scale ? scaled_sample(std::uint8_t(d), std::uint8_t(k)) : d * k / 255; }

// At every `every`-th point from 0 (other points are left at zero).
PlainCurves plain_curves(const QImage &dark, const QImage &test, int every)
{
    const int width = std::min(dark.width(), test.width());
    const int height = std::min(dark.height(), test.height());
    PlainCurves out;
    auto add_pair = [&](int p, int x1, int y1, int x2, int y2, int c) {
        const int d1 = dark.constScanLine(y1)[x1 * 3 + c], t1 = test.constScanLine(y1)[x1 * 3 + c];
        const int d2 = dark.constScanLine(y2)[x2 * 3 + c], t2 = test.constScanLine(y2)[x2 * 3 + c];
        if (d1 == 255 || t1 == 255 || d2 == 255 || t2 == 255)
            return;
        const int k = scale_of_point(p);
        const std::int64_t a = t1 - t2;
        const std::int64_t b = scaled(d1, k) - scaled(d2, k);
        out.noise[c][p] += std::uint64_t((a - b) * (a - b));
        const bool hot = std::abs(d1 - d2) >= hot_pair_dark_step;
        if (hot)
            out.hot_fit[p] += b * b - 2 * a * b;
        if (p == 0) {
            ++out.pairs;
            out.hot_pairs += hot;
        }
    };
    for (int p = 0; p < point_count; p += every) {
        const int k = scale_of_point(p);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channel_count; ++c) {
                    if (x + 1 < width)
                        add_pair(p, x, y, x + 1, y, c);
                    if (y + 1 < height)
                        add_pair(p, x, y, x, y + 1, c);
                    if (k <= full_scale) {
                        const std::uint8_t d = dark.constScanLine(y)[x * 3 + c];
                        const std::uint8_t t = test.constScanLine(y)[x * 3 + c];
                        out.clipped[c][k] += clipped_at_zero(t, scaled_sample(d, std::uint8_t(k)));
                    }
                }
    }
    return out;
}

// Every (dark, test) value once per channel, 256 x 256 pixels, each channel
// in its own shuffled order so that neighbours vary.
void every_value_pair(QImage &dark, QImage &test)
{
    dark = QImage(256, 256, bitmap_format);
    test = QImage(256, 256, bitmap_format);
    std::mt19937 random(11);
    for (int c = 0; c < channel_count; ++c) {
        std::vector<int> order(256 * 256);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (int p = 0; p < 256 * 256; ++p) {
            dark.scanLine(p / 256)[p % 256 * 3 + c] = uchar(order[p] >> 8);
            test.scanLine(p / 256)[p % 256 * 3 + c] = uchar(order[p]);
        }
    }
}

// A test image from a dark frame: sky, a gradient, a few stars, the dark
// frame at scale k0 and a little noise, clipped to 0..255.
QImage light_frame(const QImage &dark, int k0, int noise)
{
    QImage test(dark.size(), bitmap_format);
    std::mt19937 random(7);
    for (int y = 0; y < dark.height(); ++y)
        for (int x = 0; x < dark.width(); ++x) {
            double star = 0;
            for (const QPoint centre : {QPoint(20, 15), QPoint(70, 50), QPoint(100, 20)})
                star += 240 * std::exp(-(std::pow(x - centre.x(), 2) + std::pow(y - centre.y(), 2)) / 8.0);
            for (int c = 0; c < channel_count; ++c) {
                const int d = dark.constScanLine(y)[x * 3 + c];
                const int n = noise > 0 ? int(random() % (2 * noise + 1)) - noise : 0;
                const double sky = 30 + 40.0 * x / dark.width() + star;
                test.scanLine(y)[x * 3 + c] = uchar(std::clamp(int(sky) + d * k0 / 255 + n, 0, 255));
            }
        }
    return test;
}

// A dark frame with a fixed pattern of values 0 to 149 at random, strong
// enough that every step of the scale changes the noise, and hot pixels of
// 160 to 250, or 255 where they saturate.
QImage pattern_dark(unsigned seed, bool saturated)
{
    QImage dark(120, 80, bitmap_format);
    std::mt19937 random(seed);
    for (int y = 0; y < dark.height(); ++y)
        for (int i = 0; i < dark.width() * 3; ++i)
            dark.scanLine(y)[i] = uchar(random() % 150);
    for (int hot = 0; hot < 60; ++hot) {
        const int y = int(random() % 80);
        uchar *pixel = dark.scanLine(y) + random() % 120 * 3;
        for (int c = 0; c < channel_count; ++c)
            pixel[c] = uchar(saturated && hot % 2 ? 255 : 160 + random() % 91);
    }
    return dark;
}

// Each sample divided, then raised by a bias, up to 255.
QImage divided(const QImage &picture, double by, int bias = 0)
{
    QImage out = picture.copy();
    for (int y = 0; y < out.height(); ++y)
        for (int i = 0; i < out.width() * 3; ++i)
            out.scanLine(y)[i] = uchar(std::min(255, int(out.scanLine(y)[i] / by) + bias));
    return out;
}

// A dark signal and pictures made from it: a smooth level with a fixed
// pattern and hot pixels (its true dark current), a dark frame of it with
// noise of its own, and test images holding it at a scale on a sky with
// noise independent of the dark frame's.
struct Scene {
    Scene(int width, int height, unsigned seed, int pattern = 6, double hot_share = 0.03, int base = 10,
          int hot_low = 80, int hot_span = 120)
        : signal(width, height, bitmap_format)
        , seed(seed)
    {
        std::mt19937 random(seed);
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < width * 3; ++i)
                signal.scanLine(y)[i] = uchar(base + int(random() % unsigned(pattern + 1)));
        const int hot_pixels = int(width * height * hot_share);
        for (int hot = 0; hot < hot_pixels; ++hot) {
            // One draw after the other: two in one expression come in an
            // order each build may choose.
            const unsigned y = random() % unsigned(height);
            const unsigned x = random() % unsigned(width);
            uchar *pixel = signal.scanLine(int(y)) + x * 3;
            for (int c = 0; c < channel_count; ++c)
                pixel[c] = uchar(hot_low + int(random() % unsigned(hot_span)));
        }
    }

    // The signal with gaussian noise of `sigma` and a level added.
    QImage dark(double sigma, int level = 0) const { return noisy(signal, sigma, level, seed + 100); }

    // sky + the signal at k0 (up to 3 x) + gaussian noise of `sigma`.
    QImage test(int k0, double sigma, int sky = 40) const
    {
        QImage out(signal.size(), bitmap_format);
        for (int y = 0; y < out.height(); ++y)
            for (int i = 0; i < out.width() * 3; ++i)
                out.scanLine(y)[i] = uchar(std::min(254, sky + signal.constScanLine(y)[i] * k0 / 255));
        return noisy(out, sigma, 0, seed + 200);
    }

    static QImage noisy(const QImage &picture, double sigma, int level, unsigned seed)
    {
        QImage out = picture.copy();
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0, sigma > 0 ? sigma : 1);
        for (int y = 0; y < out.height(); ++y)
            for (int i = 0; i < out.width() * 3; ++i) {
                const double n = sigma > 0 ? noise(random) : 0;
                out.scanLine(y)[i] = uchar(std::clamp(int(std::lround(out.scanLine(y)[i] + level + n)), 0, 254));
            }
        return out;
    }

    QImage signal;
    unsigned seed;
};

} // namespace

class TestScaleAnalysis : public QObject {
    Q_OBJECT

private slots:
    void curves_equal_a_pass_per_scale_data()
    {
        QTest::addColumn<QImage>("dark");
        QTest::addColumn<QImage>("test");
        QTest::addColumn<int>("every"); // compared at every this many scales
        QImage dark, test;
        every_value_pair(dark, test);
        QTest::newRow("every dark and test value") << dark << test << 1;
        QTest::newRow("unequal sizes share the top left") << noise_image(37, 29, 1) << noise_image(31, 41, 2) << 1;
        QTest::newRow("one row") << noise_image(50, 1, 3) << noise_image(50, 1, 4) << 1;
        QTest::newRow("one column") << noise_image(1, 50, 5) << noise_image(1, 50, 6) << 1;
        QTest::newRow("no common area") << QImage() << noise_image(5, 5, 7) << 1;
        // Over 2^22 pixels: the counts are gathered in more than one band,
        // one of them ending inside a row.
        QTest::newRow("several bands") << noise_image(2100, 2010, 8) << noise_image(2100, 2010, 9) << 51;
    }
    void curves_equal_a_pass_per_scale()
    {
        QFETCH(QImage, dark);
        QFETCH(QImage, test);
        QFETCH(int, every);
        const ScaleCurves curves = scale_curves(scale_tables(dark, test));
        const PlainCurves plain = plain_curves(dark, test, every);
        const std::uint64_t samples = std::uint64_t(std::min(dark.width(), test.width()))
                                      * std::uint64_t(std::min(dark.height(), test.height())) * channel_count;
        QCOMPARE(curves.pairs, plain.pairs);
        QCOMPARE(curves.hot_pairs, plain.hot_pairs);
        for (int p = 0; p < point_count; p += every) {
            for (int c = 0; c < channel_count; ++c)
                QCOMPARE(curves.noise[c][p], plain.noise[c][p]);
            QCOMPARE(curves.hot_fit[p], plain.hot_fit[p]);
        }
        for (int k = 0; k < scale_count; k += every) {
            std::uint64_t clipped = 0;
            for (int c = 0; c < channel_count; ++c) {
                QCOMPARE(curves.clipped[c][k], plain.clipped[c][k]);
                clipped += plain.clipped[c][k];
            }
            const double share = samples ? double(clipped) / double(samples) : 0.0;
            QCOMPARE(curves.clipped_share_at(k), share);
            QCOMPARE(clipped_share_of_pictures(dark, test, std::uint8_t(k)), share);
        }
    }

    void advice_data()
    {
        QTest::addColumn<QImage>("dark"); // analysed
        QTest::addColumn<QImage>("test");
        QTest::addColumn<int>("k0");      // the scale the test image holds the dark signal at
        QTest::addColumn<int>("off");     // how far the lowest noise may lie from it
        QTest::addColumn<bool>("hot_fit");
        QTest::addColumn<QStringList>("warnings"); // what the window must say

        const QStringList none;
        const QString flat = QStringLiteral("This dark frame does not lower the noise of this image at any scale.");
        for (const bool saturated : {false, true}) {
            const QImage dark = pattern_dark(1, saturated);
            for (const int k0 : {0, 64, 153, 255})
                QTest::addRow("k0 %d%s", k0, saturated ? ", saturated hot pixels" : "")
                    << dark << light_frame(dark, k0, 3) << k0 << 0 << true << (k0 == 0 ? QStringList{flat} : none);
        }
        const QImage dark = pattern_dark(3, false);
        QTest::newRow("unrelated dark frame") << pattern_dark(4, false) << light_frame(dark, 153, 3) << 0 << 5 << true
                                              << QStringList{flat};

        // The dark frame's noise is its own, not the test image's, so it
        // does not cancel.
        const Scene scene{240, 160, 5};
        QTest::newRow("independent noise in dark and test")
            << scene.dark(2) << scene.test(153, 2) << 153 << 2 << true << none;
        QTest::newRow("exact match") << scene.dark(0) << scene.test(255, 3) << 255 << 0 << true << none;
        QTest::newRow("dark frame 1.5 x too weak")
            << divided(scene.dark(0), 1.5) << scene.test(255, 3) << 382 << 5 << true
            << QStringList{"The noise is lowest at about 149 %: this dark frame is weaker than the image's dark "
                           "signal; a longer or warmer dark frame would fit."};
        QTest::newRow("pedestal the image lacks")
            << scene.dark(1, 40) << scene.test(153, 1, 2) << 153 << 2 << true
            << QStringList{"At 60.0 %, 100.0 % of the samples are clipped at zero: the dark frame has a level (bias "
                           "or pedestal) that this image lacks."};
        // A faint dark signal under a bright sky's shot noise: a small drop,
        // far beyond chance.
        const Scene faint{400, 300, 6, 4, 0.002, 10, 20, 20};
        QTest::newRow("shot noise dominates") << faint.dark(0) << faint.test(153, 12, 120) << 153 << 15 << false
                                              << none;
        // A single noisy dark frame: only the hot pixels' pairs find the scale.
        const Scene hot{240, 160, 7, 4, 0.03};
        QTest::newRow("noisy dark frame") << hot.dark(3) << hot.test(200, 3) << 200 << 2 << true << none;
    }
    void advice()
    {
        QFETCH(QImage, dark);
        QFETCH(QImage, test);
        QFETCH(int, k0);
        QFETCH(int, off);
        QFETCH(bool, hot_fit);
        QFETCH(QStringList, warnings);
        const ScaleCurves curves = scale_curves(dark, Bias(), test);
        const ScaleAdvice advice = scale_advice(curves);
        QVERIFY2(std::abs(advice.lowest - k0) <= off, qPrintable(QString::number(advice.lowest)));
        QCOMPARE(int(advice.best), advice.drop_is_chance ? 0 : std::min(advice.lowest, full_scale));
        QVERIFY(advice.good_from <= advice.lowest && advice.lowest <= advice.good_to);
        if (warnings.isEmpty() || !warnings[0].startsWith("This dark frame does not"))
            QVERIFY(advice.good_from <= k0 + off && k0 - off <= advice.good_to);
        QCOMPARE(advice.fit == ScaleAdvice::Fit::hot_pairs, hot_fit);
        const AdviceTexts texts = advice_texts(curves, advice);
        QCOMPARE(texts.warnings, warnings);
    }

    // The floor makes the noise flat in steps: of a run of equal minima the
    // middle is taken.
    void best_scale_is_the_middle_of_a_tie()
    {
        // Dark values 0 and 2 only: S(2) = 1 for every k from 128 to 254.
        QImage two_levels = pattern_dark(2, false);
        for (int y = 0; y < two_levels.height(); ++y)
            for (int i = 0; i < two_levels.width() * 3; ++i)
                two_levels.scanLine(y)[i] = uchar(two_levels.scanLine(y)[i] % 2 * 2);
        const ScaleAdvice advice = scale_advice(scale_curves(two_levels, Bias(), light_frame(two_levels, 200, 0)));
        QCOMPARE(advice.lowest, 191);
        QCOMPARE(int(advice.best), 191);
    }

    void texts_are_in_the_users_units()
    {
        const Scene faint{400, 300, 6, 4, 0.002, 10, 20, 20};
        const ScaleCurves curves = scale_curves(faint.dark(0), Bias(), faint.test(153, 12, 120));
        const AdviceTexts texts = advice_texts(curves, scale_advice(curves));
        // The noise falls by a quarter of a percent: a wide range of scales
        // is as good.
        QCOMPARE(texts.best, "Best scale: 60.0 %, anything from 51.8 to 63.1 % is as good");
        QCOMPARE(texts.best_tooltip, "k = 153 of 255; as good from k = 132 to 161; the noise is lowest at k = 153");
        QCOMPARE(texts.noise, "At 60.0 %: noise 12.1 -> 12.0 ADU, 0 %");
        QCOMPARE(texts.fit, "Fitted to all 717900 pairs: too few across hot pixels (1717, 10000 needed) for a fit "
                            "to them alone.");
        QCOMPARE(curves.sigma(153), std::sqrt(double(curves.total_noise(153)) / (2.0 * 717900)));
    }
};

QTEST_GUILESS_MAIN(TestScaleAnalysis)
#include "test_scale_analysis.moc"
