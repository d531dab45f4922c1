#include "analysis/scale_tiles.h"

#include "analysis/bias_rows.h"
#include "analysis/wide_vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// The exponent fields (of a double) that the difference of two finite
// floats can have: from 2^-149 to below 2^129.
constexpr int lowest_exponent = 1023 - 149;
constexpr int exponent_slots = 1023 + 129 - lowest_exponent;

int exponent_field(double value) { return int(std::bit_cast<std::uint64_t>(value) >> 52 & 0x7FF); }

// A row's sums over one tile's pairs: doubles for float samples, whole
// numbers for integer ones.
template <class Sum>
struct RowSums {
    Sum products = 0;
    Sum dark_squared = 0;
    Sum hot_products = 0;
    Sum hot_dark_squared = 0;
};

template <class Sample>
constexpr bool counts(Sample value)
{
    if constexpr (std::is_floating_point_v<Sample>)
        return (std::bit_cast<std::uint32_t>(value) & 0x7F800000) != 0x7F800000; // finite
    else
        return value != std::numeric_limits<Sample>::max(); // not saturated
}

// About this many samples are taken for the tiles' sums: the spread of 64
// tiles is known as well from a part of each as from all of it, and the
// sums then cost little beside the curves' pass.
constexpr std::int64_t sampled_samples = std::int64_t{1} << 21;

template <class Sample>
class TilesPass final : public TileSumsPass {
    static constexpr bool floats = std::is_floating_point_v<Sample>;
    // Integer sums are kept exact: a row's sums are whole numbers below 2^53
    // in doubles, and a tile's far below 2^63.
    using Sum = std::conditional_t<floats, double, std::int64_t>;

public:
    TilesPass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap, PassThreads threads)
        : dark_(dark)
        , raw_test_(raw_test)
        , bias_(bias, dark)
        , common_(dark.size().boundedTo(raw_test.size()))
        , channels_(dark.channels())
        , gap_(gap)
    {
        const int height = common_.height();
        row_step_ = tile_row_step(common_, channels_);
        // Float sums are rounded part by part: their parts are the threads' however the pass is run.
        const int count = threads == PassThreads::one && !floats ? 1 : pass_part_count(height);
        for (int p = 0; p < count; ++p)
            parts_.emplace_back(height * p / count, height * (p + 1) / count);
    }

    int part_count() const override { return int(parts_.size()); }

    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
#ifdef QUARNEL_WIDE_VECTORS
        if constexpr (!floats) {
            if (has_wide_vectors()) {
                if (bias_.in_force())
                    run_wide<true>(part, stop);
                else
                    run_wide<false>(part, stop);
                return;
            }
        }
#endif
        if (bias_.in_force())
            run<true>(part, stop);
        else
            run<false>(part, stop);
    }

private:
#ifdef QUARNEL_WIDE_VECTORS
    template <bool over_bias>
    [[gnu::target("avx2,fma")]] void run_wide(int part, const std::atomic<bool> &stop) noexcept
    {
        run<over_bias>(part, stop);
    }
#endif

    // With `over_bias`, of the dark current against the test image over the
    // bias. Built into run_wide() with its instructions too.
    template <bool over_bias>
    [[gnu::always_inline]] void run(int part, const std::atomic<bool> &stop) noexcept
    {
        Part &sums = parts_[std::size_t(part)];
        const int width = common_.width();
        const int height = common_.height();
        const std::size_t n = std::size_t(width) * std::size_t(channels_);
        const std::size_t off = std::size_t(gap_) * std::size_t(channels_); // to the right-hand partner
        for (int y = sums.first; y < sums.end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            if (y % row_step_ != 0)
                continue;
            const Sample *d = dark_.row_of<Sample>(y);
            const Sample *t = raw_test_.row_of<Sample>(y);
            const Sample *b = over_bias ? bias_.row_of<Sample>(y) : nullptr;
            const bool has_below = y + gap_ < height;
            const Sample *d_below = has_below ? dark_.row_of<Sample>(y + gap_) : nullptr;
            const Sample *t_below = has_below ? raw_test_.row_of<Sample>(y + gap_) : nullptr;
            const Sample *b_below = has_below && over_bias ? bias_.row_of<Sample>(y + gap_) : nullptr;
            const int tile_row = tile_row_of(y, height);
            // Below this step no float pair can be hot (as in the curves' pass:
            // the hot step is at least 1/22.6 of the largest value).
            const double not_hot_below = double(sums.largest) / 32;
            for (int column = 0; column < fit_grid; ++column) {
                const std::size_t from = std::size_t(tile_start(column, width)) * std::size_t(channels_);
                const std::size_t to = std::size_t(tile_start(column + 1, width)) * std::size_t(channels_);
                const int tile = tile_row * fit_grid + column;
                RowSums<Sum> row;
                const std::size_t right_end = std::min(to, n > off ? n - off : 0);
                // A bias row is offset only where there is one.
                const auto at = [](const Sample *row, std::size_t i) { return over_bias ? row + i : nullptr; };
                if (right_end > from)
                    add_pairs<over_bias>(d + from, t + from, at(b, from), d + from + off, t + from + off,
                                         at(b, from + off), right_end - from, not_hot_below, tile, row, sums);
                if (has_below && to > from)
                    add_pairs<over_bias>(d + from, t + from, at(b, from), d_below + from, t_below + from,
                                         at(b_below, from), to - from, not_hot_below, tile, row, sums);
                Tile &sum = sums.tiles[std::size_t(tile)];
                sum.products += row.products;
                sum.dark_squared += row.dark_squared;
                sum.hot_products += row.hot_products;
                sum.hot_dark_squared += row.hot_dark_squared;
            }
            if constexpr (floats) {
                float largest = sums.largest;
                for (std::size_t i = 0; i < n; ++i) {
                    const float dark = over_bias ? dark_current(d[i], b[i]) : d[i];
                    const float test = over_bias ? test_over_bias(t[i], b[i]) : t[i];
                    if (counts(dark) && counts(test))
                        largest = std::max(largest, std::max(std::abs(dark), std::abs(test)));
                }
                sums.largest = largest;
            }
        }
    }

