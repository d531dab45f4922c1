/*
 * Measures the image a dark correction would give, without ever storing that image: the correction
 * is computed a row at a time into small buffers and each row goes straight to a counter. Integer
 * samples need one pass, as a count per value holds all that the median and the MAD ask for. Float
 * samples need four passes, each computing the correction afresh, the later ones relying on what
 * the earlier ones found. A stop flag is looked at before each row, and a stopped measurement
 * gives an empty result, not a partial one. Plain histograms of a single picture share the same
 * binning.
 */
#include "imaging/picture_statistics.h"

#include "imaging/counted_median.h"
#include "imaging/dark_kernel.h"
#include "imaging/float_middle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace {

// The samples of the corrected image over an area, handed on a row at a
// time: visit(corrected, raw, scaled, count, in_common) for the part of a
// row the pictures share (scaled holds S there) and for the part beyond,
// where the corrected samples are the test image's own (scaled is null).
// Returns false when stopped.
template <class Sample, class Visit>
bool for_each_corrected_row(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k,
                            QRect area, const std::atomic<bool> *stop, Visit visit)
{
    // Pictures of different kinds share nothing, so the whole area then counts as lying beyond the
    // dark and goes to the visitor uncorrected. The same happens with a null dark.
    const QSize common = dark.same_kind(raw_test) ? dark.size().boundedTo(raw_test.size()) : QSize(0, 0);
    const int channels = raw_test.channels();
    const int left = area.left();
    // One past the last column; QRect::right() would give the last column itself.
    const int right = area.left() + area.width();
    // Where the dark ends, held within the area. With an area over columns 80 to 129, a dark 100
    // wide gives 100, so 20 columns are corrected and 30 passed on as they are; a dark 50 wide
    // gives 80, so none are corrected.
    const int common_right = std::clamp(common.width(), left, right);
    const std::size_t common_samples = std::size_t(common_right - left) * std::size_t(channels);
    // Reused for every row, so a visitor must take what it needs during the call and keep no
    // pointer.
    std::vector<Sample> scaled(common_samples);
    std::vector<Sample> corrected(common_samples);
    const qsizetype first = qsizetype(left) * channels;
    for (int y = area.top(); y < area.top() + area.height(); ++y) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const Sample *t = raw_test.row_of<Sample>(y);
        // Stays at the area's left edge for rows below the dark, which are then handed on whole as
        // uncorrected.
        qsizetype beyond = first;
        if (y < common.height() && common_samples > 0) {
            const Sample *d = dark.row_of<Sample>(y) + first;
            // Without a bias the plain kernel runs; a bias with no frame is one pedestal for all
            // samples; otherwise the frame is read at the same offsets as the dark, so it must
            // reach as far as the shared part does.
            if (!bias.in_force())
                scale_and_subtract_row(d, t + first, scaled.data(), corrected.data(), common_samples, k);
            else if (bias.frame.is_null())
                scale_and_subtract_row_over_pedestal(d, static_cast<Sample>(bias.pedestal), t + first,
                                                     scaled.data(), corrected.data(), common_samples, k);
            else
                scale_and_subtract_row_over_bias(d, bias.frame.row_of<Sample>(y) + first, t + first, scaled.data(),
                                                 corrected.data(), common_samples, k);
            visit(corrected.data(), t + first, scaled.data(), common_samples);
            beyond += qsizetype(common_samples);
        }
        const qsizetype end = qsizetype(right) * channels;
        // The test image's own samples serve as corrected and raw alike. The null scaled pointer
        // tells the visitor that nothing was subtracted, so nothing here can count as clipped.
        if (end > beyond)
            visit(t + beyond, t + beyond, static_cast<const Sample *>(nullptr), std::size_t(end - beyond));
    }
    return true;
}

// The bin of a sample, NaN aside.
struct Binning {
    double low;
    double bins_per_unit;
    int last;

    int bin(double v) const
    {
        // Values outside the range go to the end bins, and so does the upper end itself: with 64
        // bins over 0..255, 100 gives 25.1 and bin 25, while 255 gives about 64 and is held to bin
        // 63. NaN fails both comparisons and would reach the cast to int, which is undefined for
        // it, hence the callers' tests.
        const double at = (v - low) * bins_per_unit;
        return at < 0 ? 0 : at >= last ? last : int(at);
    }
};

