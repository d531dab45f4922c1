#include "analysis/deep_scale_analysis.h"

#include "analysis/bias_rows.h"
#include "analysis/deep_pass.h"
#include "analysis/scale_tiles.h"
#include "analysis/wide_vectors.h"
#include "imaging/dark_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#ifdef QUARNEL_WIDE_VECTORS
#include <immintrin.h>
#endif

// The noise at scale k over the counting pairs (1, 2) of a channel, with
// a = t1 - t2 and b = S1 - S2, is N(k) = sum (a - b)^2. Tables per pair of
// dark values, as for 8-bit samples, would need 2^32 slots for 16-bit ones;
// instead the pass gathers sums from which N follows at every k.
//
// Integer samples, S = floor(d*k/255), exactly (float samples take the pass
// in deep_float_pass.cpp). Write d*k = 255*S + r with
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
// A, X and D come from the same steps of each sample: over a pair,
// a^2 = t1 (t1 - t2) + t2 (t2 - t1), so A = sum over the samples of t times
// its steps to all its partners, X = sum t * dark steps, D = sum d * dark steps.
// All of it is integer arithmetic, in 128 bits: the curves are exact, the
// same as a pass at each k would give, then rounded once to a double. The
// hot pairs' fit is the same over the hot pairs, without its A.
//
// The tiles' sums (scale_tiles.h) of the rows they are taken from come from
// the same rows as the pass holds them, exactly, in whole numbers.
//
// The clipped samples at k, those with t < S(d, k), are exact for every type:
// S grows (or, for negative float d, falls) with k, so the scales at which a
// sample clips are one run that starts at 0 or ends at 255; the pass counts
// where each run starts and ends.
//
// A pair counts when none of its samples is saturated (the largest integer
// value) or, for floats, when all are finite; NaN and infinity are counted
// and left out of every pair.
//
// Over a bias b (bias_rows.h) the same pass runs on the dark current
// a = d - b (0 where d <= b for integers) and the test samples over the
// bias, t - b: for integers S - b = floor(a*k/255) and t - S = (t - b) -
// floor(a*k/255), so the noise of t - S is that of the pair (a, t - b)
// without a bias, exactly; only t - b may lie below zero (a sample that then
// clips at every scale), which the sums, in signed integers, take as they
// are. Whether an integer sample counts is judged on d and t as they are. A
// float pass adds the rounding of a and of t - b, each within u of its
// value, to the roundings of its own (deep_float_pass.cpp), and counts where a and t - b are finite;
// its clipped samples are counted by the rule over the bias itself, exactly
// (S still runs one way with k).

// The integer pass's loops, and the curves' sums over residue pairs, are
// built more than once (wide_vectors.h).

namespace {

using deep_pass::add_clipped;
using deep_pass::ClipChanges;
using deep_pass::DeepPass;
using deep_pass::PartRows;

constexpr int residues = 255;
// The residue of a sample that does not count (a saturated one). Every pair
// it is in then lands in row or column 255 of the pairs' tables, which is
// never read, and its own steps in slot 255 of the residues' table: the
// loops need no branch for it.
constexpr std::uint8_t not_counted = 255;
constexpr std::size_t residue_slots = 256;
constexpr std::size_t pair_slots = residue_slots * residue_slots; // [m1 << 8 | m2]

std::size_t pair_slot(int m1, int m2) { return std::size_t(m1) << 8 | std::size_t(m2); }
// A channel's pairs' table has two halves: pairs that are not hot, then hot ones.
constexpr std::size_t hot_pair_slots = pair_slots;
constexpr std::size_t channel_pair_slots = 2 * pair_slots;

using Wide = __int128;


// The scale from which 0 <= t < d clips: the least k with floor(d*k/255) > t,
// that is with d*k >= 255 (t + 1). At most 255, since t + 1 <= d.
template <class Sample>
int first_clipping_scale(Sample d, Sample t)
{
    const std::uint32_t x = 255 * (std::uint32_t(t) + 1);
    return int((x + d - 1) / d);
}

// steps_at[m] and dark_steps_at[m] side by side: a sample updates both.
struct ResidueSteps {
    std::int64_t steps = 0;
    std::int64_t dark_steps = 0;
};

// Sums of one channel's hot pairs, for integer samples, added a pair at a
// time: they are few. (They are counted in the hot half of the pairs' table.)
struct HotPairSums {
    Wide step_products = 0; // X
    Wide dark_squared = 0;  // D
    std::array<ResidueSteps, residues> at{};

