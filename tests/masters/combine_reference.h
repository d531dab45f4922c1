/*
 * Computes the value expected at one place of a master, in double until the last step. The
 * function reference() drops NaN, then takes the median, a plain mean, or one of two rejection
 * loops that get their limits from median_of and sigma_of and end in mean_of. No state is kept
 * between calls, and the samples are copied before they are sorted or changed.
 */
#pragma once
// The combine of a master the direct way, for one place: its samples
// gathered and sorted, the kept ones held in a list that each round
// filters, as one would write it in numpy.
#include "masters/master_combine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace combine_reference {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// Sorts its own copy. The vector must not be empty; an even count averages the middle two, so {1,
// 2, 4, 10} gives 3.
inline double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double mean_of(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / double(v.size());
}

inline double sigma_of(const std::vector<double> &v, double median)
{
    std::vector<double> deviations;
    for (double x : v)
        deviations.push_back(std::abs(x - median));
    // The factor scales the median deviation to the standard deviation of normal noise: {10, 11,
    // 12, 13, 100} about 12 gives 1.4826, unmoved by the 100.
    return 1.4826 * median_of(deviations);
}

struct Reference {
    float value;
    int rejected;
};

inline Reference reference(const std::vector<float> &samples, const CombineRule &rule)
{
    std::vector<double> v;
    for (float s : samples)
        if (!std::isnan(s))
            v.push_back(s);
    if (v.empty())
        return {no_value, 0};
    if (rule.method == CombineMethod::median)
        return {float(median_of(v)), 0};
    if (rule.rejection == Rejection::none || v.size() < 3)
        return {float(mean_of(v)), 0};
    if (rule.rejection == Rejection::sigma) {
        std::vector<double> kept = v;
        for (int round = 0; round < 10; ++round) {
            const double median = median_of(kept), sigma = sigma_of(kept, median);
            std::vector<double> next;
            for (double x : kept)
                if (x >= median - rule.low * sigma && x <= median + rule.high * sigma)
                    next.push_back(x);
            // Two equal groups under tight limits can both fall outside; the median of all valid
            // samples then stands in.
            if (next.empty())
                return {float(median_of(v)), int(v.size())};
            if (next.size() == kept.size())
                break;
            kept = next;
        }
        return {float(mean_of(kept)), int(v.size() - kept.size())};
    }
    std::vector<double> w = v;
    std::vector<bool> replaced(v.size(), false);
    for (int round = 0; round < 10; ++round) {
        const double median = median_of(w), sigma = sigma_of(w, median);
        const double lower = median - rule.low * sigma, upper = median + rule.high * sigma;
        bool any = false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] < lower || w[i] > upper) {
                // Moved to the limit, not dropped, so mean_of still divides by the full count;
                // replaced counts a sample once however many rounds move it.
                w[i] = w[i] < lower ? lower : upper;
                replaced[i] = true;
                any = true;
            }
        }
        if (!any)
            break;
    }
    return {float(mean_of(w)), int(std::count(replaced.begin(), replaced.end(), true))};
}

} // namespace combine_reference
