/*
 * Measures how high a dark picture's lowest samples lie and reports that level only if it clears
 * the spread test. The sample type picks the route: integers are counted into a histogram, floats
 * are copied out and partly sorted. Both routes find a low and a median rank and leave the verdict
 * to one shared test.
 */
#include "analysis/dark_floor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double lowest_share = 0.001;
// How many times the spread from the floor to the median it must lie above zero.
constexpr double spreads_above_zero = 3.0;
constexpr std::size_t most_float_samples = std::size_t{4} << 20;

std::optional<double> floor_of(double lowest, double median)
{
    // With lowest 300, a median of 380 passes (300 > 240), but 400 fails (300 > 300 is false).
    if (lowest > 0.0 && lowest > spreads_above_zero * (median - lowest))
        return lowest;
    return std::nullopt;
}

template <class Sample>
std::optional<double> integer_floor(const Picture &dark)
{
    std::vector<std::uint64_t> counts(std::size_t{1} << (8 * sizeof(Sample)));
    for (int y = 0; y < dark.height(); ++y) {
        const Sample *row = dark.row_of<Sample>(y);
        for (qsizetype i = 0; i < dark.row_samples(); ++i)
            ++counts[row[i]];
    }
    const std::uint64_t total = std::uint64_t(dark.height()) * std::uint64_t(dark.row_samples());
    // The values at two ranks, found in one walk up the counts.
    const auto lowest_rank = std::uint64_t(lowest_share * double(total - 1));
    const std::uint64_t median_rank = (total - 1) / 2;
    std::uint64_t below = 0;
    double lowest = -1;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        below += counts[v];
        // Must precede the median test: if all samples are 500, both ranks are reached in the same
        // turn.
        if (lowest < 0 && below > lowest_rank)
            lowest = double(v);
        if (below > median_rank)
            return floor_of(lowest, double(v));
    }
    return std::nullopt;
}

std::optional<double> float_floor(const Picture &dark)
{
    const std::size_t total = std::size_t(dark.height()) * std::size_t(dark.row_samples());
    // Rounds down, so 10 million samples give step 2 and 5 million taken, above the constant.
    const std::size_t step = std::max<std::size_t>(1, total / most_float_samples);
    std::vector<float> samples;
    samples.reserve(total / step + 1);
    for (std::size_t i = 0; i < total; i += step) {
        const float v = dark.row_of<float>(int(i / std::size_t(dark.row_samples())))[i % std::size_t(dark.row_samples())];
        // A NaN has no place in an ordering, which nth_element relies on.
        if (std::isfinite(v))
            samples.push_back(v);
    }
    if (samples.empty())
        return std::nullopt;
    const auto at_rank = [&](std::size_t rank) {
        // Reorders samples but keeps the same set, so a second rank can be asked for afterwards.
        std::nth_element(samples.begin(), samples.begin() + qsizetype(rank), samples.end());
        return double(samples[rank]);
    };
    const double median = at_rank((samples.size() - 1) / 2);
    const double lowest = at_rank(std::size_t(lowest_share * double(samples.size() - 1)));
    return floor_of(lowest, median);
}

} // namespace

std::optional<double> dark_floor(const Picture &dark)
{
    if (dark.is_null())
        return std::nullopt;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        return integer_floor<std::uint8_t>(dark);
    case SampleType::uint16:
        return integer_floor<std::uint16_t>(dark);
    case SampleType::float32:
        break;
    }
    return float_floor(dark);
}
