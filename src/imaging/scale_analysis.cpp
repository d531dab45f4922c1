#include "imaging/scale_analysis.h"

#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

// The noise at scale k, for one channel, over the counting pairs (1, 2) with
// a = t1 - t2 and b = S(d1) - S(d2), S(d) = floor(d*k/255):
//   sum (a - b)^2 = sum a^2 - 2 sum a*b + sum b^2
// The first sum does not depend on k. The second splits by sample:
//   sum a*b = sum over dark values d of S(d) * steps_from[d]
// and the third needs only how many pairs have each pair of dark values.
// The clipped samples at k are those with t < S(d), counted from the
// samples per (d, t). So every curve comes from tables of fixed size.

namespace {

constexpr std::size_t table_size = 256 * 256;

// A pair that does not count is tallied here, at dark values (255, 255):
// no counting pair can have a dark 255, so the slot is free, and the hot
// loop needs no branch. It is emptied before the tables are handed out.
constexpr std::uint32_t uncounted_pair = 0xFFFF;

// The tables of a band of rows, each of the three channels in turn, in
// 32-bit counts: a band holds fewer than 2^31 pixels, and no count grows by
// more than 2 per pixel.
struct BandTables {
    std::vector<std::uint32_t> samples_at = std::vector<std::uint32_t>(channel_count * table_size);
    std::vector<std::uint32_t> pairs_at = std::vector<std::uint32_t>(channel_count * table_size);
    std::array<std::int64_t, channel_count * 256> steps_from{};
    std::array<std::uint64_t, channel_count> squared_steps{};
};

constexpr std::int64_t band_pixels = (std::int64_t{1} << 31) - 1;

// What a row passes on to the next: per sample, whether neither of its
// samples is 255, and what it got from its counting pairs so far.
struct RowCarry {
    explicit RowCarry(int width)
        : counts(std::size_t(width) * 3)
        , counts_below(counts.size())
        , gathered(counts.size())
        , gathered_below(counts.size())
    {
    }
    std::vector<std::uint8_t> counts;
    std::vector<std::uint8_t> counts_below;
    std::vector<std::int32_t> gathered;
    std::vector<std::int32_t> gathered_below;
};

void mark_counting(const std::uint8_t *dark, const std::uint8_t *test, std::uint8_t *counts, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        counts[i] = std::uint8_t((dark[i] != 255) & (test[i] != 255));
}

// Row y with its right-hand neighbours and, when there is a next row, the
// samples below. On entry carry.counts marks row y's counting samples and
// carry.gathered holds what they got from the pairs with the row above. A
// sample's steps are complete once its right and lower pairs are in, so they
// go to steps_from at once.
template <bool has_below>
void add_row(BandTables &band, RowCarry &carry, const std::uint8_t *dark, const std::uint8_t *test,
             const std::uint8_t *dark_below, const std::uint8_t *test_below, int width)
{
    const std::size_t n = std::size_t(width) * 3;
    if constexpr (has_below)
        mark_counting(dark_below, test_below, carry.counts_below.data(), n);
    const std::uint8_t *counts = carry.counts.data();
    const std::uint8_t *counts_below = carry.counts_below.data();
    std::int32_t *gathered = carry.gathered.data();
    std::int32_t *gathered_below = carry.gathered_below.data();
    std::uint32_t *samples_at = band.samples_at.data();
    std::uint32_t *pairs_at = band.pairs_at.data();
    std::int64_t *steps_from = band.steps_from.data();
    std::uint64_t squared[channel_count] = {};

    for (std::size_t i = 0; i < n; i += 3) {
        const bool has_right = i + 3 < n;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::size_t j = i + c;
            const std::uint32_t d = dark[j];
            const std::int32_t t = test[j];
            ++samples_at[c << 16 | d << 8 | std::uint32_t(t)];
            std::int32_t got = gathered[j];
            if (has_right) {
                const bool pair_counts = counts[j] & counts[j + 3];
                const std::int32_t step = pair_counts ? t - test[j + 3] : 0;
                ++pairs_at[c << 16 | (pair_counts ? d << 8 | dark[j + 3] : uncounted_pair)];
                squared[c] += std::uint32_t(step * step);
                got += step;
                gathered[j + 3] -= step;
            }
            if constexpr (has_below) {
                const bool pair_counts = counts[j] & counts_below[j];
                const std::int32_t step = pair_counts ? t - test_below[j] : 0;
                ++pairs_at[c << 16 | (pair_counts ? d << 8 | dark_below[j] : uncounted_pair)];
                squared[c] += std::uint32_t(step * step);
                got += step;
                gathered_below[j] = -step;
            }
            steps_from[c << 8 | d] += got;
        }
    }
    for (int c = 0; c < channel_count; ++c)
        band.squared_steps[c] += squared[c];
    std::swap(carry.gathered, carry.gathered_below);
    std::swap(carry.counts, carry.counts_below);
}

