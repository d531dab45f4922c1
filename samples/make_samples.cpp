// Makes the demonstration pictures in a folder: a dark frame with hot
// pixels, a faint glow and noise, and a light frame of stars on a sky
// background that carries that dark frame at about 60 % plus noise; as
// 24-bit BMP files, and as 16-bit FITS files of a colour camera's raw
// mosaic (a colour filter array, RGGB) with the camera's master bias frame;
// and as a camera's raw files, DNG, where both frames carry the sensor's
// black level. The same pictures come out on every run and every machine.
#include "imaging/bitmap.h"
#include "formats/picture_file.h"
#include "dng_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace {

constexpr int width = 320;
constexpr int height = 240;

// mt19937's raw output is the same everywhere (unlike the standard
// distributions), so the noise is built from it directly.
class Noise {
public:
    double uniform() { return random_() / 4294967296.0; }
    // Roughly normal: the sum of four uniforms, centred.
    double gaussian(double sigma) { return (uniform() + uniform() + uniform() + uniform() - 2.0) * sigma * 1.73; }
    int below(int n) { return int(uniform() * n); }

private:
    std::mt19937 random_{20261214};
};

uchar clip(double value) { return uchar(std::clamp(std::lround(value), 0L, 255L)); }

QImage make_dark_frame(Noise &noise)
{
    QImage dark(width, height, bitmap_format);
    for (int y = 0; y < height; ++y) {
        uchar *row = dark.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Amplifier glow from the right-hand edge, on a small bias.
            const double glow = 22.0 * std::exp(-std::hypot(width - x, (y - height / 2) * 0.7) / 70.0);
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = clip(10 + glow * (c == 2 ? 1.2 : 0.8) + noise.gaussian(2.5));
        }
    }
    for (int i = 0; i < 70; ++i) { // hot pixels: mostly white, some in one colour
        uchar *pixel = dark.scanLine(noise.below(height)) + noise.below(width) * 3;
        const int level = 120 + noise.below(136);
        const int only = i % 4 == 0 ? noise.below(3) : -1;
        for (int c = 0; c < 3; ++c)
            pixel[c] = uchar(only < 0 || only == c ? level : pixel[c]);
    }
    return dark;
}

QImage make_light_frame(Noise &noise, const QImage &dark)
{
    std::vector<double> sky(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sky[(std::size_t(y) * width + x) * 3 + c] = 24 + 10.0 * y / height + (c == 0 ? 6 : 0);
    for (int i = 0; i < 90; ++i) { // stars: round spots of various brightness and tint
        const double cx = noise.uniform() * width;
        const double cy = noise.uniform() * height;
        const double peak = 40 + std::pow(noise.uniform(), 3) * 215;
        const double radius = 0.6 + peak / 120;
        const double tint[3] = {0.85 + 0.3 * noise.uniform(), 1.0, 0.85 + 0.3 * noise.uniform()};
        for (int y = std::max(0, int(cy - 4 * radius)); y < std::min(height, int(cy + 4 * radius) + 1); ++y)
            for (int x = std::max(0, int(cx - 4 * radius)); x < std::min(width, int(cx + 4 * radius) + 1); ++x) {
                const double light = peak * std::exp(-(std::pow(x - cx, 2) + std::pow(y - cy, 2)) / (2 * radius * radius));
                for (int c = 0; c < 3; ++c)
                    sky[(std::size_t(y) * width + x) * 3 + c] += light * tint[c];
            }
    }
    QImage light(width, height, bitmap_format);
    for (int y = 0; y < height; ++y) {
        const uchar *dark_row = dark.constScanLine(y);
        uchar *row = light.scanLine(y);
        for (int i = 0; i < width * 3; ++i)
            row[i] = clip(sky[std::size_t(y) * width * 3 + i] + 0.6 * dark_row[i] + noise.gaussian(3));
    }
    return light;
}

// The raw frames of a one-shot colour camera at 16 bits: one sample per
// pixel behind an RGGB mosaic, a bias of 2000 ADU, and the sky's level per
// filter colour. The light frame carries the bias whole and the dark
// current above it at 60 % (k = 153); the master bias frame is that bias.
struct RawPair {
    Picture dark;
    Picture light;
    Picture bias;
};

RawPair make_raw_pair(Noise &noise)
{
    RawPair pair{Picture(width, height, 1, SampleType::uint16), Picture(width, height, 1, SampleType::uint16),
                 Picture(width, height, 1, SampleType::uint16)};
    constexpr int bias = 2000;
    PictureOrigin origin;
    origin.kind = FileKind::fits;
    origin.bayer_pattern = QStringLiteral("RGGB");
    origin.fits_cards = {QStringLiteral("BAYERPAT= 'RGGB'               / colour filter array of the sensor"),
                         QStringLiteral("INSTRUME= 'Quarnel sample'     / made by quarnel_make_samples")};
    pair.dark.set_origin(origin);
    pair.light.set_origin(origin);
    pair.bias.set_origin(origin);
    const auto clip16 = [](double v) { return std::uint16_t(std::clamp(std::lround(v), 0L, 65535L)); };
    std::vector<double> dark(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double glow = 3000.0 * std::exp((x - width) / 25.0);
            dark[std::size_t(y) * width + std::size_t(x)] = bias + glow + noise.gaussian(40);
        }
    for (int i = 0; i < 120; ++i) // hot pixels
        dark[std::size_t(noise.below(height)) * width + std::size_t(noise.below(width))] = 8000 + noise.uniform() * 50000;
    // Sky per filter: red, green, green, blue.
    const double sky[2][2] = {{2400, 3600}, {3600, 1800}};
    std::vector<double> light(dark.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            light[std::size_t(y) * width + std::size_t(x)] = sky[y % 2][x % 2] + noise.gaussian(60);
    for (int i = 0; i < 90; ++i) { // stars
        const double cx = noise.uniform() * width, cy = noise.uniform() * height;
        const double radius = 0.8 + noise.uniform() * 2.2, peak = 2000 + noise.uniform() * 40000;
        for (int y = std::max(0, int(cy - 4 * radius)); y < std::min(height, int(cy + 4 * radius) + 1); ++y)
            for (int x = std::max(0, int(cx - 4 * radius)); x < std::min(width, int(cx + 4 * radius) + 1); ++x)
                light[std::size_t(y) * width + std::size_t(x)] +=
                    peak * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * radius * radius));
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint16_t d = clip16(dark[std::size_t(y) * width + std::size_t(x)]);
            pair.dark.row_of<std::uint16_t>(y)[x] = d;
            // bias + floor((d - bias) * 153 / 255) is d * 153 / 255 + 800, the bias being 2000.
            pair.light.row_of<std::uint16_t>(y)[x] = clip16(light[std::size_t(y) * width + std::size_t(x)]
                                                            + d * 153 / 255 + bias * 102 / 255 + noise.gaussian(20));
            pair.bias.row_of<std::uint16_t>(y)[x] = bias;
        }
    return pair;
}

