// Makes the two demonstration pictures in a folder: a dark frame with hot
// pixels, a faint glow and noise, and a light frame of stars on a sky
// background that carries that dark frame at about 60 % plus noise. The
// same pictures come out on every run and every machine.
#include "imaging/bitmap.h"
#include "imaging/picture_file.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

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
    try {
        save_bitmap(folder.filePath("dark-frame.bmp"), dark);
        save_bitmap(folder.filePath("light-frame.bmp"), light);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