    void add_pair(int m1, int m2, std::int64_t a, std::int64_t delta)
    {
        step_products += a * delta;
        dark_squared += delta * delta;
        at[std::size_t(m1)].steps += a;
        at[std::size_t(m2)].steps -= a;
        at[std::size_t(m1)].dark_steps += delta;
        at[std::size_t(m2)].dark_steps -= delta;
    }
};

// What a part gathers from integer samples, its channels side by side in
// its tables. A part of a picture the readers accept has fewer than 2^32
// pairs a channel (IntegerPass keeps parts within 2^30 pixels), so 32 bits
// count them, and the pairs' table keeps to the faster caches.
struct IntegerPartSums {
    explicit IntegerPartSums(int channels)
        : pairs_at(std::size_t(channels) * channel_pair_slots)
        , at(std::size_t(channels) * residue_slots)
        , hot(std::size_t(channels))
        , clip_changes(std::size_t(channels))
        , tiles(fit_tiles)
    {
    }
    struct Channel {
        Wide squared_steps = 0; // A
        Wide step_products = 0; // X
        Wide dark_squared = 0;  // D
    };
    ZeroedArray<std::uint32_t> pairs_at; // [c * channel_pair_slots + hot_pair_slots * hot + pair_slot(m1, m2)]
    std::vector<ResidueSteps> at;        // [c * residue_slots + m]
    std::array<Channel, channel_count> channels{};
    std::vector<HotPairSums> hot;
    std::vector<ClipChanges> clip_changes;
    std::vector<IntegerTileSums> tiles; // [tile]
};



// Sums over a row taken in lanes side by side, which the processor adds
// several at once: sample i adds to lane i % lanes, so lane j belongs to
// channel j % channels for one channel or three.
constexpr std::size_t lanes = 24;
using LaneSums = std::array<double, lanes>;
// The samples of a row the pass takes through its stages at once: a
// multiple of the lanes.
constexpr std::size_t chunk_samples = 85 * lanes;
static_assert(chunk_samples / lanes < 128);

// Over n samples, the sums of t * steps, t * dark_steps and d * dark_steps:
// the sums of a^2, a * delta and delta^2 over their pairs (see the top).
template <class Sample, class Test>
[[gnu::always_inline]] inline void add_products(const Sample *__restrict d, const Test *__restrict t,
                                                const std::int32_t *__restrict steps,
                                                const std::int32_t *__restrict dark_steps, std::size_t n,
                                                LaneSums &squared, LaneSums &products, LaneSums &dark_squared)
{
    const auto add = [&](std::size_t i, std::size_t lane) {
        const double test = double(t[i]);
        const double dark_steps_of = double(dark_steps[i]);
        squared[lane] += test * double(steps[i]);
        products[lane] += test * dark_steps_of;
        dark_squared[lane] += double(d[i]) * dark_steps_of;
    };
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            add(i + j, j);
    for (; i < n; ++i)
        add(i, i % lanes);
}

double channel_sum(const LaneSums &sums, int channel, int channels)
{
    double sum = 0;
    for (std::size_t j = std::size_t(channel); j < lanes; j += std::size_t(channels))
        sum += sums[j];
    return sum;
}


template <class Sample>
class IntegerPass final : public DeepPass {
public:
    IntegerPass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap,
                PassInstructions instructions, PassThreads threads)
        : DeepPass(dark, bias, raw_test, gap, parts_for_counts(dark.size().boundedTo(raw_test.size())), threads)
        , vectors_(instructions == PassInstructions::baseline ? VectorWidth::baseline
                   : instructions == PassInstructions::avx2   ? std::min(widest_vectors(), VectorWidth::avx2)
                                                              : widest_vectors())
        , wide_(vectors_ != VectorWidth::baseline)
        , tile_row_step_(tile_row_step(common_, channels_))
    {
        const std::size_t samples = std::size_t(common_.width()) * std::size_t(channels_);
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            sums_.emplace_back(channels_);
            scratch_.emplace_back(samples, gap, bias_.in_force());
        }
    }

    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
        if (bias_.in_force())
            run_part_as<true>(part, stop);
        else
            run_part_as<false>(part, stop);
    }

    ScaleCurves curves() const override;

