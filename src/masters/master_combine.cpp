#include "masters/master_combine.h"

#include "masters/register_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

std::atomic<CombineKernels> combine_kernels{CombineKernels::best};

// The median of sorted values v[lo] .. v[hi - 1], hi > lo.
double sorted_median(const double *v, int lo, int hi)
{
    const int n = hi - lo;
    const int middle = lo + n / 2;
    return n % 2 == 1 ? v[middle] : (v[middle - 1] + v[middle]) / 2.0;
}

// The k-th smallest (from 0) of |v[i] - median| over sorted v[lo] ..
// v[hi - 1], whose middle is the median: the deviations below the middle and
// those from it up are each sorted outwards, so the k-th is the least, over
// the splits of k + 1 deviations between the two runs, of the last taken.
// The splits are independent of each other, without a branch.
double kth_sorted_deviation(const double *v, int lo, int hi, double median, int k)
{
    const int n = hi - lo, middle = lo + n / 2, below_count = n / 2, above_count = n - n / 2;
    constexpr double none = -std::numeric_limits<double>::infinity();
    double least = std::numeric_limits<double>::infinity();
    // i deviations from below, the last median - v[middle - i]; k + 1 - i
    // from above, the last v[middle + k - i] - median.
    for (int i = std::max(0, k + 1 - above_count); i <= std::min(k + 1, below_count); ++i) {
        const double below = i == 0 ? none : median - v[middle - std::max(i, 1)];
        const double above = i == k + 1 ? none : v[std::min(middle + k - i, hi - 1)] - median;
        least = std::min(least, std::max(below, above));
    }
    return least;
}