Binning binning_of(const SampleHistogram &histogram)
{
    const int bins = int(histogram.counts.size());
    const double width = histogram.high - histogram.low;
    // A range without width gets a factor of 0, which avoids the division and puts every finite
    // value into bin 0.
    return {histogram.low, width > 0 ? bins / width : 0.0, bins - 1};
}

template <class Sample>
void count_samples(std::vector<std::uint64_t> &counts, const Binning &binning, const Sample *samples,
                   std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_floating_point_v<Sample>)
            if (std::isnan(samples[i]))
                continue;
        ++counts[std::size_t(binning.bin(double(samples[i])))];
    }
}

// The samples of a row that the correction clipped at zero.
template <class Sample>
std::uint32_t clipped_in_row(const Sample *raw, const Sample *scaled, std::size_t count)
{
    std::uint32_t clipped = 0;
    for (std::size_t i = 0; i < count; ++i)
        clipped += clipped_at_zero(raw[i], scaled[i]);
    return clipped;
}

// Integer samples: a histogram per channel, one pass; the median and the
// MAD follow from it exactly.
template <class Sample>
CorrectedStatistics integer_statistics(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                       std::uint8_t k, QRect area, SampleHistogram *binned,
                                       const std::atomic<bool> *stop)
{
    // One counter for each value the type can hold, 256 or 65536, so a sample is its own index and
    // needs no range check.
    constexpr std::size_t values = std::size_t{std::numeric_limits<Sample>::max()} + 1;
    const int channels = raw_test.channels();
    CorrectedStatistics result;
    std::array<std::vector<std::uint64_t>, 3> histograms;
    for (int c = 0; c < channels; ++c)
        histograms[std::size_t(c)].assign(values, 0);
    const bool done = for_each_corrected_row<Sample>(
        dark, bias, raw_test, k, area, stop,
        [&](const Sample *corrected, const Sample *raw, const Sample *scaled, std::size_t count) {
            if (channels == 1) {
                std::uint64_t *histogram = histograms[0].data();
                for (std::size_t i = 0; i < count; ++i)
                    ++histogram[corrected[i]];
            } else {
                // Each visit covers whole pixels, so i stays on a pixel's first sample and the
                // channels never mix.
                for (std::size_t i = 0; i < count; i += 3) {
                    ++histograms[0][corrected[i]];
                    ++histograms[1][corrected[i + 1]];
                    ++histograms[2][corrected[i + 2]];
                }
            }
            if (scaled)
                result.clipped += clipped_in_row(raw, scaled, count);
            result.samples += count;
        });
    // Leaves before the caller's histogram is touched, so a stopped run adds nothing to it.
    if (!done || result.samples == 0)
        return CorrectedStatistics();
    result.channels = channels;
    // The histogram's bins from the counts of each value.
    if (binned) {
        // Binning each possible value once, weighted by its count, spares the work per sample. The
        // counts of all channels go into the same bins.
        const Binning binning = binning_of(*binned);
        for (std::size_t v = 0; v < values; ++v)
            for (int c = 0; c < channels; ++c)
                binned->counts[std::size_t(binning.bin(double(v)))] += histograms[std::size_t(c)][v];
    }
    // Indexed by twice the deviation, at most 2 * (values - 1), or 510 of 512 entries for 8-bit
    // samples.
    std::vector<std::uint64_t> deviations_twice(2 * values);
    for (int c = 0; c < channels; ++c) {
        const std::vector<std::uint64_t> &histogram = histograms[std::size_t(c)];
        ChannelStatistics &out = result.channel[std::size_t(c)];
        // Samples are counted over all channels; the division is exact, since only whole pixels
        // are visited.
        out.counted = result.samples / std::uint64_t(channels);
        const auto first = std::find_if(histogram.begin(), histogram.end(), [](std::uint64_t n) { return n > 0; });
        const auto last = std::find_if(histogram.rbegin(), histogram.rend(), [](std::uint64_t n) { return n > 0; });
        out.minimum = double(first - histogram.begin());
        out.maximum = double(histogram.rend() - last - 1);
        // Deviations in half steps, whole numbers also where the median lies
        // between two values.
        const auto median_twice = std::int64_t(middle_sum(histogram, out.counted));
        // The table is shared by the channels, so the previous channel's deviations must go first.
        std::fill(deviations_twice.begin(), deviations_twice.end(), 0);
        // Values outside minimum to maximum have no counts. The signed type matters, as values
        // below the median give a negative difference before llabs().
        for (std::size_t v = std::size_t(out.minimum); v <= std::size_t(out.maximum); ++v)
            deviations_twice[std::size_t(std::llabs(2 * std::int64_t(v) - median_twice))] += histogram[v];
        out.median = double(median_twice) / 2.0;
        // The sum of the two middle entries is twice a median, and the entries are already
        // doubled, hence the 4. Samples 10, 11, 13, 20 have median_twice 24 and doubled deviations
        // 4, 2, 2, 16; the middle two add up to 6, so the MAD is 1.5.
        out.sigma = sigma_per_mad * double(middle_sum(deviations_twice, out.counted)) / 4.0;
    }
    return result;
}