void add_band(ScaleTables &tables, const BandTables &band)
{
    for (int c = 0; c < channel_count; ++c) {
        ChannelTables &channel = tables.channels[c];
        const std::uint32_t *samples_at = band.samples_at.data() + c * table_size;
        const std::uint32_t *pairs_at = band.pairs_at.data() + c * table_size;
        for (std::size_t i = 0; i < table_size; ++i) {
            channel.samples_at[i] += samples_at[i];
            channel.pairs_at[i] += pairs_at[i];
        }
        for (int d = 0; d < 256; ++d)
            channel.steps_from[d] += band.steps_from[c * 256 + d];
        channel.squared_steps += band.squared_steps[c];
    }
}

// floor(d*k/255) at [d][k]: a row per dark value runs over the scales.
using ScaledByDark = std::array<std::array<std::uint16_t, scale_count>, 256>;

const ScaledByDark &scaled_by_dark()
{
    static const ScaledByDark table = [] {
        ScaledByDark t{};
        for (int d = 0; d < 256; ++d)
            for (int k = 0; k < scale_count; ++k)
                t[d][k] = scaled_sample(std::uint8_t(d), std::uint8_t(k));
        return t;
    }();
    return table;
}

void add_clipped(const ChannelTables &channel, std::array<std::uint64_t, scale_count> &clipped)
{
    const ScaledByDark &scaled = scaled_by_dark();
    for (int d = 0; d < 256; ++d) {
        // below[s]: samples of dark value d with t < s.
        std::array<std::uint64_t, 257> below;
        below[0] = 0;
        for (int t = 0; t < 256; ++t)
            below[t + 1] = below[t] + channel.samples_at[std::size_t(d) * 256 + t];
        if (below[256] == 0)
            continue;
        for (int k = 0; k < scale_count; ++k)
            clipped[k] += below[scaled[d][k]];
    }
}

// sum over pairs of (S(d1) - S(d2))^2 at every k, from the pairs per dark
// values, each unordered couple taken once.
void add_squared_differences(const ChannelTables &channel, std::array<std::uint64_t, scale_count> &sum)
{
    const ScaledByDark &scaled = scaled_by_dark();
    for (int d1 = 0; d1 < 255; ++d1) {
        for (int d2 = d1 + 1; d2 < 255; ++d2) {
            const std::uint64_t pairs = channel.pairs_at[std::size_t(d1) * 256 + d2]
                                        + channel.pairs_at[std::size_t(d2) * 256 + d1];
            if (pairs == 0)
                continue;
            const std::uint16_t *s1 = scaled[d1].data();
            const std::uint16_t *s2 = scaled[d2].data();
            if (pairs <= std::numeric_limits<std::uint32_t>::max()) {
                // 32 x 32 -> 64-bit products, which the vector units have.
                const std::uint32_t n = std::uint32_t(pairs);
                for (int k = 0; k < scale_count; ++k) {
                    const std::uint32_t b = std::uint32_t(s2[k] - s1[k]);
                    sum[k] += std::uint64_t{n} * (b * b);
                }
            } else {
                for (int k = 0; k < scale_count; ++k) {
                    const std::uint64_t b = std::uint64_t(s2[k] - s1[k]);
                    sum[k] += pairs * (b * b);
                }
            }
        }
    }
}