// The median of |v[i] - median| over sorted v[lo] .. v[hi - 1], hi > lo.
double sorted_mad(const double *v, int lo, int hi, double median)
{
    const int n = hi - lo;
    const double upper = kth_sorted_deviation(v, lo, hi, median, n / 2);
    return n % 2 == 1 ? upper : (kth_sorted_deviation(v, lo, hi, median, n / 2 - 1) + upper) / 2.0;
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

using Network = std::vector<std::pair<int, int>>;

// Batcher's odd-even merge sort for `count` inputs: the compare-exchange
// pairs (low, high) that sort any `count` values, the same for every place,
// so that a block of places is sorted side by side without a branch. Built
// for the next power of two; a pair that reaches past `count` compares with
// a value above all and exchanges nothing, so it is left out.
Network sorting_network(int count)
{
    Network pairs;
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
// Blocks of up to this many frames settle their first round side by side.
constexpr int max_block_frames = 128;

// block[f * block_places + j] sorted over f for each j.
__attribute__((always_inline)) inline void sort_block_body(const Network &network, float *block)
{
    for (const auto &[low, high] : network) {
        float *a = block + std::size_t(low) * block_places;
        float *b = block + std::size_t(high) * block_places;
        for (int j = 0; j < block_places; ++j) {
            const float x = a[j], y = b[j];
            a[j] = std::min(x, y);
            b[j] = std::max(x, y);
        }
    }
}

void sort_block_plain(const Network &network, float *block) { sort_block_body(network, block); }

// Two exchanges of 8 places an instruction each, where the processor has them.
__attribute__((target("avx2"))) void sort_block_avx2(const Network &network, float *block)
{
    sort_block_body(network, block);
}

// The first round of a rejection for a block of places, each with all its
// `n` samples, sorted: where it drops (or replaces) nothing, the place is
// settled, its result the mean of all; the others go their rounds one
// place at a time. The same arithmetic as sigma_clipped() and
// winsorized(), in the same order, side by side: the median is the
// sorted middle, and the MAD the k-th smallest of the deviations below the
// median and those above it, two sorted runs, which is the least over the
// splits i of max(i-th last below, (k - i)-th above).
// The k-th smallest deviation (from 0) of each of the block's places from
// its median, `x` the samples as double, sorted, x[f * block_places + j].
__attribute__((always_inline)) inline void kth_deviation(const double *__restrict x, int n, int k,
                                                         const double *__restrict median, double *__restrict to)
{
    const int middle = n / 2;
    for (int j = 0; j < block_places; ++j)
        to[j] = std::numeric_limits<double>::infinity();
    // i deviations from below (the last median - x[middle - i]), k + 1 - i
    // from above (the last x[middle + k - i] - median); a split that takes
    // more than a run holds is none.
    for (int i = std::max(0, k + 1 - (n - middle)); i <= std::min(k + 1, middle); ++i) {
        const double *below = x + std::size_t(middle - i) * block_places;
        const double *above = x + std::size_t(middle + k - i) * block_places;
        if (i == 0) {
            for (int j = 0; j < block_places; ++j)
                to[j] = std::min(to[j], above[j] - median[j]);
        } else if (i == k + 1) {
            for (int j = 0; j < block_places; ++j)
                to[j] = std::min(to[j], median[j] - below[j]);
        } else {
            for (int j = 0; j < block_places; ++j)
                to[j] = std::min(to[j], std::max(median[j] - below[j], above[j] - median[j]));
        }
    }
}

__attribute__((always_inline)) inline void first_round_body(const float *block, int n, const CombineRule &rule,
                                                             double *result, bool *settled)
{
    // The samples as double once: each appears in several splits.
    double x[max_block_frames * block_places];
    for (int i = 0; i < n * block_places; ++i)
        x[i] = double(block[i]);
    const int middle = n / 2;
    double median[block_places], mad[block_places], next[block_places];
    const double *at_middle = x + std::size_t(middle) * block_places;
    for (int j = 0; j < block_places; ++j)
        median[j] = n % 2 == 1 ? at_middle[j] : (at_middle[j - block_places] + at_middle[j]) / 2.0;
    kth_deviation(x, n, n / 2, median, mad);
    if (n % 2 == 0) {
        kth_deviation(x, n, n / 2 - 1, median, next);
        for (int j = 0; j < block_places; ++j)
            mad[j] = (next[j] + mad[j]) / 2.0;
    }
    const double *first = x, *last = x + std::size_t(n - 1) * block_places;
    for (int j = 0; j < block_places; ++j) {
        const double sigma = mad_to_sigma * mad[j];
        const double lower = median[j] - rule.low * sigma, upper = median[j] + rule.high * sigma;
        settled[j] = !(first[j] < lower) && !(last[j] > upper);
        result[j] = 0.0;
    }
    for (int f = 0; f < n; ++f)
        for (int j = 0; j < block_places; ++j)
            result[j] += x[std::size_t(f) * block_places + std::size_t(j)];
    for (int j = 0; j < block_places; ++j)
        result[j] /= double(n);
}

void first_round_plain(const float *block, int n, const CombineRule &rule, double *result, bool *settled)
{
    first_round_body(block, n, rule, result, settled);
}

__attribute__((target("avx2"))) void first_round_avx2(const float *block, int n, const CombineRule &rule,
                                                      double *result, bool *settled)
{
    first_round_body(block, n, rule, result, settled);
}

void first_round(const float *block, int n, const CombineRule &rule, double *result, bool *settled)
{
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2)
        first_round_avx2(block, n, rule, result, settled);
    else
        first_round_plain(block, n, rule, result, settled);
}

void sort_block(const Network &network, float *block)
{
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2)
        sort_block_avx2(network, block);
    else
        sort_block_plain(network, block);
}

// The kernel for `count` frames on this processor, and the places it takes
// at once; none where the count or the processor has none.
template <class Sample>
std::pair<RegisterKernel<Sample>, int> register_kernel(int count)
{
    if (count < 2 || count > register_frames || combine_kernels == CombineKernels::portable)
        return {nullptr, 0};
    static const bool has_avx512 = __builtin_cpu_supports("avx512f");
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx512 && combine_kernels == CombineKernels::best)
        return {avx512_kernels<Sample>()[std::size_t(count - 2)], 16};
    if (has_avx2)
        return {avx2_kernels<Sample>()[std::size_t(count - 2)], 8};
    return {nullptr, 0};
}

