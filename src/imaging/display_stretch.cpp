#include "imaging/display_stretch.h"

#include "imaging/bitmap.h"
#include "imaging/dark_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The sum of the two middle values (of ranks (n-1)/2 and n/2) of the values
// counted; a sum keeps an even count's median exact in integers.
template <std::size_t Size>
std::uint64_t middle_sum(const std::array<std::uint64_t, Size> &counts, std::uint64_t total)
{
    const std::uint64_t low_rank = (total - 1) / 2;
    const std::uint64_t high_rank = total / 2;
    std::uint64_t seen = 0;
    std::uint64_t sum = 0;
    bool low_found = false;
    for (std::size_t value = 0; value < Size; ++value) {
        seen += counts[value];
        if (!low_found && seen > low_rank) {
            sum += value;
            low_found = true;
        }
        if (seen > high_rank)
            return sum + value;
    }
    return sum;
}

// The usual screen stretch's constants: shadows clipped this many normalised
// MADs below the median, and the median shown at this part of full scale.
constexpr double shadows_clip_mads = 2.8;
constexpr double background_level = 0.25;
// The MAD of normally distributed noise times this is its standard deviation.
constexpr double mad_to_sigma = 1.4826;

std::array<std::uint8_t, 256> identity_table()
{
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v)
        table[std::size_t(v)] = std::uint8_t(v);
    return table;
}

std::array<std::uint8_t, 256> screen_stretch_table(const MedianMad &stats)
{
    const double shadows = std::clamp(stats.median - shadows_clip_mads * mad_to_sigma * stats.mad, 0.0, 255.0);
    // Where the median lands once the shadows are clipped, in 0..1.
    const double background = shadows < 255.0 ? (stats.median - shadows) / (255.0 - shadows) : 0.0;
    if (!(background > 0.0 && background < 1.0))
        return identity_table();
    // The balance that takes the median to the background level: the
    // transfer function is its own inverse in this sense.
    const double balance = midtones_transfer(background_level, background);
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v) {
        const double x = v <= shadows ? 0.0 : (v - shadows) / (255.0 - shadows);
        table[std::size_t(v)] = std::uint8_t(std::lround(255.0 * midtones_transfer(balance, x)));
    }
    return table;
}

} // namespace

std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap)
{
    return channel_histograms(bitmap, bitmap.size());
}

std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap, QSize area)
{
    std::array<ChannelHistogram, 3> histograms{};
    if (bitmap.isNull())
        return histograms;
    const QImage source = bitmap.format() == bitmap_format ? bitmap : bitmap.convertToFormat(bitmap_format);
    const int width = std::min(area.width(), source.width());
    const int height = std::min(area.height(), source.height());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = source.constScanLine(y);
        for (int x = 0; x < width; ++x, row += 3) {
            ++histograms[0][row[0]];
            ++histograms[1][row[1]];
            ++histograms[2][row[2]];
        }
    }
    return histograms;
}

std::array<ChannelHistogram, 3> scaled_histograms(const std::array<ChannelHistogram, 3> &dark, std::uint8_t k)
{
    std::array<ChannelHistogram, 3> scaled{};
    for (std::size_t channel = 0; channel < 3; ++channel)
        for (int d = 0; d < 256; ++d)
            scaled[channel][scaled_sample(std::uint8_t(d), k)] += dark[channel][std::size_t(d)];
    return scaled;
}

MedianMad median_and_mad(const ChannelHistogram &histogram)
{
    std::uint64_t total = 0;
    for (const std::uint64_t count : histogram)
        total += count;
    if (total == 0)
        return {0.0, 0.0};
    // Deviations are counted in half steps, so that they stay integers when
    // the median lies between two values.
    const auto median_twice = std::int64_t(middle_sum(histogram, total));
    std::array<std::uint64_t, 511> deviations_twice{};
    for (int v = 0; v < 256; ++v)
        deviations_twice[std::size_t(std::llabs(2 * v - median_twice))] += histogram[std::size_t(v)];
    return {double(median_twice) / 2.0, double(middle_sum(deviations_twice, total)) / 4.0};
}

double midtones_transfer(double m, double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

DisplayStretch::DisplayStretch()
{
    const std::array<std::uint8_t, 256> identity = identity_table();
    for (int channel = 0; channel < 3; ++channel)
        set_channel(channel, identity);
}

DisplayStretch DisplayStretch::automatic(const QImage &bitmap)
{
    return automatic(channel_histograms(bitmap));
}

DisplayStretch DisplayStretch::automatic(const std::array<ChannelHistogram, 3> &histograms)
{
    DisplayStretch stretch;
    for (int channel = 0; channel < 3; ++channel)
        stretch.set_channel(channel, screen_stretch_table(median_and_mad(histograms[std::size_t(channel)])));
    return stretch;
}

void DisplayStretch::set_channel(int channel, const std::array<std::uint8_t, 256> &screen)
{
    // Blue is the lowest byte of the screen pixel, red the third; the top
    // byte is the opaque alpha.
    const int shift = 8 * channel;
    for (std::size_t v = 0; v < 256; ++v)
        tables_[std::size_t(channel)][v] = (std::uint32_t{screen[v]} << shift) | (channel == 2 ? 0xff000000u : 0u);
}

int DisplayStretch::screen_value(int channel, std::uint8_t sample) const
{
    return int((tables_[std::size_t(channel)][sample] >> (8 * channel)) & 0xffu);
}

void stretch_pixels(const std::uint8_t *row, const int *offsets, int count, std::uint32_t *out,
                    const DisplayStretch &stretch) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = stretch.pixel(row + offsets[i]);
}
