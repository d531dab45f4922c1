#pragma once
// The numbers of a corrected image at one scale, and the histograms of
// pictures, without widgets. The corrected samples are made row by row from
// the dark frame, the bias and the test image by the kernels of
// dark_kernel.h, so that nothing reads the model's corrected picture while
// the model may rewrite it: this runs on any thread.
#include "imaging/dark_correction.h"
#include "imaging/picture.h"

#include <QRect>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The MAD of normally distributed noise times this is its standard deviation.
inline constexpr double sigma_per_mad = 1.4826;

// One channel's samples that are numbers (NaN left out).
struct ChannelStatistics {
    // Exact; an even count takes the mean of the two middle values.
    double median = 0;
    // 1.4826 times the median absolute deviation from the median (exact as
    // the median; for float samples each deviation is rounded to a float).
    double sigma = 0;
    double minimum = 0;
    double maximum = 0;
    std::uint64_t counted = 0;
};

// The statistics of the corrected image over an area, per channel: channel
// c as in Picture (blue, green, red for colour), each on its own, as the
// colours of a colour image are levels of their own.
struct CorrectedStatistics {
    int channels = 0; // 0 when the area holds no sample
    std::array<ChannelStatistics, 3> channel{};
    // Every sample of the area, the NaN samples (left out of the channels'
    // numbers) and those the correction clipped at zero (t < S, by the rule
    // of dark_kernel.h, as clipped_share.h counts them).
    std::uint64_t samples = 0;
    std::uint64_t not_numbers = 0;
    std::uint64_t clipped = 0;

    double clipped_share() const { return samples ? double(clipped) / double(samples) : 0.0; }
};

// Counts of samples in bins of equal width from low to high, all channels
// together: a sample v falls in bin floor((v - low) / (high - low) * bins),
// those below low in the first, those at or above high in the last; NaN is
// left out.
struct SampleHistogram {
    double low = 0;
    double high = 0;
    std::vector<std::uint64_t> counts;
};

// The corrected image of the pair at scale k, over the bias in force, as
// the model makes it (the test image's size: corrected over the area both
// pictures share, the test image's own samples beyond it), taken over `area`
// (cut to the test image). With a histogram (its range and bins set), the
// same samples are counted into it too, in the same pass. A set stop flag
// ends the work early with a result of no use. For 8-bit, 16-bit and float
// samples, mono and colour; the pictures must be of one kind, as the model
// keeps them.
CorrectedStatistics corrected_statistics(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                         std::uint8_t k, QRect area, SampleHistogram *histogram = nullptr,
                                         const std::atomic<bool> *stop = nullptr);

// The range a histogram of the pair spans: 0 to full scale (255, 65535;
// float samples: 1 when the largest finite sample of both is at most 1, else
// that sample).
std::pair<double, double> histogram_range(const Picture &dark, const Picture &raw_test);
// A histogram of no samples yet over the range.
SampleHistogram empty_histogram(std::pair<double, double> range, int bins);
SampleHistogram sample_histogram(const Picture &picture, std::pair<double, double> range, int bins,
                                 const std::atomic<bool> *stop = nullptr);
