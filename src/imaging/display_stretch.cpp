#include "imaging/display_stretch.h"

#include "imaging/bitmap.h"
#include "imaging/counted_median.h"
#include "imaging/dark_kernel.h"
#include "imaging/float_middle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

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

// The table of the screen stretch, and the sample it shows black.
std::array<std::uint8_t, 256> screen_stretch_table(const MedianMad &stats, double &black)
{
    // With median 20 and MAD 2, shadows are 20 - 8.30 = 11.70 and the background is 8.30 / 243.30
    // = 0.034. The balance becomes 0.096, and sample 20 is shown as 255 * 0.25, rounded to 64.
    const double shadows = std::clamp(stats.median - shadows_clip_mads * mad_to_sigma * stats.mad, 0.0, 255.0);
    // Where the median lands once the shadows are clipped, in 0..1.
    const double background = shadows < 255.0 ? (stats.median - shadows) / (255.0 - shadows) : 0.0;
    black = 0.0;
    // The background is 0 when the MAD or the median is 0, and 1 when the median is 255 with some
    // spread below it. No balance strictly between 0 and 1 exists for these, so the channel keeps
    // its samples and a black point of 0.
    if (!(background > 0.0 && background < 1.0))
        return identity_table();
    black = shadows;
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
    // The loop below steps three bytes per pixel, so any other format has to be converted first.
    const QImage source = bitmap.format() == bitmap_format ? bitmap : bitmap.convertToFormat(bitmap_format);
    // An area larger than the bitmap is cut to it; a smaller one leaves out the columns on the
    // right and the rows at the bottom.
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

std::array<ChannelHistogram, 3> spread_channel_histograms(const QImage &bitmap)
{
    const qint64 pixels = qint64(bitmap.width()) * bitmap.height();
    if (pixels <= bitmap_estimate_pixels || bitmap.isNull())
        return channel_histograms(bitmap);
    const QImage source = bitmap.format() == bitmap_format ? bitmap : bitmap.convertToFormat(bitmap_format);
    const int height = source.height();
    const int rows = int(std::clamp((bitmap_estimate_pixels + source.width() - 1) / source.width(), qint64(1),
                                    qint64(height)));
    std::array<ChannelHistogram, 3> histograms{};
    for (int r = 0; r < rows; ++r) {
        // The middle row of each of `rows` equal bands.
        const int y = int((2 * qint64(r) + 1) * height / (2 * qint64(rows)));
        const std::uint8_t *row = source.constScanLine(y);
        for (int x = 0; x < source.width(); ++x, row += 3) {
            ++histograms[0][row[0]];
            ++histograms[1][row[1]];
            ++histograms[2][row[2]];
        }
    }
    return histograms;
}

std::array<ChannelHistogram, 3> scaled_histograms(const std::array<ChannelHistogram, 3> &dark, std::uint8_t k)
{
    // Several dark values can land on the same scaled value, hence the adding up. The total count
    // per channel stays the same, and the work is 256 steps per channel whatever the picture's
    // size.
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
    // Without samples there is no middle value. The zeros make screen_stretch_table() fall back to
    // the identity table.
    if (total == 0)
        return {0.0, 0.0};
    // Deviations are counted in half steps, so that they stay integers when
    // the median lies between two values.
    const auto median_twice = std::int64_t(middle_sum(histogram, total));
    // Both 2 * v and the doubled median lie in 0..510, so their distance does too: 511 entries.
    // For samples 10, 10, 11, 13 the doubled median is 21 and the doubled deviations are 1, 1, 1,
    // 5.
    std::array<std::uint64_t, 511> deviations_twice{};
    for (int v = 0; v < 256; ++v)
        deviations_twice[std::size_t(std::llabs(2 * v - median_twice))] += histogram[std::size_t(v)];
    // The deviations are doubled and middle_sum() adds two of them, hence the 4. In the example
    // above, (1 + 1) / 4 gives a MAD of 0.5 around the median 10.5.
    return {double(median_twice) / 2.0, double(middle_sum(deviations_twice, total)) / 4.0};
}

double midtones_transfer(double m, double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    // For m strictly between 0 and 1 the denominator runs from -m at x = 0 to m - 1 at x = 1, so
    // it stays negative and the division is defined. For example, m = 0.25 and x = 0.5 give -0.375
    // / -0.5 = 0.75.
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

DisplayStretch::DisplayStretch()
{
    // The tables have no initial value of their own, so all three channels must be filled here
    // before pixel() can read them.
    const std::array<std::uint8_t, 256> identity = identity_table();
    for (int channel = 0; channel < 3; ++channel)
        set_channel(channel, identity);
}

DisplayStretch DisplayStretch::automatic(const QImage &bitmap)
{
    return automatic(spread_channel_histograms(bitmap));
}

DisplayStretch DisplayStretch::automatic(const std::array<ChannelHistogram, 3> &histograms)
{
    // Each channel gets its own table, and screen_stretch_table() writes the channel's black point
    // through the reference. A channel that cannot be stretched still gets a full identity table.
    DisplayStretch stretch;
    for (int channel = 0; channel < 3; ++channel)
        stretch.set_channel(channel, screen_stretch_table(median_and_mad(histograms[std::size_t(channel)]),
                                                          stretch.black_[std::size_t(channel)]));
    return stretch;
}

void DisplayStretch::set_channel(int channel, const std::array<std::uint8_t, 256> &screen)
{
    // Blue is the lowest byte of the screen pixel, red the third; the top
    // byte is the opaque alpha.
    const int shift = 8 * channel;
    // Only the red table carries the alpha, so the or of three entries in pixel() is opaque.
    // Screen value 64 is stored as 0xff400000 for red and as 0x00000040 for blue.
    for (std::size_t v = 0; v < 256; ++v)
        tables_[std::size_t(channel)][v] = (std::uint32_t{screen[v]} << shift) | (channel == 2 ? 0xff000000u : 0u);
}

int DisplayStretch::screen_value(int channel, std::uint8_t sample) const
{
    // The mask is needed for red, where the alpha is still above the value after the shift.
    return int((tables_[std::size_t(channel)][sample] >> (8 * channel)) & 0xffu);
}

void stretch_pixels(const std::uint8_t *row, const int *offsets, int count, std::uint32_t *out,
                    const DisplayStretch &stretch) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = stretch.pixel(row + offsets[i]);
}

namespace {

// The last step, 65535, stands for the white point, which is why scales use stretch_steps - 1.
constexpr int stretch_steps = 65536;

// Every how-many-th row and column an estimate of the median reads: a few
// million samples give it to well within a screen step.
constexpr qint64 estimate_samples = 4 << 20;

// The index i counts samples within the row, not pixels or bytes. A float holds every 8-bit and
// 16-bit value exactly.
template <class Sample>
float sample_at(const Picture &picture, int y, qsizetype i)
{
    return float(picture.row_of<Sample>(y)[i]);
}

float sample_value(const Picture &picture, int y, qsizetype i)
{
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return sample_at<std::uint8_t>(picture, y, i);
    case SampleType::uint16:
        return sample_at<std::uint16_t>(picture, y, i);
    case SampleType::float32:
        break;
    }
    return sample_at<float>(picture, y, i);
}

// Every how-many-th row and column spread_samples() reads.
int spread_step(const Picture &picture)
{
    const qint64 pixels = qint64(picture.width()) * picture.height();
    return std::max(1, int(std::ceil(std::sqrt(double(pixels) * picture.channels() / estimate_samples))));
}

template <class Sample>
void take_spread_samples(const Picture &picture, int step, std::array<std::vector<float>, 3> &samples)
{
    const int channels = picture.channels();
    for (int y = 0; y < picture.height(); y += step) {
        const Sample *row = picture.row_of<Sample>(y);
        for (int x = 0; x < picture.width(); x += step)
            for (int c = 0; c < channels; ++c) {
                const float v = float(row[qsizetype(x) * channels + c]);
                if (std::isfinite(v))
                    samples[std::size_t(c)].push_back(v);
            }
    }
}

// The finite samples of each channel on an even grid over the picture.
std::array<std::vector<float>, 3> spread_samples(const Picture &picture)
{
    std::array<std::vector<float>, 3> samples;
    const int step = spread_step(picture);
    // Taken at once: growing by doubling copies and faults in fresh memory
    // again and again.
    const std::size_t per_channel = std::size_t((picture.height() + step - 1) / step)
        * std::size_t((picture.width() + step - 1) / step);
    for (int c = 0; c < picture.channels(); ++c)
        samples[std::size_t(c)].reserve(per_channel);
    switch (picture.sample_type()) {
    case SampleType::uint8:
        take_spread_samples<std::uint8_t>(picture, step, samples);
        break;
    case SampleType::uint16:
        take_spread_samples<std::uint16_t>(picture, step, samples);
        break;
    case SampleType::float32:
        take_spread_samples<float>(picture, step, samples);
        break;
    }
    return samples;
}

float full_scale(const Picture &picture, const std::array<std::vector<float>, 3> &samples)
{
    if (picture.sample_type() == SampleType::uint8)
        return 255.0f;
    if (picture.sample_type() == SampleType::uint16)
        return 65535.0f;
    // Eight running maxima, so that the loop does not wait for each
    // comparison before the next (the samples are finite).
    std::array<float, 8> largest_of{};
    for (const std::vector<float> &channel : samples) {
        std::size_t i = 0;
        for (; i + 8 <= channel.size(); i += 8)
            for (std::size_t lane = 0; lane < 8; ++lane)
                largest_of[lane] = channel[i + lane] > largest_of[lane] ? channel[i + lane] : largest_of[lane];
        for (; i < channel.size(); ++i)
            largest_of[0] = channel[i] > largest_of[0] ? channel[i] : largest_of[0];
    }
    const float largest = *std::max_element(largest_of.begin(), largest_of.end());
    return largest <= 1.0f ? 1.0f : largest <= 65535.0f ? 65535.0f : largest;
}

// The median of the values: the value of rank n/2, selected by its bits
// in two passes instead of a sort of millions of values.
double median_of(const std::vector<float> &values)
{
    FloatMiddle selection;
    for (const float v : values)
        selection.count_first(v);
    selection.choose();
    for (const float v : values)
        selection.count_second(v);
    const auto middle = selection.middle_values();
    return middle ? middle->second : 0.0;
}

// The value at rank n / 2 of the values a histogram counts, as median_of()
// selects it from the values themselves.
int counted_median(const std::vector<std::uint64_t> &counts, std::uint64_t n)
{
    std::uint64_t below = 0;
    for (std::size_t value = 0; value < counts.size(); ++value) {
        below += counts[value];
        if (below > n / 2)
            return int(value);
    }
    // Reached when nothing was counted.
    return 0;
}

// The median and the MAD of integer samples on the grid of
// spread_samples(), per channel, exactly as median_of() gives them there,
// from histograms: no sort of millions of values.
template <class Sample>
std::array<MedianMad, 3> spread_median_mad(const Picture &picture)
{
    const int step = spread_step(picture);
    const std::size_t values = std::size_t(1) << (8 * sizeof(Sample));
    const auto channels = std::size_t(picture.channels());
    std::vector<std::uint64_t> counts(values * channels);
    std::uint64_t n = 0;
    for (int y = 0; y < picture.height(); y += step) {
        const Sample *row = picture.row_of<Sample>(y);
        for (int x = 0; x < picture.width(); x += step, ++n)
            for (std::size_t c = 0; c < channels; ++c)
                ++counts[c * values + row[std::size_t(x) * channels + c]];
    }
    std::array<MedianMad, 3> result{};
    std::vector<std::uint64_t> channel(values);
    std::vector<std::uint64_t> deviations(values);
    for (std::size_t c = 0; c < channels; ++c) {
        std::copy_n(counts.begin() + std::ptrdiff_t(c * values), values, channel.begin());
        const int median = counted_median(channel, n);
        std::fill(deviations.begin(), deviations.end(), 0);
        for (std::size_t value = 0; value < values; ++value)
            deviations[std::size_t(std::abs(int(value) - median))] += channel[value];
        result[c] = {double(median), double(counted_median(deviations, n))};
    }
    return result;
}

} // namespace