private:
    // With `over_bias`, the pass compares the dark current with the test
    // image over the bias (Test samples, which may lie below zero).
    template <bool over_bias>
    void run_part_as(int part, const std::atomic<bool> &stop) noexcept
    {
        const std::size_t p = std::size_t(part);
#ifdef QUARNEL_WIDE_VECTORS
        if (vectors_ == VectorWidth::avx512) {
            if (channels_ == 1)
                run_widest<1, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
            else
                run_widest<3, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
            return;
        }
        if (wide_) {
            if (channels_ == 1)
                run_wide<1, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
            else
                run_wide<3, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
            return;
        }
#endif
        if (channels_ == 1)
            run<1, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
        else
            run<3, over_bias>(parts_[p], sums_[p], scratch_[p], stop);
    }

    // Parts of at most 2^30 pixels, whose pairs per channel 32 bits count.
    static int parts_for_counts(QSize common) { return int((std::int64_t(common.width()) * common.height() >> 30) + 1); }

    static constexpr Sample saturated = std::numeric_limits<Sample>::max();
    // 16 steps of 255 at any depth: 16 for 8-bit samples, 4112 for 16-bit.
    static constexpr int hot_step = hot_pair_dark_step * (int(saturated) / 255);
    using Test = OverBias<Sample>;

    // The residues of a row's dark samples, not_counted for a saturated
    // sample, and whether the row has any such.
    struct Residues {
        explicit Residues(std::size_t samples)
            : of(samples)
        {
        }
        std::vector<std::uint8_t> of;
        bool any_not_counted = false;
    };
    // What the first stage gives for a chunk of a row, for the stages after it.
    struct Chunk {
        // A sample's steps to all its partners: four steps of at most 65535
        // each fit 32 bits. (Colour chunks only: a mono chunk sums its
        // products as it goes.)
        std::array<std::int32_t, chunk_samples> steps;
        std::array<std::int32_t, chunk_samples> dark_steps;
        // The same side by side, as the residues' table adds them: one load.
        std::array<std::int32_t, 2 * chunk_samples> both_steps;
        // The slots of its pairs to the right and downwards in its
        // channel's pairs' table.
        std::array<std::uint32_t, chunk_samples> right_slot;
        std::array<std::uint32_t, chunk_samples> below_slot;
        // Whether the sample clips at some scale or is in a hot pair.
        std::array<std::uint8_t, chunk_samples> rare;
    };
    // A part's rows of residues, y - gap to y + gap in a ring, and its
    // chunk; over a bias, the same rows of the dark current and of the test
    // image over the bias. Each stage on a chunk is a plain loop that the
    // processor runs several samples at a time; only the tallies into the
    // tables go a sample at a time.
    struct Scratch {
        Scratch(std::size_t samples, int gap, bool over_bias)
            : ring(std::size_t(2 * gap + 1), Residues(samples))
            , currents(over_bias ? ring.size() : 0, std::vector<Sample>(samples))
            , tests_over_bias(over_bias ? ring.size() : 0, std::vector<Test>(samples))
            , none_below(samples)
        {
            std::fill(none_below.of.begin(), none_below.of.end(), not_counted);
        }
        std::vector<Residues> ring;
        std::vector<std::vector<Sample>> currents;
        std::vector<std::vector<Test>> tests_over_bias;
        Residues none_below; // the residues below the last rows: no pair counts
        Chunk chunk;
    };

    // One row and its partners' rows, the test samples of type T. A row
    // without one above or below stands in for it, so that every step to it is 0.
    template <class T>
    struct RowView {
        const Sample *d;
        const T *t;
        const Sample *d_above;
        const T *t_above;
        const Sample *d_below;
        const T *t_below;
        const std::uint8_t *residue, *below_residue;
    };

    [[gnu::always_inline]] void prepare_row(int y, Residues &out) const noexcept
    {
        out.any_not_counted = residues_of_row(dark_.row_of<Sample>(y), raw_test_.row_of<Sample>(y), out.of.size(),
                                              out.of.data());
    }

    // Over a bias: the row's dark current and test samples over the bias,
    // and the residues of its dark current. Whether a sample counts is
    // judged on the samples as they are: a saturated one says nothing.
    [[gnu::always_inline]] void prepare_row_over_bias(int y, Residues &out, Sample *current,
                                                      Test *test) const noexcept
    {
        out.any_not_counted = over_bias_of_row(dark_.row_of<Sample>(y), raw_test_.row_of<Sample>(y),
                                               bias_.row_of<Sample>(y), out.of.size(), current, test, out.of.data());
    }

    // Row y into its slot of the ring. (Not a lambda in run_rows: one that
    // is not inlined would be built with the processor's baseline instructions.)
    template <bool over_bias>
    [[gnu::always_inline]] void prepare_ring_row(int y, Scratch &scratch) const noexcept
    {
        const std::size_t slot = std::size_t(y) % scratch.ring.size();
        if constexpr (over_bias)
            prepare_row_over_bias(y, scratch.ring[slot], scratch.currents[slot].data(),
                                  scratch.tests_over_bias[slot].data());
        else
            prepare_row(y, scratch.ring[slot]);
    }

    [[gnu::always_inline]] static bool over_bias_of_row(const Sample *__restrict d, const Sample *__restrict t,
                                                        const Sample *__restrict b, std::size_t n,
                                                        Sample *__restrict current, Test *__restrict test,
                                                        std::uint8_t *__restrict residue) noexcept
    {
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Sample a = Sample(d[i] - std::min(d[i], b[i])); // the rule's d - b, 0 where d <= b
            current[i] = a;
            test[i] = Test(Test(t[i]) - Test(b[i]));
            const std::uint8_t uncounted = std::uint8_t(-std::uint8_t((d[i] == saturated) | (t[i] == saturated)));
            const std::uint16_t high = std::uint16_t((std::uint32_t(a) * 0x8081u) >> 16);
            const std::uint16_t quotient = std::uint16_t(high >> 7);
            residue[i] = std::uint8_t(std::uint16_t(a - quotient * residues)) | uncounted;
            any |= uncounted;
        }
        return any != 0;
    }

    // Plain pointers marked as not overlapping, as parameters, where the
    // compiler honours the mark: otherwise it could not tell that a store
    // leaves the inputs alone, and no loop would run several samples at a time.
    [[gnu::always_inline]] static bool residues_of_row(const Sample *__restrict d, const Sample *__restrict t,
                                                       std::size_t n, std::uint8_t *__restrict residue) noexcept
    {
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // 255 where the sample does not count, since a residue is at most 254.
            const std::uint8_t uncounted = std::uint8_t(-std::uint8_t((d[i] == saturated) | (t[i] == saturated)));
            // d mod 255, as d - 255 floor(d / 255) with floor(d / 255) =
            // floor(d * 0x8081 / 2^23) for every d below 2^16, in the 16-bit
            // steps the processor has for it.
            const std::uint16_t high = std::uint16_t((std::uint32_t(d[i]) * 0x8081u) >> 16);
            const std::uint16_t quotient = std::uint16_t(high >> 7);
            residue[i] = std::uint8_t(std::uint16_t(d[i] - quotient * residues)) | uncounted;
            any |= uncounted;
        }
        return any != 0;
    }

    // |delta| >= hot_step, as one comparison.
    static bool is_hot(std::int32_t delta)
    {
        return std::uint32_t(delta + (hot_step - 1)) > std::uint32_t(2 * hot_step - 2);
    }

    // The slot in a channel's pairs' table of the pair of sample i and its partner j.
    static std::size_t slot_of_pair(const Sample *d, const std::uint8_t *residue, std::size_t i, const Sample *d2,
                                    const std::uint8_t *residue2, std::size_t j)
    {
        const bool hot = is_hot(std::int32_t(d[i]) - std::int32_t(d2[j]));
        return (hot ? hot_pair_slots : 0) + pair_slot(residue[i], residue2[j]);
    }

    // The sums of t * steps, t * dark_steps and d * dark_steps over a chunk
    // of one channel's samples (see the top): whole numbers, exact in any order.
    struct ProductSums {
        std::int64_t squared = 0;
        std::int64_t products = 0;
        std::int64_t dark_squared = 0;
    };

    // The first stage over a chunk of samples that have partners on all
    // sides (rows without one above or below stand in for it): the sum of
    // each sample's steps to its four partners, the slots of its pairs to the
    // right and downwards, and whether it is rare. A mono chunk's products
    // are summed here too, as whole numbers; a colour chunk's, whose
    // channels take turns, by add_products() from its steps.
    template <int channels, class T>
    [[gnu::always_inline]] static void chunk_steps(const Sample *__restrict d, const T *__restrict t,
                                                   const Sample *__restrict d_above, const T *__restrict t_above,
                                                   const Sample *__restrict d_below, const T *__restrict t_below,
                                                   const std::uint8_t *__restrict residue,
                                                   const std::uint8_t *__restrict below_residue, std::size_t off,
                                                   std::size_t count, Chunk &out, ProductSums &mono) noexcept
    {
        std::int32_t *__restrict steps = out.steps.data();
        std::int32_t *__restrict dark_steps = out.dark_steps.data();
        std::int32_t *__restrict both_steps = out.both_steps.data();
        std::uint32_t *__restrict right_slot = out.right_slot.data();
        std::uint32_t *__restrict below_slot = out.below_slot.data();
        std::uint8_t *__restrict rare = out.rare.data();
        const Sample *__restrict d_right = d + off;
        const T *__restrict t_right = t + off;
        const Sample *__restrict d_left = d - off;
        const T *__restrict t_left = t - off;
        const std::uint8_t *__restrict right_residue = residue + off;
        // Each product is below 2^36 in size, a chunk's sums far below 2^63.
        std::int64_t squared = 0;
        std::int64_t products = 0;
        std::int64_t dark_squared = 0;
        // The stores go to the chunk alone; GCC would otherwise check more
        // pairs of pointers for overlap than it is willing to, and run the
        // loop a sample at a time.
#pragma GCC ivdep
        for (std::size_t j = 0; j < count; ++j) {
            const std::int32_t t0 = t[j];
            const std::int32_t d0 = d[j];
            const std::int32_t delta_right = d0 - d_right[j];
            const std::int32_t delta_below = d0 - d_below[j];
            const std::int32_t steps_of = 4 * t0 - t_right[j] - t_below[j] - t_left[j] - t_above[j];
            const std::int32_t dark_steps_of = delta_right + delta_below + (d0 - d_left[j]) + (d0 - d_above[j]);
            if constexpr (channels == 1) {
                squared += std::int64_t(t0) * steps_of;
                products += std::int64_t(t0) * dark_steps_of;
                dark_squared += std::int64_t(d0) * dark_steps_of;
            } else {
                steps[j] = steps_of;
                dark_steps[j] = dark_steps_of;
            }
            both_steps[2 * j] = steps_of;
            both_steps[2 * j + 1] = dark_steps_of;
            const std::uint32_t hot_right = -std::uint32_t(is_hot(delta_right)); // all ones or 0
            const std::uint32_t hot_below = -std::uint32_t(is_hot(delta_below));
            const std::uint32_t row = std::uint32_t(residue[j]) << 8;
            right_slot[j] = (hot_right & hot_pair_slots) | row | right_residue[j];
            below_slot[j] = (hot_below & hot_pair_slots) | row | below_residue[j];
            rare[j] = std::uint8_t((t0 < d0) | ((hot_right | hot_below) != 0));
        }
        mono.squared += squared;
        mono.products += products;
        mono.dark_squared += dark_squared;
    }

    // The work of sample i of a row, where its partners to the left or right
    // may be missing: at the ends of rows.
    template <int channels, class T>
    static void add_end_sample(const RowView<T> &v, std::size_t i, std::size_t off, std::size_t n,
                               IntegerPartSums &sums) noexcept
    {
        const std::size_t c = i % channels;
        const std::int64_t t = v.t[i];
        const std::int64_t d = v.d[i];
        std::int64_t steps = (t - v.t_below[i]) + (t - v.t_above[i]);
        std::int64_t dark_steps = (d - v.d_below[i]) + (d - v.d_above[i]);
        std::uint32_t *pairs_at = sums.pairs_at.data() + c * channel_pair_slots;
        ++pairs_at[slot_of_pair(v.d, v.residue, i, v.d_below, v.below_residue, i)];
        if (i + off < n) {
            ++pairs_at[slot_of_pair(v.d, v.residue, i, v.d, v.residue, i + off)];
            steps += t - v.t[i + off];
            dark_steps += d - v.d[i + off];
        }
        if (i >= off) {
            steps += t - v.t[i - off];
            dark_steps += d - v.d[i - off];
        }
        IntegerPartSums::Channel &channel = sums.channels[c];
        channel.squared_steps += t * steps;
        channel.step_products += t * dark_steps;
        channel.dark_squared += d * dark_steps;
        ResidueSteps &slot = sums.at[c * residue_slots + v.residue[i]];
        slot.steps += steps;
        slot.dark_steps += dark_steps;
    }

    // What only a few samples need: the scale from which a sample clips, and
    // the hot pairs' sums.
    template <int channels, class T>
    static void add_rare(const RowView<T> &v, std::size_t i, std::size_t off, std::size_t n,
                         IntegerPartSums &sums) noexcept
    {
        const std::size_t c = i % channels;
        const T t = v.t[i];
        const Sample d = v.d[i];
        if (t < d) {
            // A test sample below its bias clips at every scale.
            int from = 0;
            if constexpr (std::is_signed_v<T>)
                from = t < 0 ? 0 : first_clipping_scale(d, Sample(t));
            else
                from = first_clipping_scale(d, t);
            ++sums.clip_changes[c][std::size_t(from)];
        }
        const int m1 = v.residue[i];
        if (m1 == not_counted)
            return;
        const auto add_if_hot = [&](Sample d2, T t2, int m2) {
            const std::int64_t delta = std::int64_t(d) - d2;
            if (m2 != not_counted && is_hot(std::int32_t(delta)))
                sums.hot[c].add_pair(m1, m2, std::int64_t(t) - t2, delta);
        };
        if (i + off < n)
            add_if_hot(v.d[i + off], v.t[i + off], v.residue[i + off]);
        add_if_hot(v.d_below[i], v.t_below[i], v.below_residue[i]);
    }

    // The tiles' sums of a row's pairs, those of its first samples' tiles
    // (scale_tiles.h), from the rows the pass holds.
    template <class T>
    [[gnu::always_inline]] void add_tile_row(const RowView<T> &v, int y, std::size_t off, std::size_t n,
                                             bool has_below, IntegerPartSums &sums) const noexcept
    {
        const int tile_row = tile_row_of(y, common_.height());
        const int width = common_.width();
        const std::size_t channels = std::size_t(channels_);
        for (int column = 0; column < fit_grid; ++column) {
            const std::size_t from = std::size_t(tile_start(column, width)) * channels;
            const std::size_t to = std::size_t(tile_start(column + 1, width)) * channels;
            IntegerTileSums &tile = sums.tiles[std::size_t(tile_row * fit_grid + column)];
            const std::size_t right_end = std::min(to, n > off ? n - off : 0);
            if (right_end > from)
                add_tile_pairs(v.d + from, v.t + from, v.residue + from, v.d + from + off, v.t + from + off,
                               v.residue + from + off, right_end - from, tile);
            if (has_below && to > from)
                add_tile_pairs(v.d + from, v.t + from, v.residue + from, v.d_below + from, v.t_below + from,
                               v.below_residue + from, to - from, tile);
        }
    }

    // Pairs (i, i') of `count` samples and their partners: a pair counts
    // where neither sample's residue says it does not. Whole numbers, summed
    // exactly in any order, so that the processor takes several at once; a
    // mask rather than a choice, and a pair that does not count has delta 0.
    template <class T>
    [[gnu::always_inline]] static void add_tile_pairs(const Sample *__restrict d1, const T *__restrict t1,
                                                      const std::uint8_t *__restrict m1, const Sample *__restrict d2,
                                                      const T *__restrict t2, const std::uint8_t *__restrict m2,
                                                      std::size_t count, IntegerTileSums &tile) noexcept
    {
        std::int64_t products = 0;
        std::int64_t dark_squared = 0;
        std::int64_t hot_products = 0;
        std::int64_t hot_dark_squared = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::int32_t counted = -std::int32_t((m1[i] != not_counted) & (m2[i] != not_counted));
            const std::int32_t a = std::int32_t(t1[i]) - std::int32_t(t2[i]);
            const std::int32_t delta = (std::int32_t(d1[i]) - std::int32_t(d2[i])) & counted;
            const std::int64_t product = std::int64_t(a) * delta;
            const std::int64_t square = std::int64_t(delta) * delta;
            products += product;
            dark_squared += square;
            const std::int64_t hot = -std::int64_t(is_hot(delta));
            hot_products += product & hot;
            hot_dark_squared += square & hot;
        }
        tile.products += products;
        tile.dark_squared += dark_squared;
        tile.hot_products += hot_products;
        tile.hot_dark_squared += hot_dark_squared;
    }

    // Takes out what the stages added for pairs that do not count: their
    // products, and their steps from their samples' sums. (Their slots are
    // in the part of the tables that is never read.)
    template <int channels, class T>
    static void take_out_uncounted(const RowView<T> &v, std::size_t off, std::size_t n, bool has_below,
                                   IntegerPartSums &sums) noexcept
    {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t c = i % channels;
            const int m1 = v.residue[i];
            const auto take_out = [&](Sample d2, T t2, int m2) {
                const std::int64_t a = std::int64_t(v.t[i]) - t2;
                const std::int64_t delta = std::int64_t(v.d[i]) - d2;
                IntegerPartSums::Channel &channel = sums.channels[c];
                channel.squared_steps -= a * a;
                channel.step_products -= a * delta;
                channel.dark_squared -= delta * delta;
                sums.at[c * residue_slots + std::size_t(m1)].steps -= a;
                sums.at[c * residue_slots + std::size_t(m1)].dark_steps -= delta;
                sums.at[c * residue_slots + std::size_t(m2)].steps += a;
                sums.at[c * residue_slots + std::size_t(m2)].dark_steps += delta;
            };
            if (i + off < n && (m1 == not_counted || v.residue[i + off] == not_counted))
                take_out(v.d[i + off], v.t[i + off], v.residue[i + off]);
            if (has_below && (m1 == not_counted || v.below_residue[i] == not_counted))
                take_out(v.d_below[i], v.t_below[i], v.below_residue[i]);
        }
    }

    template <int channels, bool over_bias>
    void run(PartRows rows, IntegerPartSums &sums, Scratch &scratch, const std::atomic<bool> &stop) const noexcept
    {
        run_rows<channels, over_bias>(rows, sums, scratch, stop);
    }
