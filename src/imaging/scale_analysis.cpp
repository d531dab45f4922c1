#include "imaging/scale_analysis.h"

#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"
#include "imaging/deep_scale_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t table_size = 256 * 256;

// A pair that does not count is tallied here, at dark values (255, 255):
// no counting pair can have a dark 255, so the slot is free, and the hot
// loop needs no branch. The slot is never read.
constexpr std::uint32_t uncounted_pair = 0xFFFF;

// The tables of a band of rows, each of the three channels in turn. A pair
// of dark values has one 64-bit word: the number of counting pairs in the
// high half and, in the low half, the sum of their steps t1 - t2 each raised
// by 255 so that it never falls below zero; one addition per pair keeps
// both. A band of at most 2^22 pixels gives a word at most 2^23 pairs, so
// the low half (2^23 * 510 < 2^32) never overflows.
struct BandTables {
    ZeroedArray<std::uint64_t> pairs_at{channel_count * table_size};
    ZeroedArray<std::uint32_t> clippable_at{channel_count * table_size};
    std::array<std::uint64_t, channel_count> squared_steps{};
    std::int64_t pixels = 0;
};

constexpr std::int64_t band_pixels = std::int64_t{1} << 22;
constexpr std::uint64_t one_pair = (std::uint64_t{1} << 32) + 255;

// Whether neither sample of a (dark, test) sample pair is 255, for a row.
void mark_counting(const std::uint8_t *dark, const std::uint8_t *test, std::uint8_t *counts, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        counts[i] = std::uint8_t((dark[i] != 255) & (test[i] != 255));
}

// Pixels [x0, x1) of a row with their right-hand neighbours and, when there
// is a next row, the samples below; `counts` and `counts_below` mark the
// counting samples of both rows. Only samples with t < d can ever be
// clipped: their slots are gathered first, a store each, and tallied after,
// which spares a table update for nearly every sample of a real image.
template <bool has_below>
void add_pixels(BandTables &band, const std::uint8_t *dark, const std::uint8_t *test, const std::uint8_t *counts,
                const std::uint8_t *dark_below, const std::uint8_t *test_below, const std::uint8_t *counts_below,
                int x0, int x1, int width, std::vector<std::uint32_t> &clippable)
{
    std::uint64_t *pairs_at = band.pairs_at.data();
    std::uint32_t *clippable_slots = clippable.data();
    std::size_t clippable_count = 0;
    std::uint64_t squared[channel_count] = {};
    for (int x = x0; x < x1; ++x) {
        const bool has_right = x + 1 < width;
        const std::size_t i = std::size_t(x) * 3;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::size_t j = i + c;
            const std::uint32_t d = dark[j];
            const std::uint32_t t = test[j];
            clippable_slots[clippable_count] = c << 16 | d << 8 | t;
            clippable_count += t < d;
            if (has_right) {
                const bool pair_counts = counts[j] & counts[j + 3];
                const std::int32_t step = pair_counts ? std::int32_t(t) - test[j + 3] : 0;
                pairs_at[c << 16 | (pair_counts ? d << 8 | dark[j + 3] : uncounted_pair)] += one_pair + step;
                squared[c] += std::uint32_t(step * step);
            }
            if constexpr (has_below) {
                const bool pair_counts = counts[j] & counts_below[j];
                const std::int32_t step = pair_counts ? std::int32_t(t) - test_below[j] : 0;
                pairs_at[c << 16 | (pair_counts ? d << 8 | dark_below[j] : uncounted_pair)] += one_pair + step;
                squared[c] += std::uint32_t(step * step);
            }
        }
    }
    std::uint32_t *clippable_at = band.clippable_at.data();
    for (std::size_t q = 0; q < clippable_count; ++q)
        ++clippable_at[clippable_slots[q]];
    for (int c = 0; c < channel_count; ++c)
        band.squared_steps[c] += squared[c];
    band.pixels += x1 - x0;
}

