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

// The median of v[0] .. v[n - 1], reordering them.
double median_of(double *v, int n)
{
    const int middle = n / 2;
    std::nth_element(v, v + middle, v + n);
    if (n % 2 == 1)
        return v[middle];
    return (*std::max_element(v, v + middle) + v[middle]) / 2.0;
}

double sigma_clipped(double *v, int n, const CombineRule &rule, std::int64_t &rejected)
{
    std::sort(v, v + n);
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

double winsorized(double *v, int n, const CombineRule &rule, std::int64_t &rejected)
{
    // Replacing by the bounds keeps the values sorted: each round replaces
    // a run at each end, and a sample replaced in any round is counted once.
    std::sort(v, v + n);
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

} // namespace

void combine_samples(const float *const *frames, int count, std::size_t samples, const CombineRule &rule, float *out,
                     CombineCounts &counts)
{
    std::vector<double> values(std::size_t(std::max(count, 1)));
    double *v = values.data();
    const bool median = rule.method == CombineMethod::median;
    const Rejection rejection = median ? Rejection::none : rule.rejection;
    std::int64_t used = 0, rejected = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        int n = 0;
        for (int f = 0; f < count; ++f) {
            const float sample = frames[f][i];
            if (!std::isnan(sample))
                v[n++] = sample;
        }
        used += n;
        double result;
        if (n == 0)
            result = std::numeric_limits<double>::quiet_NaN();
        else if (median)
            result = median_of(v, n);
        else if (rejection == Rejection::none || n < min_rejection_samples)
            result = mean_of(v, 0, n);
        else if (rejection == Rejection::sigma)
            result = sigma_clipped(v, n, rule, rejected);
        else
            result = winsorized(v, n, rule, rejected);
        out[i] = float(result);
    }
    counts.samples += used;
    counts.rejected += rejected;
}