#ifdef QUARNEL_WIDE_VECTORS
    template <int channels, bool over_bias>
    [[gnu::target("avx2,fma")]] void run_wide(PartRows rows, IntegerPartSums &sums, Scratch &scratch,
                                              const std::atomic<bool> &stop) const noexcept
    {
        run_rows<channels, over_bias>(rows, sums, scratch, stop);
    }
    template <int channels, bool over_bias>
    [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,fma,prefer-vector-width=512")]] void
    run_widest(PartRows rows, IntegerPartSums &sums, Scratch &scratch, const std::atomic<bool> &stop) const noexcept
    {
        run_rows<channels, over_bias>(rows, sums, scratch, stop);
    }
#endif

    // The loops of run(), run_wide() and run_widest(), built into each with its instructions.
    template <int channels, bool over_bias>
    [[gnu::always_inline]] void run_rows(PartRows rows, IntegerPartSums &sums, Scratch &scratch,
                                         const std::atomic<bool> &stop) const noexcept
    {
        using T = std::conditional_t<over_bias, Test, Sample>;
        const int height = common_.height();
        const std::size_t n = std::size_t(common_.width()) * channels;
        const std::size_t off = std::size_t(gap_) * channels; // to the right-hand partner
        // Samples from `inner` to `inner_end` have partners both left and right.
        const std::size_t inner = std::min(off, n);
        const std::size_t inner_end = std::max(inner, n > off ? n - off : 0);
        const auto slot_of = [&](int y) { return std::size_t(y) % scratch.ring.size(); };
        const auto residues_of = [&](int y) -> Residues & { return scratch.ring[slot_of(y)]; };
        // The rows a pair reaches: y - gap to y + gap. Over a bias those
        // above the part are made here too.
        const auto dark_row = [&](int y) -> const Sample * {
            if constexpr (over_bias)
                return scratch.currents[slot_of(y)].data();
            else
                return dark_.row_of<Sample>(y);
        };
        const auto test_row = [&](int y) -> const T * {
            if constexpr (over_bias)
                return scratch.tests_over_bias[slot_of(y)].data();
            else
                return raw_test_.row_of<Sample>(y);
        };
        for (int y = over_bias ? std::max(0, rows.first - gap_) : rows.first; y < std::min(height, rows.first + gap_);
             ++y)
            prepare_ring_row<over_bias>(y, scratch);
        Chunk &chunk = scratch.chunk;
        std::uint32_t *pairs_at = sums.pairs_at.data();
        ResidueSteps *at = sums.at.data();
        for (int y = rows.first; y < rows.end; ++y) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const bool has_below = y + gap_ < height;
            if (has_below)
                prepare_ring_row<over_bias>(y + gap_, scratch);
            const Residues &here = residues_of(y);
            const Residues &below = has_below ? residues_of(y + gap_) : scratch.none_below;
            RowView<T> v;
            v.d = dark_row(y);
            v.t = test_row(y);
            v.d_above = y >= gap_ ? dark_row(y - gap_) : v.d;
            v.t_above = y >= gap_ ? test_row(y - gap_) : v.t;
            v.d_below = has_below ? dark_row(y + gap_) : v.d;
            v.t_below = has_below ? test_row(y + gap_) : v.t;
            v.residue = here.of.data();
            v.below_residue = below.of.data();

            for (std::size_t i = 0; i < inner; ++i) {
                add_end_sample<channels, T>(v, i, off, n, sums);
                add_rare<channels, T>(v, i, off, n, sums);
            }
            for (std::size_t i = inner_end; i < n; ++i) {
                add_end_sample<channels, T>(v, i, off, n, sums);
                add_rare<channels, T>(v, i, off, n, sums);
            }

            // A chunk of samples at a time through every stage, so that what
            // one stage writes the next reads from the nearest cache. Chunks
            // start at a multiple of the channels and hold a multiple of the
            // lanes: lane j keeps channel j % channels.
            for (std::size_t from = inner; from < inner_end; from += chunk_samples) {
                const std::size_t count = std::min(inner_end - from, chunk_samples);
                ProductSums mono;
                chunk_steps<channels>(v.d + from, v.t + from, v.d_above + from, v.t_above + from,
                                      v.d_below + from, v.t_below + from, v.residue + from, v.below_residue + from,
                                      off, count, chunk, mono);
                const std::uint32_t *right_slot = chunk.right_slot.data();
                const std::uint32_t *below_slot = chunk.below_slot.data();
                const std::uint8_t *rare = chunk.rare.data();
                const std::uint8_t *residue = v.residue + from;
                if constexpr (channels == 1) {
                    IntegerPartSums::Channel &channel = sums.channels[0];
                    channel.squared_steps += mono.squared;
                    channel.step_products += mono.products;
                    channel.dark_squared += mono.dark_squared;
                } else {
                    LaneSums squared{}, products{}, dark_squared{};
                    add_products(v.d + from, v.t + from, chunk.steps.data(), chunk.dark_steps.data(), count, squared,
                                 products, dark_squared);
                    for (int c = 0; c < channels; ++c) {
                        IntegerPartSums::Channel &channel = sums.channels[std::size_t(c)];
                        // Whole numbers below 2^53 (a chunk's lane adds fewer than
                        // 2^7 products below 2^35): the doubles hold them exactly.
                        channel.squared_steps += std::int64_t(channel_sum(squared, c, channels));
                        channel.step_products += std::int64_t(channel_sum(products, c, channels));
                        channel.dark_squared += std::int64_t(channel_sum(dark_squared, c, channels));
                    }
                }
                // The tallies, a channel's table at a time.
                const std::int32_t *both = chunk.both_steps.data();
#pragma GCC unroll 4
                for (std::size_t j = 0; j < count; j += channels)
                    for (std::size_t c = 0; c < channels; ++c) {
                        std::uint32_t *channel_pairs = pairs_at + c * channel_pair_slots;
                        ++channel_pairs[right_slot[j + c]];
                        ++channel_pairs[below_slot[j + c]];
                        ResidueSteps &slot = at[c * residue_slots + residue[j + c]];
                        slot.steps += both[2 * (j + c)];
                        slot.dark_steps += both[2 * (j + c) + 1];
                    }
                // The rare ones: samples that clip at some scale, hot pairs,
                // looked for eight at a time.
                std::size_t j = 0;
                for (; j + 8 <= count; j += 8) {
                    std::uint64_t eight;
                    std::memcpy(&eight, rare + j, sizeof eight);
                    if (eight == 0) [[likely]]
                        continue;
                    for (std::size_t k = j; k < j + 8; ++k)
                        if (rare[k])
                            add_rare<channels, T>(v, from + k, off, n, sums);
                }
                for (; j < count; ++j)
                    if (rare[j])
                        add_rare<channels, T>(v, from + j, off, n, sums);
            }
            if (here.any_not_counted || below.any_not_counted) [[unlikely]]
                take_out_uncounted<channels, T>(v, off, n, has_below, sums);
            if (y % tile_row_step_ == 0)
                add_tile_row(v, y, off, n, has_below, sums);
        }
    }

    VectorWidth vectors_;
    bool wide_; // AVX2 and FMA at least
    int tile_row_step_;
    std::vector<IntegerPartSums> sums_; // [part]
    std::vector<Scratch> scratch_;      // [part]
};