// Adds a band to the tables and empties it, in one pass over its slots.
void add_band(ScaleTables &tables, BandTables &band)
{
    for (int c = 0; c < channel_count; ++c) {
        ChannelTables &channel = tables.channels[c];
        std::uint64_t *pairs_at = band.pairs_at.data() + c * table_size;
        std::uint32_t *clippable_at = band.clippable_at.data() + c * table_size;
        // Slots already zero are left unwritten, and their pages untouched.
        for (std::size_t slot = 0; slot < uncounted_pair; ++slot) {
            if (clippable_at[slot] != 0)
                channel.clippable_at[slot] += std::exchange(clippable_at[slot], 0);
            if (pairs_at[slot] == 0)
                continue;
            const std::uint64_t word = std::exchange(pairs_at[slot], 0);
            const std::uint64_t pairs = word >> 32;
            const std::int64_t steps = std::int64_t(word & 0xFFFFFFFF) - 255 * std::int64_t(pairs);
            const std::size_t d1 = slot >> 8;
            const std::size_t d2 = slot & 0xFF;
            channel.pairs_at[slot] += pairs;
            channel.steps_from[d1] += steps;
            channel.steps_from[d2] -= steps;
            if (std::abs(int(d1) - int(d2)) >= hot_pair_dark_step) {
                channel.hot_steps_from[d1] += steps;
                channel.hot_steps_from[d2] -= steps;
            }
        }
        channel.squared_steps += std::exchange(band.squared_steps[c], 0);
    }
    band.pixels = 0;
}

// floor(d*k/255) at [d][p] for the scale k of point p: a row per dark value
// runs over the points.
using ScaledByDark = std::array<std::array<std::uint16_t, point_count>, 256>;

const ScaledByDark &scaled_by_dark()
{
    static const ScaledByDark table = [] {
        ScaledByDark t{};
        for (int d = 0; d < 256; ++d) {
            for (int k = 0; k < scale_count; ++k)
                t[d][k] = scaled_sample(std::uint8_t(d), std::uint8_t(k));
            // Past 100 % the sample no longer fits a byte; the rule is the same.
            for (int p = scale_count; p < point_count; ++p)
                t[d][p] = std::uint16_t(d * scale_of_point(p) / 255);
        }
        return t;
    }();
    return table;
}

void add_clipped(const ChannelTables &channel, std::array<std::uint64_t, scale_count> &clipped)
{
    const ScaledByDark &scaled = scaled_by_dark();
    for (int d = 0; d < 256; ++d) {
        // below[s]: samples of dark value d with t < s, for s <= d, the most
        // floor(d*k/255) can be up to 100 %.
        std::array<std::uint64_t, 257> below;
        below[0] = 0;
        for (int t = 0; t < 256; ++t)
            below[t + 1] = below[t] + channel.clippable_at[std::size_t(d) * 256 + t];
        if (below[256] == 0)
            continue;
        for (int k = 0; k < scale_count; ++k)
            clipped[k] += below[scaled[d][k]];
    }
}

using PointSums = std::array<std::uint64_t, point_count>;

// n * (S(d2) - S(d1))^2 at every point, added to `sum`. The loop that costs
// most for pictures with many pairs of dark values: with AVX2 it takes four
// 64-bit products at once instead of two.
__attribute__((target_clones("avx2", "default"))) void
add_squared_difference(std::uint64_t pairs, const std::uint16_t *s1, const std::uint16_t *s2, PointSums &sum)
{
    if (pairs <= std::numeric_limits<std::uint32_t>::max()) {
        // 32 x 32 -> 64-bit products, which the vector units have.
        const std::uint32_t n = std::uint32_t(pairs);
        for (int p = 0; p < point_count; ++p) {
            const std::uint32_t b = std::uint32_t(s2[p] - s1[p]);
            sum[p] += std::uint64_t{n} * (b * b);
        }
    } else {
        for (int p = 0; p < point_count; ++p) {
            const std::uint64_t b = std::uint64_t(s2[p] - s1[p]);
            sum[p] += pairs * (b * b);
        }
    }
}

// sum over pairs of (S(d1) - S(d2))^2 at every point, from the pairs per
// dark values, each unordered couple taken once: of the hot pairs into `hot`,
// of the others into `near`. Also counts the pairs of each kind.
void add_squared_differences(const ChannelTables &channel, PointSums &near, PointSums &hot,
                             std::uint64_t &pair_count, std::uint64_t &hot_pair_count)
{
    const ScaledByDark &scaled = scaled_by_dark();
    for (int d1 = 0; d1 < 255; ++d1) {
        pair_count += channel.pairs_at[std::size_t(d1) * 257]; // d2 == d1: no difference at any scale
        for (int d2 = d1 + 1; d2 < 255; ++d2) {
            const std::uint64_t pairs = channel.pairs_at[std::size_t(d1) * 256 + d2]
                                        + channel.pairs_at[std::size_t(d2) * 256 + d1];
            if (pairs == 0)
                continue;
            pair_count += pairs;
            const bool is_hot = d2 - d1 >= hot_pair_dark_step;
            if (is_hot)
                hot_pair_count += pairs;
            add_squared_difference(pairs, scaled[d1].data(), scaled[d2].data(), is_hot ? hot : near);
        }
    }
}

