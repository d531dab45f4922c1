#include "imaging/deep_scale_analysis.h"

#include "imaging/dark_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

// The noise at scale k over the counting pairs (1, 2) of a channel, with
// a = t1 - t2 and b = S1 - S2, is N(k) = sum (a - b)^2. Tables per pair of
// dark values, as for 8-bit samples, would need 2^32 slots for 16-bit ones;
// instead the pass gathers sums from which N follows at every k.
//
// Integer samples, S = floor(d*k/255), exactly. Write d*k = 255*S + r with
// r = (d*k) mod 255, which depends on d only through m = d mod 255:
// r = (m*k) mod 255. Then with delta = d1 - d2 and rho = r1 - r2,
//   255 (a - b) = 255 a - delta k + rho
// and summed over the pairs,
//   255^2 N(k) = 255^2 A - 510 k X + k^2 D + 510 Ra(k) - 2 k Rd(k) + Q(k)
// where
//   A = sum a^2, X = sum a delta, D = sum delta^2        (plain sums)
//   Ra(k) = sum a rho = sum over m of r(m, k) * steps_at[m]
//   Rd(k) = sum delta rho = sum over m of r(m, k) * dark_steps_at[m]
//   Q(k) = sum rho^2 = sum over residues (m1, m2) of pairs_at[m1][m2] * (r(m1, k) - r(m2, k))^2
// with steps_at[m] the sum of t - t' over the pair ends whose dark value is
// m mod 255 (t its test value, t' the other end's), dark_steps_at[m] the
// same of d - d', and pairs_at the pairs per residues of their dark values.
// All of it is integer arithmetic, in 128 bits: the curves are exact, the
// same as a pass at each k would give, then rounded once to a double. The
// hot pairs' fit is the same over the hot pairs, without its A.
//
// Float samples, S = d*k/255. In exact arithmetic b = delta * k/255, and N
// is a parabola in k: N(k) = A - 2 (k/255) X + (k/255)^2 D. The kernel
// rounds S to a float twice (d*k, then /255): S moves by at most 2u|S|,
// u = 2^-24, so b by e with |e| <= 2u (|S1| + |S2|). The noise of the
// pictures the kernel makes, N' = sum (a - b - e)^2, then differs from N by
//   |N' - N| <= 2 sqrt(N E) + E,  E = sum e^2 <= (2u k/255)^2 sum (|d1| + |d2|)^2
// (Cauchy-Schwarz). With q the root mean square of |d1| + |d2| over the
// pairs and sigma the noise of one sample, N = 2 sigma^2 per pair, so
//   |N' - N| / N <= 2 rho + rho^2,  rho = sqrt(E / N) <= 2u (k/255) q / (sqrt(2) sigma)
// which is below 0.1 % (rho <= 0.0005) wherever q / sigma < 1,000 * 255 / k:
// at 100 %, wherever the dark frame's typical value is below about 500 times
// the image's noise. (A 16-bit camera's dark level of 1,000 ADU against
// 10 ADU of noise is 100 times.) The sums themselves are added in doubles a
// row at a time and rows in long doubles, so their rounding, at most about
// (row length + rows) * 2^-53 of the sums of |terms|, is far below that.
// The hot pairs' fit needs only X and D over the hot pairs; the pass keeps
// them per binary exponent of |delta|, so that the step from which a pair
// counts as hot can be chosen after the pass, from the largest value seen.
//
// The clipped samples at k, those with t < S(d, k), are exact for every type:
// S grows (or, for negative float d, falls) with k, so the scales at which a
// sample clips are one run that starts at 0 or ends at 255; the pass counts
// where each run starts and ends.
//
// A pair counts when none of its samples is saturated (the largest integer
// value) or, for floats, when all are finite; NaN and infinity are counted
// and left out of every pair.