public:
    void add_to(ScaleCurves &curves) const override
    {
        curves.tile_row_step = row_step_;
        const int first_hot_exponent = std::isinf(curves.hot_step) ? 2047 : exponent_field(curves.hot_step);
        for (const Part &part : parts_)
            for (int tile = 0; tile < fit_tiles; ++tile) {
                const Tile &sum = part.tiles[std::size_t(tile)];
                FitTile &all = curves.all_tiles[std::size_t(tile)];
                FitTile &hot = curves.hot_tiles[std::size_t(tile)];
                all.products += double(sum.products);
                all.dark_squared += double(sum.dark_squared);
                if constexpr (floats) {
                    for (int e = std::max(first_hot_exponent, lowest_exponent); e < lowest_exponent + exponent_slots;
                         ++e) {
                        const std::size_t slot = (std::size_t(tile) * exponent_slots + std::size_t(e - lowest_exponent)) * 2;
                        hot.products += part.by_exponent[slot];
                        hot.dark_squared += part.by_exponent[slot + 1];
                    }
                } else {
                    hot.products += double(sum.hot_products);
                    hot.dark_squared += double(sum.hot_dark_squared);
                }
            }
    }

private:
    struct Tile {
        Sum products = 0;
        Sum dark_squared = 0;
        Sum hot_products = 0; // integer samples only
        Sum hot_dark_squared = 0;
    };
    struct Part {
        Part(int first, int end)
            : first(first)
            , end(end)
            , tiles(fit_tiles)
            , by_exponent(floats ? std::size_t(fit_tiles) * exponent_slots * 2 : 0)
        {
        }
        int first;
        int end;
        std::vector<Tile> tiles;
        // Float samples: a tile's sums of the pairs that may be hot, by the
        // exponent of |delta|, as [tile][exponent][products, dark squared]:
        // the hot step follows from the largest value, known at the end.
        std::vector<double> by_exponent;
        float largest = 0; // the largest |value| of a finite sample so far
    };

    // Integer samples whose dark values lie this far apart make a hot pair,
    // as in the curves' pass: 16 steps of 255 at any depth.
    static constexpr int integer_hot_step()
    {
        if constexpr (floats)
            return 0;
        else
            return hot_pair_dark_step * (int(std::numeric_limits<Sample>::max()) / full_scale);
    }

    // Adds the pairs (i, i') of `count` samples and their partners to the
    // row's sums; with `over_bias`, of the dark current against the test
    // image over the bias (b1 and b2 the bias rows), as the curves' pass
    // takes them: integer samples count unless saturated as they are, float
    // ones where what is compared is finite.
    template <bool over_bias>
    [[gnu::always_inline]] static void add_pairs(const Sample *__restrict d1, const Sample *__restrict t1,
                                                 const Sample *__restrict b1, const Sample *__restrict d2,
                                                 const Sample *__restrict t2, const Sample *__restrict b2,
                                                 std::size_t count, double not_hot_below, int tile,
                                                 RowSums<Sum> &row, Part &sums) noexcept
    {
        if constexpr (floats)
            add_float_pairs<over_bias>(d1, t1, b1, d2, t2, b2, count, not_hot_below, tile, row, sums);
        else
            add_integer_pairs<over_bias>(d1, t1, b1, d2, t2, b2, count, row);
    }

    // Integer samples: the differences and their products are whole
    // numbers, summed exactly in any order, so that the processor takes
    // several pairs at once.
    template <bool over_bias>
    [[gnu::always_inline]] static void add_integer_pairs(const Sample *__restrict d1, const Sample *__restrict t1,
                                                         const Sample *__restrict b1, const Sample *__restrict d2,
                                                         const Sample *__restrict t2, const Sample *__restrict b2,
                                                         std::size_t count, RowSums<Sum> &row) noexcept
    {
        constexpr std::int32_t hot_step = integer_hot_step();
        std::int64_t products = 0;
        std::int64_t dark_squared = 0;
        std::int64_t hot_products = 0;
        std::int64_t hot_dark_squared = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const bool pair_counts = counts(d1[i]) & counts(t1[i]) & counts(d2[i]) & counts(t2[i]);
            std::int32_t dark1 = d1[i], dark2 = d2[i], test1 = t1[i], test2 = t2[i];
            if constexpr (over_bias) {
                dark1 = dark_current(d1[i], b1[i]);
                dark2 = dark_current(d2[i], b2[i]);
                test1 = test_over_bias(t1[i], b1[i]);
                test2 = test_over_bias(t2[i], b2[i]);
            }
            // A mask rather than a choice, so that the loop runs in vectors:
            // a pair that does not count has delta 0, and adds nothing.
            const std::int32_t counted = -std::int32_t(pair_counts); // all ones or 0
            const std::int32_t a = test1 - test2;
            const std::int32_t delta = (dark1 - dark2) & counted;
            const std::int64_t product = std::int64_t(a) * delta;
            const std::int64_t square = std::int64_t(delta) * delta;
            products += product;
            dark_squared += square;
            const std::int64_t hot = -std::int64_t((delta >= hot_step) | (delta <= -hot_step));
            hot_products += product & hot;
            hot_dark_squared += square & hot;
        }
        row.products += products;
        row.dark_squared += dark_squared;
        row.hot_products += hot_products;
        row.hot_dark_squared += hot_dark_squared;
    }

    template <bool over_bias>
    static void add_float_pairs(const Sample *__restrict d1, const Sample *__restrict t1, const Sample *__restrict b1,
                                const Sample *__restrict d2, const Sample *__restrict t2, const Sample *__restrict b2,
                                std::size_t count, double not_hot_below, int tile, RowSums<Sum> &row,
                                Part &sums) noexcept
    {
        double products = 0;
        double dark_squared = 0;
        double hot_products = 0;
        double hot_dark_squared = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bool pair_counts = counts(d1[i]) & counts(t1[i]) & counts(d2[i]) & counts(t2[i]);
            double dark1 = double(d1[i]), dark2 = double(d2[i]), test1 = double(t1[i]), test2 = double(t2[i]);
            if constexpr (over_bias) {
                dark1 = double(dark_current(d1[i], b1[i]));
                dark2 = double(dark_current(d2[i], b2[i]));
                test1 = double(test_over_bias(t1[i], b1[i]));
                test2 = double(test_over_bias(t2[i], b2[i]));
                if constexpr (floats)
                    pair_counts = std::isfinite(dark1) & std::isfinite(dark2) & std::isfinite(test1)
                                  & std::isfinite(test2);
            }
            // Differences of two samples are exact in doubles.
            const double a = pair_counts ? test1 - test2 : 0.0;
            const double delta = pair_counts ? dark1 - dark2 : 0.0;
            products += a * delta;
            dark_squared += delta * delta;
            if (std::abs(delta) >= not_hot_below && delta != 0) [[unlikely]] {
                const std::size_t slot
                    = (std::size_t(tile) * exponent_slots + std::size_t(exponent_field(delta) - lowest_exponent)) * 2;
                sums.by_exponent[slot] += a * delta;
                sums.by_exponent[slot + 1] += delta * delta;
            }
        }
        row.products += products;
        row.dark_squared += dark_squared;
        row.hot_products += hot_products;
        row.hot_dark_squared += hot_dark_squared;
    }

    Picture dark_;
    Picture raw_test_;
    BiasRows bias_;
    QSize common_;
    int channels_;
    int gap_;
    int row_step_ = 1;
    std::vector<Part> parts_;
};

} // namespace