// sum over dark values d of S(d) * steps[d] at every point.
std::array<std::int64_t, point_count> step_products(const std::array<std::int64_t, 256> &steps)
{
    const ScaledByDark &scaled = scaled_by_dark();
    std::array<std::int64_t, point_count> products{};
    for (int d = 0; d < 255; ++d) {
        if (steps[d] == 0)
            continue;
        for (int p = 0; p < point_count; ++p)
            products[p] += steps[d] * scaled[d][p];
    }
    return products;
}

ScaleTables empty_tables()
{
    ScaleTables tables;
    for (ChannelTables &channel : tables.channels) {
        channel.clippable_at.assign(table_size, 0);
        channel.pairs_at.assign(table_size, 0);
    }
    return tables;
}

// Rows [first, end) of the common area, with the pairs they form to the
// right and downwards, the pairs from row end - 1 to row end included.
struct Part {
    Part(QSize common, int first, int end)
        : width(common.width())
        , height(common.height())
        , first(first)
        , end(end)
        , counts(std::size_t(width) * 3)
        , counts_below(counts.size())
        , clippable(counts.size())
    {
    }

    // Adds the part's counts to `tables`, a band at a time under `adding`.
    // Stops early, leaving the tables incomplete, once `stop` is true.
    void run(const QImage &dark, const QImage &raw_test, const std::atomic<bool> &stop, ScaleTables &tables,
             std::mutex &adding) noexcept
    {
        const std::size_t samples = counts.size();
        mark_counting(dark.constScanLine(first), raw_test.constScanLine(first), counts.data(), samples);
        for (int y = first; y < end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const bool below = y + 1 < height;
            const std::uint8_t *dark_row = dark.constScanLine(y);
            const std::uint8_t *test_row = raw_test.constScanLine(y);
            const std::uint8_t *dark_below = below ? dark.constScanLine(y + 1) : nullptr;
            const std::uint8_t *test_below = below ? raw_test.constScanLine(y + 1) : nullptr;
            if (below)
                mark_counting(dark_below, test_below, counts_below.data(), samples);
            for (int x0 = 0; x0 < width;) {
                const int x1 = int(std::min<std::int64_t>(width, x0 + band_pixels - band.pixels));
                if (below)
                    add_pixels<true>(band, dark_row, test_row, counts.data(), dark_below, test_below,
                                     counts_below.data(), x0, x1, width, clippable);
                else
                    add_pixels<false>(band, dark_row, test_row, counts.data(), nullptr, nullptr, nullptr, x0, x1,
                                      width, clippable);
                x0 = x1;
                if (band.pixels == band_pixels || (y + 1 == end && x0 == width)) {
                    const std::lock_guard lock(adding);
                    add_band(tables, band);
                }
            }
            std::swap(counts, counts_below);
        }
    }

    int width;
    int height;
    int first;
    int end;
    BandTables band;
    std::vector<std::uint8_t> counts;
    std::vector<std::uint8_t> counts_below;
    std::vector<std::uint32_t> clippable; // slots of the samples that may clip, a row's worth
};

} // namespace

struct ScaleTablesPass::Parts {
    // Shallow copies: a load replaces a picture whole and never writes one
    // in place, so the parts may read them on any thread.
    QImage dark;
    QImage raw_test;
    ScaleTables tables = empty_tables();
    std::vector<Part> parts;
    std::mutex adding;
};

ScaleTablesPass::ScaleTablesPass(const QImage &dark, const QImage &raw_test)
    : parts_(std::make_unique<Parts>())
{
    parts_->dark = dark;
    parts_->raw_test = raw_test;
    const QSize common = image_dimensions(dark, raw_test);
    if (common.isEmpty())
        return;
    parts_->tables.samples_per_channel = std::uint64_t(common.width()) * std::uint64_t(common.height());
    const int part_count = pass_part_count(common.height());
    parts_->parts.reserve(std::size_t(part_count));
    for (int p = 0; p < part_count; ++p)
        parts_->parts.emplace_back(common, common.height() * p / part_count, common.height() * (p + 1) / part_count);
}

ScaleTablesPass::~ScaleTablesPass() = default;

int ScaleTablesPass::part_count() const { return int(parts_->parts.size()); }