// The residue pairs that change with k: (m1, m2) with m1 < m2 and the pairs
// of either order.
struct ResiduePairs {
    std::vector<std::uint16_t> first;
    std::vector<std::uint16_t> second;
    std::vector<std::uint64_t> pairs;
};

// From pairs' tables of 255 x 255 slots, added up.
ResiduePairs residue_pairs(const std::vector<const std::uint32_t *> &tables)
{
    ResiduePairs out;
    for (int m1 = 0; m1 < residues; ++m1)
        for (int m2 = m1 + 1; m2 < residues; ++m2) {
            std::uint64_t n = 0;
            for (const std::uint32_t *table : tables)
                n += std::uint64_t(table[pair_slot(m1, m2)]) + table[pair_slot(m2, m1)];
            if (n == 0)
                continue;
            out.first.push_back(std::uint16_t(m1));
            out.second.push_back(std::uint16_t(m2));
            out.pairs.push_back(n);
        }
    return out;
}

// The sums that depend on k only through the residues r(m, k) = (m k) mod
// 255, and so only through k mod 255.
struct ResidueTerms {
    Wide steps = 0;      // Ra
    Wide dark_steps = 0; // Rd
    Wide squares = 0;    // Q
};

// Those sums at each k mod 255.
// r(m, k) = (m k) mod 255 for every m and k below 255: [m][k]. A row has a
// byte more, 0, so that loops that take four k at a time stay in it.
using ResidueTable = std::array<std::array<std::uint8_t, residues + 1>, residues>;

