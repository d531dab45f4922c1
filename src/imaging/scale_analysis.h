#pragma once
// How the corrected image changes with the scale, exactly, for all 256
// scales at once: one pass over the common area of a dark frame and a test
// image fills a few tables per colour channel, from which the pixel-scale
// noise of t - floor(d*k/255) and the share of samples clipped at zero
// follow for every k in integer arithmetic, as a pass at each k would give.
#include <QImage>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The channels in the order of a bitmap's bytes: blue, green, red.
inline constexpr int channel_count = 3;
inline constexpr int scale_count = 256;

// What the pass gathers for one channel. A pair is two horizontally or
// vertically adjacent samples; it counts only when none of its two test and
// two dark samples is 255, since a saturated sample says nothing about noise.
struct ChannelTables {
    // Samples with dark value d and test value t < d, the only ones any
    // scale can clip, at d * 256 + t.
    std::vector<std::uint64_t> clippable_at;
    // Counting pairs whose samples have dark values d1 and d2, at d1 * 256 + d2
    // (each pair once, in either order).
    std::vector<std::uint64_t> pairs_at;
    // Per dark value d: the sum of t - t' over the counting pairs, taken from
    // each of their samples with dark value d (t its test value, t' the other's).
    std::array<std::int64_t, 256> steps_from{};
    // The sum of (t - t')^2 over the counting pairs.
    std::uint64_t squared_steps = 0;
};

struct ScaleTables {
    std::array<ChannelTables, channel_count> channels;
    std::uint64_t samples_per_channel = 0; // the pixels of the common area
};

// The one pass over the top-left area both pictures share (bitmap_format).
ScaleTables scale_tables(const QImage &dark, const QImage &raw_test);
// The same, stopping early with nothing when `stop` becomes true, as it does
// when a newer pair of pictures makes the work useless.
std::optional<ScaleTables> scale_tables(const QImage &dark, const QImage &raw_test,
                                        const std::atomic<bool> &stop);

// Per channel c and scale k, over the common area:
//   noise[c][k]   the sum of squared differences of t - S across the counting
//                 pairs, S = floor(d*k/255)
//   clipped[c][k] the samples with t < S, which the correction clips at zero
struct ScaleCurves {
    std::array<std::array<std::uint64_t, scale_count>, channel_count> noise{};
    std::array<std::array<std::uint64_t, scale_count>, channel_count> clipped{};
    std::uint64_t samples_per_channel = 0;

    std::uint64_t total_noise(int k) const;
    // The clipped share of all samples of all channels, 0 to 1; 0 without samples.
    double clipped_share(int k) const;
};

// Takes the same time for pictures of any size: the tables are of fixed size.
ScaleCurves scale_curves(const ScaleTables &tables);

struct ScaleAdvice {
    // The scale with the smallest noise summed over the channels. The floor
    // makes the curves flat in steps: of the k sharing the minimum, the
    // middle of their first run (the lower middle of an even run). A run
    // that reaches 0 or 255 goes on past the range, so its middle lies
    // outside: the best is then that end. (254 and 255 give the same
    // differences wherever no dark sample is 0, so a curve still falling at
    // 100 % nearly always ends in such a run.)
    std::uint8_t best = 0;
    // No scale brings the summed noise 1 % or more below its value at k = 0.
    bool no_scale_lowers_noise = false;
    // The best scale is 100 %: the dark frame is likely too weak for the image.
    bool best_is_full_scale = false;
};

ScaleAdvice scale_advice(const ScaleCurves &curves);

// The share (0 to 1) of the common area's samples, all channels, that the
// correction clips at zero at scale k: those with t < floor(d*k/255); 0 when
// the pictures share no area. One pass, cheaper than processing at k. For the
// right view's tooltip at the current scale:
//   clipped_share(model.dark(), model.raw_test(), model.scale())
// Best called when the tooltip is asked for rather than on every scale change.
double clipped_share(const QImage &dark, const QImage &raw_test, std::uint8_t k);