// The pair as a DSLR records it, in DNG files: an RGGB mosaic inside
// masked margins, every sample on the camera's black level of 512 ADU; the
// dark frame's dark current (glow, hot pixels) is in the light frame at 60 %
// (k = 153), on a sky of its own level per filter colour.
struct DngPair {
    std::vector<std::uint16_t> dark;
    std::vector<std::uint16_t> light;
};

constexpr int dng_width = width + 8;
constexpr int dng_height = height + 4;

DngLayout dng_layout(bool dark)
{
    DngLayout layout;
    layout.width = dng_width;
    layout.height = dng_height;
    layout.active_area = std::array<std::uint32_t, 4>{4, 8, std::uint32_t(dng_height), std::uint32_t(dng_width)};
    layout.make = QStringLiteral("Quarnel");
    layout.model = QStringLiteral("Sample DSLR");
    layout.exposure_seconds = dark ? 300 : 180;
    layout.iso = 800;
    layout.date_time = dark ? QStringLiteral("2026:12:14 23:40:12") : QStringLiteral("2026:12:14 22:05:41");
    return layout;
}

DngPair make_dng_pair(Noise &noise)
{
    constexpr double black = 512;
    DngPair pair;
    const auto clip16 = [](double v) { return std::uint16_t(std::clamp(std::lround(v), 0L, 65535L)); };
    std::vector<double> current(std::size_t(dng_width) * dng_height, 0);
    for (int y = 4; y < dng_height; ++y)
        for (int x = 8; x < dng_width; ++x)
            current[std::size_t(y) * dng_width + std::size_t(x)] = 150 + 2500.0 * std::exp((x - dng_width) / 25.0);
    for (int i = 0; i < 150; ++i) // hot pixels
        current[std::size_t(4 + noise.below(height)) * dng_width + std::size_t(8 + noise.below(width))] =
            6000 + noise.uniform() * 40000;
    for (std::size_t i = 0; i < current.size(); ++i)
        pair.dark.push_back(clip16(black + current[i] + noise.gaussian(30)));
    const double sky[2][2] = {{1800, 2900}, {2900, 1300}};
    for (int y = 0; y < dng_height; ++y)
        for (int x = 0; x < dng_width; ++x) {
            const std::size_t i = std::size_t(y) * dng_width + std::size_t(x);
            const bool visible = y >= 4 && x >= 8;
            const double signal = visible ? sky[y % 2][x % 2] + (pair.dark[i] - black) * 153 / 255 : 0;
            pair.light.push_back(clip16(black + signal + noise.gaussian(visible ? 40 : 10)));
        }
    return pair;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    Noise noise;
    const QImage dark = make_dark_frame(noise);
    const QImage light = make_light_frame(noise, dark);
    const RawPair raw = make_raw_pair(noise);
    const DngPair dng = make_dng_pair(noise);
    const auto dng_sample = [](const std::vector<std::uint16_t> &samples) {
        return [&samples](int x, int y) { return samples[std::size_t(y) * dng_width + std::size_t(x)]; };
    };
    try {
        save_bitmap(folder.filePath("dark-frame.bmp"), dark);
        save_bitmap(folder.filePath("light-frame.bmp"), light);
        save_picture(folder.filePath("dark-frame-cfa.fits"), raw.dark, std::nullopt);
        save_picture(folder.filePath("light-frame-cfa.fits"), raw.light, std::nullopt);
        save_picture(folder.filePath("bias-cfa.fits"), raw.bias, std::nullopt);
        if (!write_dng(folder.filePath("dark-frame.dng"), dng_layout(true), dng_sample(dng.dark))
            || !write_dng(folder.filePath("light-frame.dng"), dng_layout(false), dng_sample(dng.light)))
            throw std::runtime_error("Cannot write the DNG files");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