template <class Sample>
void combine_samples_of(const Sample *const *frames, int count, std::size_t samples, const CombineRule &rule,
                        float *out, CombineCounts &counts)
{
    std::vector<double> values(std::size_t(std::max(count, 1)));
    double *v = values.data();
    CombineRule applied = rule;
    if (rule.method == CombineMethod::median)
        applied.rejection = Rejection::none;
    std::int64_t used = 0, rejected = 0;
    const Network network = sorting_network(count);
    // block[f * block_places + j]: frame f's sample at place i + j.
    std::vector<float> block(std::size_t(std::max(count, 1)) * block_places);
    // A block's places settle at once by the median or the mean of all
    // (no rejection), or by the first round of a rejection; the rest go
    // their rounds one place at a time.
    const bool median_only = applied.method == CombineMethod::median;
    const bool plain = median_only || applied.rejection == Rejection::none || count < min_rejection_samples;
    const bool rejecting = !plain && count <= max_block_frames;
    double settled_result[block_places];
    bool settled[block_places];
    // A place by itself: its samples that are not NaN, sorted.
    const auto one_place = [&](std::size_t i) {
        int n = 0;
        for (int f = 0; f < count; ++f) {
            const float sample = float(frames[f][i]);
            if (!std::isnan(sample))
                v[n++] = sample;
        }
        used += n;
        std::sort(v, v + n);
        out[i] = float(combined(v, n, applied, rejected));
    };
    std::size_t i = 0;
    if (const auto [kernel, lanes] = register_kernel<Sample>(count); kernel) {
        float sorted[register_frames * 16];
        for (; i + std::size_t(lanes) <= samples; i += std::size_t(lanes)) {
            const RegisterBlock block = kernel(frames, i, applied, median_only, !plain, out + i, sorted);
            if (!block.finite) {
                for (int j = 0; j < lanes; ++j)
                    one_place(i + std::size_t(j));
                continue;
            }
            used += std::int64_t(count) * lanes;
            for (std::uint32_t unsettled = block.unsettled; unsettled != 0; unsettled &= unsettled - 1) {
                const int j = std::countr_zero(unsettled);
                for (int f = 0; f < count; ++f)
                    v[f] = sorted[f * lanes + j];
                out[i + std::size_t(j)] = float(combined(v, count, applied, rejected));
            }
        }
    }
    for (; i + block_places <= samples; i += block_places) {
        // x * 0 is NaN for a NaN or an infinity, else 0: a sum for each
        // place tells, side by side.
        float not_finite[block_places] = {};
        for (int f = 0; f < count; ++f) {
            float *to = block.data() + std::size_t(f) * block_places;
            for (int j = 0; j < block_places; ++j)
                to[j] = float(frames[f][i + std::size_t(j)]);
            for (int j = 0; j < block_places; ++j)
                not_finite[j] += to[j] * 0.0f;
        }
        float any_not_finite = 0.0f;
        for (int j = 0; j < block_places; ++j)
            any_not_finite += not_finite[j];
        // The network's min and max do not order NaN or pass infinities
        // through unchanged: such a block goes a place at a time.
        if (std::isnan(any_not_finite)) {
            for (int j = 0; j < block_places; ++j)
                one_place(i + std::size_t(j));
            continue;
        }
        sort_block(network, block.data());
        if (rejecting) {
            first_round(block.data(), count, applied, settled_result, settled);
        } else if (!plain) {
            std::fill(settled, settled + block_places, false);
        } else {
            // The median, or the mean, of every place at once, as
            // combined() makes them of the sorted samples.
            const float *middle = block.data() + std::size_t(count / 2) * block_places;
            for (int j = 0; j < block_places; ++j) {
                settled[j] = true;
                if (median_only)
                    settled_result[j] = count % 2 == 1 ? double(middle[j])
                                                       : (double(middle[j - block_places]) + double(middle[j])) / 2.0;
                else
                    settled_result[j] = 0.0;
            }
            if (!median_only) {
                for (int f = 0; f < count; ++f)
                    for (int j = 0; j < block_places; ++j)
                        settled_result[j] += double(block[std::size_t(f) * block_places + std::size_t(j)]);
                for (int j = 0; j < block_places; ++j)
                    settled_result[j] /= double(count);
            }
        }
        for (int j = 0; j < block_places; ++j) {
            if (settled[j]) {
                out[i + std::size_t(j)] = float(settled_result[j]);
                continue;
            }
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

} // namespace

void combine_samples(const float *const *frames, int count, std::size_t samples, const CombineRule &rule, float *out,
                     CombineCounts &counts)
{
    combine_samples_of(frames, count, samples, rule, out, counts);
}

void combine_samples(const std::uint16_t *const *frames, int count, std::size_t samples, const CombineRule &rule,
                     float *out, CombineCounts &counts)
{
    combine_samples_of(frames, count, samples, rule, out, counts);
}

void use_combine_kernels(CombineKernels kernels) { combine_kernels.store(kernels); }
