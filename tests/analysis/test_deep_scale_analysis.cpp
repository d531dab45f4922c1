// The scale analysis of 16-bit, float and 8-bit mono pairs: its curves
// against a plain pass at every scale, and the advice it gives on pairs
// whose scale is known.
#include "imaging/bitmap.h"
#include "imaging/dark_kernel.h"
#include "analysis/deep_scale_analysis.h"
#include "analysis/scale_analysis.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

Q_DECLARE_METATYPE(Picture)
Q_DECLARE_METATYPE(Bias)

namespace {

using Values = std::function<double(int x, int y, int c)>;

// A picture of the type whose samples are the values: integers rounded and
// held within their range, floats as they are.
Picture picture_of(SampleType type, int channels, QSize size, const Values &values, const QString &bayer = {})
{
    Picture out(size.width(), size.height(), channels, type);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < channels; ++c) {
                const double v = values(x, y, c);
                const std::size_t i = std::size_t(x) * channels + c;
                if (type == SampleType::uint8)
                    out.row_of<std::uint8_t>(y)[i] = std::uint8_t(std::clamp(std::lround(v), 0l, 255l));
                else if (type == SampleType::uint16)
                    out.row_of<std::uint16_t>(y)[i] = std::uint16_t(std::clamp(std::lround(v), 0l, 65535l));
                else
                    out.row_of<float>(y)[i] = float(v);
            }
    PictureOrigin origin;
    origin.bayer_pattern = bayer;
    out.set_origin(origin);
    return out;
}

double sample(const Picture &picture, int x, int y, int c)
{
    const std::size_t i = std::size_t(x) * picture.channels() + c;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return picture.row_of<std::uint8_t>(y)[i];
    case SampleType::uint16:
        return picture.row_of<std::uint16_t>(y)[i];
    case SampleType::float32:
        break;
    }
    return picture.row_of<float>(y)[i];
}

// The bias sample at a place, 0 where no bias is in force.
double bias_sample(const Bias &bias, const Picture &dark, int x, int y, int c)
{
    if (!bias.frame.is_null())
        return sample(bias.frame, x, y, c);
    if (dark.sample_type() == SampleType::float32)
        return double(float(bias.pedestal));
    return bias.pedestal;
}

// S by the kernels' rule over the bias b (b = 0 without one), past 100 %
// too, where it no longer fits the type: up to 100 % the kernels' own.
double scaled(const Picture &picture, double d, double b, int k)
{
    const bool in_range = k <= full_scale;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        if (in_range)
            return scaled_sample_over_bias(std::uint8_t(d), std::uint8_t(b), std::uint8_t(k));
        break;
    case SampleType::uint16:
        if (in_range)
            return scaled_sample_over_bias(std::uint16_t(d), std::uint16_t(b), std::uint8_t(k));
        break;
    case SampleType::float32:
        if (in_range)
            return double(scaled_sample_over_bias(float(d), float(b), std::uint8_t(k)));
        return double(float(b) + (float(d) - float(b)) * float(k) / 255.0f);
    }
    return b + std::floor(std::max(0.0, d - b) * k / 255);
}

bool clipped(const Picture &picture, double d, double b, double t, int k)
{
    if (picture.sample_type() == SampleType::float32)
        return clipped_at_zero(float(t), float(scaled(picture, d, b, k)));
    return t < scaled(picture, d, b, k); // integer samples: exact in doubles
}

// The curves computed plainly, one pass per scale, with the pairs and the
// hot step the analysis chose.
struct PlainCurves {
    std::array<std::array<double, point_count>, channel_count> noise{};
    std::array<double, point_count> hot_fit{};
    std::array<std::array<std::uint64_t, scale_count>, channel_count> clipped{};
    std::uint64_t pairs = 0;
    std::uint64_t hot_pairs = 0;
    std::uint64_t not_finite = 0;
    // The fit's sums per tile of the grid, over the pairs whose first sample
    // lies in the tile: every row's, in pictures as small as these.
    std::array<FitTile, fit_tiles> all_tiles{};
    std::array<FitTile, fit_tiles> hot_tiles{};
};

// The tile of the grid over a common area that holds (x, y).
int tile_of(int x, int y, int width, int height)
{
    const auto index = [](int at, int length) {
        int i = fit_grid - 1;
        while (std::int64_t(i) * length / fit_grid > at)
            --i;
        return i;
    };
    return index(y, height) * fit_grid + index(x, width);
}

