/*
 * Counts the samples that dark subtraction would clip at zero and divides by the number of samples
 * compared, without writing any picture. The public functions find the area common to both
 * pictures, then pick a row loop by the dark picture's sample type. With a bias in force, the loop
 * takes it out through the kernel's rule over a bias. Nothing is kept between calls, so the result
 * depends on the arguments alone.
 */
#include "imaging/clipped_share.h"

#include "imaging/dark_kernel.h"

#include <cstddef>

namespace {

template <class Sample>
std::uint64_t clipped_samples(const Picture &dark, const Picture &raw_test, QSize common, std::uint8_t k)
{
    const std::size_t samples = std::size_t(common.width()) * std::size_t(dark.channels());
    std::uint64_t clipped = 0;
    for (int y = 0; y < common.height(); ++y) {
        const Sample *d = dark.row_of<Sample>(y);
        const Sample *t = raw_test.row_of<Sample>(y);
        // A row holds at most 3 million samples (the side limit): a 32-bit
        // count, which the compiler keeps in vector registers.
        std::uint32_t in_row = 0;
        for (std::size_t i = 0; i < samples; ++i)
            in_row += clipped_at_zero(t[i], scaled_sample(d[i], k));
        // Rows add up in 64 bits, since a whole picture may hold more samples than a 32-bit count
        // can.
        clipped += in_row;
    }
    return clipped;
}

template <class Sample>
std::uint64_t clipped_samples_over_bias(const Picture &dark, const Bias &bias, const Picture &raw_test, QSize common,
                                        std::uint8_t k)
{
    const std::size_t samples = std::size_t(common.width()) * std::size_t(dark.channels());
    // The value must fit Sample, as converting one out of range is undefined; DarkCorrection
    // refuses such a pedestal before storing it.
    const auto pedestal = static_cast<Sample>(bias.pedestal);
    std::uint64_t clipped = 0;
    for (int y = 0; y < common.height(); ++y) {
        const Sample *d = dark.row_of<Sample>(y);
        const Sample *t = raw_test.row_of<Sample>(y);
        // The bias frame is read at the dark frame's own coordinates and sample type, so it must
        // cover the common area. A null frame means the pedestal stands for every sample.
        const Sample *b = bias.frame.is_null() ? nullptr : bias.frame.row_of<Sample>(y);
        std::uint32_t in_row = 0;
        for (std::size_t i = 0; i < samples; ++i)
            in_row += clipped_at_zero(t[i], scaled_sample_over_bias(d[i], b ? b[i] : pedestal, k));
        clipped += in_row;
    }
    return clipped;
}

} // namespace

double clipped_share_of_pictures(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k)
{
    // Width and height are bounded separately: 100 x 50 against 80 x 60 gives 80 x 50.
    const QSize common = dark.size().boundedTo(raw_test.size());
    if (!bias.in_force() || common.isEmpty() || !dark.same_kind(raw_test))
        return clipped_share_of_pictures(dark, raw_test, k);
    std::uint64_t clipped = 0;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        clipped = clipped_samples_over_bias<std::uint8_t>(dark, bias, raw_test, common, k);
        break;
    case SampleType::uint16:
        clipped = clipped_samples_over_bias<std::uint16_t>(dark, bias, raw_test, common, k);
        break;
    case SampleType::float32:
        clipped = clipped_samples_over_bias<float>(dark, bias, raw_test, common, k);
        break;
    }
    return double(clipped) / (double(common.width()) * common.height() * dark.channels());
}

double clipped_share_of_pictures(const Picture &dark, const Picture &raw_test, std::uint8_t k)
{
    const QSize common = dark.size().boundedTo(raw_test.size());
    // An empty area must leave here, or the division below would be 0 by 0.
    if (common.isEmpty() || !dark.same_kind(raw_test))
        return 0;
    std::uint64_t clipped = 0;
    switch (dark.sample_type()) {
    case SampleType::uint8:
        clipped = clipped_samples<std::uint8_t>(dark, raw_test, common, k);
        break;
    case SampleType::uint16:
        clipped = clipped_samples<std::uint16_t>(dark, raw_test, common, k);
        break;
    case SampleType::float32:
        clipped = clipped_samples<float>(dark, raw_test, common, k);
        break;
    }
    // Multiplying as double avoids int overflow, as 60000 x 40000 would cause. With 6 clipped in 4
    // x 2 pixels of 3 channels, the share is 6 / 24 = 0.25.
    return double(clipped) / (double(common.width()) * common.height() * dark.channels());
}

double clipped_share_of_pictures(const QImage &dark, const QImage &raw_test, std::uint8_t k)
{
    // Bitmaps of the program's format are shared, not copied.
    return clipped_share_of_pictures(Picture(dark), Picture(raw_test), k);
}