void ScaleTablesPass::run_part(int part, const std::atomic<bool> &stop) noexcept
{
    parts_->parts[std::size_t(part)].run(parts_->dark, parts_->raw_test, stop, parts_->tables, parts_->adding);
}

const ScaleTables &ScaleTablesPass::tables() const { return parts_->tables; }

ScaleTables ScaleTablesPass::take_tables() { return std::move(parts_->tables); }

ScaleCurves ScaleTablesPass::curves() const { return scale_curves(parts_->tables); }

namespace {

// Runs every part of the pass, on threads of their own where the system
// gives them and on the calling thread where it does not.
void run_parts(ScalePass &pass)
{
    const std::atomic<bool> never(false);
    // Nothing may throw once a thread runs but the start of the next one.
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(pass.part_count()));
    std::vector<int> left_here{0};
    left_here.reserve(std::size_t(pass.part_count()));
    for (int p = 1; p < pass.part_count(); ++p) {
        try {
            helpers.emplace_back([&pass, &never, p] { pass.run_part(p, never); });
        } catch (const std::system_error &) {
            left_here.push_back(p); // no thread to be had: done here instead
        }
    }
    for (const int p : left_here)
        pass.run_part(p, never);
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

int pass_part_count(int rows)
{
    // Parts of fewer rows are not worth a thread.
    constexpr int min_part_rows = 64;
    constexpr unsigned max_threads = 8;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    return std::clamp(rows / min_part_rows, 1, int(threads));
}

ScaleTables scale_tables(const QImage &dark, const QImage &raw_test)
{
    ScaleTablesPass pass(dark, raw_test);
    if (pass.part_count() > 0)
        run_parts(pass);
    return pass.take_tables();
}

std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Picture &raw_test)
{
    if (dark.is_null() || raw_test.is_null())
        return nullptr;
    if (dark.is_bitmap() && raw_test.is_bitmap())
        return std::make_unique<ScaleTablesPass>(dark.bitmap(), raw_test.bitmap());
    return deep_scale_pass(dark, raw_test);
}

ScaleCurves scale_curves(const Picture &dark, const Picture &raw_test)
{
    const std::unique_ptr<ScalePass> pass = scale_pass(dark, raw_test);
    if (!pass)
        return ScaleCurves();
    if (pass->part_count() > 0)
        run_parts(*pass);
    return pass->curves();
}

double ScaleCurves::total_noise(int point) const
{
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += noise[c][point];
    return sum;
}

double ScaleCurves::sigma(int point) const
{
    return pairs == 0 ? 0.0 : std::sqrt(double(total_noise(point)) / (2.0 * double(pairs)));
}

double ScaleCurves::clipped_share_at(int k) const
{
    if (samples_per_channel == 0)
        return 0;
    std::uint64_t sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += clipped[c][k];
    return double(sum) / (double(samples_per_channel) * channels);
}

// The noise at scale k, for one channel, over the counting pairs (1, 2) with
// a = t1 - t2 and b = S(d1) - S(d2), S(d) = floor(d*k/255):
//   sum (a - b)^2 = sum a^2 - 2 sum a*b + sum b^2
// The first sum does not depend on k. The second splits by sample:
//   sum a*b = sum over dark values d of S(d) * steps_from[d]
// and the third needs only how many pairs have each pair of dark values.
// The clipped samples at k are those with t < S(d), counted from the
// samples per (d, t) with t < d. So every curve comes from tables of fixed
// size. The hot pairs' fit is the same without its first sum.
ScaleCurves scale_curves(const ScaleTables &tables)
{
    ScaleCurves curves;
    curves.samples_per_channel = tables.samples_per_channel;
    std::array<std::int64_t, point_count> hot_fit{};
    for (int c = 0; c < channel_count; ++c) {
        const ChannelTables &channel = tables.channels[c];
        add_clipped(channel, curves.clipped[c]);
        PointSums near{};
        PointSums hot{};
        add_squared_differences(channel, near, hot, curves.pairs, curves.hot_pairs);
        const auto products = step_products(channel.steps_from);
        const auto hot_products = step_products(channel.hot_steps_from);
        for (int p = 0; p < point_count; ++p) {
            curves.noise[c][p] = double(std::int64_t(channel.squared_steps) - 2 * products[p]
                                        + std::int64_t(near[p] + hot[p]));
            hot_fit[p] += std::int64_t(hot[p]) - 2 * hot_products[p];
        }
    }
    for (int p = 0; p < point_count; ++p)
        curves.hot_fit[p] = double(hot_fit[p]);
    return curves;
}

