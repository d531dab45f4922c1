#pragma once
// How the corrected image changes with the scale, for every scale at once:
// one pass over the common area of a dark frame and a test image gathers a
// few sums and tables per colour channel, from which the pixel-scale noise of
// t - S(d, k) and the share of samples clipped at zero follow for every k, as
// a pass at each k would give. The noise is followed past the controls' 100 %
// to 300 %, so that a dark frame too weak for the image shows where its
// minimum lies. 8-bit colour pairs use tables per pair of dark values; 16-bit
// and float pairs use sums whose curves are exact for integers and within
// float rounding for floats (deep_scale_analysis.cpp).
#include "imaging/picture.h"

#include <QImage>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The channels in the order of a bitmap's bytes: blue, green, red.
inline constexpr int channel_count = 3;
// The scales the controls offer, k = 0 to 255 (0 to 100 %).
inline constexpr int scale_count = 256;
inline constexpr int full_scale = 255;
// Past 100 % the noise is worked out at every fifth k (about 2 %) up to 300 %:
// enough to say where a minimum out there lies, at little cost.
inline constexpr int step_past_full_scale = 5;
inline constexpr int highest_scale = 3 * full_scale;
inline constexpr int point_count = scale_count + (highest_scale - full_scale) / step_past_full_scale;

// The scale k of a point of the noise curves: k itself up to 255, then every fifth.
constexpr int scale_of_point(int point)
{
    return point < scale_count ? point : full_scale + (point - full_scale) * step_past_full_scale;
}

// The point nearest to scale k.
constexpr int point_of_scale(int k)
{
    return k <= full_scale ? k : full_scale + (k - full_scale + step_past_full_scale / 2) / step_past_full_scale;
}

// Pairs whose two dark values lie this far apart or more straddle a hot pixel
// (or a strong pattern). Their steps are large against a dark frame's own
// noise, so a noisy dark frame hardly biases a fit made from them alone.
inline constexpr int hot_pair_dark_step = 16;

// What the pass gathers for one channel. A pair is two horizontally or
// vertically adjacent samples; it counts only when none of its two test and
// two dark samples is 255, since a saturated sample says nothing about noise.
struct ChannelTables {
    // Samples with dark value d and test value t < d, the only ones any
    // scale up to 100 % can clip, at d * 256 + t.
    std::vector<std::uint64_t> clippable_at;
    // Counting pairs whose samples have dark values d1 and d2, at d1 * 256 + d2
    // (each pair once, in either order).
    std::vector<std::uint64_t> pairs_at;
    // Per dark value d: the sum of t - t' over the counting pairs, taken from
    // each of their samples with dark value d (t its test value, t' the other's).
    std::array<std::int64_t, 256> steps_from{};
    // The same over the hot pairs only (dark values hot_pair_dark_step or more apart).
    std::array<std::int64_t, 256> hot_steps_from{};
    // The sum of (t - t')^2 over the counting pairs.
    std::uint64_t squared_steps = 0;
};

struct ScaleTables {
    std::array<ChannelTables, channel_count> channels;
    std::uint64_t samples_per_channel = 0; // the pixels of the common area
};

struct ScaleCurves;

// The one pass for a pair of pictures of any one kind of samples, in parts
// that may run on different threads at once (each part adds to sums of its
// own). All memory is taken when it is made; a part then runs without failing.
class ScalePass {
public:
    virtual ~ScalePass() = default;
    virtual int part_count() const = 0;
    // Stops early, leaving the part incomplete, once `stop` is true.
    virtual void run_part(int part, const std::atomic<bool> &stop) noexcept = 0;
    // Once every part has run to its end. Throws std::bad_alloc.
    virtual ScaleCurves curves() const = 0;
};

// The one pass over the top-left area both pictures share (bitmap_format),
// split into parts of rows that may run on different threads at once. All
// memory is taken when it is made; a part then runs without failing.
class ScaleTablesPass final : public ScalePass {
public:
    ScaleTablesPass(const QImage &dark, const QImage &raw_test);
    ~ScaleTablesPass() override;

