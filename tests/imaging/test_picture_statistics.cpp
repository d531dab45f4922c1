/*
 * Checks the statistics of a corrected picture (counts, clipping, median, spread, extremes and
 * histogram bins) against plain reference computations that are slow but easy to follow. Seeded
 * random pictures, or hand-picked floats, go through corrected_statistics; the reference applies
 * the per-sample rule one sample at a time and sorts what comes out. The two-pass float selection
 * is also driven by hand, where its calls must run count_first, choose, count_second, middle. The
 * last tests run the same computation on another thread through StatisticsJob, whose results reach
 * the test by signals and so need a running event loop.
 */
#include "imaging/clipped_share.h"
#include "imaging/dark_kernel.h"
#include "imaging/float_middle.h"
#include "imaging/picture_statistics.h"
#include "imaging/statistics_job.h"
#include "picture_support.h"

#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <limits>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

// Data rows hold their values as QVariant, so addColumn and QFETCH need both types known to Qt's
// meta-type system. The macro has to stand outside every namespace, hence its place before the
// anonymous one.
Q_DECLARE_METATYPE(SampleType)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Samples from low to high; float samples also NaN (one in `nan_every`,
// none at 0) and now and then an infinity.
Picture random_picture(QSize size, int channels, SampleType type, double low, double high, unsigned seed,
                       int nan_every = 0)
{
    // A fixed seed gives the same picture on each run with the same standard library. Tests pass
    // different seeds for the dark frame, the test image and the bias, so that the pictures are
    // not copies of each other.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> spread(low, high);
    if (type == SampleType::uint8 && channels == 3) {
        // A bitmap, whose rows are padded to four bytes.
        QImage bitmap(size, bitmap_format);
        // Only the width * 3 sample bytes of a row are written. A 5 pixel wide bitmap has 15 of
        // them in a row of 16 bytes, and the padding byte is no sample: code that runs on into it
        // gives wrong counts.
        for (int y = 0; y < size.height(); ++y)
            for (int i = 0; i < size.width() * 3; ++i)
                bitmap.scanLine(y)[i] = uchar(std::lround(spread(random)));
        return Picture(bitmap);
    }
    // Mono 8-bit, 16-bit and float pictures are filled in place; row_samples() counts every
    // channel of a row, so one loop serves mono and colour.
    Picture picture(size.width(), size.height(), channels, type);
    for (int y = 0; y < size.height(); ++y)
        for (qsizetype i = 0; i < picture.row_samples(); ++i) {
            // The value is drawn before the choice of NaN or infinity, and with nan_every at 0 the
            // NaN draw is skipped altogether. Changing the number or order of the draws changes
            // every later sample, and with it the clipping and the NaN counts that the tests
            // insist on.
            const double v = spread(random);
            if (type == SampleType::uint8)
                picture.row(y)[i] = std::uint8_t(std::lround(v));
            else if (type == SampleType::uint16)
                picture.row_of<std::uint16_t>(y)[i] = std::uint16_t(std::lround(v));
            else if (nan_every > 0 && random() % unsigned(nan_every) == 0)
                picture.row_of<float>(y)[i] = std::numeric_limits<float>::quiet_NaN();
            else if (random() % 97 == 0)
                picture.row_of<float>(y)[i] = std::numeric_limits<float>::infinity();
            else
                picture.row_of<float>(y)[i] = float(v);
        }
    return picture;
}

// What the statistics should be, the plain way: every corrected sample of
// the area by the rule, one at a time, sorted per channel.
struct Expected {
    // One list for each channel, NaN left out, in the order the area is walked. The test sorts
    // them itself before it takes a middle.
    std::vector<std::vector<double>> channels;
    // Every sample of the area, NaN included, so it equals not_numbers plus the lengths of all the
    // lists.
    std::uint64_t samples = 0;
    std::uint64_t not_numbers = 0;
    // Counted inside the area shared with the dark frame only, since nothing is subtracted beyond
    // it.
    std::uint64_t clipped = 0;
};

// Sample has to be the sample type of the dark frame, the test image and the bias frame alike, as
// the rows of all three are read through it. The area must lie within the test image: it is not
// cut to it here.
template <class Sample>
Expected expected_of(const Picture &dark, const Bias &bias, const Picture &test, int k, QRect area)
{
    Expected expected;
    expected.channels.resize(std::size_t(test.channels()));
    const QSize common = dark.size().boundedTo(test.size());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            for (int c = 0; c < test.channels(); ++c) {
                // Channels are interleaved: in a colour picture, x = 2 and c = 1 give sample 2 * 3
                // + 1 = 7 of the row.
                const qsizetype i = qsizetype(x) * test.channels() + c;
                const Sample t = test.row_of<Sample>(y)[i];
                Sample v = t;
                // Beyond the dark frame the test image's sample stands as it is, but it still
                // counts towards the samples and the median.
                if (x < common.width() && y < common.height()) {
                    // No bias at all ends up here too, as a pedestal of 0. The conversion drops
                    // the fraction of a pedestal for integer samples, so the tests give those a
                    // whole number.
                    const Sample b = bias.frame.is_null() ? Sample(bias.pedestal) : bias.frame.row_of<Sample>(y)[i];
                    const Sample s = scaled_sample_over_bias(dark.row_of<Sample>(y)[i], b, std::uint8_t(k));
                    v = corrected_sample(t, s);
                    expected.clipped += clipped_at_zero(t, s);
                }
                ++expected.samples;
                // The conversion to double lets one line serve all three sample types; an integer
                // sample is never NaN and always goes into its channel's list.
                if (std::isnan(double(v)))
                    ++expected.not_numbers;
                else
                    expected.channels[std::size_t(c)].push_back(double(v));
            }
    return expected;
}

// Needs at least one value: for an empty list, size() - 1 wraps round and the index runs far past
// the end. Five values take index 2 twice, four take 1 and 2 and give their mean. The sum is made
// in double, so two of the largest floats do not overflow.
double middle_of_sorted(const std::vector<double> &sorted)
{
    return (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2.0;
}

// Sorted in the total order of IEEE 754 (-NaN, -inf, ..., -0, +0, ...,
// +inf, +NaN), which holds for NaN deviations too.
void sort_totally(std::vector<double> &values)
{
    // Plain < is no valid order for std::sort once a NaN is among the values, which makes the sort
    // undefined. strong_order also puts -0 before +0, which < holds equal.
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
}

// The floats at the edges of their bits.
constexpr float inf = std::numeric_limits<float>::infinity();
// The lowest finite float is the negative of this, not numeric_limits::min().
constexpr float largest = std::numeric_limits<float>::max();
// min() is the smallest positive normal float; below it come the subnormals, down to denorm_min().
constexpr float smallest_normal = std::numeric_limits<float>::min();
constexpr float smallest = std::numeric_limits<float>::denorm_min();
const float not_a_number = std::numeric_limits<float>::quiet_NaN();
// Kept in ascending total order, with NaN left out. The tests rely on both order and count: index
// 5 is -0, index 6 is +0, index 11 is +inf, and twelve values make four colour pixels.
const std::vector<float> every_edge = {-inf,    -largest, -1.0f, -smallest_normal, -smallest, -0.0f,
                                       0.0f,    smallest, smallest_normal, 1.0f,   largest,   inf};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name plus _data adds, so the two
// names must change together. A failed QCOMPARE or QVERIFY returns from the slot at once, and the
// lines after it do not run.
class TestPictureStatistics : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a sample type and channel count with a shape of the input: equal or smaller
    // dark frame, whole image or area, kind of bias, share of NaN.
    void statistics_equal_a_sort_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("dark_size");
        QTest::addColumn<QSize>("test_size");
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("bias_kind"); // none, "pedestal" or "frame"
        QTest::addColumn<QRect>("area");    // empty: the whole image
        QTest::addColumn<int>("nan_every");
        // Sizes give odd and even counts; a dark frame smaller than the test
        // image leaves samples beyond the shared area as they are.
        QTest::newRow("8-bit colour bitmap, beyond the dark frame, odd")
            << SampleType::uint8 << 3 << QSize(4, 2) << QSize(5, 3) << 153 << QString() << QRect() << 0;
        QTest::newRow("8-bit colour bitmap, area")
            << SampleType::uint8 << 3 << QSize(9, 7) << QSize(9, 7) << 200 << QString() << QRect(2, 1, 5, 4) << 0;
        QTest::newRow("8-bit mono, even, pedestal")
            << SampleType::uint8 << 1 << QSize(6, 6) << QSize(6, 6) << 100 << QStringLiteral("pedestal") << QRect() << 0;
        QTest::newRow("16-bit mono, odd") << SampleType::uint16 << 1 << QSize(7, 5) << QSize(7, 5) << 153 << QString()
                                          << QRect() << 0;
        QTest::newRow("16-bit mono, even, pedestal, area")
            << SampleType::uint16 << 1 << QSize(8, 8) << QSize(8, 8) << 255 << QStringLiteral("pedestal") << QRect(1, 2, 4, 3) << 0;
        // The dark frame covers 5 x 4 of the 6 x 6 pixels, so 16 pixels take the path without
        // subtraction and can't clip.
        QTest::newRow("16-bit colour, bias frame, beyond the dark frame")
            << SampleType::uint16 << 3 << QSize(5, 4) << QSize(6, 6) << 180 << QStringLiteral("frame") << QRect() << 0;
        QTest::newRow("float mono, NaN, even") << SampleType::float32 << 1 << QSize(10, 10) << QSize(10, 10) << 153
                                               << QString() << QRect() << 5;
        QTest::newRow("float mono, no NaN, even, area")
            << SampleType::float32 << 1 << QSize(10, 10) << QSize(10, 10) << 255 << QString() << QRect(3, 3, 4, 5) << 0;
        QTest::newRow("float colour, NaN, bias frame, beyond the dark frame")
            << SampleType::float32 << 3 << QSize(6, 5) << QSize(7, 7) << 120 << QStringLiteral("frame") << QRect() << 4;
        QTest::newRow("float colour, NaN, pedestal")
            << SampleType::float32 << 3 << QSize(9, 9) << QSize(9, 9) << 255 << QStringLiteral("pedestal") << QRect() << 3;
    }
    void statistics_equal_a_sort()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, dark_size);
        QFETCH(QSize, test_size);
        QFETCH(int, k);
        QFETCH(QString, bias_kind);
        QFETCH(QRect, area);
        QFETCH(int, nan_every);
        // Levels such that a good share of samples clip, with or without
        // the bias: integer samples around 40 % of their range, a bias below.
        const double top = type == SampleType::uint8 ? 255 : type == SampleType::uint16 ? 4000 : 1.0;
        // Both pictures spread over nearly the same range, so the scaled dark frame often exceeds
        // the test image and the subtraction clips. The test image starts at a tenth of the range
        // rather than at 0.
        const Picture dark = random_picture(dark_size, channels, type, 0, top, 1, nan_every);
        const Picture test = random_picture(test_size, channels, type, 0.1 * top, top, 2, nan_every);
        Bias bias;
        // The integer pedestals come to 51 for 8-bit and 800 for 16-bit samples. The float one,
        // 0.125, is a power of two, so it is the same number in float and double.
        if (bias_kind == QLatin1String("pedestal"))
            bias.pedestal = type == SampleType::float32 ? 0.125 : std::floor(0.2 * top);
        else if (bias_kind == QLatin1String("frame"))
            bias.frame = random_picture(dark_size, channels, type, 0, 0.3 * top, 3);
        // The rows use an empty rectangle for the whole image; corrected_statistics is handed the
        // real rectangle.
        const QRect whole = area.isEmpty() ? test.rect() : area;

        const CorrectedStatistics numbers = corrected_statistics(dark, bias, test, std::uint8_t(k), whole);
        // The sample type is known only at run time, so the template instance that reads the rows
        // is picked here.
        Expected expected = type == SampleType::uint8    ? expected_of<std::uint8_t>(dark, bias, test, k, whole)
            : type == SampleType::uint16                 ? expected_of<std::uint16_t>(dark, bias, test, k, whole)
                                                         : expected_of<float>(dark, bias, test, k, whole);
        QCOMPARE(numbers.channels, channels);
        QCOMPARE(numbers.samples, expected.samples);
        QCOMPARE(numbers.not_numbers, expected.not_numbers);
        QCOMPARE(numbers.clipped, expected.clipped);
        // Guards the test itself: with nothing clipped, the comparison above would hold at 0 = 0
        // and prove little. A change of seeds or levels can trip it.
        QVERIFY(expected.clipped > 0);
        // The NaN rows must really contain NaN after the correction, and the others none.
        QCOMPARE(nan_every > 0, expected.not_numbers > 0);
        for (int c = 0; c < channels; ++c) {
            std::vector<double> &values = expected.channels[std::size_t(c)];
            std::sort(values.begin(), values.end());
            const double median = middle_of_sorted(values);
            std::vector<double> deviations;
            // Float deviations are rounded to float before the sort, the precision the expected
            // sigma is held to. Integer ones stay in double: the samples 3 and 4 have the median
            // 3.5 and both deviate by 0.5.
            for (const double v : values)
                deviations.push_back(type == SampleType::float32 ? double(float(std::abs(v - median)))
                                                                  : std::abs(v - median));
            std::sort(deviations.begin(), deviations.end());
            const ChannelStatistics &channel = numbers.channel[std::size_t(c)];
            QCOMPARE(channel.counted, std::uint64_t(values.size()));
            QCOMPARE(channel.median, median);
            // 1.4826 times the median absolute deviation estimates the standard deviation of
            // normally distributed samples, and a few outliers barely move it.
            QCOMPARE(channel.sigma, 1.4826 * middle_of_sorted(deviations));
            QCOMPARE(channel.minimum, values.front());
            QCOMPARE(channel.maximum, values.back());
        }
        // "Clipped" is the clipped share's own count, over the same samples.
        if (dark_size == test_size && area.isEmpty())
            QCOMPARE(numbers.clipped_share(), clipped_share_of_pictures(dark, bias, test, std::uint8_t(k)));
    }

    void an_area_outside_the_picture_or_a_channel_of_nan_gives_no_numbers()
    {
        // The pictures are 4 pixels wide, columns 0 to 3, so an area starting at x = 4 shares no
        // pixel with them. A channel count of 0 is how the result says that it holds no numbers.
        const Picture dark = random_picture({4, 4}, 1, SampleType::uint16, 0, 100, 1);
        const Picture test = random_picture({4, 4}, 1, SampleType::uint16, 0, 100, 2);
        QCOMPARE(corrected_statistics(dark, Bias(), test, 100, QRect(4, 0, 3, 3)).channels, 0);
        QCOMPARE(corrected_statistics(dark, Bias(), test, 100, QRect(4, 0, 3, 3)).samples, std::uint64_t(0));

        // One NaN in every 1 sample: the remainder by 1 is always 0, so all six samples are NaN.
        // Unlike the area outside, this gives a result with counts, but with nothing counted in
        // its channel and a median of 0.
        Picture nan_test = random_picture({3, 2}, 1, SampleType::float32, 0, 1, 2, 1);
        const CorrectedStatistics numbers = corrected_statistics(
            random_picture({3, 2}, 1, SampleType::float32, 0, 1, 1), Bias(), nan_test, 100, nan_test.rect());
        QCOMPARE(numbers.not_numbers, std::uint64_t(6));
        QCOMPARE(numbers.channel[0].counted, std::uint64_t(0));
        QCOMPARE(numbers.channel[0].median, 0.0);
    }

    // The float selection works on the samples' bits: every bit pattern at
    // an edge of the order, alone, in pairs and all together, gives what a
    // sort gives. Without a dark frame the corrected samples are the test
    // image's own, negative ones included.
    void float_edges_equal_a_sort_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QRect>("area"); // empty: all
        // A single value is its own median. For an infinite one the deviation is infinity minus
        // infinity, so sigma is NaN on both sides of the comparison.
        for (const float v : every_edge)
            QTest::addRow("one sample: %a", double(v)) << std::vector<float>{v} << 1 << QRect();
        QTest::newRow("one sample: NaN") << std::vector<float>{not_a_number} << 1 << QRect();
        QTest::newRow("an area of one sample: +inf") << every_edge << 1 << QRect(11, 0, 1, 1);
        QTest::newRow("an area of one sample: -0") << every_edge << 1 << QRect(5, 0, 1, 1);
        QTest::newRow("every edge") << every_edge << 1 << QRect();
        std::vector<float> with_nan = every_edge;
        // Twelve edges and three more make 15 samples; without the two NaN, 13 are left, an odd
        // count with one middle value. They go in mid-list, so that NaN is met between numbers and
        // not just at an end.
        with_nan.insert(with_nan.begin() + 4, {not_a_number, -not_a_number, 7.5f});
        QTest::newRow("every edge, NaN of both signs, odd") << with_nan << 1 << QRect();
        QTest::newRow("-0 and +0") << std::vector<float>{0.0f, -0.0f} << 1 << QRect();
        // The two middle values add up to NaN, so the median and each deviation are NaN as well.
        QTest::newRow("-inf and +inf") << std::vector<float>{inf, -inf} << 1 << QRect();
        // The median is 0 and both deviations are the largest float: the sum and the differences
        // have to be taken in double or with equal care.
        QTest::newRow("lowest and largest") << std::vector<float>{largest, -largest} << 1 << QRect();
        QTest::newRow("negative floats") << std::vector<float>{-3.0f, -0.5f, -2.0f, -4.0f, -1.0f} << 1 << QRect();
        QTest::newRow("colour: every edge") << every_edge << 3 << QRect();
        // Pixel 2 holds samples 6 to 8: +0, the smallest subnormal and the smallest normal float,
        // one for each channel.
        QTest::newRow("colour: an area of one pixel") << every_edge << 3 << QRect(2, 0, 1, 1);
        // The first channel has no number at all while the other two have one each, so an empty
        // channel must not disturb its neighbours.
        QTest::newRow("colour: one pixel, NaN, -inf, -0") << std::vector<float>{not_a_number, -inf, -0.0f} << 3 << QRect();
    }
    void float_edges_equal_a_sort()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(int, channels);
        QFETCH(QRect, area);
        // A picture of one row. The sample count must be a multiple of the channels, or the copy
        // below would write past the row's samples.
        Picture test(int(samples.size()) / channels, 1, channels, SampleType::float32);
        std::copy(samples.begin(), samples.end(), test.row_of<float>(0));
        if (area.isEmpty())
            area = test.rect();
        // The range 0 to 1 is narrower than the samples on purpose: most of the edges lie outside
        // it or at its ends.
        SampleHistogram histogram = empty_histogram({0.0, 1.0}, 4);
        // With a null dark frame no pixel is shared, so neither the scale of 0 nor the bias
        // changes a sample.
        const CorrectedStatistics numbers = corrected_statistics(Picture(), Bias(), test, 0, area, &histogram);
        QCOMPARE(numbers.channels, channels);
        QCOMPARE(numbers.samples, std::uint64_t(area.width() * channels));
        std::uint64_t counted = 0;
        for (int c = 0; c < channels; ++c) {
            std::vector<double> values;
            for (int x = area.left(); x <= area.right(); ++x)
                if (const float v = samples[std::size_t(x * channels + c)]; !std::isnan(v))
                    values.push_back(double(v));
            const ChannelStatistics &channel = numbers.channel[std::size_t(c)];
            QCOMPARE(channel.counted, std::uint64_t(values.size()));
            counted += values.size();
            // A channel of NaN alone has no middle to compare with, and middle_of_sorted can't
            // take an empty list.
            if (values.empty()) {
                QCOMPARE(channel.median, 0.0);
                continue;
            }
            sort_totally(values);
            const double median = middle_of_sorted(values);
            std::vector<double> deviations;
            for (const double v : values)
                deviations.push_back(double(float(std::abs(v - median))));
            sort_totally(deviations);
            QCOMPARE(channel.median, median);
            QCOMPARE(channel.sigma, 1.4826 * middle_of_sorted(deviations));
            QCOMPARE(channel.minimum, values.front());
            QCOMPARE(channel.maximum, values.back());
        }
        QCOMPARE(numbers.not_numbers, numbers.samples - counted);
        // Each number must fall in exactly one bin, those beyond the range and the infinities
        // included; only NaN is left out.
        std::uint64_t binned = 0;
        for (const std::uint64_t n : histogram.counts)
            binned += n;
        QCOMPARE(binned, counted);
    }

    // A second pass broken off before it counted the middle values gives no
    // middle, and the search for their ranks stays within its counts: at the
    // top of the order, where the search runs longest, too.
    void a_selection_from_a_pass_broken_off_gives_nothing_data()
    {
        QTest::addColumn<std::vector<float>>("values");
        QTest::addColumn<int>("counted_again");
        QTest::newRow("none counted again") << every_edge << 0;
        // Twelve values have their middles at ranks 5 and 6, counted from 0. The first six values
        // bring the count up to -0 at rank 5, but +0 at rank 6 is still missing, and half a middle
        // must not be given.
        QTest::newRow("up to -0, not +0") << every_edge << 6;
        QTest::newRow("+inf, none counted again") << std::vector<float>{inf, inf, inf} << 0;
        // The middle of three is at rank 1, so one value counted again does not reach it, although
        // it equals the middle value.
        QTest::newRow("+inf, one counted again") << std::vector<float>{inf, inf, inf} << 1;
        QTest::newRow("one value") << std::vector<float>{largest} << 0;
    }
    // Feeds the first pass whole and the second only in part, asks for the middle, then feeds the
    // rest. Asking too early must therefore leave the counts as they were.
    void a_selection_from_a_pass_broken_off_gives_nothing()
    {
        QFETCH(std::vector<float>, values);
        QFETCH(int, counted_again);
        FloatMiddle selection;
        for (const float v : values)
            selection.count_first(v);
        // Has to follow the complete first pass and precede the second, which counts again on the
        // strength of what was chosen here.
        selection.choose();
        for (int i = 0; i < counted_again; ++i)
            selection.count_second(values[std::size_t(i)]);
        QVERIFY(!selection.middle());
        // The whole second pass gives the middle.
        for (std::size_t i = std::size_t(counted_again); i < values.size(); ++i)
            selection.count_second(values[i]);
        std::vector<double> sorted(values.begin(), values.end());
        sort_totally(sorted);
        // A missing middle turns into -1, which is the median of none of the rows, so it fails the
        // comparison instead of reading an empty optional.
        QCOMPARE(selection.middle().value_or(-1.0), middle_of_sorted(sorted));
    }

    // Broken off at any moment, by the stop flag a newer request sets, the
    // numbers are either whole or none: never taken from a pass cut short.
    void float_statistics_broken_off_at_any_moment_are_whole_or_none()
    {
        // 120,000 samples, so that the computation lasts long enough for a stop to land inside it.
        const Picture test = random_picture({400, 300}, 1, SampleType::float32, -0.5, 1, 2, 50);
        const Picture dark = random_picture({400, 300}, 1, SampleType::float32, 0, 0.5, 1);
        // The run without a stop gives both the numbers to compare with and the time over which
        // the stops are spread.
        const auto started = std::chrono::steady_clock::now();
        const CorrectedStatistics whole = corrected_statistics(dark, Bias(), test, 128, test.rect());
        const auto duration = std::chrono::steady_clock::now() - started;
        constexpr int moments = 24;
        int broken_off = 0;
        // The stop comes after m / 24 of the measured time: at once for m = 0, halfway for m = 12,
        // near the end for m = 23. Timing varies from run to run, so each outcome is accepted as
        // long as it is whole or empty.
        for (int m = 0; m < moments; ++m) {
            std::atomic<bool> stop{false};
            std::thread stopper([&] {
                std::this_thread::sleep_for(duration * m / moments);
                stop = true;
            });
            const CorrectedStatistics numbers = corrected_statistics(dark, Bias(), test, 128, test.rect(), nullptr, &stop);
            // Joined before any comparison: a failed one returns from the slot, and destroying a
            // thread that is still joinable ends the program. The thread also writes to the local
            // stop flag, which must outlive it.
            stopper.join();
            if (numbers.channels == 0) {
                ++broken_off;
                continue;
            }
            QCOMPARE(numbers.channel[0].median, whole.channel[0].median);
            QCOMPARE(numbers.channel[0].sigma, whole.channel[0].sigma);
            QCOMPARE(numbers.samples, whole.samples);
        }
        // At least one stop must have taken effect, or the loop has compared nothing but finished
        // runs.
        QVERIFY(broken_off > 0);
    }

    void histograms_equal_a_direct_count_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bins");
        QTest::newRow("8-bit colour bitmap") << SampleType::uint8 << 3 << 7;
        // 256 bins over 0 to 255 are slightly narrower than 1, yet each value has its own: 254 *
        // 256 / 255 is just under 255 and falls in bin 254, while 255 reaches the upper end and is
        // held in the last bin.
        QTest::newRow("8-bit mono") << SampleType::uint8 << 1 << 256;
        QTest::newRow("16-bit colour") << SampleType::uint16 << 3 << 1024;
        QTest::newRow("float mono, NaN") << SampleType::float32 << 1 << 10;
    }
    void histograms_equal_a_direct_count()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(int, bins);
        const double top = type == SampleType::uint8 ? 255 : type == SampleType::uint16 ? 65535 : 3.5;
        // Neither picture contains the other: they share 9 x 6 pixels, and the test image goes on
        // to the right. The NaN share of one in 6 matters to float samples only.
        const Picture dark = random_picture({9, 7}, channels, type, 0, 0.5 * top, 1, 6);
        const Picture test = random_picture({11, 6}, channels, type, 0, top, 2, 6);
        const std::pair<double, double> range = histogram_range(dark, test);
        // Float samples span up to their largest finite one.
        QCOMPARE(range.first, 0.0);
        // Integer pictures get the full range of their type, whatever they contain. For float the
        // upper end depends on the samples: infinities are passed over, and the test image, drawn
        // up to 3.5, decides it.
        if (type != SampleType::float32)
            QCOMPARE(range.second, top);
        else
            QVERIFY(range.second > 3.0 && range.second <= 3.5);
        constexpr std::uint8_t k = 140;

        // A sample's bin by the edges of the bins, NaN in none.
        const auto direct = [&](auto sample_of, int height, qsizetype row_samples) {
            std::vector<std::uint64_t> counts(static_cast<std::size_t>(bins), 0);
            const double width = (range.second - range.first) / bins;
            for (int y = 0; y < height; ++y)
                for (qsizetype i = 0; i < row_samples; ++i) {
                    const double v = sample_of(y, i);
                    if (std::isnan(v))
                        continue;
                    int bin = 0;
                    // A value on an edge belongs to the bin above it, and the walk stops at the
                    // last bin, which so takes the upper end and infinity. With 7 bins over 0 to
                    // 255, each about 36.4 wide, 100 passes the edges at 36.4 and 72.9 and lands
                    // in bin 2.
                    while (bin + 1 < bins && v >= range.first + (bin + 1) * width)
                        ++bin;
                    ++counts[std::size_t(bin)];
                }
            return counts;
        };
        const auto value = [&](const Picture &picture, int y, qsizetype i) {
            return type == SampleType::uint8    ? double(picture.row(y)[i])
                : type == SampleType::uint16    ? double(picture.row_of<std::uint16_t>(y)[i])
                                                : double(picture.row_of<float>(y)[i]);
        };
        for (const Picture *picture : {&dark, &test})
            QCOMPARE(sample_histogram(*picture, range, bins).counts,
                     direct([&](int y, qsizetype i) { return value(*picture, y, i); }, picture->height(),
                            picture->row_samples()));
        // The corrected image as the model makes it.
        Picture scaled;
        // Here the corrected picture is really made and then counted, whereas corrected_statistics
        // fills its histogram from the inputs. Both use the range of the input pictures, so equal
        // bins mean equal samples.
        Picture corrected;
        scale_and_subtract(dark, test, k, scaled, corrected);
        SampleHistogram of_corrected = empty_histogram(range, bins);
        corrected_statistics(dark, Bias(), test, k, test.rect(), &of_corrected);
        QCOMPARE(of_corrected.counts,
                 direct([&](int y, qsizetype i) { return value(corrected, y, i); }, corrected.height(),
                        corrected.row_samples()));
    }

    void job_reports_the_newest_request_only()
    {
        const Picture dark = random_picture({300, 200}, 3, SampleType::uint16, 0, 3000, 1);
        const Picture test = random_picture({300, 200}, 3, SampleType::uint16, 500, 4000, 2);
        StatisticsJob job;
        QSignalSpy finished(&job, &StatisticsJob::finished);
        QSignalSpy failed(&job, &StatisticsJob::failed);
        std::vector<CorrectedStatistics> results;
        // Only requests with `whole` set are started here, so the result's `whole` can be read
        // without a check. The numbers are copied out, as the reference is good for the call
        // alone.
        connect(&job, &StatisticsJob::finished, this,
                [&](const StatisticsResult &result) { results.push_back(*result.whole); });
        // The three requests follow each other without a turn of the event loop, so the first two
        // are outdated before any result can be delivered.
        for (const int k : {10, 60, 250}) {
            StatisticsRequest request;
            request.dark = dark;
            request.raw_test = test;
            request.k = std::uint8_t(k);
            request.whole = true;
            job.start(request);
        }
        QVERIFY(job.running());
        // Runs the event loop until the signal arrives or the time limit passes.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!job.running());
        // Time for a late result of an outdated request to show up, which would raise the count to
        // 2.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(failed.count(), 0);
        // The numbers for the last scale, 250, computed directly: the one result has to be that of
        // the newest request and not of 10 or 60.
        const CorrectedStatistics direct = corrected_statistics(dark, Bias(), test, 250, test.rect());
        QCOMPARE(results.front().channel[1].median, direct.channel[1].median);
        QCOMPARE(results.front().clipped, direct.clipped);
    }

    // A thread the system refuses is said with its reason, and nothing
    // else comes of the request.
    void job_says_a_refused_thread()
    {
        // The job takes the function that starts its threads as an argument. This one throws what
        // std::thread's constructor throws when no thread can be had, so the failure comes about
        // without using up the system's threads.
        StatisticsJob job([](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        QSignalSpy finished(&job, &StatisticsJob::finished);
        QSignalSpy failed(&job, &StatisticsJob::failed);
        StatisticsRequest request;
        request.raw_test = random_picture({30, 20}, 1, SampleType::uint16, 0, 4000, 2);
        request.whole = true;
        job.start(request);
        // Checked without waiting: the failure is reported from within start(), which lets no
        // exception through.
        QCOMPARE(failed.count(), 1);
        // The reason is the system's own text for the error and differs between platforms, so the
        // expected message is built from the same error code.
        QCOMPARE(failed.at(0).at(0).toString(),
                 "Cannot start the computation: "
                     + QString::fromStdString(std::make_error_code(std::errc::resource_unavailable_try_again).message()));
        QVERIFY(!job.running());
        QTest::qWait(20);
        QCOMPARE(finished.count(), 0);
    }
};

// Creates the application object before the slots run; the waits in the job tests need it for
// their event loop.
QTEST_MAIN(TestPictureStatistics)
#include "test_picture_statistics.moc"