namespace {

// The points of the first run of a curve's minimum.
struct LowestRun {
    int first;
    int last;
};

using Curve = std::array<double, point_count>;

LowestRun lowest_run(const Curve &curve)
{
    const auto lowest = std::min_element(curve.begin(), curve.end());
    const auto run_end = std::find_if(lowest, curve.end(), [&](double v) { return v != *lowest; });
    return {int(lowest - curve.begin()), int(run_end - curve.begin()) - 1};
}

// The scale of a run's middle; a run from 0 % goes on below it, so its
// middle would lie outside: 0 is taken. For 8-bit samples
// floor(d*256/255) = d = floor(d*255/255) for every dark value a counting
// pair can hold, so a run through 255 goes on to 256 (and an exact match
// gives 255, not the lower middle of 254 and 255). Deeper samples have no
// such rule: their curves rise on both sides of an exact match.
int middle_scale(LowestRun run, SampleType type)
{
    if (run.first == 0)
        return 0;
    const int last = scale_of_point(run.last);
    const bool goes_on = type == SampleType::uint8 && last == full_scale;
    return (scale_of_point(run.first) + (goes_on ? full_scale + 1 : last)) / 2;
}

// The widest stretch of points around the run whose curve stays within
// `margin` of the minimum, as scales.
std::pair<int, int> scales_within(const Curve &curve, LowestRun run, double margin)
{
    const double limit = curve[std::size_t(run.first)] + margin;
    int from = run.first;
    while (from > 0 && curve[std::size_t(from - 1)] <= limit)
        --from;
    int to = run.last;
    while (to + 1 < point_count && curve[std::size_t(to + 1)] <= limit)
        ++to;
    return {scale_of_point(from), scale_of_point(to)};
}

} // namespace

// The rules and their thresholds, with the evidence that chose them. A
// "chance unit" is the mean squared step of a pair at the minimum, Nmin / P:
// what one pair contributes when the dark frame explains all it can.
//
// Flat (the dark frame does not help): the drop N(0) - Nmin is at most
// chance_drop_limit = 100 chance units. A scale fitted to unrelated noise
// lowers N by about a chi-square of one degree of freedom times that unit,
// widened because adjacent pairs share samples. 400 unrelated pairs of
// 200 x 150 pictures (various noise) gave at most 45 units, three quarters
// of them 0; a faint dark signal under a bright sky's shot noise (the noise
// falls 0.6 %) gives 4,300, and pairs with a known scale measured where the
// shot noise dominated (drops of 0.05 %) gave 800 to 2,700. A rule of a 1 %
// drop called all of these "no lowering".
//
// Equally good: the scales whose N lies within equally_good_margin = 10
// chance units of the minimum: chi-square 4 (two standard deviations for
// one fitted scale), widened 2.5 times for the shared samples.
//
// Hot pixels: pairs whose dark values differ by hot_pair_dark_step = 16 or
// more. A noisy single dark frame pulls the fit over all pairs towards 0 (its
// white noise is in the differences as if it were signal); from these pairs
// alone the fit found 200 to 201 for a true 200 over six noise draws, and
// stayed within 2 of the truth wherever 10,000 or more of them existed, but
// scattered with about 1,800. So the hot pairs decide from min_hot_pairs =
// 10,000 on, all pairs below that.
//
// Clipping: more than clipped_share_limit = 1 % of the samples clipped at
// zero at the best scale. The samples clip 0.1 % at their best; a pedestal the
// image lacks clips most samples (97 % in the test), so 1 % sits well
// between a few noisy sky samples and a level the image lacks.
ScaleAdvice scale_advice(const ScaleCurves &curves)
{
    Curve total;
    for (int p = 0; p < point_count; ++p)
        total[p] = curves.total_noise(p);
    const LowestRun all_run = lowest_run(total);
    const double lowest_noise = total[std::size_t(all_run.first)];
    const double chance_unit = curves.pairs == 0 ? 0.0 : lowest_noise / double(curves.pairs);

    ScaleAdvice advice;
    if (total[0] == 0)
        advice.drop_is_chance = true; // nothing to lower
    else if (lowest_noise > 0)
        advice.drop_is_chance = total[0] - lowest_noise <= chance_drop_limit * chance_unit;

    const double margin = equally_good_margin * chance_unit;
    std::pair<int, int> good;
    if (curves.hot_pairs >= min_hot_pairs) {
        advice.fit = ScaleAdvice::Fit::hot_pairs;
        const LowestRun run = lowest_run(curves.hot_fit);
        advice.lowest = middle_scale(run, curves.sample_type);
        good = scales_within(curves.hot_fit, run, margin);
    } else {
        advice.lowest = middle_scale(all_run, curves.sample_type);
        good = scales_within(total, all_run, margin);
    }
    advice.good_from = std::min(good.first, advice.lowest);
    advice.good_to = std::max(good.second, advice.lowest);
    advice.best = std::uint8_t(std::min(advice.lowest, full_scale));
    advice.lowest_past_full_scale = advice.good_from > full_scale;
    advice.clipped_share_at_best = curves.clipped_share_at(advice.best);
    advice.clips_much = advice.clipped_share_at_best > clipped_share_limit;
    return advice;
}