    int part_count() const override;
    // Adds a part's counts to the tables; safe to call for different parts
    // at once. Stops early, leaving the tables incomplete, once `stop` is true.
    void run_part(int part, const std::atomic<bool> &stop) noexcept override;
    ScaleCurves curves() const override;
    // Complete once every part has run to its end.
    const ScaleTables &tables() const;
    // The same, moved out: the pass holds none after.
    ScaleTables take_tables();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The pass, its parts spread over the processor's threads (any the system
// will not start are run on the calling thread).
ScaleTables scale_tables(const QImage &dark, const QImage &raw_test);

// Over the common area, per channel c:
//   noise[c][p]   the sum of squared differences of t - S across the
//                 counting pairs, S = S(d, k) by the samples' rule in
//                 dark_kernel.h, k = scale_of_point(p) (so noise[c][k] for
//                 every k up to 255)
//   clipped[c][k] the samples with t < S, which the correction clips at zero
// and, summed over the channels, hot_fit[p]: the same sum of squares over
// the hot pairs only, less its part that does not depend on k. It compares
// scales with each other, never with the noise.
//
// The sums of squares are held as doubles: for integer samples they are
// worked out exactly and only then rounded, which keeps every 8-bit sum below
// 2^53 exact, so equal noise stays equal.
struct ScaleCurves {
    SampleType sample_type = SampleType::uint8;
    int channels = channel_count; // 1 (channel 0 only) or 3
    std::array<std::array<double, point_count>, channel_count> noise{};
    std::array<std::array<std::uint64_t, scale_count>, channel_count> clipped{};
    std::array<double, point_count> hot_fit{};
    std::uint64_t samples_per_channel = 0;
    std::uint64_t pairs = 0;     // counting pairs, all channels
    std::uint64_t hot_pairs = 0; // of them, those across hot pixels
    // How far apart the dark values of a hot pair lie, in the samples' units.
    double hot_step = hot_pair_dark_step;
    // Samples of the common area left out of every pair because the dark
    // frame or the test image holds NaN or infinity there (float only).
    std::uint64_t not_finite = 0;
    // The pairs were made within each colour of a mosaic (a mono frame with
    // a colour filter array): samples two pixels apart.
    bool mosaic = false;

    double total_noise(int point) const;
    // The noise as a standard deviation of one sample, in ADU: adjacent
    // samples differ by sqrt(2) sigma. 0 without pairs.
    double sigma(int point) const;
    // Of all samples of all channels, the share (0 to 1) the correction
    // clips at zero at scale k (up to 255); 0 without samples.
    double clipped_share_at(int k) const;
};

// Takes the same time for pictures of any size: the tables are of fixed size.
ScaleCurves scale_curves(const ScaleTables &tables);

// For two pictures of one kind (as the model holds them); none when either
// is null. Throws std::bad_alloc.
std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Picture &raw_test);

// The pass and the curves, its parts spread over the processor's threads.
ScaleCurves scale_curves(const Picture &dark, const Picture &raw_test);

// The advice drawn from the curves: which scale, how well it is known, and
// what the user should be warned of. Scales are k, up to highest_scale.
struct ScaleAdvice {
    enum class Fit {
        all_pairs, // every counting pair
        hot_pairs  // only the pairs across hot pixels: enough of them exist
    };
    Fit fit = Fit::all_pairs;
    // Where the fit's curve is lowest. The floor makes the curves flat in
    // steps: of the k sharing the minimum, the middle of their first run
    // (the lower middle of an even run); a run that reaches 0 gives 0.
    int lowest = 0;
    // The scale to set: the lowest, at most 100 %.
    std::uint8_t best = 0;
    // The scales whose noise chance cannot tell from the lowest.
    int good_from = 0;
    int good_to = 0;
    // The drop of the noise from 0 % to the lowest is no larger than chance
    // would give: the dark frame does not help this image.
    bool drop_is_chance = false;
    // Every scale as good as the lowest lies past 100 %.
    bool lowest_past_full_scale = false;
    // The share of samples clipped at zero at `best`, and whether it is too large.
    double clipped_share_at_best = 0;
    bool clips_much = false;
};

// The threshold of each rule and the evidence for it are at the code.
inline constexpr std::uint64_t min_hot_pairs = 10000;
inline constexpr double chance_drop_limit = 100;
inline constexpr double equally_good_margin = 10;
inline constexpr double clipped_share_limit = 0.01;

ScaleAdvice scale_advice(const ScaleCurves &curves);

// What the scale analysis window says about the advice, in the user's
// units: percentages with one decimal, the noise as sigma in ADU; the scale
// k only in the tooltip.
struct AdviceTexts {
    QString best;         // "Best scale: 59.6 %, anything from 57.3 to 62.0 % is as good"
    QString best_tooltip; // the same in k
    QString noise;        // "At 59.6 %: noise 3.42 -> 2.81 ADU, -18 %"
    QString fit;          // which pairs the scale was fitted to, and why
    QStringList warnings;
};

AdviceTexts advice_texts(const ScaleCurves &curves, const ScaleAdvice &advice);

// A noise (sigma) as the window shows it: "3.42 ADU" (the unit only when
// asked for) for integer samples, "0.00312" for float samples.
QString noise_value_text(SampleType type, double sigma, bool with_unit);

// A scale as this window shows it: percent with one decimal, "59.6 %".
QString scale_percent_text(int k);
