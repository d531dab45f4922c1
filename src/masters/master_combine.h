#pragma once
// How a master frame's sample is made of the frames' samples at one place:
// the median, or the mean of the samples that a rejection keeps. No Qt, no
// files: the rule alone, over bands of samples.
#include <cstddef>
#include <cstdint>

enum class CombineMethod : std::uint8_t { median, mean };
enum class Rejection : std::uint8_t { none, sigma, winsor };

struct CombineRule {
    CombineMethod method = CombineMethod::mean;
    Rejection rejection = Rejection::sigma;
    // The bounds: median - low * sigma .. median + high * sigma.
    double low = 3.0;
    double high = 3.0;
};

// A rejection takes this many rounds at most, and needs this many samples
// (not NaN) at a place: with fewer, the place gets the mean of all of them.
inline constexpr int max_rejection_rounds = 10;
inline constexpr int min_rejection_samples = 3;
// sigma = mad_to_sigma * the median of the absolute deviations from the
// median: the standard deviation of normal noise.
inline constexpr double mad_to_sigma = 1.4826;

// What a rejection did: samples that were not NaN, and those of them left
// out of the mean (sigma) or replaced by a bound (winsorized).
struct CombineCounts {
    std::int64_t samples = 0;
    std::int64_t rejected = 0;
};

// out[i] for i < samples, made of frames[0][i] .. frames[count - 1][i] by
// the rule; NaN samples are left out, and a place with nothing but NaN is
// NaN. Adds to `counts`. Thread-safe: it keeps nothing between calls.
//
// median: the middle sample, or the mean of the two middle ones for an
// even count. mean with none: the mean. sigma: the samples outside median
// - low * sigma .. median + high * sigma are dropped, the median and sigma
// recomputed on those still kept, until a round drops nothing or after
// max_rejection_rounds rounds; then the mean of those kept. Where sigma is 0
// only the samples equal to the median stay; where a round would drop every
// sample the place gets the median of all its samples, and all count as
// rejected. winsor: the same rounds over all samples, those outside
// replaced by the bound they passed instead of dropped, until a round
// replaces nothing; then the mean. Arithmetic in double, the result rounded
// to float once.
void combine_samples(const float *const *frames, int count, std::size_t samples, const CombineRule &rule, float *out,
                     CombineCounts &counts);
// The same of 16-bit samples, as though each were its float.
void combine_samples(const std::uint16_t *const *frames, int count, std::size_t samples, const CombineRule &rule,
                     float *out, CombineCounts &counts);

// The kernels combine_samples() runs: the fastest this processor has, or
// those of older processors, so that tests reach them all. The same results
// either way.
enum class CombineKernels : std::uint8_t { best, avx2, portable };
void use_combine_kernels(CombineKernels kernels);
