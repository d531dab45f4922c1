#include "masters/master_combine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The median of sorted values v[lo] .. v[hi - 1], hi > lo.
double sorted_median(const double *v, int lo, int hi)
{
    const int n = hi - lo;
    const int middle = lo + n / 2;
    return n % 2 == 1 ? v[middle] : (v[middle - 1] + v[middle]) / 2.0;
}

// The median of |v[i] - median| over sorted v[lo] .. v[hi - 1]: the
// deviations below the median and those above it are each sorted already,
// so the middle ones are found by merging the two from the median outwards.
double sorted_mad(const double *v, int lo, int hi, double median)
{
    const int n = hi - lo;
    int below = int(std::lower_bound(v + lo, v + hi, median) - v) - 1; // next deviation below, walking down
    int above = below + 1;                                           // next deviation above, walking up
    const auto next = [&] {
        const double down = below >= lo ? median - v[below] : std::numeric_limits<double>::infinity();
        const double up = above < hi ? v[above] - median : std::numeric_limits<double>::infinity();
        if (down <= up) {
            --below;
            return down;
        }
        ++above;
        return up;
    };
    // The deviations number 0 .. n / 2 in increasing order.
    double previous = 0.0, current = 0.0;
    for (int i = 0; i <= n / 2; ++i) {
        previous = current;
        current = next();
    }
    return n % 2 == 1 ? current : (previous + current) / 2.0;
}

double mean_of(const double *v, int lo, int hi)
{
    double sum = 0.0;
    for (int i = lo; i < hi; ++i)
        sum += v[i];
    return sum / double(hi - lo);
}

// v[0] .. v[n - 1] sorted.
double sigma_clipped(double *v, int n, const CombineRule &rule, std::int64_t &rejected)
{
    int lo = 0, hi = n;
    for (int round = 0; round < max_rejection_rounds; ++round) {
        const double median = sorted_median(v, lo, hi);
        const double sigma = mad_to_sigma * sorted_mad(v, lo, hi, median);
        const double lower = median - rule.low * sigma, upper = median + rule.high * sigma;
        int new_lo = lo, new_hi = hi;
        while (new_lo < new_hi && v[new_lo] < lower)
            ++new_lo;
        while (new_hi > new_lo && v[new_hi - 1] > upper)
            --new_hi;
        if (new_lo == new_hi) {
            rejected += n;
            return sorted_median(v, 0, n);
        }
        if (new_lo == lo && new_hi == hi)
            break;
        lo = new_lo;
        hi = new_hi;
    }
    rejected += n - (hi - lo);
    return mean_of(v, lo, hi);
}

// v[0] .. v[n - 1] sorted.
double winsorized(double *v, int n, const CombineRule &rule, std::int64_t &rejected)
{
    // Replacing by the bounds keeps the values sorted: each round replaces
    // a run at each end, and a sample replaced in any round is counted once.
    int replaced_low = 0, replaced_high = 0;
    for (int round = 0; round < max_rejection_rounds; ++round) {
        const double median = sorted_median(v, 0, n);
        const double sigma = mad_to_sigma * sorted_mad(v, 0, n, median);
        const double lower = median - rule.low * sigma, upper = median + rule.high * sigma;
        int low = 0, high = 0;
        for (; low < n && v[low] < lower; ++low)
            v[low] = lower;
        for (; high < n - low && v[n - 1 - high] > upper; ++high)
            v[n - 1 - high] = upper;
        replaced_low = std::max(replaced_low, low);
        replaced_high = std::max(replaced_high, high);
        if (low == 0 && high == 0)
            break;
    }
    rejected += std::min(n, replaced_low + replaced_high);
    return mean_of(v, 0, n);
}

// The place's result from its n samples (not NaN), sorted.
double combined(double *v, int n, const CombineRule &rule, std::int64_t &rejected)
{
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (rule.method == CombineMethod::median)
        return sorted_median(v, 0, n);
    if (rule.rejection == Rejection::none || n < min_rejection_samples)
        return mean_of(v, 0, n);
    if (rule.rejection == Rejection::sigma)
        return sigma_clipped(v, n, rule, rejected);
    return winsorized(v, n, rule, rejected);
}

// Batcher's odd-even merge sort for `count` inputs: the compare-exchange
// pairs (low, high) that sort any `count` values, the same for every place,
// so that a block of places is sorted side by side without a branch. Built
// for the next power of two; a pair that reaches past `count` compares with
// a value above all and exchanges nothing, so it is left out.
std::vector<std::pair<int, int>> sorting_network(int count)
{
    std::vector<std::pair<int, int>> pairs;
    int size = 1;
    while (size < count)
        size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < std::min(k, size - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < count)
                        pairs.emplace_back(i + j, i + j + k);
    return pairs;
}

// Places combined side by side: a block's samples sorted by the network.
constexpr int block_places = 16;

} // namespace

void combine_samples(const float *const *frames, int count, std::size_t samples, const CombineRule &rule, float *out,
                     CombineCounts &counts)
{
    std::vector<double> values(std::size_t(std::max(count, 1)));
    double *v = values.data();
    CombineRule applied = rule;
    if (rule.method == CombineMethod::median)
        applied.rejection = Rejection::none;
    std::int64_t used = 0, rejected = 0;
    const std::vector<std::pair<int, int>> network = sorting_network(count);
    // block[f * block_places + j]: frame f's sample at place i + j.
    std::vector<float> block(std::size_t(std::max(count, 1)) * block_places);
    // A place by itself: its samples that are not NaN, sorted.
    const auto one_place = [&](std::size_t i) {
        int n = 0;
        for (int f = 0; f < count; ++f) {
            const float sample = frames[f][i];
            if (!std::isnan(sample))
                v[n++] = sample;
        }
        used += n;
        std::sort(v, v + n);
        out[i] = float(combined(v, n, applied, rejected));
    };
    std::size_t i = 0;
    for (; i + block_places <= samples; i += block_places) {
        bool finite = true;
        for (int f = 0; f < count; ++f) {
            const float *from = frames[f] + i;
            float *to = block.data() + std::size_t(f) * block_places;
            for (int j = 0; j < block_places; ++j) {
                to[j] = from[j];
                finite = finite && std::isfinite(from[j]);
            }
        }
        // The network's min and max do not order NaN or pass infinities
        // through unchanged: such a block goes a place at a time.
        if (!finite) {
            for (int j = 0; j < block_places; ++j)
                one_place(i + std::size_t(j));
            continue;
        }
        for (const auto &[low, high] : network) {
            float *a = block.data() + std::size_t(low) * block_places;
            float *b = block.data() + std::size_t(high) * block_places;
            for (int j = 0; j < block_places; ++j) {
                const float x = a[j], y = b[j];
                a[j] = std::min(x, y);
                b[j] = std::max(x, y);
            }
        }
        for (int j = 0; j < block_places; ++j) {
            for (int f = 0; f < count; ++f)
                v[f] = block[std::size_t(f) * block_places + std::size_t(j)];
            out[i + std::size_t(j)] = float(combined(v, count, applied, rejected));
        }
        used += std::int64_t(count) * block_places;
    }
    for (; i < samples; ++i)
        one_place(i);
    counts.samples += used;
    counts.rejected += rejected;
}