namespace {

constexpr int residues = 255;
// pairs_at's slot for a pair that does not count, so that the loop needs no
// branch; it is never read.
constexpr std::size_t uncounted_pair_slot = residues * residues;
constexpr std::size_t residue_pair_slots = uncounted_pair_slot + 1;

using Wide = __int128;

// A change of the clipped count at each scale: +1 where a sample's run of
// clipped scales starts, -1 just past where it ends.
using ClipChanges = std::array<std::int64_t, scale_count + 1>;

// The scale from which 0 <= t < d clips: the least k with floor(d*k/255) > t,
// that is with d*k >= 255 (t + 1). At most 255, since t + 1 <= d.
template <class Sample>
int first_clipping_scale(Sample d, Sample t)
{
    const std::uint32_t x = 255 * (std::uint32_t(t) + 1);
    return int((x + d - 1) / d);
}

// Sums of one channel's pairs, all or hot ones, for integer samples.
struct IntegerPairSums {
    IntegerPairSums()
        : pairs_at(residue_pair_slots)
    {
    }
    Wide step_products = 0; // X
    Wide dark_squared = 0;  // D
    std::array<std::int64_t, residues> steps_at{};
    std::array<std::int64_t, residues> dark_steps_at{};
    ZeroedArray<std::uint64_t> pairs_at; // [m1 * 255 + m2]
    std::uint64_t pairs = 0;

    void add_pair(int m1, int m2, std::int64_t a, std::int64_t delta)
    {
        step_products += a * delta;
        dark_squared += delta * delta;
        add_residues(m1, m2, a, delta);
        ++pairs_at[std::size_t(m1 * residues + m2)];
        ++pairs;
    }
    void add_residues(int m1, int m2, std::int64_t a, std::int64_t delta)
    {
        steps_at[std::size_t(m1)] += a;
        steps_at[std::size_t(m2)] -= a;
        dark_steps_at[std::size_t(m1)] += delta;
        dark_steps_at[std::size_t(m2)] -= delta;
    }
    void add(const IntegerPairSums &other)
    {
        step_products += other.step_products;
        dark_squared += other.dark_squared;
        for (int m = 0; m < residues; ++m) {
            steps_at[std::size_t(m)] += other.steps_at[std::size_t(m)];
            dark_steps_at[std::size_t(m)] += other.dark_steps_at[std::size_t(m)];
        }
        for (std::size_t slot = 0; slot < uncounted_pair_slot; ++slot)
            pairs_at[slot] += other.pairs_at[slot];
        pairs += other.pairs;
    }
};

struct IntegerChannelSums {
    Wide squared_steps = 0; // A
    IntegerPairSums all;
    IntegerPairSums hot;
    ClipChanges clip_changes{};
};

// Sums of one channel's pairs for float samples; hot ones by the binary
// exponent of |delta| (the exponent field of a double).
struct FloatChannelSums {
    long double squared_steps = 0; // A
    long double step_products = 0; // X
    long double dark_squared = 0;  // D
    std::vector<double> step_products_by_exponent = std::vector<double>(2048);
    std::vector<double> dark_squared_by_exponent = std::vector<double>(2048);
    std::vector<std::uint64_t> pairs_by_exponent = std::vector<std::uint64_t>(2048);
    std::uint64_t pairs = 0;
    ClipChanges clip_changes{};
};

int exponent_field(double value) { return int(std::bit_cast<std::uint64_t>(value) >> 52 & 0x7FF); }

bool is_finite(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7F800000) != 0x7F800000; }

// Adds the run of scales at which the correction clips a float sample.
void add_clipping(float d, float t, ClipChanges &changes)
{
    const auto clipped_at = [d, t](int k) { return clipped_at_zero(t, scaled_sample(d, std::uint8_t(k))); };
    const bool at_zero = clipped_at(0);
    if (at_zero == clipped_at(full_scale)) {
        changes[0] += at_zero; // every scale or none
        return;
    }
    // The least k at which the answer differs from that at 0.
    int same = 0;
    int differs = full_scale;
    while (differs - same > 1) {
        const int middle = (same + differs) / 2;
        (clipped_at(middle) == at_zero ? same : differs) = middle;
    }
    if (at_zero) {
        ++changes[0];
        --changes[std::size_t(differs)];
    } else {
        ++changes[std::size_t(differs)];
    }
}

