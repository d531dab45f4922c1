#include "imaging/dark_kernel.h"
#include "imaging/scale_analysis.h"
#include "picture_support.h"

#include <algorithm>
#include <numeric>

namespace {

using Curve = std::array<std::array<std::uint64_t, scale_count>, channel_count>;

// The curves computed plainly, one pass per scale.
struct PlainCurves {
    Curve noise{};
    Curve clipped{};
};

// At every `every`-th scale from 0 (other scales are left at zero).
PlainCurves plain_curves(const QImage &dark, const QImage &test, int every)
{
    const int width = std::min(dark.width(), test.width());
    const int height = std::min(dark.height(), test.height());
    PlainCurves out;
    auto pair_noise = [&](int k, int x1, int y1, int x2, int y2, int c) -> std::uint64_t {
        const int d1 = dark.constScanLine(y1)[x1 * 3 + c], t1 = test.constScanLine(y1)[x1 * 3 + c];
        const int d2 = dark.constScanLine(y2)[x2 * 3 + c], t2 = test.constScanLine(y2)[x2 * 3 + c];
        if (d1 == 255 || t1 == 255 || d2 == 255 || t2 == 255)
            return 0;
        const std::int64_t step = (t1 - d1 * k / 255) - (t2 - d2 * k / 255);
        return std::uint64_t(step * step);
    };
    for (int k = 0; k < scale_count; k += every)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channel_count; ++c) {
                    if (x + 1 < width)
                        out.noise[c][k] += pair_noise(k, x, y, x + 1, y, c);
                    if (y + 1 < height)
                        out.noise[c][k] += pair_noise(k, x, y, x, y + 1, c);
                    const int s = dark.constScanLine(y)[x * 3 + c] * k / 255;
                    out.clipped[c][k] += test.constScanLine(y)[x * 3 + c] < s;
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
        uchar *pixel = dark.scanLine(int(random() % 80)) + random() % 120 * 3;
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
        for (int k = 0; k < scale_count; k += every) {
            std::uint64_t clipped = 0;
            for (int c = 0; c < channel_count; ++c) {
                QCOMPARE(curves.noise[c][k], plain.noise[c][k]);
                QCOMPARE(curves.clipped[c][k], plain.clipped[c][k]);
                clipped += plain.clipped[c][k];
            }
            const double share = samples ? double(clipped) / double(samples) : 0.0;
            QCOMPARE(curves.clipped_share(k), share);
            QCOMPARE(clipped_share(dark, test, std::uint8_t(k)), share);
        }
    }

    void best_scale_is_the_scale_in_the_image_data()
    {
        QTest::addColumn<QImage>("dark");      // analysed
        QTest::addColumn<QImage>("test");
        QTest::addColumn<int>("k0");           // a best scale, within its tie run
        QTest::addColumn<int>("middle");       // the exact best scale, or -1
        QTest::addColumn<bool>("no_lowering"); // warnings
        QTest::addColumn<bool>("full_scale");
        for (const bool saturated : {false, true}) {
            const QImage dark = pattern_dark(1, saturated);
            for (const int k0 : {0, 64, 153, 255})
                QTest::addRow("k0 %d%s", k0, saturated ? ", saturated hot pixels" : "")
                    << dark << light_frame(dark, k0, 3) << k0 << -1 << (k0 == 0) << (k0 == 255);
        }
        // Dark values 0 and 2 only: S(2) = 1 for every k from 128 on.
        QImage two_levels = pattern_dark(2, false);
        for (int y = 0; y < two_levels.height(); ++y)
            for (int i = 0; i < two_levels.width() * 3; ++i)
                two_levels.scanLine(y)[i] = uchar(two_levels.scanLine(y)[i] % 2 * 2);
        QTest::newRow("a tie from 128 to 255") << two_levels << light_frame(two_levels, 200, 0) << 200 << 191 << false
                                               << false;
        const QImage dark = pattern_dark(3, false);
        QTest::newRow("unrelated dark frame") << pattern_dark(4, false) << light_frame(dark, 153, 3) << 0 << -1 << true
                                              << false;
        QTest::newRow("dark frame 1.5 x too weak") << divided(dark, 1.5) << light_frame(dark, 255, 3) << 255 << 255
                                                   << false << true;
        // Without a dark 0, 254 and 255 tie: the curve ends in a run at 100 %.
        const QImage biased = divided(dark, 1, 10);
        QTest::newRow("dark frame too weak, no dark 0")
            << divided(biased, 1.5) << light_frame(biased, 255, 3) << 255 << 255 << false << true;
    }
    void best_scale_is_the_scale_in_the_image()
    {
        QFETCH(QImage, dark);
        QFETCH(QImage, test);
        QFETCH(int, k0);
        QFETCH(int, middle);
        QFETCH(bool, no_lowering);
        QFETCH(bool, full_scale);
        const ScaleCurves curves = scale_curves(scale_tables(dark, test));
        const ScaleAdvice advice = scale_advice(curves);
        const int best = advice.best;
        for (int k = std::min(best, k0); k <= std::max(best, k0); ++k)
            QCOMPARE(curves.total_noise(k), curves.total_noise(best));
        if (middle >= 0)
            QCOMPARE(best, middle);
        QCOMPARE(advice.no_scale_lowers_noise, no_lowering);
        QCOMPARE(advice.best_is_full_scale, full_scale);
    }
};

QTEST_GUILESS_MAIN(TestScaleAnalysis)
#include "test_scale_analysis.moc"
