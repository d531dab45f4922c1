// The advice drawn from the curves: the range of equally good scales over
// many draws of the noise, the numbers and sentences the window shows.
#include "analysis/scale_analysis.h"

#include <QTest>
#include <cmath>
#include <functional>
#include <random>

namespace {

// Gaussian noise from std::mt19937, whose numbers the standard fixes, by
// Box and Muller: std::normal_distribution's algorithm differs from one
// standard library to the next.
class Gauss {
public:
    explicit Gauss(unsigned seed)
        : random_(seed)
    {
    }
    double operator()(double sigma)
    {
        const double u1 = (double(random_()) + 0.5) / 4294967296.0;
        const double u2 = (double(random_()) + 0.5) / 4294967296.0;
        return sigma * std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    unsigned below(unsigned n) { return random_() % n; }

private:
    std::mt19937 random_;
};

// A dark signal in whole ADU: a level with a fixed pattern and hot pixels.
struct Signal {
    Signal(QSize size, int channels, double level, double pattern, double hot_share, double hot_low, double hot_high,
           unsigned seed)
        : size(size)
        , channels(channels)
        , values(std::size_t(size.width()) * std::size_t(size.height()) * std::size_t(channels))
    {
        Gauss random(seed);
        for (double &v : values)
            v = std::round(level + random.below(1000) * pattern / 1000);
        const int hot_pixels = int(size.width() * size.height() * hot_share);
        for (int hot = 0; hot < hot_pixels; ++hot) {
            const std::size_t pixel = random.below(unsigned(size.width() * size.height()));
            for (int c = 0; c < channels; ++c)
                values[pixel * std::size_t(channels) + std::size_t(c)]
                    = std::round(hot_low + random.below(1000) * (hot_high - hot_low) / 1000);
        }
    }
    QSize size;
    int channels;
    std::vector<double> values;
};

// The samples of a picture of the type, rounded and held within its range;
// 8-bit colour as the program's bitmap.
Picture picture_of(SampleType type, const Signal &signal, const std::function<double(double)> &value)
{
    const int w = signal.size.width();
    const int h = signal.size.height();
    const std::size_t row = std::size_t(w) * std::size_t(signal.channels);
    if (type == SampleType::uint8 && signal.channels == 3) {
        QImage out(signal.size, bitmap_format);
        for (int y = 0; y < h; ++y)
            for (std::size_t i = 0; i < row; ++i)
                out.scanLine(y)[i] = uchar(std::clamp(std::lround(value(signal.values[std::size_t(y) * row + i])), 0l,
                                                      254l));
        return out;
    }
    Picture out(w, h, signal.channels, type);
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < row; ++i) {
            const double v = value(signal.values[std::size_t(y) * row + i]);
            if (type == SampleType::uint16)
                out.row_of<std::uint16_t>(y)[i] = std::uint16_t(std::clamp(std::lround(v), 0l, 65534l));
            else if (type == SampleType::uint8)
                out.row_of<std::uint8_t>(y)[i] = std::uint8_t(std::clamp(std::lround(v), 0l, 254l));
            else
                out.row_of<float>(y)[i] = float(v);
        }
    return out;
}

// A scene, and how its pairs are drawn: the dark frame holds the signal with
// noise of its own, the test image a sky with noise and the signal at the
// true scale, floored as the correction floors it.
struct Scene {
    const char *name;
    SampleType type;
    Signal signal;
    double dark_noise;
    double sky;
    double test_noise;
    int true_scale;
};

} // namespace

Q_DECLARE_METATYPE(ScaleAdvice)