PictureStretch PictureStretch::linear(const Picture &picture)
{
    if (picture.is_bitmap() || picture.is_null())
        return PictureStretch();
    return linear_to(full_scale(picture, picture.sample_type() == SampleType::float32
                                             ? spread_samples(picture)
                                             : std::array<std::vector<float>, 3>{}));
}

PictureStretch PictureStretch::linear_to(float white)
{
    PictureStretch stretch;
    stretch.for_bitmap_ = false;
    stretch.tables_.resize(std::size_t(3 * stretch_steps));
    for (std::size_t c = 0; c < 3; ++c) {
        stretch.black_[c] = 0.0f;
        stretch.steps_per_unit_[c] = float(stretch_steps - 1) / white;
        for (int i = 0; i < stretch_steps; ++i)
            stretch.tables_[c * stretch_steps + std::size_t(i)] = std::uint32_t(i / 257);
    }
    return stretch;
}

PictureStretch PictureStretch::automatic(const Picture &picture)
{
    if (picture.is_bitmap()) {
        PictureStretch stretch;
        stretch.bitmap_ = DisplayStretch::automatic(picture.bitmap());
        return stretch;
    }
    if (picture.is_null())
        return PictureStretch();
    // Integer samples are counted in histograms, float ones selected by
    // their bits; the float samples are gathered once, for the white point
    // too.
    std::array<MedianMad, 3> estimates{};
    float white = 0.0f;
    if (picture.sample_type() == SampleType::float32) {
        std::array<std::vector<float>, 3> samples = spread_samples(picture);
        white = full_scale(picture, samples);
        for (std::size_t c = 0; c < std::size_t(picture.channels()); ++c) {
            std::vector<float> &values = samples[c];
            const double median = median_of(values);
            for (float &v : values)
                v = float(std::abs(v - median));
            estimates[c] = {median, median_of(values)};
        }
    } else {
        white = full_scale(picture, {});
        estimates = picture.sample_type() == SampleType::uint8 ? spread_median_mad<std::uint8_t>(picture)
                                                                : spread_median_mad<std::uint16_t>(picture);
    }
    PictureStretch stretch = linear_to(white);
    for (std::size_t c = 0; c < std::size_t(picture.channels()); ++c) {
        const double median = estimates[c].median;
        const double mad = estimates[c].mad;
        // As screen_stretch_table() does for 8-bit samples, in the units of
        // the samples: shadows, then the balance that puts the median at a
        // quarter of full scale.
        const double shadows = std::clamp(median - shadows_clip_mads * mad_to_sigma * mad, 0.0, double(white));
        const double background = shadows < white ? (median - shadows) / (white - shadows) : 0.0;
        if (!(background > 0.0 && background < 1.0))
            continue;
        const double balance = midtones_transfer(background_level, background);
        stretch.black_[c] = float(shadows);
        stretch.steps_per_unit_[c] = float((stretch_steps - 1) / (white - shadows));
        for (int i = 0; i < stretch_steps; ++i)
            stretch.tables_[c * stretch_steps + std::size_t(i)] = std::uint32_t(
                std::lround(255.0 * midtones_transfer(balance, double(i) / (stretch_steps - 1))));
    }
    return stretch;
}