void add_clipped(const ClipChanges &changes, std::array<std::uint64_t, scale_count> &clipped)
{
    std::int64_t running = 0;
    for (int k = 0; k < scale_count; ++k) {
        running += changes[std::size_t(k)];
        clipped[std::size_t(k)] += std::uint64_t(running);
    }
}

// The rows of a part and its pairs to the right and downwards, `gap` samples
// of its colour apart, the pairs from its last rows into the next part's
// included.
struct PartRows {
    int first;
    int end;
};

template <class Sample>
class IntegerPass final : public ScalePass {
public:
    IntegerPass(const Picture &dark, const Picture &raw_test, int gap)
        : dark_(dark)
        , raw_test_(raw_test)
        , common_(dark.size().boundedTo(raw_test.size()))
        , channels_(dark.channels())
        , gap_(gap)
    {
        const int count = pass_part_count(common_.height());
        for (int p = 0; p < count; ++p)
            parts_.push_back({common_.height() * p / count, common_.height() * (p + 1) / count});
        sums_.resize(std::size_t(count));
        for (auto &part : sums_)
            for (int c = 0; c < channels_; ++c)
                part.push_back(std::make_unique<IntegerChannelSums>());
    }

    int part_count() const override { return int(parts_.size()); }

    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
        if (channels_ == 1)
            run<1>(parts_[std::size_t(part)], sums_[std::size_t(part)], stop);
        else
            run<3>(parts_[std::size_t(part)], sums_[std::size_t(part)], stop);
    }

    ScaleCurves curves() const override;

private:
    static constexpr Sample saturated = std::numeric_limits<Sample>::max();
    // 16 steps of 255 at any depth: 16 for 8-bit samples, 4112 for 16-bit.
    static constexpr int hot_step = hot_pair_dark_step * (int(saturated) / 255);

    template <int channels>
    void run(PartRows rows, std::vector<std::unique_ptr<IntegerChannelSums>> &sums,
             const std::atomic<bool> &stop) noexcept
    {
        const int width = common_.width();
        const int height = common_.height();
        for (int y = rows.first; y < rows.end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const Sample *d = dark_.row_of<Sample>(y);
            const Sample *t = raw_test_.row_of<Sample>(y);
            const bool has_below = y + gap_ < height;
            const Sample *d_below = has_below ? dark_.row_of<Sample>(y + gap_) : nullptr;
            const Sample *t_below = has_below ? raw_test_.row_of<Sample>(y + gap_) : nullptr;
            // The row's sums in 64 bits: a row's pairs cannot overflow them.
            std::uint64_t squared[channels] = {};
            std::int64_t products[channels] = {};
            std::uint64_t dark_squared[channels] = {};
            for (int x = 0; x < width; ++x) {
                const bool has_right = x + gap_ < width;
                for (int c = 0; c < channels; ++c) {
                    IntegerChannelSums &channel = *sums[std::size_t(c)];
                    const std::size_t i = std::size_t(x) * channels + c;
                    const Sample d1 = d[i];
                    const Sample t1 = t[i];
                    if (t1 < d1) [[unlikely]]
                        ++channel.clip_changes[std::size_t(first_clipping_scale(d1, t1))];
                    const bool counts1 = d1 != saturated && t1 != saturated;
                    const int m1 = d1 % residues;
                    const auto add_pair = [&](Sample d2, Sample t2) {
                        const bool counts = counts1 && d2 != saturated && t2 != saturated;
                        const std::int64_t a = counts ? std::int64_t(t1) - t2 : 0;
                        const std::int64_t delta = counts ? std::int64_t(d1) - d2 : 0;
                        const int m2 = d2 % residues;
                        squared[c] += std::uint64_t(a * a);
                        products[c] += a * delta;
                        dark_squared[c] += std::uint64_t(delta * delta);
                        channel.all.add_residues(m1, m2, a, delta);
                        ++channel.all.pairs_at[counts ? std::size_t(m1 * residues + m2) : uncounted_pair_slot];
                        channel.all.pairs += counts;
                        if (std::abs(delta) >= hot_step) [[unlikely]]
                            channel.hot.add_pair(m1, m2, a, delta);
                    };
                    if (has_right)
                        add_pair(d[i + std::size_t(gap_) * channels], t[i + std::size_t(gap_) * channels]);
                    if (has_below)
                        add_pair(d_below[i], t_below[i]);
                }
            }
            for (int c = 0; c < channels; ++c) {
                IntegerChannelSums &channel = *sums[std::size_t(c)];
                channel.squared_steps += squared[c];
                channel.all.step_products += products[c];
                channel.all.dark_squared += dark_squared[c];
            }
        }
    }

    Picture dark_;
    Picture raw_test_;
    QSize common_;
    int channels_;
    int gap_;
    std::vector<PartRows> parts_;
    std::vector<std::vector<std::unique_ptr<IntegerChannelSums>>> sums_; // [part][channel]
};