// With a bias in force: the noise of t - S and the clipping by the rule over
// the bias; the hot pairs are those whose dark current (the part of d that
// scales) differs by the hot step; saturated integer samples and float ones
// whose d - b or t - b is not finite are left out.
PlainCurves plain_curves(const Picture &dark, const Bias &bias, const Picture &test, double hot_step)
{
    PlainCurves out;
    const bool floats = dark.sample_type() == SampleType::float32;
    const int width = std::min(dark.width(), test.width());
    const int height = std::min(dark.height(), test.height());
    const int gap = dark.origin().bayer_pattern.isEmpty() ? 1 : 2;
    const double saturated = dark.sample_type() == SampleType::uint8    ? 255
                             : dark.sample_type() == SampleType::uint16 ? 65535
                                                                        : std::numeric_limits<double>::infinity();
    const auto counts = [&](double d, double t, double b) {
        if (floats)
            return std::isfinite(float(d) - float(b)) && std::isfinite(float(t) - float(b));
        return d != saturated && t != saturated;
    };
    // The dark current: d - b, for integers 0 where d <= b.
    const auto current = [&](double d, double b) {
        return floats ? double(float(d) - float(b)) : std::max(0.0, d - b);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < dark.channels(); ++c) {
                const double d1 = sample(dark, x, y, c);
                const double t1 = sample(test, x, y, c);
                const double b1 = bias_sample(bias, dark, x, y, c);
                if (floats)
                    out.not_finite += !counts(d1, t1, b1);
                for (int k = 0; k < scale_count; ++k)
                    out.clipped[c][k] += clipped(dark, d1, b1, t1, k);
                for (const QPoint other : {QPoint(x + gap, y), QPoint(x, y + gap)}) {
                    if (other.x() >= width || other.y() >= height)
                        continue;
                    const double d2 = sample(dark, other.x(), other.y(), c);
                    const double t2 = sample(test, other.x(), other.y(), c);
                    const double b2 = bias_sample(bias, dark, other.x(), other.y(), c);
                    if (!counts(d1, t1, b1) || !counts(d2, t2, b2))
                        continue;
                    const double delta = current(d1, b1) - current(d2, b2);
                    const bool hot = std::abs(delta) >= hot_step;
                    ++out.pairs;
                    out.hot_pairs += hot;
                    // The test samples over the bias: what is left of the
                    // noise where the dark frame takes nothing away.
                    const double a = (t1 - b1) - (t2 - b2);
                    const int tile = tile_of(x, y, width, height);
                    out.all_tiles[tile].products += a * delta;
                    out.all_tiles[tile].dark_squared += delta * delta;
                    if (hot) {
                        out.hot_tiles[tile].products += a * delta;
                        out.hot_tiles[tile].dark_squared += delta * delta;
                    }
                    for (int p = 0; p < point_count; ++p) {
                        const int k = scale_of_point(p);
                        const double left = (t1 - scaled(dark, d1, b1, k)) - (t2 - scaled(dark, d2, b2, k));
                        out.noise[c][p] += left * left;
                        if (hot)
                            out.hot_fit[p] += left * left - a * a;
                    }
                }
            }
    return out;
}

// Uniform values in [low, high), one draw per call, the same for the seed.
Values uniform(double low, double high, unsigned seed)
{
    auto random = std::make_shared<std::mt19937>(seed);
    return [=](int, int, int) { return std::uniform_real_distribution<double>(low, high)(*random); };
}

// A dark signal in ADU and pictures made from it: a level with a fixed
// pattern and hot pixels, a dark frame of it with noise of its own, and test
// images holding it at a scale on a sky with noise independent of the dark
// frame's. `unit` is what one ADU is in the pictures: 1 for integers,
// 1/65535 for float pictures normalised to 0..1.
struct Scene {
    Scene(SampleType type, int channels, unsigned seed, double hot_share = 0.04)
        : type(type)
        , channels(channels)
        , unit(type == SampleType::float32 ? 1 / 65535.0 : 1)
        , seed(seed)
        , signal(std::size_t(size.width() * size.height() * channels))
    {
        std::mt19937 random(seed);
        for (double &s : signal)
            s = 300 + std::uniform_real_distribution<double>(0, 150)(random);
        const int hot_pixels = int(size.width() * size.height() * hot_share);
        for (int hot = 0; hot < hot_pixels; ++hot) {
            const std::size_t pixel = random() % std::size_t(size.width() * size.height());
            for (int c = 0; c < channels; ++c)
                signal[pixel * channels + c] = std::uniform_real_distribution<double>(5000, 20000)(random);
        }
    }

    double at(int x, int y, int c) const { return signal[(std::size_t(y) * size.width() + x) * channels + c]; }

    // The signal with gaussian noise of `sigma` ADU, a level added, divided by `weaker`.
    Picture dark(double sigma, double level = 0, double weaker = 1, const QString &bayer = {}) const
    {
        auto random = std::make_shared<std::mt19937>(seed + 100);
        return picture_of(type, channels, size, [=, this](int x, int y, int c) {
            const double n = sigma > 0 ? std::normal_distribution<double>(0, sigma)(*random) : 0;
            return ((at(x, y, c) + level) / weaker + n) * unit;
        }, bayer);
    }

    // sky + the signal at k0 + gaussian noise of `sigma` ADU; the sky's
    // level may differ per colour of a mosaic.
    Picture test(int k0, double sigma, const std::function<double(int x, int y)> &sky, const QString &bayer = {}) const
    {
        auto random = std::make_shared<std::mt19937>(seed + 200);
        return picture_of(type, channels, size, [=, this](int x, int y, int c) {
            const double n = sigma > 0 ? std::normal_distribution<double>(0, sigma)(*random) : 0;
            return (sky(x, y) + at(x, y, c) * k0 / 255 + n) * unit;
        }, bayer);
    }

    static constexpr QSize size{320, 240};
    SampleType type;
    int channels;
    double unit;
    unsigned seed;
    std::vector<double> signal;
};

double even_sky(int, int) { return 2000; }

// An 8-bit colour picture as the program holds one from a BMP file: a bitmap.
Picture bitmap_of(const Picture &samples)
{
    QImage bitmap(samples.size(), bitmap_format);
    for (int y = 0; y < samples.height(); ++y)
        std::copy_n(samples.row_of<std::uint8_t>(y), samples.row_samples(), bitmap.scanLine(y));
    return Picture(bitmap);
}

