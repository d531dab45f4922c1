#include "analysis/deep_pass.h"

#include "imaging/dark_kernel.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

// The noise at scale k over the counting pairs of a channel is
// N(k) = sum (a - b)^2, a = t1 - t2 and b = S1 - S2, as for integer samples
// (deep_scale_analysis.cpp, which also says how clipping is counted and how
// the pass runs over a bias).
//
// Float samples, S = d*k/255. In exact arithmetic b = delta * k/255, and N
// is a parabola in k: N(k) = A - 2 (k/255) X + (k/255)^2 D. The kernel
// rounds S to a float twice (d*k, then /255): S moves by at most v|S|,
// v = 2u + u^2, u = 2^-24, so b by e with |e| <= v (|S1| + |S2|). The noise
// of the pictures the kernel makes, N' = sum (a - b - e)^2, then differs
// from N by
//   |N' - N| <= 2 sqrt(N E) + E,  E = sum e^2 <= (v k/255)^2 sum (|d1| + |d2|)^2
// (Cauchy-Schwarz). With q the root mean square of |d1| + |d2| over the
// pairs and sigma the noise of one sample, N = 2 sigma^2 per pair, so
//   |N' - N| / N <= 2 rho + rho^2,  rho = sqrt(E / N) <= v (k/255) q / (sqrt(2) sigma)
// which is below 0.1 % (rho <= 0.0005) wherever q / sigma < 5,900 * 255 / k:
// at 100 %, wherever the dark frame's typical value is below about 2,900
// times the image's noise, at 300 % about 1,000 times. (A 16-bit camera's
// dark level of 1,000 ADU against 10 ADU of noise is 100 times.) The sums themselves are added in doubles a
// row at a time and rows in long doubles, so their rounding, at most about
// (row length + rows) * 2^-53 of the sums of |terms|, is far below that.
// The hot pairs' fit needs only X and D over the hot pairs; the pass keeps
// them per binary exponent of |delta|, so that the step from which a pair
// counts as hot can be chosen after the pass, from the largest value seen.
//

namespace deep_pass {

namespace {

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

// Whether a float sample may clip at some scale. Most test samples lie at or
// above their dark sample, and so above every S up to 100 %: S(d, 255) is d
// within two roundings, below d * (1 + 2^-22) for d >= 0, and S <= 0 <= t
// for d < 0.
bool may_clip(float d, float t) { return !(t >= 0.0f && t > d * 1.000001f); }

// Over a bias b, from the dark current a = d - b and the test sample over
// the bias t' = t - b as the pass rounds them. S runs from S(0) = b to
// S(255) and is monotonic in k between, so a sample at or above both never
// clips: t' >= 0 says t >= b; S(255) is at most b for a <= 0, and otherwise
// the rounding to a float of no more than b + a (1 + 2^-22), which t lies
// at or above where t' >= a (1 + 2e-6) (a margin for the roundings of t'
// and of the product). Anything not finite takes the exact way.
bool may_clip_over_bias(float current, float above)
{
    return !(above >= 0.0f && is_finite(current) && is_finite(above)
             && (current <= 0.0f || above >= current * 1.000002f));
}

// Adds the run of scales at which the correction clips a float sample that
// may clip; with `over_bias`, by the rule over the bias sample b.
template <bool over_bias>
void add_clipping(float d, float b, float t, ClipChanges &changes)
{
    const auto clipped_at = [d, b, t](int k) {
        return clipped_at_zero(t, over_bias ? scaled_sample_over_bias(d, b, std::uint8_t(k))
                                            : scaled_sample(d, std::uint8_t(k)));
    };
    // The dark current and the test sample over the bias, for the estimate.
    const float current = over_bias ? d - b : d;
    const float above = over_bias ? t - b : t;
    if (current > 0.0f && std::isfinite(current) && above >= 0.0f && std::isfinite(above)) {
        // S rises with k, so the sample clips from the least k with t < S
        // on. S is b + (d - b)*k/255 within a few roundings: the least such
        // k lies next to 255 (t - b)/(d - b), and a step or two from there finds it.
        const double estimate = 255.0 * double(above) / double(current);
        int k = estimate >= full_scale + 1 ? full_scale + 1 : int(estimate);
        while (k > 0 && clipped_at(k - 1))
            --k;
        while (k <= full_scale && !clipped_at(k))
            ++k;
        if (k <= full_scale)
            ++changes[std::size_t(k)];
        return;
    }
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

class FloatPass final : public DeepPass {
public:
    FloatPass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap)
        // Float sums are rounded part by part: the parts stay those of
        // the processor's threads, however the pass is run, so that the
        // curves are the same.
        : DeepPass(dark, bias, raw_test, gap, 1, PassThreads::all)
    {
        sums_.resize(parts_.size());
        const std::size_t samples = std::size_t(common_.width()) * std::size_t(channels_);
        const std::size_t ring = bias_.in_force() ? std::size_t(gap + 1) : 0;
        for (Part &part : sums_) {
            part.channels.resize(std::size_t(channels_));
            part.currents.assign(ring, std::vector<float>(samples));
            part.tests_over_bias.assign(ring, std::vector<float>(samples));
        }
    }

    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
        const PartRows rows = parts_[std::size_t(part)];
        Part &sums = sums_[std::size_t(part)];
        if (bias_.in_force()) {
            if (channels_ == 1)
                run<1, true>(rows, sums, stop);
            else
                run<3, true>(rows, sums, stop);
        } else if (channels_ == 1) {
            run<1, false>(rows, sums, stop);
        } else {
            run<3, false>(rows, sums, stop);
        }
    }

