#pragma once
// What every pass of the scale analysis shares, whatever its samples: the
// scales the curves run over, the hot-pair rule, the curves themselves, and
// a pass split into parts that run on threads of their own.
#include "imaging/picture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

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

// A grid of tiles over the common area, fit_grid by fit_grid: per tile, the
// sums a fit of the scale is made of, whose spread from tile to tile tells
// how well the fitted scale is known (scale_tiles.h). A pair belongs to the
// tile of its first sample.
inline constexpr int fit_grid = 8;
inline constexpr int fit_tiles = fit_grid * fit_grid;
struct FitTile {
    double products = 0;     // the sum of a * delta (a the test difference, delta the dark one)
    double dark_squared = 0; // the sum of delta^2
};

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
    // No file named a mosaic: the data looked like one (mosaic_guess.h).
    bool mosaic_guessed = false;
    // The user chose how a mono frame's samples are paired (mosaic says which).
    bool pairing_chosen = false;
    // The fit's sums per tile, over all counting pairs and over the hot ones.
    std::array<FitTile, fit_tiles> all_tiles{};
    std::array<FitTile, fit_tiles> hot_tiles{};
    // The tiles' sums are taken from every tile_row_step-th row (the pairs
    // from it to the right and downwards): from a share 1 / tile_row_step.
    int tile_row_step = 1;

    double total_noise(int point) const;
    // The noise as a standard deviation of one sample, in ADU: adjacent
    // samples differ by sqrt(2) sigma. 0 without pairs.
    double sigma(int point) const;
    // Of all samples of all channels, the share (0 to 1) the correction
    // clips at zero at scale k (up to 255); 0 without samples.
    double clipped_share_at(int k) const;
};

// How far apart the two samples of a pair lie: 2 within each colour of a
// mono frame with a colour filter array (either picture's file names one),
// so that the mosaic's colours are not taken for noise; 1 otherwise.
int pair_gap(const Picture &dark, const Picture &raw_test);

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

// Runs every part of the pass, on threads of their own where the system
// gives them and on the calling thread where it does not.
void run_pass_parts(ScalePass &pass);

// An array that starts as zeros without being written: its pages stay
// untouched until used. A pass uses only a few pages of its large tables,
// and clearing them all would take longer than filling them.
template <class T>
class ZeroedArray {
public:
    explicit ZeroedArray(std::size_t size)
        : data_(static_cast<T *>(std::calloc(size, sizeof(T))))
    {
        if (!data_)
            throw std::bad_alloc();
    }
    T *data() const { return data_.get(); }
    T &operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};

// Into how many parts of rows a pass over this many rows is split: one per
// thread the processor runs, up to 8, and none of fewer than 64 rows.
int pass_part_count(int rows);

// Whether a pass's parts will run on threads of their own, or one after
// another on the caller's thread (a batch's worker, which keeps the other
// cores busy with lights of their own). On one thread a pass whose sums are
// exact whatever its parts (integer samples) takes as few as they allow:
// fewer tables to fill and add up, the same curves.
enum class PassThreads { all, one };
