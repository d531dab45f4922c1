#include "analysis/mosaic_guess.h"

#include "analysis/scale_curves.h"
#include "analysis/wide_vectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

// A colour mosaic's filters pass the sky in different shares (green often
// twice red or blue), so its sub-lattices differ in level by tens of
// percent; a mono sensor's faint pattern of its readout differs by a
// fraction of a percent. Between them: 3 % of the level, and six standard
// errors, so that noise alone never passes (a chance of 1e-9 a sub-lattice).
constexpr double level_share = 0.03;
constexpr double standard_errors = 6;
// Hot pixels of a mono sensor fall on the four sub-lattices alike; a
// mosaic's on one colour (a defect of a filter's sites, or a colour that
// lets more of a glow through) put more than half on one. With at least 40
// of them, chi-square of 3 degrees of freedom above 40 has a chance below
// 1e-8 of coming from equal shares.
constexpr int min_hot_pixels = 40;
constexpr double hot_chi_square = 40;
constexpr double hot_share = 0.5;
// About this many 2 x 2 cells are looked at, whole rows of cells spread
// evenly over the picture.
constexpr std::int64_t cells_looked_at = std::int64_t{1} << 20;

template <class Sample>
bool counts(Sample value)
{
    if constexpr (std::is_floating_point_v<Sample>)
        return std::isfinite(value);
    else
        return value != std::numeric_limits<Sample>::max();
}

// Per sub-lattice (x % 2 + 2 (y % 2)): the test image's departures from
// each cell's mean, and the dark frame's hot pixels (above the mean of
// their cell's other three by the hot step).
struct SubLattices {
    std::array<double, 4> departures{};
    std::array<double, 4> squares{};
    std::array<int, 4> hot{};
    double level = 0;
    std::int64_t cells = 0;
};

// The cells looked at: whole rows of cells, every row_step-th.
struct CellRows {
    int columns;
    int rows;
    int row_step;
};

// Float samples: the hot step as the analysis takes it, 16 steps of 255 of
// the largest value looked at.
SubLattices float_sums(const Picture &dark, const Picture &raw_test, CellRows cells)
{
    double largest = 0;
    for (int j = 0; j < cells.rows; j += cells.row_step)
        for (int dy = 0; dy < 2; ++dy)
            for (const Picture *p : {&dark, &raw_test}) {
                const float *row = p->row_of<float>(2 * j + dy);
                for (int x = 0; x < 2 * cells.columns; ++x)
                    if (counts(row[x]))
                        largest = std::max(largest, double(std::abs(row[x])));
            }
    const double hot_step = largest * hot_pair_dark_step / full_scale;

    SubLattices sums;
    for (int j = 0; j < cells.rows; j += cells.row_step) {
        const float *d[2] = {dark.row_of<float>(2 * j), dark.row_of<float>(2 * j + 1)};
        const float *t[2] = {raw_test.row_of<float>(2 * j), raw_test.row_of<float>(2 * j + 1)};
        for (int i = 0; i < cells.columns; ++i) {
            std::array<double, 4> dv;
            std::array<double, 4> tv;
            bool all_count = true;
            for (int s = 0; s < 4; ++s) {
                const float ds = d[s / 2][2 * i + s % 2];
                const float ts = t[s / 2][2 * i + s % 2];
                all_count = all_count && counts(ds) && counts(ts);
                dv[std::size_t(s)] = double(ds);
                tv[std::size_t(s)] = double(ts);
            }
            if (!all_count)
                continue;
            const double dark_sum = dv[0] + dv[1] + dv[2] + dv[3];
            const double mean = (tv[0] + tv[1] + tv[2] + tv[3]) / 4;
            for (std::size_t s = 0; s < 4; ++s) {
                const double departure = tv[s] - mean;
                sums.departures[s] += departure;
                sums.squares[s] += departure * departure;
                sums.hot[s] += dv[s] - (dark_sum - dv[s]) / 3 >= hot_step;
            }
            sums.level += mean;
            ++sums.cells;
        }
    }
    return sums;
}