ScaleTables empty_tables()
{
    ScaleTables tables;
    for (ChannelTables &channel : tables.channels) {
        channel.samples_at.assign(table_size, 0);
        channel.pairs_at.assign(table_size, 0);
    }
    return tables;
}

// Parts of fewer rows are not worth a thread.
constexpr int min_part_rows = 64;

// Rows [first, end) of the common area, with the pairs they form to the
// right and downwards, the pairs from row end - 1 to row end included.
struct Part {
    Part(QSize common, int first, int end)
        : width(common.width())
        , height(common.height())
        , first(first)
        , end(end)
        , carry(width)
    {
    }

    // Adds the part's counts to `tables`, a band at a time under `adding`.
    // Stops early, leaving the tables incomplete, once `stop` is true.
    void run(const QImage &dark, const QImage &raw_test, const std::atomic<bool> &stop, ScaleTables &tables,
             std::mutex &adding) noexcept
    {
        const std::size_t samples = std::size_t(width) * 3;
        const int band_rows = int(std::clamp<std::int64_t>(band_pixels / width, 1, end - first));
        mark_counting(dark.constScanLine(first), raw_test.constScanLine(first), carry.counts.data(), samples);
        for (int y = first; y < end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const bool below = y + 1 < height;
            if (below)
                add_row<true>(band, carry, dark.constScanLine(y), raw_test.constScanLine(y),
                              dark.constScanLine(y + 1), raw_test.constScanLine(y + 1), width);
            else
                add_row<false>(band, carry, dark.constScanLine(y), raw_test.constScanLine(y), nullptr, nullptr, width);
            if (y + 1 == end && below) {
                // What the next part's first row got from the pairs with this part's last.
                const std::uint8_t *next = dark.constScanLine(end);
                for (std::size_t i = 0; i < samples; ++i)
                    band.steps_from[i % 3 * 256 + next[i]] += carry.gathered[i];
            }
            if ((y + 1 - first) % band_rows == 0 || y + 1 == end) {
                const std::lock_guard lock(adding);
                add_band(tables, band);
                std::fill(band.samples_at.begin(), band.samples_at.end(), 0);
                std::fill(band.pairs_at.begin(), band.pairs_at.end(), 0);
                band.steps_from.fill(0);
                band.squared_steps.fill(0);
            }
        }
    }

    int width;
    int height;
    int first;
    int end;
    BandTables band;
    RowCarry carry;
};

} // namespace

std::optional<ScaleTables> scale_tables(const QImage &dark, const QImage &raw_test, const std::atomic<bool> &stop)
{
    const QSize common = image_dimensions(dark, raw_test);
    ScaleTables tables = empty_tables();
    if (common.isEmpty())
        return tables;
    tables.samples_per_channel = std::uint64_t(common.width()) * std::uint64_t(common.height());

    // The rows are shared out among the processor's threads; every part's
    // memory is taken before any thread starts, so only this thread can fail.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const int part_count = std::clamp(common.height() / min_part_rows, 1, threads);
    std::vector<Part> parts;
    parts.reserve(std::size_t(part_count));
    for (int p = 0; p < part_count; ++p)
        parts.emplace_back(common, common.height() * p / part_count, common.height() * (p + 1) / part_count);
    std::mutex adding;
    std::vector<std::thread> helpers;
    std::vector<Part *> left_here{&parts[0]};
    for (int p = 1; p < part_count; ++p) {
        try {
            helpers.emplace_back(
                [&, part = &parts[std::size_t(p)]] { part->run(dark, raw_test, stop, tables, adding); });
        } catch (const std::system_error &) {
            left_here.push_back(&parts[std::size_t(p)]); // no thread to be had: done here instead
        }
    }
    for (Part *part : left_here)
        part->run(dark, raw_test, stop, tables, adding);
    for (std::thread &helper : helpers)
        helper.join();
    if (stop.load())
        return std::nullopt;
    for (ChannelTables &channel : tables.channels)
        channel.pairs_at[uncounted_pair] = 0;
    return tables;
}