class TestScaleAdvice : public QObject {
    Q_OBJECT

private slots:
    // The range holds the true scale in at least 95 % of draws of the noise.
    // Every number here comes from std::mt19937 with fixed seeds and every
    // integer curve and tile sum is exact, so each run on every machine sees
    // the same draws and the same ranges: the count is a fixed number, not a
    // chance one. (The only inexact steps, the logarithm and cosine of the
    // noise, could move a sample by one where it rounds at exactly .5; the
    // counts keep a margin of several draws over the limit.) 100 draws a
    // scene make a range that held the truth in only 90 % of draws fail with
    // a chance of 94 %, and keep the test to a few seconds.
    void range_holds_the_true_scale_data()
    {
        QTest::addColumn<int>("scene");
        QTest::newRow("8-bit colour, faint hot pixels decide") << 0;
        QTest::newRow("8-bit colour, all pairs decide") << 1;
        QTest::newRow("16-bit mono, hot pixels decide") << 2;
    }
    void range_holds_the_true_scale()
    {
        QFETCH(int, scene);
        // Hot pixels a few times the dark frame's noise: its noise pulls the
        // fit low by 1 %. The fit over all pairs takes a dark frame's own
        // noise for signal, by its share of all the dark frame's differences:
        // its scene has a master dark frame, whose noise is small.
        const Scene scenes[] = {
            {"8-bit colour, faint hot pixels", SampleType::uint8, Signal({240, 160}, 3, 10, 6, 0.03, 40, 70, 6), 3, 40,
             4, 180},
            {"8-bit colour, a faint signal", SampleType::uint8, Signal({240, 160}, 3, 10, 12, 0.002, 20, 40, 7), 0, 60,
             4, 100},
            {"16-bit mono, hot pixels", SampleType::uint16, Signal({320, 240}, 1, 300, 150, 0.04, 5000, 20000, 8), 20,
             2000, 20, 200},
        };
        const Scene &s = scenes[scene];
        constexpr int draws = 100;
        int inside = 0;
        double width = 0;
        int widest = 0;
        for (int draw = 0; draw < draws; ++draw) {
            Gauss dark_noise(1000 + unsigned(draw));
            Gauss test_noise(5000 + unsigned(draw));
            const Picture dark = picture_of(s.type, s.signal, [&](double v) { return v + dark_noise(s.dark_noise); });
            const Picture test = picture_of(s.type, s.signal, [&](double v) {
                return s.sky + std::floor(v * s.true_scale / 255) + test_noise(s.test_noise);
            });
            const ScaleAdvice advice = scale_advice(scale_curves(dark, Bias(), test));
            inside += advice.good_from <= s.true_scale && s.true_scale <= advice.good_to;
            width += advice.good_to - advice.good_from;
            widest = std::max(widest, advice.good_to - advice.good_from);
        }
        qInfo("%s: the true scale k = %d inside the range in %d of %d draws; the range %.1f k wide on average, "
              "%d at most",
              s.name, s.true_scale, inside, draws, width / draws, widest);
        QVERIFY(inside >= draws * 95 / 100);
    }