    ScaleCurves curves() const override;

private:
    struct Part {
        std::vector<FloatChannelSums> channels;
        std::uint64_t not_finite = 0;
        float largest = 0; // the largest |value| of a finite sample
        // Over a bias: rows y to y + gap of the dark current and of the test
        // image over the bias, in a ring, each worked out once.
        std::vector<std::vector<float>> currents;
        std::vector<std::vector<float>> tests_over_bias;
    };

    // With `over_bias`, the pairs compare the dark current d - b with the
    // test image over the bias, t - b, and count where both are finite; the
    // samples clip by the rule over the bias.
    template <int channels, bool over_bias>
    void run(PartRows rows, Part &sums, const std::atomic<bool> &stop) noexcept
    {
        const int width = common_.width();
        const int height = common_.height();
        const std::size_t n = std::size_t(width) * channels;
        const auto slot_of = [&](int y) { return std::size_t(y) % sums.currents.size(); };
        const auto prepare = [&](int y) {
            const float *__restrict d = dark_.row_of<float>(y);
            const float *__restrict t = raw_test_.row_of<float>(y);
            const float *__restrict b = bias_.row_of<float>(y);
            float *__restrict current = sums.currents[slot_of(y)].data();
            float *__restrict above = sums.tests_over_bias[slot_of(y)].data();
            for (std::size_t i = 0; i < n; ++i) {
                current[i] = dark_current(d[i], b[i]);
                above[i] = test_over_bias(t[i], b[i]);
            }
        };
        // What a pair compares of a row: the samples, or over a bias the
        // dark current and the test image over the bias.
        const auto dark_row = [&](int y) -> const float * {
            if constexpr (over_bias)
                return sums.currents[slot_of(y)].data();
            else
                return dark_.row_of<float>(y);
        };
        const auto test_row = [&](int y) -> const float * {
            if constexpr (over_bias)
                return sums.tests_over_bias[slot_of(y)].data();
            else
                return raw_test_.row_of<float>(y);
        };
        if constexpr (over_bias)
            for (int y = rows.first; y < std::min(height, rows.first + gap_); ++y)
                prepare(y);
        for (int y = rows.first; y < rows.end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const bool has_below = y + gap_ < height;
            if constexpr (over_bias)
                if (has_below)
                    prepare(y + gap_);
            const float *d = dark_row(y);
            const float *t = test_row(y);
            const float *d_below = has_below ? dark_row(y + gap_) : nullptr;
            const float *t_below = has_below ? test_row(y + gap_) : nullptr;
            // Sums of the pairs to the right and of those downwards apart,
            // so that neither waits for the other.
            double squared[2][channels] = {};
            double products[2][channels] = {};
            double dark_squared[2][channels] = {};
            std::uint64_t pairs[channels] = {};
            std::uint64_t not_finite = 0;
            float largest = sums.largest;
            // Below this step no pair can be hot: the hot step is at least
            // 1/22.6 of the largest value (16/255 of it, rounded to a power
            // of two), and the largest so far is no more than that at the end.
            const double not_hot_below = double(largest) / 32;
            for (int x = 0; x < width; ++x) {
                const bool has_right = x + gap_ < width;
                for (int c = 0; c < channels; ++c) {
                    FloatChannelSums &channel = sums.channels[std::size_t(c)];
                    const std::size_t i = std::size_t(x) * channels + c;
                    if constexpr (over_bias) {
                        if (may_clip_over_bias(d[i], t[i])) [[unlikely]]
                            add_clipping<true>(dark_.row_of<float>(y)[i], bias_.row_of<float>(y)[i],
                                               raw_test_.row_of<float>(y)[i], channel.clip_changes);
                    } else if (may_clip(d[i], t[i])) [[unlikely]] {
                        add_clipping<false>(d[i], 0.0f, t[i], channel.clip_changes);
                    }
                    const float d1 = d[i];
                    const float t1 = t[i];
                    const bool counts1 = is_finite(d1) && is_finite(t1);
                    not_finite += !counts1;
                    largest = std::max(largest, counts1 ? std::max(std::abs(d1), std::abs(t1)) : 0.0f);
                    const auto add_pair = [&](int way, float d2, float t2) {
                        const bool counts = counts1 && is_finite(d2) && is_finite(t2);
                        // Differences of two floats are exact in doubles.
                        const double a = counts ? double(t1) - double(t2) : 0.0;
                        const double delta = counts ? double(d1) - double(d2) : 0.0;
                        squared[way][c] += a * a;
                        products[way][c] += a * delta;
                        dark_squared[way][c] += delta * delta;
                        pairs[c] += counts;
                        if (std::abs(delta) >= not_hot_below) [[unlikely]] {
                            const std::size_t e = std::size_t(exponent_field(delta));
                            channel.step_products_by_exponent[e] += a * delta;
                            channel.dark_squared_by_exponent[e] += delta * delta;
                            channel.pairs_by_exponent[e] += counts;
                        }
                    };
                    if (has_right)
                        add_pair(0, d[i + std::size_t(gap_) * channels], t[i + std::size_t(gap_) * channels]);
                    if (has_below)
                        add_pair(1, d_below[i], t_below[i]);
                }
            }
            for (int c = 0; c < channels; ++c) {
                FloatChannelSums &channel = sums.channels[std::size_t(c)];
                channel.squared_steps += squared[0][c] + squared[1][c];
                channel.step_products += products[0][c] + products[1][c];
                channel.dark_squared += dark_squared[0][c] + dark_squared[1][c];
                channel.pairs += pairs[c];
            }
            sums.not_finite += not_finite;
            sums.largest = largest;
        }
    }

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

std::unique_ptr<ScalePass> float_pass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap)
{
    return std::make_unique<FloatPass>(dark, bias, raw_test, gap);
}

} // namespace deep_pass