const ResidueTable &residue_table()
{
    static const ResidueTable table = [] {
        ResidueTable out{};
        for (int m = 0; m < residues; ++m)
            for (int k = 0; k < residues; ++k)
                out[std::size_t(m)][std::size_t(k)] = std::uint8_t(m * k % residues);
        return out;
    }();
    return table;
}

// Adds, at every k, the pairs' sum of (r(m1, k) - r(m2, k))^2.
[[gnu::always_inline]] inline void add_residue_squares(const ResidueTable &r, const ResiduePairs &pairs,
                                                       std::array<std::uint64_t, residues> &squares)
{
    for (std::size_t i = 0; i < pairs.pairs.size(); ++i) {
        const std::uint8_t *r1 = r[pairs.first[i]].data();
        const std::uint8_t *r2 = r[pairs.second[i]].data();
        const std::uint64_t n = pairs.pairs[i];
        for (std::size_t k = 0; k < std::size_t(residues); ++k) {
            const std::int32_t rho = std::int32_t(r1[k]) - std::int32_t(r2[k]);
            squares[k] += n * std::uint64_t(rho * rho);
        }
    }
}

#ifdef QUARNEL_WIDE_VECTORS
// The same four k at a time. AVX2 multiplies 32 by 32 bits into 64, not 64
// by 64: a pair's count is taken in halves of 32 bits, the squares (below
// 2^16) multiplied by each, and squares = low + 2^32 high, in 64 bits.
[[gnu::target("avx2,fma")]] void add_residue_squares_wide(const ResidueTable &r, const ResiduePairs &pairs,
                                                          std::array<std::uint64_t, residues> &squares)
{
    // The last block holds the row's extra byte, for a k that is dropped.
    constexpr std::size_t blocks = (std::size_t(residues) + 3) / 4;
    static_assert(4 * blocks == std::tuple_size_v<ResidueTable::value_type>);
    __m256i low[blocks];
    __m256i high[blocks];
    for (std::size_t b = 0; b < blocks; ++b)
        low[b] = high[b] = _mm256_setzero_si256();
    for (std::size_t i = 0; i < pairs.pairs.size(); ++i) {
        const std::uint8_t *r1 = r[pairs.first[i]].data();
        const std::uint8_t *r2 = r[pairs.second[i]].data();
        const __m256i n_low = _mm256_set1_epi64x(std::int64_t(pairs.pairs[i] & 0xFFFFFFFFu));
        const __m256i n_high = _mm256_set1_epi64x(std::int64_t(pairs.pairs[i] >> 32));
        for (std::size_t b = 0; b < blocks; ++b) {
            std::int32_t four1, four2;
            std::memcpy(&four1, r1 + 4 * b, sizeof four1);
            std::memcpy(&four2, r2 + 4 * b, sizeof four2);
            const __m256i rho = _mm256_sub_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four1)),
                                                 _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four2)));
            // |rho| in each lane's low 32 bits, all that the multiply reads.
            const __m256i size = _mm256_abs_epi32(rho);
            const __m256i square = _mm256_mul_epu32(size, size);
            low[b] = _mm256_add_epi64(low[b], _mm256_mul_epu32(square, n_low));
            high[b] = _mm256_add_epi64(high[b], _mm256_mul_epu32(square, n_high));
        }
    }
    std::array<std::uint64_t, 4 * blocks> low_at;
    std::array<std::uint64_t, 4 * blocks> high_at;
    for (std::size_t b = 0; b < blocks; ++b) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(low_at.data() + 4 * b), low[b]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(high_at.data() + 4 * b), high[b]);
    }
    for (std::size_t k = 0; k < std::size_t(residues); ++k)
        squares[k] += low_at[k] + (high_at[k] << 32);
}
#endif