QString noise_value_text(SampleType type, double sigma, bool with_unit)
{
    // Integer samples are counted in ADU, to two decimals; float samples
    // have the units of whatever made them, and may be fractions of 1.
    if (type == SampleType::float32)
        return QString::number(sigma, 'g', 3);
    return QString::number(sigma, 'f', 2) + (with_unit ? QStringLiteral(" ADU") : QString());
}

QString scale_percent_text(int k) { return QString::number(k * 100.0 / full_scale, 'f', 1) + QStringLiteral(" %"); }

AdviceTexts advice_texts(const ScaleCurves &curves, const ScaleAdvice &advice)
{
    AdviceTexts texts;
    const int best = advice.best;
    texts.best = QStringLiteral("Best scale: %1").arg(scale_percent_text(best));
    // The range as far as the controls reach; none when it lies wholly past them.
    const int good_to = std::min(advice.good_to, full_scale);
    if (!advice.lowest_past_full_scale && advice.good_from < good_to)
        texts.best += QStringLiteral(", anything from %1 to %2 is as good")
                          .arg(QString::number(advice.good_from * 100.0 / full_scale, 'f', 1),
                               scale_percent_text(good_to));
    texts.best_tooltip = QStringLiteral("k = %1 of 255; as good from k = %2 to %3; the noise is lowest at k = %4")
                             .arg(best)
                             .arg(advice.good_from)
                             .arg(advice.good_to)
                             .arg(advice.lowest);

    const double sigma_at_zero = curves.sigma(0);
    const double sigma_at_best = curves.sigma(best);
    if (sigma_at_zero > 0)
        texts.noise = QStringLiteral("At %1: noise %2 -> %3, %4 %")
                          .arg(scale_percent_text(best), noise_value_text(curves.sample_type, sigma_at_zero, false),
                               noise_value_text(curves.sample_type, sigma_at_best, true))
                          .arg(std::lround((sigma_at_best / sigma_at_zero - 1) * 100));

    const bool floats = curves.sample_type == SampleType::float32;
    const QString hot_step = floats ? QString::number(curves.hot_step, 'g', 3) : QString::number(curves.hot_step);
    if (advice.fit == ScaleAdvice::Fit::hot_pairs)
        texts.fit = QStringLiteral("Fitted to the %1 pairs across hot pixels (dark values %2 or more apart): "
                                   "a noisy dark frame cannot pull this fit low.")
                        .arg(curves.hot_pairs)
                        .arg(hot_step);
    else
        texts.fit = QStringLiteral("Fitted to all %1 pairs: too few across hot pixels (%2, %3 needed) "
                                   "for a fit to them alone.")
                        .arg(curves.pairs)
                        .arg(curves.hot_pairs)
                        .arg(min_hot_pairs);
    if (curves.mosaic)
        texts.fit += QStringLiteral(" Pairs are two pixels apart, within each colour of the mosaic.");
    if (curves.not_finite > 0)
        texts.fit
            += QStringLiteral(" %1 samples that are not numbers or infinite are left out.").arg(curves.not_finite);

    if (advice.drop_is_chance)
        texts.warnings << QStringLiteral("This dark frame does not lower the noise of this image at any scale.");
    else if (advice.lowest_past_full_scale)
        texts.warnings << QStringLiteral("The noise is lowest at about %1 %: this dark frame is weaker than the "
                                         "image's dark signal; a longer or warmer dark frame would fit.")
                              .arg(std::lround(advice.lowest * 100.0 / full_scale));
    if (advice.clips_much)
        texts.warnings << QStringLiteral("At %1, %2 % of the samples are clipped at zero: the dark frame has a "
                                         "level (bias or pedestal) that this image lacks.")
                              .arg(scale_percent_text(best),
                                  QString::number(advice.clipped_share_at_best * 100, 'f', 1));
    return texts;
}