ScaleTables scale_tables(const QImage &dark, const QImage &raw_test)
{
    const std::atomic<bool> never(false);
    return *scale_tables(dark, raw_test, never);
}

std::uint64_t ScaleCurves::total_noise(int k) const
{
    std::uint64_t sum = 0;
    for (int c = 0; c < channel_count; ++c)
        sum += noise[c][k];
    return sum;
}

double ScaleCurves::clipped_share(int k) const
{
    if (samples_per_channel == 0)
        return 0;
    std::uint64_t sum = 0;
    for (int c = 0; c < channel_count; ++c)
        sum += clipped[c][k];
    return double(sum) / (double(samples_per_channel) * channel_count);
}

ScaleCurves scale_curves(const ScaleTables &tables)
{
    const ScaledByDark &scaled = scaled_by_dark();
    ScaleCurves curves;
    curves.samples_per_channel = tables.samples_per_channel;
    for (int c = 0; c < channel_count; ++c) {
        const ChannelTables &channel = tables.channels[c];
        add_clipped(channel, curves.clipped[c]);
        std::array<std::uint64_t, scale_count> squares{};
        add_squared_differences(channel, squares);
        std::array<std::int64_t, scale_count> products{};
        for (int d = 0; d < 255; ++d) {
            const std::int64_t steps = channel.steps_from[d];
            if (steps == 0)
                continue;
            for (int k = 0; k < scale_count; ++k)
                products[k] += steps * scaled[d][k];
        }
        for (int k = 0; k < scale_count; ++k)
            curves.noise[c][k] = std::uint64_t(std::int64_t(channel.squared_steps) - 2 * products[k]
                                               + std::int64_t(squares[k]));
    }
    return curves;
}

ScaleAdvice scale_advice(const ScaleCurves &curves)
{
    std::array<std::uint64_t, scale_count> total;
    for (int k = 0; k < scale_count; ++k)
        total[k] = curves.total_noise(k);
    const auto lowest = std::min_element(total.begin(), total.end());
    const auto run_end = std::find_if(lowest, total.end(), [&](std::uint64_t n) { return n != *lowest; });
    const int first = int(lowest - total.begin());
    const int last = int(run_end - total.begin()) - 1;

    ScaleAdvice advice;
    advice.best = std::uint8_t(first == 0 ? 0 : last == scale_count - 1 ? last : (first + last) / 2);
    // Lowered by 1 % or more: noise <= 0.99 * noise at 0, in integers. A
    // curve without noise at 0 cannot be lowered.
    advice.no_scale_lowers_noise = !(*lowest < total[0] && *lowest * 100 <= total[0] * 99);
    advice.best_is_full_scale = advice.best == 255;
    return advice;
}

double clipped_share(const QImage &dark, const QImage &raw_test, std::uint8_t k)
{
    const QSize common = image_dimensions(dark, raw_test);
    if (common.isEmpty())
        return 0;
    const std::size_t samples = std::size_t(common.width()) * 3;
    std::uint64_t clipped = 0;
    for (int y = 0; y < common.height(); ++y) {
        const std::uint8_t *d = dark.constScanLine(y);
        const std::uint8_t *t = raw_test.constScanLine(y);
        // scaled_sample() in 16-bit lanes, which the compiler turns into vector code.
        std::uint32_t in_row = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint16_t x = std::uint16_t(d[i] * k);
            const std::uint16_t s = std::uint16_t((x + 1 + (x >> 8)) >> 8);
            in_row += t[i] < s;
        }
        clipped += in_row;
    }
    return double(clipped) / (double(common.width()) * common.height() * 3);
}