Bias bias_frame(const Picture &frame) { return Bias{frame, QStringLiteral("bias.fits"), 0.0}; }
Bias pedestal(double adu) { return Bias{Picture(), QString(), adu}; }

// Float values with NaN and infinities among them.
Values with_specials(Values values)
{
    return [values](int x, int y, int c) {
        const double specials[] = {std::nan(""), INFINITY, -INFINITY};
        return (x * 13 + y * 5) % 97 == 0 ? specials[(x + y) % 3] : values(x, y, c);
    };
}

// An RGGB mosaic under a sky of different levels per colour.
double mosaic_sky(int x, int y)
{
    return x % 2 == 0 && y % 2 == 0 ? 6000 : x % 2 != y % 2 ? 9000 : 3000;
}

} // namespace

class TestDeepScaleAnalysis : public QObject {
    Q_OBJECT

private slots:
    void curves_equal_a_pass_per_scale_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Bias>("bias");
        QTest::addColumn<Picture>("test");
        const QSize small(40, 30);
        using enum SampleType;
        const Bias none;
        // One sample in thirty or so past the largest value, held at it: saturated.
        QTest::newRow("16-bit mono, every level, saturated samples too")
            << picture_of(uint16, 1, small, uniform(0, 67500, 1)) << none
            << picture_of(uint16, 1, small, uniform(0, 67500, 2));
        QTest::newRow("16-bit colour, a dark level with hot pixels")
            << picture_of(uint16, 3, small, [r = uniform(0, 1, 3)](int x, int y, int) {
                   return (x * 7 + y) % 23 == 0 ? 9000 + 30000 * r(0, 0, 0) : 1000 + 40 * r(0, 0, 0);
               })
            << none << picture_of(uint16, 3, small, uniform(2500, 2700, 4));
        QTest::newRow("16-bit mosaic, unequal sizes")
            << picture_of(uint16, 1, {41, 33}, uniform(900, 9000, 5), QStringLiteral("RGGB")) << none
            << picture_of(uint16, 1, {39, 35}, uniform(2000, 9000, 6), QStringLiteral("RGGB"));
        QTest::newRow("16-bit mosaic, rows in several parts")
            << picture_of(uint16, 1, {12, 700}, uniform(0, 9000, 7), QStringLiteral("BGGR")) << none
            << picture_of(uint16, 1, {12, 700}, uniform(0, 3000, 8), QStringLiteral("BGGR"));
        QTest::newRow("8-bit mono") << picture_of(uint8, 1, small, uniform(0, 256, 9)) << none
                                    << picture_of(uint8, 1, small, uniform(0, 256, 10));
        QTest::newRow("8-bit colour held as samples") << picture_of(uint8, 3, small, uniform(0, 256, 11)) << none
                                                      << picture_of(uint8, 3, small, uniform(0, 256, 12));
        QTest::newRow("float mono, normalised, NaN and infinity")
            << picture_of(float32, 1, small, with_specials(uniform(0.01, 0.3, 13))) << none
            << picture_of(float32, 1, small, with_specials(uniform(0.05, 0.5, 14)));
        // Test values one float below, at and above S at some scale: the
        // clipped counts there turn on the kernel's roundings.
        const auto boundary_dark = [](int x, int y, int) { return 0.001 + (x * 7919 + y * 104729) % 1000 / 997.0; };
        const auto boundary_bias = [](int x, int y, int) { return 0.0002 * ((x * 13 + y * 7) % 50); };
        const auto boundary_test = [=](bool over_bias) {
            return [=](int x, int y, int c) {
                const float d = float(boundary_dark(x, y, c));
                const std::uint8_t k = std::uint8_t((x * 31 + y * 17) % 256);
                const float s = over_bias ? scaled_sample_over_bias(d, float(boundary_bias(x, y, c)), k)
                                          : scaled_sample(d, k);
                const int nudge = (x + y) % 3 - 1;
                return double(nudge < 0 ? std::nextafter(s, 0.0f) : nudge > 0 ? std::nextafter(s, 2.0f) : s);
            };
        };
        QTest::newRow("float mono, test values next to S") << picture_of(float32, 1, small, boundary_dark) << none
                                                           << picture_of(float32, 1, small, boundary_test(false));
        QTest::newRow("float colour in ADU, negative samples")
            << picture_of(float32, 3, small, uniform(-40, 900, 15)) << none
            << picture_of(float32, 3, small, uniform(-60, 1500, 16));