// With `wide`, the loops built for AVX2 and FMA.
std::vector<ResidueTerms> residue_terms(const std::array<ResidueSteps, residues> &at, const ResiduePairs &pairs,
                                        [[maybe_unused]] bool wide)
{
    const ResidueTable &r = residue_table();
    std::vector<ResidueTerms> terms(residues);
    for (std::size_t m = 0; m < at.size(); ++m)
        for (std::size_t k = 0; k < std::size_t(residues); ++k) {
            terms[k].steps += Wide(r[m][k]) * at[m].steps;
            terms[k].dark_steps += Wide(r[m][k]) * at[m].dark_steps;
        }
    // A pair of residues at a time, over every k: the loop the processor
    // runs several k at a time. Each term is at most 254^2 times its pairs,
    // and a channel has far fewer than 2^47 pairs: 64 bits hold the sums.
    std::array<std::uint64_t, residues> squares{};
#ifdef QUARNEL_WIDE_VECTORS
    if (wide)
        add_residue_squares_wide(r, pairs, squares);
    else
#endif
        add_residue_squares(r, pairs, squares);
    for (std::size_t k = 0; k < std::size_t(residues); ++k)
        terms[k].squares = squares[k];
    return terms;
}

// 255^2 times the k-dependent part of the sum of (a - b)^2 over the pairs:
//   - 510 k X + k^2 D + 510 Ra(k) - 2 k Rd(k) + Q(k)
Wide scaled_part(Wide step_products, Wide dark_squared, const ResidueTerms &terms, int k)
{
    return -510 * Wide(k) * step_products + Wide(k) * k * dark_squared + 510 * terms.steps
           - 2 * Wide(k) * terms.dark_steps + terms.squares;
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
    curves.tile_row_step = tile_row_step_;
    for (const IntegerPartSums &part : sums_)
        add_integer_tiles(part.tiles, curves);
    // The pairs in a half of a table; row and column 255 are not read.
    const auto pairs_in = [](const std::uint32_t *table) {
        std::uint64_t pairs = 0;
        for (int m1 = 0; m1 < residues; ++m1)
            for (int m2 = 0; m2 < residues; ++m2)
                pairs += table[pair_slot(m1, m2)];
        return pairs;
    };
    for (int c = 0; c < channels_; ++c) {
        IntegerPartSums::Channel all;
        std::array<ResidueSteps, residues> all_at{};
        Wide hot_products = 0;
        Wide hot_dark_squared = 0;
        std::array<ResidueSteps, residues> hot_at{};
        ClipChanges clip_changes{};
        std::vector<const std::uint32_t *> all_tables;
        std::vector<const std::uint32_t *> hot_tables;
        for (const IntegerPartSums &part : sums_) {
            const IntegerPartSums::Channel &of_part = part.channels[std::size_t(c)];
            all.squared_steps += of_part.squared_steps;
            all.step_products += of_part.step_products;
            all.dark_squared += of_part.dark_squared;
            const HotPairSums &hot = part.hot[std::size_t(c)];
            hot_products += hot.step_products;
            hot_dark_squared += hot.dark_squared;
            for (std::size_t m = 0; m < std::size_t(residues); ++m) {
                const ResidueSteps &of_all = part.at[std::size_t(c) * residue_slots + m];
                all_at[m].steps += of_all.steps;
                all_at[m].dark_steps += of_all.dark_steps;
                hot_at[m].steps += hot.at[m].steps;
                hot_at[m].dark_steps += hot.at[m].dark_steps;
            }
            for (std::size_t k = 0; k < clip_changes.size(); ++k)
                clip_changes[k] += part.clip_changes[std::size_t(c)][k];
            const std::uint32_t *table = part.pairs_at.data() + std::size_t(c) * channel_pair_slots;
            all_tables.push_back(table);
            all_tables.push_back(table + hot_pair_slots);
            hot_tables.push_back(table + hot_pair_slots);
        }
        for (const std::uint32_t *table : all_tables)
            curves.pairs += pairs_in(table);
        for (const std::uint32_t *table : hot_tables)
            curves.hot_pairs += pairs_in(table);
        add_clipped(clip_changes, curves.clipped[std::size_t(c)]);
        const std::vector<ResidueTerms> all_terms = residue_terms(all_at, residue_pairs(all_tables), wide_);
        const ResiduePairs hot_pairs = residue_pairs(hot_tables);
        const bool any_hot = !hot_pairs.pairs.empty() || hot_dark_squared != 0;
        const std::vector<ResidueTerms> hot_terms = any_hot ? residue_terms(hot_at, hot_pairs, wide_) : all_terms;
        constexpr Wide square_of_255 = 255 * 255;
        for (int p = 0; p < point_count; ++p) {
            const int k = scale_of_point(p);
            const std::size_t k_residue = std::size_t(k % residues);
            // Each term is 255^2 (a - b)^2: the divisions are exact.
            const Wide noise = square_of_255 * all.squared_steps
                               + scaled_part(all.step_products, all.dark_squared, all_terms[k_residue], k);
            curves.noise[std::size_t(c)][std::size_t(p)] = double(noise / square_of_255);
            if (any_hot)
                curves.hot_fit[std::size_t(p)] +=
                    double(scaled_part(hot_products, hot_dark_squared, hot_terms[k_residue], k) / square_of_255);
        }
    }
    return curves;
}

} // namespace

std::unique_ptr<ScalePass> deep_scale_pass(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                           PassInstructions instructions, int gap, PassThreads threads)
{
    if (dark.is_null() || raw_test.is_null() || !dark.same_kind(raw_test))
        return nullptr;
    if (gap == 0)
        gap = pair_gap(dark, raw_test);
    switch (dark.sample_type()) {
    case SampleType::uint8:
        return std::make_unique<IntegerPass<std::uint8_t>>(dark, bias, raw_test, gap, instructions, threads);
    case SampleType::uint16:
        return std::make_unique<IntegerPass<std::uint16_t>>(dark, bias, raw_test, gap, instructions, threads);
    case SampleType::float32:
        return deep_pass::float_pass(dark, bias, raw_test, gap);
    }
    return nullptr;
}
