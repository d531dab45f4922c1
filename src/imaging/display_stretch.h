#pragma once
// How samples appear on screen: as they are, or with the screen stretch
// astronomers use to make a dark sky visible. It only ever makes screen
// pixels from samples; no picture is changed by it.
#include "imaging/picture.h"

#include <QImage>
#include <array>
#include <cstdint>
#include <vector>

// The number of samples of each value in one channel.
using ChannelHistogram = std::array<std::uint64_t, 256>;

// One histogram per channel in the bitmap's byte order (blue, green, red),
// made in one pass over the picture.
std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap);
// The same over the top-left part of the bitmap of this size.
std::array<ChannelHistogram, 3> channel_histograms(const QImage &bitmap, QSize area);

// Bitmaps of more pixels than this are counted on evenly spread rows of
// about this many pixels by spread_channel_histograms().
inline constexpr qint64 bitmap_estimate_pixels = 1 << 18;
// The histograms of the whole bitmap up to that size; above it, of whole
// rows, the middle one of each of as many equal bands as make the size.
std::array<ChannelHistogram, 3> spread_channel_histograms(const QImage &bitmap);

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
    // median at either end, is shown as it is. Of a bitmap larger than
    // bitmap_estimate_pixels, from its spread_channel_histograms(): a
    // stretch made anew at every change reads a hundredth of a 24 MP
    // picture. For a sky it lands within a screen step or two of the
    // whole's; a picture split half and half between two levels has no
    // steady median, and its estimate may land farther.
    static DisplayStretch automatic(const QImage &bitmap);
    // The same from the histograms given (of a whole picture or a part).
    static DisplayStretch automatic(const std::array<ChannelHistogram, 3> &histograms);

    // The screen value 0..255 of a sample; channel 0 is blue, 1 green, 2 red.
    int screen_value(int channel, std::uint8_t sample) const;
    // The sample shown black (the shadows clipped below it); white is 255.
    double black_point(int channel) const { return black_[std::size_t(channel)]; }

    // The screen pixel of one bitmap pixel (blue, green, red bytes).
    std::uint32_t pixel(const std::uint8_t *bgr) const
    {
        return tables_[0][bgr[0]] | tables_[1][bgr[1]] | tables_[2][bgr[2]];
    }

private:
    void set_channel(int channel, const std::array<std::uint8_t, 256> &screen);

    std::array<std::array<std::uint32_t, 256>, 3> tables_;
    std::array<double, 3> black_{};
};

// Screen pixels of count pixels of a bitmap row, taken at the given byte
// offsets into the row (three times the pixel's x).
void stretch_pixels(const std::uint8_t *row, const int *offsets, int count, std::uint32_t *out,
                    const DisplayStretch &stretch) noexcept;

// The same for pictures of any samples. Bitmaps (8-bit colour) go through a
// DisplayStretch as above; every other picture maps each sample linearly to
// one of 65536 steps from its black to its white point and looks the step up
// in a table per channel. A mono picture shows grey; NaN shows black.
//
// Full scale is 255 for 8-bit samples and 65535 for 16-bit; for float it is
// 1 when the samples lie within 0..1 (normalised data), else 65535 when they
// lie within that (data in ADU), else the largest sample.
class PictureStretch {
public:
    // Shows nothing until set from a picture.
    PictureStretch() = default;
    // The samples from 0 to full scale, linearly.
    static PictureStretch linear(const Picture &picture);
    // The screen stretch of DisplayStretch::automatic(), per channel, from
    // the median and MAD of an even spread of up to a few million samples.
    static PictureStretch automatic(const Picture &picture);

    // Screen pixels (0xffRRGGBB) of count pixels of the picture's row y, at
    // the given columns (picture x, each inside the picture).
    void screen_row(const Picture &picture, int y, const int *columns, int count, std::uint32_t *out) const;

    // The samples of a channel shown black and white, the ends of what the
    // stretch spreads over the screen; both 0 until set from a picture.
    double black_point(int channel) const;
    double white_point(int channel) const;

private:
    // The samples from 0 to `white`, linearly.
    static PictureStretch linear_to(float white);

    DisplayStretch bitmap_;
    bool for_bitmap_ = true;
    // Per channel (blue, green, red; mono uses the first): the sample at
    // step 0 and the steps per unit of sample, and the screen pixel of each
    // step, already placed in its byte.
    std::array<float, 3> black_{};
    std::array<float, 3> steps_per_unit_{};
    std::vector<std::uint32_t> tables_;
};

// The picture shrunk (or not) to `size` by nearest neighbour, on screen
// through the stretch: only the pixels shown are read.
QImage screen_image(const Picture &picture, QSize size, const PictureStretch &stretch);