// Float samples are selected exactly by their bits (float_middle.h), in
// passes over the corrected samples that must all run to their end: a
// selection from the counts of a pass broken off would be of no use (and
// would look for ranks its counts do not hold). The pictures' channel count
// is known to the compiler, so that the passes' loops over a pixel's
// channels unroll.
template <int channels>
CorrectedStatistics float_statistics(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k,
                                     QRect area, SampleHistogram *binned, const std::atomic<bool> *stop)
{
    CorrectedStatistics result;
    std::array<FloatMiddle, 3> medians;
    std::array<FloatMiddle, 3> deviations;
    for (int c = 0; c < channels; ++c) {
        // Starting from the opposite infinities lets the first number seen set both ends.
        result.channel[std::size_t(c)].minimum = std::numeric_limits<double>::infinity();
        result.channel[std::size_t(c)].maximum = -std::numeric_limits<double>::infinity();
    }
    // A pass over the corrected samples that are numbers, channel by channel.
    const auto pass = [&](auto &&take) {
        return for_each_corrected_row<float>(
            dark, bias, raw_test, k, area, stop,
            [&](const float *corrected, const float *, const float *, std::size_t count) {
                for (std::size_t i = 0; i < count; i += std::size_t(channels))
                    for (int c = 0; c < channels; ++c)
                        if (!std::isnan(corrected[i + std::size_t(c)]))
                            take(std::size_t(c), corrected[i + std::size_t(c)]);
            });
    };
    // First: the counts, the ends, what was clipped, the top bits and the
    // histogram.
    const Binning binning = binned ? binning_of(*binned) : Binning{0, 0, 0};
    if (!for_each_corrected_row<float>(
            dark, bias, raw_test, k, area, stop,
            [&](const float *corrected, const float *raw, const float *scaled, std::size_t count) {
                for (std::size_t i = 0; i < count; i += std::size_t(channels))
                    for (int c = 0; c < channels; ++c) {
                        const float v = corrected[i + std::size_t(c)];
                        if (std::isnan(v)) {
                            // NaN samples are counted here but still belong to result.samples,
                            // which is why each channel takes its own count from its selection
                            // later on.
                            ++result.not_numbers;
                            continue;
                        }
                        ChannelStatistics &out = result.channel[std::size_t(c)];
                        out.minimum = std::min(out.minimum, double(v));
                        out.maximum = std::max(out.maximum, double(v));
                        medians[std::size_t(c)].count_first(v);
                        // Filled during the first pass, so unlike with integer samples, a stop may
                        // leave the caller's histogram partly counted.
                        if (binned)
                            ++binned->counts[std::size_t(binning.bin(double(v)))];
                    }
                if (scaled)
                    result.clipped += clipped_in_row(raw, scaled, count);
                result.samples += count;
            }))
        return CorrectedStatistics();
    if (result.samples == 0)
        return CorrectedStatistics();
    result.channels = channels;
    // Must stand between the two counting passes: the second count is made for what is chosen here
    // from the first.
    for (FloatMiddle &median : medians)
        median.choose();
    if (!pass([&](std::size_t c, float v) { medians[c].count_second(v); }))
        return CorrectedStatistics();
    std::array<double, 3> median{};
    // A channel without any number has no middle; its 0 is a placeholder that the last loop
    // discards.
    for (int c = 0; c < channels; ++c)
        median[std::size_t(c)] = medians[std::size_t(c)].middle().value_or(0.0);
    // Then the same for the deviations from the median, each rounded to a float.
    const auto deviation = [&](std::size_t c, float v) { return float(std::abs(double(v) - median[c])); };
    if (!pass([&](std::size_t c, float v) { deviations[c].count_first(deviation(c, v)); }))
        return CorrectedStatistics();
    for (FloatMiddle &spread : deviations)
        spread.choose();
    if (!pass([&](std::size_t c, float v) { deviations[c].count_second(deviation(c, v)); }))
        return CorrectedStatistics();
    for (int c = 0; c < channels; ++c) {
        ChannelStatistics &out = result.channel[std::size_t(c)];
        out.counted = medians[std::size_t(c)].total();
        // Resets the channel, which would otherwise report the infinities it started with as its
        // ends.
        if (out.counted == 0) {
            out = ChannelStatistics();
            continue;
        }
        out.median = median[std::size_t(c)];
        out.sigma = sigma_per_mad * deviations[std::size_t(c)].middle().value_or(0.0);
    }
    return result;
}