// The residue pairs that change with k: (m1, m2) with m1 < m2 and the pairs
// of either order.
struct ResiduePairs {
    std::vector<std::uint16_t> first;
    std::vector<std::uint16_t> second;
    std::vector<std::uint64_t> pairs;
};

ResiduePairs residue_pairs(const IntegerPairSums &sums)
{
    ResiduePairs out;
    for (int m1 = 0; m1 < residues; ++m1)
        for (int m2 = m1 + 1; m2 < residues; ++m2) {
            const std::uint64_t n = sums.pairs_at[std::size_t(m1 * residues + m2)]
                                    + sums.pairs_at[std::size_t(m2 * residues + m1)];
            if (n == 0)
                continue;
            out.first.push_back(std::uint16_t(m1));
            out.second.push_back(std::uint16_t(m2));
            out.pairs.push_back(n);
        }
    return out;
}

// 255^2 times the k-dependent part of the sum of (a - b)^2 over the pairs:
//   - 510 k X + k^2 D + 510 Ra(k) - 2 k Rd(k) + Q(k)
Wide scaled_part(const IntegerPairSums &sums, const ResiduePairs &pairs, int k)
{
    std::array<std::int64_t, residues> r;
    for (int m = 0; m < residues; ++m)
        r[std::size_t(m)] = m * k % residues;
    Wide steps = 0;
    Wide dark_steps = 0;
    for (int m = 0; m < residues; ++m) {
        steps += Wide(r[std::size_t(m)]) * sums.steps_at[std::size_t(m)];
        dark_steps += Wide(r[std::size_t(m)]) * sums.dark_steps_at[std::size_t(m)];
    }
    Wide residue_squares = 0;
    for (std::size_t i = 0; i < pairs.pairs.size(); ++i) {
        const std::int64_t rho = r[pairs.first[i]] - r[pairs.second[i]];
        residue_squares += Wide(pairs.pairs[i]) * (rho * rho);
    }
    return -510 * Wide(k) * sums.step_products + Wide(k) * k * sums.dark_squared + 510 * steps - 2 * Wide(k) * dark_steps
           + residue_squares;
}

template <class Sample>
ScaleCurves IntegerPass<Sample>::curves() const
{
    ScaleCurves curves;
    curves.sample_type = dark_.sample_type();
    curves.channels = channels_;
    curves.samples_per_channel = std::uint64_t(common_.width()) * std::uint64_t(common_.height());
    curves.hot_step = hot_step;
    curves.mosaic = gap_ == 2;
    if (sums_.empty())
        return curves;
    for (int c = 0; c < channels_; ++c) {
        IntegerChannelSums channel;
        for (const auto &part : sums_) {
            const IntegerChannelSums &of_part = *part[std::size_t(c)];
            channel.squared_steps += of_part.squared_steps;
            channel.all.add(of_part.all);
            channel.hot.add(of_part.hot);
            for (std::size_t k = 0; k < channel.clip_changes.size(); ++k)
                channel.clip_changes[k] += of_part.clip_changes[k];
        }
        add_clipped(channel.clip_changes, curves.clipped[std::size_t(c)]);
        curves.pairs += channel.all.pairs;
        curves.hot_pairs += channel.hot.pairs;
        const ResiduePairs all_pairs = residue_pairs(channel.all);
        const ResiduePairs hot_pairs = residue_pairs(channel.hot);
        constexpr Wide square_of_255 = 255 * 255;
        for (int p = 0; p < point_count; ++p) {
            const int k = scale_of_point(p);
            // Each term is 255^2 (a - b)^2: the divisions are exact.
            const Wide noise = square_of_255 * channel.squared_steps + scaled_part(channel.all, all_pairs, k);
            curves.noise[std::size_t(c)][std::size_t(p)] = double(noise / square_of_255);
            if (channel.hot.pairs > 0)
                curves.hot_fit[std::size_t(p)] += double(scaled_part(channel.hot, hot_pairs, k) / square_of_255);
        }
    }
    return curves;
}

