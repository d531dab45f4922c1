#include "analysis/bitmap_scale_analysis.h"

#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"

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

ScaleTables scale_tables(const QImage &dark, const QImage &raw_test)
{
    ScaleTablesPass pass(dark, raw_test);
    if (pass.part_count() > 0)
        run_pass_parts(pass);
    return pass.take_tables();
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