template <class Sample>
float largest_finite(const Picture &picture)
{
    // Starting from 0, a null picture or one without positive samples gives 0. Infinities are left
    // out, since one of them would stretch the histogram's range without end.
    float largest = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const Sample *row = picture.row_of<Sample>(y);
        for (qsizetype i = 0; i < picture.row_samples(); ++i)
            if (std::isfinite(float(row[i])))
                largest = std::max(largest, float(row[i]));
    }
    return largest;
}

} // namespace

CorrectedStatistics corrected_statistics(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                         std::uint8_t k, QRect area, SampleHistogram *histogram,
                                         const std::atomic<bool> *stop)
{
    // The row walk reads the test image without bounds checks, so the area is cut to it here. An
    // area wholly outside gives the empty result.
    area &= raw_test.rect();
    if (area.isEmpty())
        return CorrectedStatistics();
    switch (raw_test.sample_type()) {
    case SampleType::uint8:
        return integer_statistics<std::uint8_t>(dark, bias, raw_test, k, area, histogram, stop);
    case SampleType::uint16:
        return integer_statistics<std::uint16_t>(dark, bias, raw_test, k, area, histogram, stop);
    case SampleType::float32:
        break;
    }
    // Any channel count other than 1 is handled as 3, the only other one a picture has.
    return raw_test.channels() == 1 ? float_statistics<1>(dark, bias, raw_test, k, area, histogram, stop)
                                    : float_statistics<3>(dark, bias, raw_test, k, area, histogram, stop);
}

SampleHistogram empty_histogram(std::pair<double, double> range, int bins)
{
    SampleHistogram histogram;
    histogram.low = range.first;
    histogram.high = range.second;
    // At least one bin, so that the last bin's index never falls below 0.
    histogram.counts.assign(std::size_t(std::max(bins, 1)), 0);
    return histogram;
}

std::pair<double, double> histogram_range(const Picture &dark, const Picture &raw_test)
{
    // The test image decides the range, and the dark only stands in for it when there is none.
    const Picture &kind = raw_test.is_null() ? dark : raw_test;
    switch (kind.sample_type()) {
    case SampleType::uint8:
        return {0.0, 255.0};
    case SampleType::uint16:
        return {0.0, 65535.0};
    case SampleType::float32:
        break;
    }
    const float largest = std::max(largest_finite<float>(dark), largest_finite<float>(raw_test));
    // Samples that stay within 1 get the full 0..1, so a largest of 0.8 gives 1.0, while 1200.5 is
    // taken as it is. Negative samples then fall into the first bin.
    return {0.0, largest <= 1.0f ? 1.0 : double(largest)};
}

SampleHistogram sample_histogram(const Picture &picture, std::pair<double, double> range, int bins,
                                 const std::atomic<bool> *stop)
{
    SampleHistogram histogram = empty_histogram(range, bins);
    const Binning binning = binning_of(histogram);
    for (int y = 0; y < picture.height(); ++y) {
        // A stop leaves the loop but still returns the rows counted so far, so a caller that stops
        // must not take the result for the whole picture.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const auto count = std::size_t(picture.row_samples());
        switch (picture.sample_type()) {
        case SampleType::uint8:
            count_samples(histogram.counts, binning, picture.row_of<std::uint8_t>(y), count);
            break;
        case SampleType::uint16:
            count_samples(histogram.counts, binning, picture.row_of<std::uint16_t>(y), count);
            break;
        case SampleType::float32:
            count_samples(histogram.counts, binning, picture.row_of<float>(y), count);
            break;
        }
    }
    return histogram;
}