double PictureStretch::black_point(int channel) const
{
    return for_bitmap_ ? bitmap_.black_point(channel) : black_[std::size_t(channel)];
}

double PictureStretch::white_point(int channel) const
{
    if (for_bitmap_)
        return 255.0;
    // Undoes the scale: the white point is where the last step is reached. The scale starts at 0,
    // so the test keeps an unset one from being divided by.
    const float per_unit = steps_per_unit_[std::size_t(channel)];
    return per_unit > 0 ? black_[std::size_t(channel)] + (stretch_steps - 1) / double(per_unit) : 0.0;
}

void PictureStretch::screen_row(const Picture &picture, int y, const int *columns, int count,
                                std::uint32_t *out) const
{
    if (for_bitmap_) {
        // A bitmap's stretch reads three bytes a pixel: a picture of other
        // samples, whose own stretch was never made, shows black rather
        // than be read past its rows.
        if (!picture.is_bitmap()) {
            std::fill(out, out + count, 0xff000000u);
            return;
        }
        const std::uint8_t *row = picture.row(y);
        for (int i = 0; i < count; ++i)
            out[i] = bitmap_.pixel(row + 3 * columns[i]);
        return;
    }
    const int channels = picture.channels();
    const auto step = [this](std::size_t c, float v) {
        const float at = (v - black_[c]) * steps_per_unit_[c];
        // NaN fails both tests and lands on step 0.
        const int index = at >= 0.0f ? (at < float(stretch_steps - 1) ? int(at) : stretch_steps - 1) : 0;
        return tables_[c * stretch_steps + std::size_t(index)];
    };
    for (int i = 0; i < count; ++i) {
        const qsizetype first = qsizetype(columns[i]) * channels;
        if (channels == 1) {
            const std::uint32_t grey = step(0, sample_value(picture, y, first));
            out[i] = 0xff000000u | grey << 16 | grey << 8 | grey;
        } else {
            out[i] = 0xff000000u | step(2, sample_value(picture, y, first + 2)) << 16
                | step(1, sample_value(picture, y, first + 1)) << 8 | step(0, sample_value(picture, y, first));
        }
    }
}

QImage screen_image(const Picture &picture, QSize size, const PictureStretch &stretch)
{
    if (picture.is_null() || size.isEmpty())
        return QImage();
    QImage shown(size, QImage::Format_RGB32);
    // QImage is null when its memory could not be allocated.
    if (shown.isNull())
        return shown;
    // The source columns are the same for every row, so they are worked out once. The product is
    // 64-bit because two large widths can overflow an int. For 6000 pixels shown on 1500, x = 1499
    // reads column 5996; x stays below the shown width, so the column stays inside the picture.
    std::vector<int> columns(std::size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columns[std::size_t(x)] = int(qint64(x) * picture.width() / size.width());
    for (int y = 0; y < size.height(); ++y)
        stretch.screen_row(picture, int(qint64(y) * picture.height() / size.height()), columns.data(), size.width(),
                           reinterpret_cast<std::uint32_t *>(shown.scanLine(y)));
    return shown;
}