// Integer samples: the hot step is 16 steps of 255 of the largest integer.
// A cell's departures are quarters of whole numbers and their squares
// sixteenths, all of them kept exactly in whole numbers, summed in any
// order, the cells taken several at a time; the hot test
// d - (sum of the other three) / 3 >= hot step is the same as the whole
// numbers' 4 d - (sum of all four) >= 3 hot step. Built twice
// (wide_vectors.h).
template <class Sample>
[[gnu::always_inline]] inline SubLattices integer_sums(const Picture &dark, const Picture &raw_test, CellRows cells)
{
    constexpr std::int32_t hot_step = hot_pair_dark_step * (int(std::numeric_limits<Sample>::max()) / full_scale);
    constexpr Sample saturated = std::numeric_limits<Sample>::max();
    // Departures in quarters, their squares in sixteenths, the level in quarters.
    std::int64_t departures0 = 0, departures1 = 0, departures2 = 0, departures3 = 0;
    std::uint64_t squares0 = 0, squares1 = 0, squares2 = 0, squares3 = 0;
    std::int64_t hot0 = 0, hot1 = 0, hot2 = 0, hot3 = 0;
    std::int64_t level = 0;
    std::int64_t counted_cells = 0;
    for (int j = 0; j < cells.rows; j += cells.row_step) {
        const Sample *__restrict d0 = dark.row_of<Sample>(2 * j);
        const Sample *__restrict d1 = dark.row_of<Sample>(2 * j + 1);
        const Sample *__restrict t0 = raw_test.row_of<Sample>(2 * j);
        const Sample *__restrict t1 = raw_test.row_of<Sample>(2 * j + 1);
        for (int i = 0; i < cells.columns; ++i) {
            const std::int32_t dv0 = d0[2 * i], dv1 = d0[2 * i + 1], dv2 = d1[2 * i], dv3 = d1[2 * i + 1];
            const std::int32_t tv0 = t0[2 * i], tv1 = t0[2 * i + 1], tv2 = t1[2 * i], tv3 = t1[2 * i + 1];
            const bool all_count = (dv0 != saturated) & (dv1 != saturated) & (dv2 != saturated)
                                   & (dv3 != saturated) & (tv0 != saturated) & (tv1 != saturated)
                                   & (tv2 != saturated) & (tv3 != saturated);
            const std::int32_t counted = -std::int32_t(all_count); // all ones or 0
            const std::int32_t dark_sum = dv0 + dv1 + dv2 + dv3;
            const std::int32_t test_sum = tv0 + tv1 + tv2 + tv3;
            const std::int32_t q0 = (4 * tv0 - test_sum) & counted;
            const std::int32_t q1 = (4 * tv1 - test_sum) & counted;
            const std::int32_t q2 = (4 * tv2 - test_sum) & counted;
            const std::int32_t q3 = (4 * tv3 - test_sum) & counted;
            departures0 += q0;
            departures1 += q1;
            departures2 += q2;
            departures3 += q3;
            squares0 += std::uint64_t(std::int64_t(q0) * q0);
            squares1 += std::uint64_t(std::int64_t(q1) * q1);
            squares2 += std::uint64_t(std::int64_t(q2) * q2);
            squares3 += std::uint64_t(std::int64_t(q3) * q3);
            hot0 += (4 * dv0 - dark_sum >= 3 * hot_step) & all_count;
            hot1 += (4 * dv1 - dark_sum >= 3 * hot_step) & all_count;
            hot2 += (4 * dv2 - dark_sum >= 3 * hot_step) & all_count;
            hot3 += (4 * dv3 - dark_sum >= 3 * hot_step) & all_count;
            level += test_sum & counted;
            counted_cells += all_count;
        }
    }
    SubLattices sums;
    sums.departures = {double(departures0) / 4, double(departures1) / 4, double(departures2) / 4,
                       double(departures3) / 4};
    sums.hot = {int(hot0), int(hot1), int(hot2), int(hot3)};
    sums.level = double(level) / 4;
    sums.cells = counted_cells;
    // Sums of squares below 2^53 sixteenths are what doubles added cell
    // after cell give: each partial sum is held exactly. Larger ones (test
    // images that swing by tens of thousands within every cell) are added
    // so, in that order.
    const std::array<std::uint64_t, 4> squares{squares0, squares1, squares2, squares3};
    if (*std::max_element(squares.begin(), squares.end()) < std::uint64_t{1} << 53) {
        for (std::size_t s = 0; s < 4; ++s)
            sums.squares[s] = double(squares[s]) / 16;
        return sums;
    }
    for (int j = 0; j < cells.rows; j += cells.row_step) {
        const Sample *t[2] = {raw_test.row_of<Sample>(2 * j), raw_test.row_of<Sample>(2 * j + 1)};
        const Sample *d[2] = {dark.row_of<Sample>(2 * j), dark.row_of<Sample>(2 * j + 1)};
        for (int i = 0; i < cells.columns; ++i) {
            bool all_count = true;
            std::array<std::int32_t, 4> tv;
            for (std::size_t s = 0; s < 4; ++s) {
                tv[s] = t[s / 2][2 * i + int(s % 2)];
                all_count &= counts(Sample(tv[s])) & counts(d[s / 2][2 * i + int(s % 2)]);
            }
            if (!all_count)
                continue;
            const std::int32_t test_sum = tv[0] + tv[1] + tv[2] + tv[3];
            for (std::size_t s = 0; s < 4; ++s) {
                const double departure = double(4 * tv[s] - test_sum) / 4;
                sums.squares[s] += departure * departure;
            }
        }
    }
    return sums;
}