int tile_row_step(QSize common, int channels)
{
    const std::int64_t samples = std::int64_t(common.width()) * common.height() * channels;
    return int(std::clamp<std::int64_t>(samples / sampled_samples, 1, std::max(1, common.height())));
}

void add_integer_tiles(const std::vector<IntegerTileSums> &tiles, ScaleCurves &curves)
{
    for (int tile = 0; tile < fit_tiles; ++tile) {
        const IntegerTileSums &sum = tiles[std::size_t(tile)];
        FitTile &all = curves.all_tiles[std::size_t(tile)];
        FitTile &hot = curves.hot_tiles[std::size_t(tile)];
        all.products += double(sum.products);
        all.dark_squared += double(sum.dark_squared);
        hot.products += double(sum.hot_products);
        hot.dark_squared += double(sum.hot_dark_squared);
    }
}

std::unique_ptr<TileSumsPass> tile_sums_pass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap,
                                             PassThreads threads)
{
    if (dark.is_null() || raw_test.is_null() || !dark.same_kind(raw_test))
        return nullptr;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        return std::make_unique<TilesPass<std::uint8_t>>(dark, bias, raw_test, gap, threads);
    case SampleType::uint16:
        return nullptr;
    case SampleType::float32:
        return std::make_unique<TilesPass<float>>(dark, bias, raw_test, gap, threads);
    }
    return nullptr;
}