        // Over a bias: dark and test samples below their bias samples too,
        // where the dark current is 0 and the test sample clips at every scale.
        QTest::newRow("16-bit colour over a bias frame, saturated samples too")
            << picture_of(uint16, 3, small, uniform(0, 67500, 21))
            << bias_frame(picture_of(uint16, 3, small, uniform(0, 30000, 22)))
            << picture_of(uint16, 3, small, uniform(0, 67500, 23));
        QTest::newRow("16-bit mono over a bias frame at the largest value")
            << picture_of(uint16, 1, small, uniform(0, 65535, 24))
            << bias_frame(picture_of(uint16, 1, small, [](int x, int y, int) { return (x + y) % 9 ? 40000 : 65535; }))
            << picture_of(uint16, 1, small, uniform(0, 65535, 25));
        QTest::newRow("16-bit mosaic over a pedestal, rows in several parts")
            << picture_of(uint16, 1, {12, 700}, uniform(0, 9000, 26), QStringLiteral("BGGR")) << pedestal(1500)
            << picture_of(uint16, 1, {12, 700}, uniform(0, 3000, 27), QStringLiteral("BGGR"));
        QTest::newRow("8-bit mono over a bias frame")
            << picture_of(uint8, 1, small, uniform(0, 256, 28)) << bias_frame(picture_of(uint8, 1, small, uniform(0, 120, 29)))
            << picture_of(uint8, 1, small, uniform(0, 256, 30));
        QTest::newRow("8-bit colour bitmap over a pedestal")
            << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 31))) << pedestal(60)
            << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 32)));
        QTest::newRow("8-bit colour bitmap over a bias frame")
            << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 33)))
            << bias_frame(bitmap_of(picture_of(uint8, 3, small, uniform(0, 100, 34))))
            << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 35)));
        QTest::newRow("float mono over a bias frame, NaN and infinity in all three")
            << picture_of(float32, 1, small, with_specials(uniform(0.01, 0.3, 36)))
            << bias_frame(picture_of(float32, 1, {small.width(), small.height()}, [](int x, int y, int c) {
                   return x == 7 && y == 3 ? std::nan("") : x == 9 && y == 4 ? INFINITY : 0.05 + 0.001 * ((x + c) % 7);
               }))
            << picture_of(float32, 1, small, with_specials(uniform(0.0, 0.5, 37)));
        QTest::newRow("float mono over a bias frame, test values next to S")
            << picture_of(float32, 1, small, boundary_dark) << bias_frame(picture_of(float32, 1, small, boundary_bias))
            << picture_of(float32, 1, small, boundary_test(true));
        QTest::newRow("float colour in ADU over a pedestal, negative samples")
            << picture_of(float32, 3, small, uniform(-40, 900, 38)) << pedestal(200.25)
            << picture_of(float32, 3, small, uniform(-60, 1500, 39));
    }
    void curves_equal_a_pass_per_scale()
    {
        QFETCH(Picture, dark);
        QFETCH(Bias, bias);
        QFETCH(Picture, test);
        const ScaleCurves curves = scale_curves(dark, bias, test);
        const PlainCurves plain = plain_curves(dark, bias, test, curves.hot_step);
        const std::atomic<bool> never(false);
        const auto run_here = [&](ScalePass &pass) {
            for (int part = 0; part < pass.part_count(); ++part)
                pass.run_part(part, never);
            return pass.curves();
        };
        // The pass's loops built for every processor, and for AVX2, give the
        // same curves as those built for the widest vectors this one has.
        for (const PassInstructions instructions : {PassInstructions::baseline, PassInstructions::avx2}) {
            const ScaleCurves built = run_here(*deep_scale_pass(dark, bias, test, instructions));
            QCOMPARE(built.noise, curves.noise);
            QCOMPARE(built.hot_fit, curves.hot_fit);
            QCOMPARE(built.clipped, curves.clipped);
            QCOMPARE(built.hot_pairs, curves.hot_pairs);
        }
        // Run on one thread, in as few parts as it takes, the pass gives
        // the same curves and tiles, bit for bit.
        const ScaleCurves one = run_here(*scale_pass(dark, bias, test, Pairing::automatic, PassThreads::one));
        QCOMPARE(one.noise, curves.noise);
        QCOMPARE(one.hot_fit, curves.hot_fit);
        QCOMPARE(one.clipped, curves.clipped);
        QCOMPARE(one.pairs, curves.pairs);
        QCOMPARE(one.hot_pairs, curves.hot_pairs);
        QCOMPARE(one.not_finite, curves.not_finite);
        for (int tile = 0; tile < fit_tiles; ++tile) {
            QCOMPARE(one.all_tiles[tile].products, curves.all_tiles[tile].products);
            QCOMPARE(one.all_tiles[tile].dark_squared, curves.all_tiles[tile].dark_squared);
            QCOMPARE(one.hot_tiles[tile].products, curves.hot_tiles[tile].products);
            QCOMPARE(one.hot_tiles[tile].dark_squared, curves.hot_tiles[tile].dark_squared);
        }
        const bool floats = dark.sample_type() == SampleType::float32;
        // Integer tiles' sums are exact.
        QCOMPARE(curves.tile_row_step, 1);
        if (!floats)
            for (int tile = 0; tile < fit_tiles; ++tile) {
                QCOMPARE(curves.all_tiles[tile].products, plain.all_tiles[tile].products);
                QCOMPARE(curves.all_tiles[tile].dark_squared, plain.all_tiles[tile].dark_squared);
                QCOMPARE(curves.hot_tiles[tile].products, plain.hot_tiles[tile].products);
                QCOMPARE(curves.hot_tiles[tile].dark_squared, plain.hot_tiles[tile].dark_squared);
            }
        QCOMPARE(curves.channels, dark.channels());
        QCOMPARE(curves.pairs, plain.pairs);
        QCOMPARE(curves.hot_pairs, plain.hot_pairs);
        QVERIFY(curves.hot_pairs > 0);
        QCOMPARE(curves.not_finite, plain.not_finite);
        QCOMPARE(curves.mosaic, !dark.origin().bayer_pattern.isEmpty());
        for (int c = 0; c < dark.channels(); ++c) {
            for (int p = 0; p < point_count; ++p) {
                // Integer curves are exact; float ones within 0.1 % (their
                // bound is at the analysis).
                if (floats)
                    QVERIFY2(std::abs(curves.noise[c][p] - plain.noise[c][p]) <= 1e-3 * plain.noise[c][p],
                        qPrintable(QStringLiteral("point %1: %2, plainly %3")
                                       .arg(p)
                                       .arg(curves.noise[c][p])
                                       .arg(plain.noise[c][p])));
                else
                    QCOMPARE(curves.noise[c][p], plain.noise[c][p]);
            }
            QCOMPARE(curves.clipped[c], plain.clipped[c]);
        }
        for (int p = 0; p < point_count; ++p) {
            if (floats) // a difference of sums: within 0.1 % of the sums' size
                QVERIFY(std::abs(curves.hot_fit[p] - plain.hot_fit[p])
                    <= 1e-3 * std::abs(plain.noise[0][p] + plain.hot_fit[p]));
            else
                QCOMPARE(curves.hot_fit[p], plain.hot_fit[p]);
        }
    }

    // A bias frame of zeros takes the pass over a bias: its curves are those
    // without a bias, bit for bit, for every kind of pair (8-bit colour
    // bitmaps then take the pass for other samples, against the tables').
    void a_bias_of_zeros_changes_nothing_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Picture>("test");
        using enum SampleType;
        const QSize small(40, 30);
        for (const auto &[type, channels] : {std::pair{uint16, 3}, std::pair{uint16, 1}, std::pair{uint8, 1},
                                             std::pair{float32, 1}, std::pair{float32, 3}}) {
            const Scene scene(type, channels, 61);
            QTest::newRow(qPrintable(sample_kind_text(type, channels) + QLatin1String(", a camera's pair")))
                << scene.dark(20) << scene.test(153, 20, even_sky);
        }
        QTest::newRow("16-bit mosaic, saturated samples")
            << picture_of(uint16, 1, {12, 700}, uniform(0, 67500, 62), QStringLiteral("GRBG"))
            << picture_of(uint16, 1, {12, 700}, uniform(0, 67500, 63), QStringLiteral("GRBG"));
        QTest::newRow("8-bit colour bitmaps") << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 64)))
                                              << bitmap_of(picture_of(uint8, 3, small, uniform(0, 256, 65)));
        QTest::newRow("float colour, NaN, infinity and negative samples")
            << picture_of(float32, 3, small, with_specials(uniform(-40, 900, 66)))
            << picture_of(float32, 3, small, with_specials(uniform(-60, 1500, 67)));
    }
    void a_bias_of_zeros_changes_nothing()
    {
        QFETCH(Picture, dark);
        QFETCH(Picture, test);
        Picture zeros = picture_of(dark.sample_type(), dark.channels(), dark.size(), [](int, int, int) { return 0; });
        if (dark.is_bitmap())
            zeros = bitmap_of(zeros);
        const ScaleCurves none = scale_curves(dark, Bias(), test);
        const ScaleCurves over = scale_curves(dark, bias_frame(zeros), test);
        QCOMPARE(over.sample_type, none.sample_type);
        QCOMPARE(over.channels, none.channels);
        QCOMPARE(over.noise, none.noise);
        QCOMPARE(over.clipped, none.clipped);
        QCOMPARE(over.hot_fit, none.hot_fit);
        QCOMPARE(over.samples_per_channel, none.samples_per_channel);
        QCOMPARE(over.pairs, none.pairs);
        QCOMPARE(over.hot_pairs, none.hot_pairs);
        QCOMPARE(over.hot_step, none.hot_step);
        QCOMPARE(over.not_finite, none.not_finite);
        QCOMPARE(over.mosaic, none.mosaic);
        QCOMPARE(over.tile_row_step, none.tile_row_step);
        for (int tile = 0; tile < fit_tiles; ++tile) {
            QCOMPARE(over.all_tiles[tile].products, none.all_tiles[tile].products);
            QCOMPARE(over.all_tiles[tile].dark_squared, none.all_tiles[tile].dark_squared);
            QCOMPARE(over.hot_tiles[tile].products, none.hot_tiles[tile].products);
            QCOMPARE(over.hot_tiles[tile].dark_squared, none.hot_tiles[tile].dark_squared);
        }
    }

    // Over a bias the pass analyses the pair (dark current, test over the
    // bias): where no sample is saturated and none of the test image lies
    // below its bias, its curves and its tiles' sums are those of that pair
    // made as pictures and analysed without a bias (float clipping aside,
    // which follows the rule's own roundings).
    void a_bias_is_the_pair_of_dark_current_and_test_over_it_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Bias>("bias");
        QTest::addColumn<Picture>("test");
        QTest::addColumn<int>("pairing");
        using enum SampleType;
        const QSize size(70, 300);
        for (const auto &[type, channels] :
             {std::pair{uint16, 3}, std::pair{uint16, 1}, std::pair{uint8, 1}, std::pair{float32, 1}, std::pair{float32, 3}}) {
            const double top = type == uint8 ? 250 : 60000;
            const QString kind = sample_kind_text(type, channels);
            const Picture frame = picture_of(type, channels, size, uniform(0, top / 3, 81));
            // Test samples at or above their bias sample.
            const Picture test = picture_of(type, channels, size, [&, r = uniform(0, top / 2, 82)](int x, int y, int c) {
                return sample(frame, x, y, c) + r(x, y, c);
            });
            for (const Pairing pairing : {Pairing::mono, Pairing::mosaic}) {
                if (channels == 3 && pairing == Pairing::mosaic)
                    continue;
                const char *paired = pairing == Pairing::mono ? ", adjacent" : ", within a mosaic";
                QTest::newRow(qPrintable(kind + QLatin1String(" over a bias frame") + QLatin1String(paired)))
                    << picture_of(type, channels, size, uniform(0, top, 83)) << bias_frame(frame) << test
                    << int(pairing);
            }
            QTest::newRow(qPrintable(kind + QLatin1String(" over a pedestal")))
                << picture_of(type, channels, size, uniform(0, top, 84)) << pedestal(std::floor(top / 4))
                << picture_of(type, channels, size, uniform(top / 4, top, 85)) << int(Pairing::mono);
        }
        const Picture frame = bitmap_of(picture_of(uint8, 3, size, uniform(0, 80, 86)));
        QTest::newRow("8-bit colour bitmap over a bias frame")
            << bitmap_of(picture_of(uint8, 3, size, uniform(0, 250, 87))) << bias_frame(frame)
            << bitmap_of(picture_of(uint8, 3, size, [&, r = uniform(0, 170, 88)](int x, int y, int c) {
                   return sample(frame, x, y, c) + r(x, y, c);
               }))
            << int(Pairing::mono);
    }
    void a_bias_is_the_pair_of_dark_current_and_test_over_it()
    {
        QFETCH(Picture, dark);
        QFETCH(Bias, bias);
        QFETCH(Picture, test);
        QFETCH(int, pairing);
        const bool floats = dark.sample_type() == SampleType::float32;
        const auto over_bias = [&](const Picture &of, bool is_dark) {
            return picture_of(of.sample_type(), of.channels(), of.size(), [&](int x, int y, int c) {
                const double b = bias_sample(bias, dark, x, y, c);
                const double v = sample(of, x, y, c);
                if (floats)
                    return double(float(v) - float(b));
                return is_dark ? std::max(0.0, v - b) : v - b;
            });
        };
        const ScaleCurves over = scale_curves(dark, bias, test, Pairing(pairing));
        const ScaleCurves pair = scale_curves(over_bias(dark, true), Bias(), over_bias(test, false), Pairing(pairing));
        QCOMPARE(over.noise, pair.noise);
        QCOMPARE(over.hot_fit, pair.hot_fit);
        if (!floats)
            QCOMPARE(over.clipped, pair.clipped);
        QCOMPARE(over.pairs, pair.pairs);
        QCOMPARE(over.hot_pairs, pair.hot_pairs);
        QCOMPARE(over.hot_step, pair.hot_step);
        QCOMPARE(over.mosaic, pairing == int(Pairing::mosaic));
        QCOMPARE(over.mosaic, pair.mosaic);
        QVERIFY(over.hot_pairs > 0);
        for (int tile = 0; tile < fit_tiles; ++tile) {
            QCOMPARE(over.all_tiles[tile].products, pair.all_tiles[tile].products);
            QCOMPARE(over.all_tiles[tile].dark_squared, pair.all_tiles[tile].dark_squared);
            QCOMPARE(over.hot_tiles[tile].products, pair.hot_tiles[tile].products);
            QCOMPARE(over.hot_tiles[tile].dark_squared, pair.hot_tiles[tile].dark_squared);
        }
    }

    // A camera's pair: a bias with a pattern of its own under both frames.
    // Over the bias frame (or over a pedestal, for a flat bias) the scale of
    // the dark current is found, with no warning and nothing clipped.
    void finds_the_scale_of_the_dark_current_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Bias>("bias");
        QTest::addColumn<Picture>("test");
        for (const auto &[type, channels] : {std::pair{SampleType::uint16, 1}, std::pair{SampleType::uint16, 3},
                                             std::pair{SampleType::float32, 1}, std::pair{SampleType::uint8, 3}}) {
            const QString kind = sample_kind_text(type, channels);
            // 8-bit samples hold a weaker signal over a lower bias.
            const double shrink = type == SampleType::uint8 ? 100.0 : 1.0;
            Scene scene(type, channels, 71);
            for (double &s : scene.signal)
                s /= shrink;
            const double unit = scene.unit;
            const auto bias_at = [=](int x, int y, int c) { return (1000 + (x * 37 + y * 11 + c) % 300) / shrink; };
            Picture bias = picture_of(type, channels, Scene::size, [=](int x, int y, int c) { return bias_at(x, y, c) * unit; });
            std::mt19937 random(72);
            std::normal_distribution<double> noise(0, 4 / shrink);
            Picture dark = picture_of(type, channels, Scene::size, [&](int x, int y, int c) {
                return (bias_at(x, y, c) + scene.at(x, y, c) + noise(random)) * unit;
            });
            Picture test = picture_of(type, channels, Scene::size, [&](int x, int y, int c) {
                return (bias_at(x, y, c) + 500 / shrink + scene.at(x, y, c) * 153 / 255 + noise(random)) * unit;
            });
            if (type == SampleType::uint8) {
                bias = bitmap_of(bias);
                dark = bitmap_of(dark);
                test = bitmap_of(test);
            }
            QTest::newRow(qPrintable(kind + QLatin1String(" over a bias frame"))) << dark << bias_frame(bias) << test;
            const double flat = 1000 / shrink;
            QTest::newRow(qPrintable(kind + QLatin1String(" over a pedestal")))
                << picture_of(type, channels, Scene::size, [&](int x, int y, int c) {
                       return (flat + scene.at(x, y, c) + noise(random)) * unit;
                   })
                << pedestal(flat * unit) << picture_of(type, channels, Scene::size, [&](int x, int y, int c) {
                       return (flat + 500 / shrink + scene.at(x, y, c) * 153 / 255 + noise(random)) * unit;
                   });
        }
    }
    void finds_the_scale_of_the_dark_current()
    {
        QFETCH(Picture, dark);
        QFETCH(Bias, bias);
        QFETCH(Picture, test);
        const ScaleCurves curves = scale_curves(dark, bias, test);
        const ScaleAdvice advice = scale_advice(curves);
        QVERIFY2(std::abs(advice.lowest - 153) <= 2, qPrintable(QString::number(advice.lowest)));
        QVERIFY(advice.good_from <= 153 && 153 <= advice.good_to);
        QCOMPARE(advice_texts(curves, advice).warnings, QStringList());
        QCOMPARE(advice.clipped_share_at_best, 0.0);
    }

    // Float pictures take their hot step from the largest value they hold:
    // data normalised to 0..1 and data in ADU find the same hot pixels.
    void float_hot_step_follows_the_values()
    {
        const Scene normalised(SampleType::float32, 1, 21);
        QCOMPARE(scale_curves(normalised.dark(10), Bias(), normalised.test(153, 10, even_sky)).hot_step, 1.0 / 64);
        Scene in_adu = normalised;
        in_adu.unit = 1;
        QCOMPARE(scale_curves(in_adu.dark(10), Bias(), in_adu.test(153, 10, even_sky)).hot_step, 1024.0);
    }

    void advice_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Picture>("test");
        QTest::addColumn<int>("k0");  // the scale the test image holds the dark signal at
        QTest::addColumn<int>("off"); // how far the lowest noise may lie from it
        QTest::addColumn<bool>("hot_fit");
        QTest::addColumn<QStringList>("warnings"); // what the window must say

        const QStringList none;
        const QString flat = QStringLiteral("This dark frame does not lower the noise of this image at any scale.");
        for (const auto &[type, channels] : {std::pair{SampleType::uint16, 1}, std::pair{SampleType::uint16, 3},
                                             std::pair{SampleType::float32, 1}}) {
            const QString kind = sample_kind_text(type, channels) + QStringLiteral(": ");
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(kind + QLatin1String(name)));
            };
            const Scene scene(type, channels, 31);
            row("independent noise in dark and test") << scene.dark(20) << scene.test(153, 20, even_sky) << 153 << 2
                                                      << true << none;
            row("exact match") << scene.dark(0) << scene.test(255, 20, even_sky) << 255 << 0 << true << none;
            row("noisy dark frame") << scene.dark(60) << scene.test(200, 30, even_sky) << 200 << 2 << true << none;
            row("dark frame 1.5 x too weak")
                << scene.dark(0, 0, 1.5) << scene.test(255, 20, even_sky) << 382 << 5 << true
                << QStringList{"The noise is lowest at about 149 %: this dark frame is weaker than the image's dark "
                               "signal; a longer or warmer dark frame would fit."};
            row("pedestal the image lacks")
                << scene.dark(10, 3000) << scene.test(153, 10, [](int, int) { return 100; }) << 153 << 2 << true
                << QStringList {
                       "At 60.0 %, 100.0 % of the samples are clipped at zero: the dark frame has a level (bias "
                       "or pedestal) that this image lacks."
                   };
            const Scene other(type, channels, 32);
            row("unrelated dark frame") << other.dark(20) << scene.test(153, 20, even_sky) << 0 << 5 << true
                                        << QStringList{flat};
        }
        for (const SampleType type : {SampleType::uint16, SampleType::float32}) {
            const Scene scene(type, 1, 33);
            const QString rggb = QStringLiteral("RGGB");
            QTest::addRow("%s mosaic, a sky per colour", type == SampleType::uint16 ? "16-bit" : "float")
                << scene.dark(20, 0, 1, rggb) << scene.test(153, 20, mosaic_sky, rggb) << 153 << 2 << true << none;
        }
    }
    void advice()
    {
        QFETCH(Picture, dark);
        QFETCH(Picture, test);
        QFETCH(int, k0);
        QFETCH(int, off);
        QFETCH(bool, hot_fit);
        QFETCH(QStringList, warnings);
        const ScaleCurves curves = scale_curves(dark, Bias(), test);
        const ScaleAdvice advice = scale_advice(curves);
        QVERIFY2(std::abs(advice.lowest - k0) <= off, qPrintable(QString::number(advice.lowest)));
        QCOMPARE(int(advice.best), advice.drop_is_chance ? 0 : std::min(advice.lowest, full_scale));
        QVERIFY(advice.good_from <= advice.lowest && advice.lowest <= advice.good_to);
        QCOMPARE(advice.fit == ScaleAdvice::Fit::hot_pairs, hot_fit);
        const AdviceTexts texts = advice_texts(curves, advice);
        QCOMPARE(texts.warnings, warnings);
        // Pairs within each colour of a mosaic: the sky's pattern is not noise.
        if (curves.mosaic)
            QVERIFY2(curves.sigma(advice.best) < 100 * Scene(dark.sample_type(), 1, 0).unit, qPrintable(texts.noise));
    }

    // A mosaic is known by its card (BAYERPAT) or, without one, by its data:
    // sub-lattices of a 2 x 2 period that differ in level (the sky through
    // each filter) or in their share of the dark frame's hot pixels. A mono
    // picture's faint 2 x 2 pattern is no mosaic.
    void mosaics_are_paired_within_each_colour_data()
    {
        QTest::addColumn<Picture>("dark");
        QTest::addColumn<Picture>("test");
        QTest::addColumn<bool>("mosaic");
        QTest::addColumn<bool>("guessed");
        const auto colour_at = [](const QString &pattern, int x, int y) { return pattern[(y % 2) * 2 + x % 2]; };
        for (const SampleType type : {SampleType::uint16, SampleType::float32})
            for (const char *name : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
                const QString pattern = QLatin1String(name);
                const QString kind = sample_kind_text(type, 1) + QLatin1Char(' ') + pattern;
                const auto sky = [=](int x, int y) {
                    const QChar colour = colour_at(pattern, x, y);
                    return colour == u'R' ? 3000.0 : colour == u'G' ? 6000.0 : 9000.0;
                };
                // Hot pixels on red sites only, under an even sky.
                Scene red_hot(type, 1, 51, 0);
                std::mt19937 random(52);
                for (int y = 0; y < Scene::size.height(); ++y)
                    for (int x = 0; x < Scene::size.width(); ++x)
                        if (colour_at(pattern, x, y) == u'R' && random() % 100 < 16)
                            red_hot.signal[std::size_t(y) * Scene::size.width() + x]
                                = std::uniform_real_distribution<double>(5000, 20000)(random);
                const Scene scene(type, 1, 53);
                for (const bool card : {true, false}) {
                    const QString bayer = card ? pattern : QString();
                    const QString named = kind + QLatin1String(card ? " with its card, " : " without a card, ");
                    QTest::newRow(qPrintable(named + QLatin1String("a sky per colour")))
                        << scene.dark(20, 0, 1, bayer) << scene.test(153, 20, sky, bayer) << true << !card;
                    QTest::newRow(qPrintable(named + QLatin1String("hot pixels on red sites")))
                        << red_hot.dark(20, 0, 1, bayer) << red_hot.test(153, 20, even_sky, bayer) << true << !card;
                }
            }
        for (const SampleType type : {SampleType::uint16, SampleType::float32}) {
            const Scene scene(type, 1, 54);
            const auto faint_pattern = [](int x, int y) { return 2000.0 + 3 * (x % 2) + 2 * (y % 2); };
            QTest::newRow(qPrintable(sample_kind_text(type, 1) + QLatin1String(", no mosaic but a faint 2 x 2 pattern")))
                << scene.dark(20) << scene.test(153, 20, faint_pattern) << false << false;
        }
        // Saturated samples say nothing of a cell's colours: a cell that
        // holds one is left out, even where they all fall on one site.
        const Scene scene(SampleType::uint16, 1, 55);
        Picture saturated = scene.test(153, 20, even_sky);
        for (int y = 0; y < saturated.height(); y += 2)
            for (int x = 0; x < saturated.width(); x += 6)
                saturated.row_of<std::uint16_t>(y)[x] = 65535;
        QTest::newRow("16-bit mono, no mosaic, saturated samples on one site of a cell in three")
            << scene.dark(20) << saturated << false << false;
    }
    void mosaics_are_paired_within_each_colour()
    {
        QFETCH(Picture, dark);
        QFETCH(Picture, test);
        QFETCH(bool, mosaic);
        QFETCH(bool, guessed);
        const ScaleCurves curves = scale_curves(dark, Bias(), test);
        QCOMPARE(curves.mosaic, mosaic);
        QCOMPARE(curves.mosaic_guessed, guessed);
        const ScaleAdvice advice = scale_advice(curves);
        QVERIFY2(std::abs(advice.lowest - 153) <= 2, qPrintable(QString::number(advice.lowest)));
        QVERIFY(advice.good_from <= 153 && 153 <= advice.good_to);
        const QString fit = advice_texts(curves, advice).fit;
        QCOMPARE(fit.contains(u"Looks like a colour mosaic: pairs taken two pixels apart."), guessed);
        QCOMPARE(fit.contains(u"within each colour of the mosaic"), mosaic && !guessed);
    }

    void texts_say_the_units_and_what_was_left_out()
    {
        const Scene scene(SampleType::float32, 1, 41);
        Picture dark = scene.dark(20);
        dark.row_of<float>(3)[5] = std::nanf("");
        dark.row_of<float>(4)[5] = INFINITY;
        const ScaleCurves curves = scale_curves(dark, Bias(), scene.test(153, 20, even_sky, QStringLiteral("GBRG")));
        const AdviceTexts texts = advice_texts(curves, scale_advice(curves));
        QCOMPARE(curves.not_finite, 2u);
        QVERIFY2(texts.noise.contains(QRegularExpression("^At 60.0 %: noise 0.0\\d+ -> 0.000\\d+, -\\d+ %$")),
                 qPrintable(texts.noise));
        QVERIFY2(texts.fit.endsWith("(dark values 0.0156 or more apart): a noisy dark frame cannot pull this fit low. "
                                    "Pairs are two pixels apart, within each colour of the mosaic. 2 samples that are "
                                    "not numbers or infinite are left out."),
                 qPrintable(texts.fit));
    }
};

QTEST_GUILESS_MAIN(TestDeepScaleAnalysis)
#include "test_deep_scale_analysis.moc"