    void noise_is_written_as_a_person_writes_it_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("hot_step"); // for float samples: 1/64 normalised, 1024 in ADU
        QTest::addColumn<double>("sigma");
        QTest::addColumn<double>("compared"); // the value it stands beside
        QTest::addColumn<QString>("text");
        const int floats = int(SampleType::float32);
        QTest::newRow("float in ADU, at 0 %") << floats << 1024.0 << 1080.35 << 562.4 << "1080 ADU";
        QTest::newRow("float in ADU, at the best") << floats << 1024.0 << 562.4 << 1080.35 << "562 ADU";
        QTest::newRow("normalised float, at 0 %") << floats << 1 / 64.0 << 0.012345 << 0.00612 << "0.0123";
        QTest::newRow("normalised float, at the best") << floats << 1 / 64.0 << 0.00612 << 0.012345 << "0.0061";
        QTest::newRow("a drop to almost nothing") << floats << 1 / 64.0 << 0.000357 << 0.0229 << "0.00036";
        QTest::newRow("16-bit") << int(SampleType::uint16) << 4112.0 << 3.421 << 2.81 << "3.42 ADU";
        QTest::newRow("16-bit, thousands") << int(SampleType::uint16) << 4112.0 << 1234.5 << 1234.5 << "1235 ADU";
        QTest::newRow("nothing left") << int(SampleType::uint8) << 16.0 << 0.0 << 5.49 << "0.00 ADU";
    }
    void noise_is_written_as_a_person_writes_it()
    {
        QFETCH(int, type);
        QFETCH(double, hot_step);
        QFETCH(double, sigma);
        QFETCH(double, compared);
        QFETCH(QString, text);
        ScaleCurves curves;
        curves.sample_type = SampleType(type);
        curves.hot_step = hot_step;
        QCOMPARE(noise_value_text(curves, sigma, compared, true), text);
    }

    // The dark frame answers only for the clipping it adds; an image with
    // samples below zero of its own (a bias-subtracted float frame) is told so.
    void clipping_is_blamed_on_what_clips_data()
    {
        QTest::addColumn<double>("pedestal"); // a level of the dark frame the image lacks
        QTest::addColumn<double>("sky");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("status");
        QTest::newRow("the image's own samples below zero")
            << 0.0 << 45.0
            << QStringList{"6.1 % of the image's own samples lie below zero: they are clipped at zero at every "
                           "scale, 0 % included."}
            << "60.0 %; 6.1 % below zero in the image";
        QTest::newRow("below zero, and a pedestal the image lacks")
            << 3000.0 << 45.0
            << QStringList{"6.1 % of the image's own samples lie below zero: they are clipped at zero at every "
                           "scale, 0 % included.",
                           "At 60.0 %, 100.0 % of the samples are clipped at zero, 93.9 % more than at 0 %: the dark "
                           "frame has a level (bias or pedestal) that this image lacks."}
            << "60.0 %; 6.1 % below zero in the image; dark frame clips 93.9 % more at zero";
        QTest::newRow("a pedestal the image lacks")
            << 3000.0 << 100.0
            << QStringList{"At 60.0 %, 100.0 % of the samples are clipped at zero: the dark frame has a level (bias "
                           "or pedestal) that this image lacks."}
            << "60.0 %; dark frame clips 100.0 % more at zero";
    }
    void clipping_is_blamed_on_what_clips()
    {
        QFETCH(double, pedestal);
        QFETCH(double, sky);
        QFETCH(QStringList, warnings);
        QFETCH(QString, status);
        const Signal signal({320, 240}, 1, 0, 2, 0.04, 5000, 20000, 9);
        Gauss dark_noise(1);
        Gauss test_noise(2);
        const Picture dark
            = picture_of(SampleType::float32, signal, [&](double v) { return v + pedestal + dark_noise(1); });
        const Picture test = picture_of(SampleType::float32, signal,
                                        [&](double v) { return sky + v * 153 / 255 + test_noise(30); });
        const ScaleCurves curves = scale_curves(dark, Bias(), test);
        const ScaleAdvice advice = scale_advice(curves);
        QCOMPARE(int(advice.best), 153);
        QCOMPARE(advice_texts(curves, advice).warnings, warnings);
        QCOMPARE(advice_status_text(advice), status);
    }

    // The advice in the few words a batch table's status column holds.
    void status_text_is_short_data()
    {
        QTest::addColumn<ScaleAdvice>("advice");
        QTest::addColumn<QString>("status");
        ScaleAdvice range;
        range.lowest = range.best = 152;
        range.good_from = 146;
        range.good_to = 158;
        QTest::newRow("a range") << range << "59.6 % (57.3 to 62.0 %)";
        ScaleAdvice one = range;
        one.good_from = one.good_to = 152;
        QTest::newRow("one scale") << one << "59.6 %";
        ScaleAdvice chance;
        chance.lowest = 1;
        chance.good_to = 3;
        chance.drop_is_chance = true;
        QTest::newRow("no scale lowers the noise") << chance << "0 %, no scale lowers the noise";
        ScaleAdvice weak;
        weak.lowest = 382;
        weak.best = 255;
        weak.good_from = 377;
        weak.good_to = 387;
        weak.lowest_past_full_scale = true;
        QTest::newRow("dark frame too weak") << weak << "100 %, dark frame too weak (best about 150 %)";
        ScaleAdvice up_to_full = range;
        up_to_full.good_to = 300;
        QTest::newRow("a range past 100 %") << up_to_full << "59.6 % (57.3 to 100.0 %)";
    }
    void status_text_is_short()
    {
        QFETCH(ScaleAdvice, advice);
        QFETCH(QString, status);
        QCOMPARE(advice_status_text(advice), status);
    }

    // Extra clipping at the best scale under a dark frame without a level of
    // its own (no floor, or the bias taken out) comes from a sky near zero,
    // and is said to; only a dark frame with a level is blamed for one.
    void clipping_near_a_dark_sky_is_said_to_be_that_data()
    {
        QTest::addColumn<bool>("dark_has_level");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("status");
        QTest::newRow("a dark frame without a level")
            << false
            << "At 59.6 %, 4.0 % of the samples are clipped at zero, 3.0 % more than at 0 %: the image's sky lies "
               "near zero, so its noise reaches below the scaled dark frame; a pedestal added to the output keeps "
               "those samples."
            << "59.6 %; 3.0 % more clipped at zero, the sky lying near zero";
        QTest::newRow("a dark frame with a level")
            << true
            << "At 59.6 %, 4.0 % of the samples are clipped at zero, 3.0 % more than at 0 %: the dark frame has a "
               "level (bias or pedestal) that this image lacks."
            << "59.6 %; dark frame clips 3.0 % more at zero";
    }
    void clipping_near_a_dark_sky_is_said_to_be_that()
    {
        QFETCH(bool, dark_has_level);
        QFETCH(QString, warning);
        QFETCH(QString, status);
        ScaleAdvice advice;
        advice.lowest = advice.best = 152;
        advice.good_from = advice.good_to = 152;
        advice.clipped_share_at_zero = 0.01;
        advice.clipped_share_at_best = 0.04;
        advice.clips_much = true;
        advice.dark_has_level = dark_has_level;
        QCOMPARE(advice_texts(ScaleCurves(), advice).warnings, QStringList{warning});
        QCOMPARE(advice_status_text(advice), status);
    }

    // A batch's scale past 100 % or capped below the best, in few words.
    void status_text_of_the_scale_applied_data()
    {
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("status");
        QTest::newRow("the best, past 100 %") << 306 << "120.0 % (117.6 to 122.4 %)";
        QTest::newRow("capped at 100 %") << 255 << "100 %, dark frame too weak (best about 120 %)";
        QTest::newRow("capped below 100 %") << 204 << "80.0 %, capped (best about 120 %)";
    }
    void status_text_of_the_scale_applied()
    {
        QFETCH(int, applied);
        QFETCH(QString, status);
        ScaleAdvice warm;
        warm.lowest = 306;
        warm.best = 255;
        warm.good_from = 300;
        warm.good_to = 312;
        warm.lowest_past_full_scale = true;
        QCOMPARE(advice_status_text(warm, applied), status);
    }

    // The exposures' ratio agrees with the best scale when it lies within
    // the range of equally good scales widened by one step of the curves:
    // 55.0 % (k 140.25) beside a range of the one k 140 agrees.
    void the_exposure_ratio_allows_for_the_step_data()
    {
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("good_from");
        QTest::addColumn<int>("good_to");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("differ");
        QTest::newRow("between two k, a range of one k") << 140 << 140 << 140 << 140.25 << false;
        QTest::newRow("between two k, a range of two") << 140 << 140 << 141 << 140.25 << false;
        QTest::newRow("two k off a range of one") << 140 << 140 << 140 << 142.0 << true;
        QTest::newRow("inside a wide range") << 150 << 145 << 155 << 153.0 << false;
        QTest::newRow("far from a wide range") << 150 << 145 << 155 << 170.0 << true;
        QTest::newRow("past 100 %, a step of five") << 305 << 305 << 305 << 308.0 << false;
        QTest::newRow("past 100 %, far") << 305 << 300 << 310 << 330.0 << true;
    }
    void the_exposure_ratio_allows_for_the_step()
    {
        QFETCH(int, lowest);
        QFETCH(int, good_from);
        QFETCH(int, good_to);
        QFETCH(double, ratio);
        QFETCH(bool, differ);
        ScaleAdvice advice;
        advice.lowest = lowest;
        advice.good_from = good_from;
        advice.good_to = good_to;
        QCOMPARE(scale_and_exposure_ratio_differ(advice, ratio), differ);
    }
};

QTEST_GUILESS_MAIN(TestScaleAdvice)
#include "test_scale_advice.moc"