class FloatPass final : public ScalePass {
public:
    FloatPass(const Picture &dark, const Picture &raw_test, int gap)
        : dark_(dark)
        , raw_test_(raw_test)
        , common_(dark.size().boundedTo(raw_test.size()))
        , channels_(dark.channels())
        , gap_(gap)
    {
        const int count = pass_part_count(common_.height());
        for (int p = 0; p < count; ++p)
            parts_.push_back({common_.height() * p / count, common_.height() * (p + 1) / count});
        sums_.resize(std::size_t(count));
        for (Part &part : sums_)
            part.channels.resize(std::size_t(channels_));
    }

    int part_count() const override { return int(parts_.size()); }

    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
        if (channels_ == 1)
            run<1>(parts_[std::size_t(part)], sums_[std::size_t(part)], stop);
        else
            run<3>(parts_[std::size_t(part)], sums_[std::size_t(part)], stop);
    }

    ScaleCurves curves() const override;

private:
    struct Part {
        std::vector<FloatChannelSums> channels;
        std::uint64_t not_finite = 0;
        float largest = 0; // the largest |value| of a finite sample
    };

    template <int channels>
    void run(PartRows rows, Part &sums, const std::atomic<bool> &stop) noexcept
    {
        const int width = common_.width();
        const int height = common_.height();
        for (int y = rows.first; y < rows.end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const float *d = dark_.row_of<float>(y);
            const float *t = raw_test_.row_of<float>(y);
            const bool has_below = y + gap_ < height;
            const float *d_below = has_below ? dark_.row_of<float>(y + gap_) : nullptr;
            const float *t_below = has_below ? raw_test_.row_of<float>(y + gap_) : nullptr;
            double squared[channels] = {};
            double products[channels] = {};
            double dark_squared[channels] = {};
            std::uint64_t pairs[channels] = {};
            std::uint64_t not_finite = 0;
            float largest = sums.largest;
            for (int x = 0; x < width; ++x) {
                const bool has_right = x + gap_ < width;
                for (int c = 0; c < channels; ++c) {
                    FloatChannelSums &channel = sums.channels[std::size_t(c)];
                    const std::size_t i = std::size_t(x) * channels + c;
                    const float d1 = d[i];
                    const float t1 = t[i];
                    add_clipping(d1, t1, channel.clip_changes);
                    const bool counts1 = is_finite(d1) && is_finite(t1);
                    not_finite += !counts1;
                    largest = std::max(largest, counts1 ? std::max(std::abs(d1), std::abs(t1)) : 0.0f);
                    const auto add_pair = [&](float d2, float t2) {
                        const bool counts = counts1 && is_finite(d2) && is_finite(t2);
                        // Differences of two floats are exact in doubles.
                        const double a = counts ? double(t1) - double(t2) : 0.0;
                        const double delta = counts ? double(d1) - double(d2) : 0.0;
                        squared[c] += a * a;
                        products[c] += a * delta;
                        dark_squared[c] += delta * delta;
                        pairs[c] += counts;
                        const std::size_t e = std::size_t(exponent_field(delta));
                        channel.step_products_by_exponent[e] += a * delta;
                        channel.dark_squared_by_exponent[e] += delta * delta;
                        channel.pairs_by_exponent[e] += counts;
                    };
                    if (has_right)
                        add_pair(d[i + std::size_t(gap_) * channels], t[i + std::size_t(gap_) * channels]);
                    if (has_below)
                        add_pair(d_below[i], t_below[i]);
                }
            }
            for (int c = 0; c < channels; ++c) {
                FloatChannelSums &channel = sums.channels[std::size_t(c)];
                channel.squared_steps += squared[c];
                channel.step_products += products[c];
                channel.dark_squared += dark_squared[c];
                channel.pairs += pairs[c];
            }
            sums.not_finite += not_finite;
            sums.largest = largest;
        }
    }

    Picture dark_;
    Picture raw_test_;
    QSize common_;
    int channels_;
    int gap_;
    std::vector<PartRows> parts_;
    std::vector<Part> sums_;
};

