#pragma once
// How samples appear on screen: as they are, or with the screen stretch
// astronomers use to make a dark sky visible. It only ever makes screen
// pixels from samples; no picture is changed by it.
#include <QImage>
#include <array>
#include <cstdint>

// The number of samples of each value in one channel.
using ChannelHistogram = std::array<std::uint64_t, 256>;

// One histogram per channel in the bitmap's byte order (blue, green, red),
// made in one pass over the picture.
std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap);
// The same over the top-left part of the bitmap of this size.
std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap, QSize area);

// The histograms of the dark frame scaled by k, from those of the dark frame
// over the same area: every sample d counts as the scaled sample of d.
std::array<ChannelHistogram, 3> scaled_histograms(const std::array<ChannelHistogram, 3> &dark, std::uint8_t k);

// The median of the samples counted and their median absolute deviation
// from it, both exact; an even count takes the mean of the two middle values.
// An empty histogram gives zeros.
struct MedianMad {
    double median;
    double mad;
};
MedianMad median_and_mad(const ChannelHistogram &histogram);

// The midtones transfer function: maps 0 to 0, m to 1/2 and 1 to 1, for a
// midtones balance m strictly between 0 and 1 and x in 0..1.
double midtones_transfer(double m, double x);

// A table per channel from sample to screen pixel, each entry already placed
// in the 0xffRRGGBB pixel of QImage::Format_RGB32, so that a pixel costs
// three look-ups and two ors.
class DisplayStretch {
public:
    // Shows the samples as they are.
    DisplayStretch();

    // The screen stretch of a picture, per channel: shadows clipped at 2.8
    // times the MAD (scaled by 1.4826 to a normal sky's deviation) below the
    // median, and a midtones transfer that puts the median at a quarter of
    // full scale. A channel without spread around its median, or with its
    // median at either end, is shown as it is.
    static DisplayStretch automatic(const QImage &bitmap);
    // The same from the picture's histograms.
    static DisplayStretch automatic(const std::array<ChannelHistogram, 3> &histograms);

    // The screen value 0..255 of a sample; channel 0 is blue, 1 green, 2 red.
    int screen_value(int channel, std::uint8_t sample) const;

    // The screen pixel of one bitmap pixel (blue, green, red bytes).
    std::uint32_t pixel(const std::uint8_t *bgr) const
    {
        return tables_[0][bgr[0]] | tables_[1][bgr[1]] | tables_[2][bgr[2]];
    }

private:
    void set_channel(int channel, const std::array<std::uint8_t, 256> &screen);

    std::array<std::array<std::uint32_t, 256>, 3> tables_;
};

// Screen pixels of count pixels of a bitmap row, taken at the given byte
// offsets into the row (three times the pixel's x).
void stretch_pixels(const std::uint8_t *row, const int *offsets, int count, std::uint32_t *out,
                    const DisplayStretch &stretch) noexcept;