#ifdef QUARNEL_WIDE_VECTORS
template <class Sample>
[[gnu::target("avx2,fma")]] SubLattices integer_sums_wide(const Picture &dark, const Picture &raw_test, CellRows cells)
{
    return integer_sums<Sample>(dark, raw_test, cells);
}
#endif

template <class Sample>
bool guess(const Picture &dark, const Picture &raw_test)
{
    const QSize common = dark.size().boundedTo(raw_test.size());
    CellRows cells{common.width() / 2, common.height() / 2, 1};
    if (cells.columns < 2 || cells.rows < 2)
        return false;
    cells.row_step = int(std::max<std::int64_t>(1, std::int64_t(cells.columns) * cells.rows / cells_looked_at));

    SubLattices sums;
    if constexpr (std::is_floating_point_v<Sample>)
        sums = float_sums(dark, raw_test, cells);
#ifdef QUARNEL_WIDE_VECTORS
    else if (has_wide_vectors())
        sums = integer_sums_wide<Sample>(dark, raw_test, cells);
#endif
    else
        sums = integer_sums<Sample>(dark, raw_test, cells);
    if (sums.cells < 2)
        return false;

    const double n = double(sums.cells);
    const double mean_level = sums.level / n;
    for (std::size_t s = 0; s < 4; ++s) {
        const double m = sums.departures[s] / n;
        const double standard_error = std::sqrt(std::max(0.0, sums.squares[s] / n - m * m) / n);
        if (std::abs(m) > standard_errors * standard_error && std::abs(m) > level_share * std::abs(mean_level))
            return true;
    }
    const std::array<int, 4> &hot = sums.hot;
    const int hot_pixels = hot[0] + hot[1] + hot[2] + hot[3];
    if (hot_pixels < min_hot_pixels)
        return false;
    const double expected = hot_pixels / 4.0;
    double chi_square = 0;
    for (const int h : hot)
        chi_square += (h - expected) * (h - expected) / expected;
    return chi_square > hot_chi_square && *std::max_element(hot.begin(), hot.end()) > hot_share * hot_pixels;
}

} // namespace

bool looks_like_mosaic(const Picture &dark, const Picture &raw_test)
{
    if (dark.is_null() || raw_test.is_null() || !dark.same_kind(raw_test) || dark.channels() != 1)
        return false;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        return guess<std::uint8_t>(dark, raw_test);
    case SampleType::uint16:
        return guess<std::uint16_t>(dark, raw_test);
    case SampleType::float32:
        return guess<float>(dark, raw_test);
    }
    return false;
}