// The hot step of float samples: 16 steps of 255 of the largest value either
// picture holds, where hot pixels and stars saturate, to the nearest power
// of two (the pass keeps the hot sums per binary exponent). None without a
// value other than 0.
double float_hot_step(float largest)
{
    if (!(largest > 0))
        return std::numeric_limits<double>::infinity();
    return std::exp2(std::round(std::log2(double(largest) * hot_pair_dark_step / full_scale)));
}

ScaleCurves FloatPass::curves() const
{
    ScaleCurves curves;
    curves.sample_type = SampleType::float32;
    curves.channels = channels_;
    curves.samples_per_channel = std::uint64_t(common_.width()) * std::uint64_t(common_.height());
    curves.mosaic = gap_ == 2;
    float largest = 0;
    for (const Part &part : sums_) {
        curves.not_finite += part.not_finite;
        largest = std::max(largest, part.largest);
    }
    curves.hot_step = float_hot_step(largest);
    // Pairs whose |delta| has this exponent field or more are hot.
    const int first_hot_exponent = std::isinf(curves.hot_step) ? 2047 : exponent_field(curves.hot_step);
    for (int c = 0; c < channels_; ++c) {
        long double squared = 0;
        long double products = 0;
        long double dark_squared = 0;
        long double hot_products = 0;
        long double hot_dark_squared = 0;
        ClipChanges clip_changes{};
        for (const Part &part : sums_) {
            const FloatChannelSums &channel = part.channels[std::size_t(c)];
            squared += channel.squared_steps;
            products += channel.step_products;
            dark_squared += channel.dark_squared;
            curves.pairs += channel.pairs;
            for (int e = first_hot_exponent; e < 2047; ++e) {
                hot_products += channel.step_products_by_exponent[std::size_t(e)];
                hot_dark_squared += channel.dark_squared_by_exponent[std::size_t(e)];
                curves.hot_pairs += channel.pairs_by_exponent[std::size_t(e)];
            }
            for (std::size_t k = 0; k < clip_changes.size(); ++k)
                clip_changes[k] += channel.clip_changes[k];
        }
        add_clipped(clip_changes, curves.clipped[std::size_t(c)]);
        for (int p = 0; p < point_count; ++p) {
            const long double scale = (long double)(scale_of_point(p)) / full_scale;
            // Rounding may take a sum that is 0 in exact arithmetic a little below.
            curves.noise[std::size_t(c)][std::size_t(p)] =
                std::max(0.0, double(squared - 2 * scale * products + scale * scale * dark_squared));
            curves.hot_fit[std::size_t(p)] += double(scale * scale * hot_dark_squared - 2 * scale * hot_products);
        }
    }
    return curves;
}

} // namespace

std::unique_ptr<ScalePass> deep_scale_pass(const Picture &dark, const Picture &raw_test)
{
    if (dark.is_null() || raw_test.is_null() || !dark.same_kind(raw_test))
        return nullptr;
    // A mono mosaic pairs each sample with the next of its own colour.
    const bool mosaic = dark.channels() == 1
                        && !(dark.origin().bayer_pattern.isEmpty() && raw_test.origin().bayer_pattern.isEmpty());
    const int gap = mosaic ? 2 : 1;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        return std::make_unique<IntegerPass<std::uint8_t>>(dark, raw_test, gap);
    case SampleType::uint16:
        return std::make_unique<IntegerPass<std::uint16_t>>(dark, raw_test, gap);
    case SampleType::float32:
        return std::make_unique<FloatPass>(dark, raw_test, gap);
    }
    return nullptr;
}
