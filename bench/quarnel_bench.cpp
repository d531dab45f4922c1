// Speed of the pixel work against the memory's own speed. Run headless:
//   QT_QPA_PLATFORM=offscreen build/quarnel_bench
// After the cases it prints the ratios that matter, one per line, as
// "ratio NAME VALUE".
#include "formats/bmp_file.h"
#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"
#include "imaging/statistics_job.h"
#include "formats/picture_file.h"
#include "analysis/bitmap_scale_analysis.h"
#include "analysis/deep_scale_analysis.h"
#include "analysis/scale_analysis.h"
#include "batch/batch.h"
#include "batch/batch_scale.h"
#include "window/inspect_window.h"
#include "window_support.h"
#include "dng_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libraw.h>
#include <fitsio.h>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QElapsedTimer>

namespace {

void sizes(benchmark::internal::Benchmark *b)
{
    b->Args({1600, 1200})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
}

QSize size_of(const benchmark::State &state) { return QSize(int(state.range(0)), int(state.range(1))); }

// The floor: the bytes the processing must read and write, moved by memcpy.
void BM_memcpy_bound(benchmark::State &state)
{
    const std::size_t bytes = std::size_t(state.range(0) * state.range(1) * 3);
    std::vector<uchar> dark(bytes, 1), raw(bytes, 2), scaled(bytes), corrected(bytes);
    for (auto _ : state) {
        std::memcpy(scaled.data(), dark.data(), bytes);
        std::memcpy(corrected.data(), raw.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes) * 4);
}
BENCHMARK(BM_memcpy_bound)->Apply(sizes);

// The baseline: the per-sample rule written plainly, one division and one
// range check per sample.
void BM_naive(benchmark::State &state)
{
    const QSize size = size_of(state);
    const QImage dark = noise_image(size.width(), size.height(), 1);
    const QImage raw = noise_image(size.width(), size.height(), 2);
    QImage scaled(size, bitmap_format), corrected(size, bitmap_format);
    const int k = 153;
    for (auto _ : state) {
        for (int y = 0; y < size.height(); ++y) {
            const uchar *d = dark.constScanLine(y);
            const uchar *r = raw.constScanLine(y);
            uchar *s = scaled.scanLine(y);
            uchar *c = corrected.scanLine(y);
            for (int i = 0; i < size.width() * 3; ++i) {
                const int value = d[i] * k / 255;
                if (value < 0 || value > 255)
                    throw std::range_error("Range check error");
                s[i] = uchar(value);
                c[i] = uchar(r[i] > value ? r[i] - value : 0);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_naive)->Apply(sizes);

// The model with both pictures loaded, so that the output pictures exist;
// each setting of the scale computes them anew. No window.
void BM_process_dark_frame(benchmark::State &state)
{
    const QSize size = size_of(state);
    DarkCorrection model;
    model.set_scale(153);
    model.set_dark(noise_image(size.width(), size.height(), 3));
    model.set_test(noise_image(size.width(), size.height(), 4));
    for (auto _ : state)
        model.set_scale(153);
}
BENCHMARK(BM_process_dark_frame)->Apply(sizes);

// The real window, shown, with two pictures of the size loaded; it has a
// settings folder of its own.
struct LoadedWindow {
    explicit LoadedWindow(QSize size)
    {
        set_pictures(window, noise_image(size.width(), size.height(), 3),
                                         noise_image(size.width(), size.height(), 4));
        window.show();
    }
    QTemporaryDir settings;
    QuarnelWindow window{settings.path() + QLatin1Char('/')};
};

// A new scale through the slider of the real window, processed, and both
// views repainted.
void BM_scale_change(benchmark::State &state)
{
    LoadedWindow loaded(size_of(state));
    Tquarnel &w = loaded.window;
    // Loading processed the pair, so the output pictures exist: the case
    // times changes of the scale alone.
    QApplication::processEvents();
    int position = 100;
    for (auto _ : state) {
        position = position == 100 ? 101 : 100;
        ui(w).full_track->setValue(position);
        ui(w).test_dark_image->repaint();
        ui(w).test_image->repaint();
    }
}
BENCHMARK(BM_scale_change)->Apply(sizes);

// The same with the Inspect window open, its three panes about 600 x 600 on
// screen, at 1:1 or fitting the picture: a slider step through the repaint
// of whatever it marked for repainting, in both windows. With the window
// never opened, the same step shows the main window's own share. With the
// auto stretch, the scaled dark pane's stretch follows each new scale.
enum class InspectShown { closed, one_to_one, one_to_one_auto_stretch, fit };
void BM_inspect_scale_change(benchmark::State &state, InspectShown shown)
{
    const QSize size = size_of(state);
    LoadedWindow loaded(size);
    Tquarnel &w = loaded.window;
    if (shown != InspectShown::closed) {
        ui(w).inspect_button->click();
        InspectWindow &inspect = *ui(w).inspect_window;
        inspect.resize(1830, 690);
        QApplication::processEvents();
        if (shown == InspectShown::one_to_one || shown == InspectShown::one_to_one_auto_stretch)
            inspect.show_at_one_to_one(QPoint(size.width() / 2, size.height() / 2));
        if (shown == InspectShown::one_to_one_auto_stretch) {
            inspect.stretch_box->setCurrentIndex(1);
            QApplication::processEvents(); // the stretches of this pair, made once
        }
        state.counters["pane_width"] = inspect.test_pane->width();
        state.counters["pane_height"] = inspect.test_pane->height();
    }
    QApplication::processEvents();
    int position = 100;
    for (auto _ : state) {
        position = position == 100 ? 101 : 100;
        ui(w).full_track->setValue(position);
        QApplication::processEvents();
    }
}
BENCHMARK_CAPTURE(BM_inspect_scale_change, one_to_one, InspectShown::one_to_one)
    ->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_inspect_scale_change, one_to_one_auto_stretch, InspectShown::one_to_one_auto_stretch)
    ->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_inspect_scale_change, fit, InspectShown::fit)
    ->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_inspect_scale_change, closed, InspectShown::closed)
    ->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();

// A 24-bit BMP file of the size, written once per size.
QString bmp_file(QSize size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("frame-%1x%2.bmp").arg(size.width()).arg(size.height()));
    if (!QFile::exists(path))
        save_bitmap(path, noise_image(size.width(), size.height(), 5));
    return path;
}

void BM_load_bmp(benchmark::State &state)
{
    const QString path = bmp_file(size_of(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(load_picture(path));
}
BENCHMARK(BM_load_bmp)->Apply(sizes);

void BM_read_file(benchmark::State &state)
{
    const QString path = bmp_file(size_of(state));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}
BENCHMARK(BM_read_file)->Apply(sizes);

// A 16-bit dark frame of a 6000 x 4000 camera written as FITS, plain and
// tile-compressed (Rice): what compression costs an export.
void BM_fits_export(benchmark::State &state, FitsData data)
{
    Picture dark(6000, 4000, 1, SampleType::uint16);
    for (int y = 0; y < dark.height(); ++y) {
        std::uint16_t *row = dark.row_of<std::uint16_t>(y);
        for (int x = 0; x < dark.width(); ++x)
            row[x] = std::uint16_t(1000 + (x * 7919 + y * 104729) % 97);
    }
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = std::size_t(fits_file_bytes(dark, ScaleNote{60, 153, QStringLiteral("dark.fz")}, data).size());
    state.counters["file_MiB"] = double(bytes) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_fits_export, plain, FitsData::plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_fits_export, tile_compressed, FitsData::tile_compressed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 24 MP camera raw file: a DNG of 6000 x 4000 visible 16-bit samples
// inside masked margins, uncompressed (the case where LibRaw's own work is
// least and ours counts most), written once.
QString raw_file()
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("frame-24mp.dng"));
    if (!QFile::exists(path)) {
        DngLayout layout;
        layout.width = 6080;
        layout.height = 4040;
        layout.active_area = std::array<std::uint32_t, 4>{20, 40, 4020, 6040};
        if (!write_dng(path, layout, [](int x, int y) { return std::uint16_t((x * 7 + y * 13) & 0x3fff); }))
            throw std::runtime_error("cannot write the raw file");
    }
    return path;
}

void BM_load_raw(benchmark::State &state)
{
    const QString path = raw_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(load_picture(path));
}
BENCHMARK(BM_load_raw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: LibRaw's own open and unpack of the same file.
void BM_libraw_open_unpack(benchmark::State &state)
{
    const QByteArray path = raw_file().toLocal8Bit();
    for (auto _ : state) {
        auto raw = std::make_unique<LibRaw>();
        if (raw->open_file(path.constData()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS)
            throw std::runtime_error("LibRaw cannot read the raw file");
        benchmark::DoNotOptimize(raw->imgdata.rawdata.raw_image);
    }
}
BENCHMARK(BM_libraw_open_unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 24-megapixel 16-bit mono frame as FITS, plain and tile-compressed
// (Rice) in one tile of the whole frame, as some capture programs write
// it; written once.
struct FitsFrames {
    QTemporaryDir folder;
    QString plain = folder.filePath(QStringLiteral("frame.fits"));
    QString one_tile = folder.filePath(QStringLiteral("frame.fz"));
    FitsFrames()
    {
        Picture picture(6000, 4000, 1, SampleType::uint16);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(1000 + (x * 7 + y * 13) % 97 + (x ^ y) % 5);
        save_picture(plain, picture, std::nullopt);
        fitsfile *in = nullptr, *out = nullptr;
        int status = 0;
        long tile[2] = {6000, 4000};
        fits_open_file(&in, plain.toLocal8Bit().constData(), READONLY, &status);
        fits_create_file(&out, one_tile.toLocal8Bit().constData(), &status);
        fits_set_compression_type(out, RICE_1, &status);
        fits_set_tile_dim(out, 2, tile, &status);
        fits_img_compress(in, out, &status);
        fits_close_file(out, &status);
        fits_close_file(in, &status);
        if (status)
            throw std::runtime_error("cfitsio could not compress the frame");
    }
};

const FitsFrames &fits_frames()
{
    static const FitsFrames frames;
    return frames;
}

void BM_load_fits_plain(benchmark::State &state)
{
    const QString path = fits_frames().plain;
    for (auto _ : state)
        benchmark::DoNotOptimize(load_picture(path));
}
BENCHMARK(BM_load_fits_plain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of BM_load_fits_plain: the same file read() whole into fresh
// memory of its size, as a load takes fresh memory for its picture.
void BM_read_fits_plain_file(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(fits_frames().plain);
    for (auto _ : state) {
        const int file = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat facts {};
        if (file < 0 || ::fstat(file, &facts) != 0)
            throw std::runtime_error("cannot open the frame");
        const std::unique_ptr<char[]> bytes(new char[std::size_t(facts.st_size)]);
        for (off_t done = 0; done < facts.st_size;) {
            const ssize_t count = ::read(file, bytes.get() + done, std::size_t(facts.st_size - done));
            if (count <= 0)
                throw std::runtime_error("cannot read the frame");
            done += count;
        }
        ::close(file);
        benchmark::DoNotOptimize(bytes.get());
    }
}
BENCHMARK(BM_read_fits_plain_file)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_load_fits_one_tile(benchmark::State &state)
{
    const QString path = fits_frames().one_tile;
    for (auto _ : state)
        benchmark::DoNotOptimize(load_picture(path));
}
BENCHMARK(BM_load_fits_one_tile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stacking program's master: 6000 x 4000 float samples normalised to
// 0..1, as FITS and as XISF; written once. A load of either against a plain
// read of the file's bytes (the file's own read time), and the pairing with
// a 16-bit test image: its samples taken as float, the master read in ADU,
// the float rule.
struct FloatMasters {
    QTemporaryDir folder;
    QString fits = folder.filePath(QStringLiteral("master.fits"));
    QString xisf = folder.filePath(QStringLiteral("master.xisf"));
    Picture master{6000, 4000, 1, SampleType::float32};
    Picture test{6000, 4000, 1, SampleType::uint16};
    FloatMasters()
    {
        for (int y = 0; y < master.height(); ++y)
            for (int x = 0; x < master.width(); ++x) {
                master.row_of<float>(y)[x] = float(1000 + (x * 7 + y * 13) % 97) / 65535.0f;
                test.row_of<std::uint16_t>(y)[x] = std::uint16_t(2000 + (x * 11 + y * 5) % 301);
            }
        save_picture(fits, master, std::nullopt);
        save_picture(xisf, master, std::nullopt);
    }
};

const FloatMasters &float_masters()
{
    static const FloatMasters masters;
    return masters;
}

void BM_load_float_master(benchmark::State &state, bool xisf)
{
    const QString path = xisf ? float_masters().xisf : float_masters().fits;
    for (auto _ : state)
        benchmark::DoNotOptimize(load_picture(path));
}
BENCHMARK_CAPTURE(BM_load_float_master, fits, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_load_float_master, xisf, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_float_master_bytes(benchmark::State &state)
{
    const QString path = float_masters().xisf;
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}
BENCHMARK(BM_read_float_master_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new 16-bit test image beside a loaded dark frame, float (the test
// image taken as float, the master read in ADU) or 16-bit (the same rule's
// integer form), the model's buffers reused.
void BM_new_test_beside(benchmark::State &state, bool float_master)
{
    Picture integer_dark(6000, 4000, 1, SampleType::uint16);
    for (int y = 0; y < integer_dark.height(); ++y)
        for (int x = 0; x < integer_dark.width(); ++x)
            integer_dark.row_of<std::uint16_t>(y)[x] = std::uint16_t(1000 + (x * 7 + y * 13) % 97);
    DarkCorrection model;
    model.set_scale(153);
    model.set_dark(float_master ? float_masters().master : integer_dark);
    model.set_test(float_masters().test);
    for (auto _ : state) {
        model.set_test(float_masters().test);
        benchmark::DoNotOptimize(model.corrected_picture().row(0));
    }
}
BENCHMARK_CAPTURE(BM_new_test_beside, float_master, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_new_test_beside, integer_dark, false)->Unit(benchmark::kMillisecond)->UseRealTime();

// cfitsio's own decompression of the one tile, in one call: the least a
// load of the file can cost beyond a plain one.
void BM_decompress_one_tile(benchmark::State &state)
{
    const QByteArray path = fits_frames().one_tile.toLocal8Bit();
    std::vector<std::uint16_t> samples(std::size_t(6000) * 4000);
    for (auto _ : state) {
        fitsfile *file = nullptr;
        int status = 0;
        fits_open_file(&file, path.constData(), READONLY, &status);
        fits_movabs_hdu(file, 2, nullptr, &status);
        fits_read_img(file, TUSHORT, 1, LONGLONG(samples.size()), nullptr, samples.data(), nullptr, &status);
        fits_close_file(file, &status);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_decompress_one_tile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A picture like a sample picture at any size: the sample repeated.
QImage tiled_sample(const char *name, QSize size)
{
    const QImage sample = load_picture(QStringLiteral(QUARNEL_SAMPLES "/") + QLatin1String(name)).bitmap();
    QImage out(size, bitmap_format);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *from = sample.constScanLine(y % sample.height());
        uchar *to = out.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            std::memcpy(to + x * 3, from + x % sample.width() * 3, 3);
    }
    return out;
}

// The third argument: 0 for random pictures, 1 for pictures like the samples.
void analysis_cases(benchmark::internal::Benchmark *b)
{
    for (const int kind : {0, 1})
        b->Args({1600, 1200, kind})->Args({6000, 4000, kind});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

struct AnalysedPair {
    QImage dark;
    QImage test;
};

AnalysedPair analysed_pair(benchmark::State &state)
{
    const QSize size = size_of(state);
    if (state.range(2) == 0) {
        state.SetLabel("random");
        return {noise_image(size.width(), size.height(), 3), noise_image(size.width(), size.height(), 4)};
    }
    state.SetLabel("like the samples");
    return {tiled_sample("dark-frame.bmp", size), tiled_sample("light-frame.bmp", size)};
}

// The whole analysis the window runs: the tables in one pass, the curves at
// all 256 scales, and the best scale.
void BM_scale_analysis(benchmark::State &state)
{
    const AnalysedPair pair = analysed_pair(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(scale_advice(scale_curves(scale_tables(pair.dark, pair.test))));
}
BENCHMARK(BM_scale_analysis)->Apply(analysis_cases);

// The same with the tiles' pass that tells how well the scale is known, as
// the window runs it: the cost of the range against BM_scale_analysis.
void BM_scale_analysis_tiled(benchmark::State &state)
{
    const AnalysedPair pair = analysed_pair(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(scale_advice(scale_curves(Picture(pair.dark), Bias(), Picture(pair.test))));
}
BENCHMARK(BM_scale_analysis_tiled)->Apply(analysis_cases);

// The curves at all 256 scales from tables already made.
void BM_scale_analysis_curves(benchmark::State &state)
{
    const AnalysedPair pair = analysed_pair(state);
    const ScaleTables tables = scale_tables(pair.dark, pair.test);
    for (auto _ : state)
        benchmark::DoNotOptimize(scale_curves(tables));
}
BENCHMARK(BM_scale_analysis_curves)->Apply(analysis_cases);

// Pictures of more than 8 bits, as cameras give them: 16-bit colour at
// 6000 x 4000 and float mono from a 61-megapixel full-frame sensor.
struct DeepCase {
    const char *name;
    SampleType type;
    int channels;
    int width;
    int height;
};
constexpr DeepCase deep_cases[] = {{"16bit_colour", SampleType::uint16, 3, 6000, 4000},
                                   {"float_mono", SampleType::float32, 1, 9576, 6388}};

Picture varied_picture(const DeepCase &c, unsigned seed)
{
    Picture picture(c.width, c.height, c.channels, c.type);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int y = 0; y < c.height; ++y) {
        std::uint8_t *row = picture.row(y);
        for (qsizetype i = 0; i < picture.row_samples(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            if (c.type == SampleType::uint16)
                reinterpret_cast<std::uint16_t *>(row)[i] = std::uint16_t(x);
            else
                reinterpret_cast<float *>(row)[i] = float(x & 0xffff) * 0.25f;
        }
    }
    return picture;
}

// A pair as a camera gives it, in ADU (float pictures normalised to 0..1):
// the dark frame a level with noise and one hot pixel in a thousand, the
// test image a sky with noise holding the dark frame at 60 %.
std::pair<Picture, Picture> camera_pair(const DeepCase &c)
{
    Picture dark(c.width, c.height, c.channels, c.type);
    Picture test(c.width, c.height, c.channels, c.type);
    std::uint32_t x = 2463534242u;
    const auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    for (int y = 0; y < c.height; ++y)
        for (qsizetype i = 0; i < dark.row_samples(); ++i) {
            const std::uint32_t r = next();
            const double d = 800 + (r & 63) + (r >> 22 == 0 ? 20000 + (r >> 6 & 0x3fff) : 0);
            const double t = 1500 + std::floor(d * 153 / 255) + (r >> 6 & 63);
            if (c.type == SampleType::uint16) {
                dark.row_of<std::uint16_t>(y)[i] = std::uint16_t(d);
                test.row_of<std::uint16_t>(y)[i] = std::uint16_t(t);
            } else {
                dark.row_of<float>(y)[i] = float(d / 65535);
                test.row_of<float>(y)[i] = float(t / 65535);
            }
        }
    return {dark, test};
}

// A pair of 6000 x 4000 16-bit mono FITS frames, as a camera gives them,
// written once.
struct FitsPair {
    QTemporaryDir folder;
    QString dark = folder.filePath(QStringLiteral("dark.fits"));
    QString light = folder.filePath(QStringLiteral("light.fits"));
    FitsPair()
    {
        const auto [d, t] = camera_pair({"16bit_mono", SampleType::uint16, 1, 6000, 4000});
        save_picture(dark, d, std::nullopt);
        save_picture(light, t, std::nullopt);
    }
};

const FitsPair &fits_pair()
{
    static const FitsPair pair;
    return pair;
}

// The pair through the real window as the command line loads it, from the
// call to the views ready: read, stretched and shrunk off the GUI thread,
// processed, and the three views repainted.
void BM_load_fits_pair(benchmark::State &state)
{
    const FitsPair &pair = fits_pair();
    QTemporaryDir settings;
    QuarnelWindow window(settings.path() + QLatin1Char('/'));
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.open_files({pair.dark, pair.light});
        while (window.loads_running() > 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (ImageView *view : {ui(window).dark_frame_image, ui(window).test_dark_image, ui(window).test_image})
            view->repaint();
    }
}
BENCHMARK(BM_load_fits_pair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least a load of the pair costs: the two files' bytes read, one after
// the other ...
void BM_read_fits_pair(benchmark::State &state)
{
    const FitsPair &pair = fits_pair();
    for (auto _ : state)
        for (const QString &path : {pair.dark, pair.light}) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read the pair");
            benchmark::DoNotOptimize(file.readAll());
        }
}
BENCHMARK(BM_read_fits_pair)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a load adds to the read for its view: the automatic stretch of a frame.
void BM_stretch_fits_frame(benchmark::State &state)
{
    const Picture dark = load_picture(fits_pair().dark);
    for (auto _ : state)
        benchmark::DoNotOptimize(PictureStretch::automatic(dark));
}
BENCHMARK(BM_stretch_fits_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the pair processed once, as BM_process_dark_frame.
void BM_process_dark_frame_fits_pair(benchmark::State &state)
{
    const FitsPair &pair = fits_pair();
    DarkCorrection model;
    model.set_scale(153);
    model.set_dark(load_picture(pair.dark));
    model.set_test(load_picture(pair.light));
    for (auto _ : state)
        model.set_scale(153);
}
BENCHMARK(BM_process_dark_frame_fits_pair)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole analysis the window runs on a pair of the case: the pass, the
// curves and the advice. Range 2: 0 for random pictures (every level, the
// worst case), 1 for a pair as a camera gives it.
void scale_analysis_of(benchmark::State &state, const DeepCase &c)
{
    const auto [dark, test]
        = state.range(2) == 0 ? std::pair{varied_picture(c, 3), varied_picture(c, 4)} : camera_pair(c);
    state.SetLabel(state.range(2) == 0 ? "random" : "like a camera");
    for (auto _ : state)
        benchmark::DoNotOptimize(scale_advice(scale_curves(dark, Bias(), test)));
}

// A master bias frame for the case's pair: random for random pictures, and
// for a camera's pair a level of 700 ADU with a faint pattern, below the
// dark frame's level.
Picture bias_of(const benchmark::State &state, const DeepCase &c)
{
    if (state.range(2) == 0)
        return varied_picture(c, 5);
    Picture bias(c.width, c.height, c.channels, c.type);
    for (int y = 0; y < c.height; ++y)
        for (qsizetype i = 0; i < bias.row_samples(); ++i) {
            const double b = 700 + double((i * 7 + y * 3) % 41);
            if (c.type == SampleType::uint16)
                bias.row_of<std::uint16_t>(y)[i] = std::uint16_t(b);
            else
                bias.row_of<float>(y)[i] = float(b / 65535);
        }
    return bias;
}

// The whole analysis with that bias frame in force: the dark current's
// curves, a third picture read.
void scale_analysis_with_bias_of(benchmark::State &state, const DeepCase &c)
{
    const auto [dark, test]
        = state.range(2) == 0 ? std::pair{varied_picture(c, 3), varied_picture(c, 4)} : camera_pair(c);
    const Bias bias{bias_of(state, c), QStringLiteral("bias.fits"), 0.0};
    state.SetLabel(state.range(2) == 0 ? "random" : "like a camera");
    for (auto _ : state)
        benchmark::DoNotOptimize(scale_advice(scale_curves(dark, bias, test)));
}

// The same without the tiles' pass (the curves' pass alone): what the
// range of equally good scales adds.
void untiled_scale_analysis_of(benchmark::State &state, const DeepCase &c)
{
    const auto [dark, test]
        = state.range(2) == 0 ? std::pair{varied_picture(c, 3), varied_picture(c, 4)} : camera_pair(c);
    state.SetLabel(state.range(2) == 0 ? "random" : "like a camera");
    for (auto _ : state) {
        const std::unique_ptr<ScalePass> pass = deep_scale_pass(dark, Bias(), test);
        run_pass_parts(*pass);
        benchmark::DoNotOptimize(scale_advice(pass->curves()));
    }
}

// The memcpy floor for the bytes of one case.
void memcpy_bound_of(benchmark::State &state, const DeepCase &c)
{
    const std::size_t bytes = std::size_t(c.width) * std::size_t(c.height) * std::size_t(c.channels)
        * std::size_t(sample_bytes(c.type));
    std::vector<uchar> dark(bytes, 1), raw(bytes, 2), scaled(bytes), corrected(bytes);
    for (auto _ : state) {
        std::memcpy(scaled.data(), dark.data(), bytes);
        std::memcpy(corrected.data(), raw.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes) * 4);
}

// The model over a pair of the case, as BM_process_dark_frame.
void process_dark_frame_of(benchmark::State &state, const DeepCase &c)
{
    DarkCorrection model;
    model.set_scale(153);
    model.set_dark(varied_picture(c, 3));
    model.set_test(varied_picture(c, 4));
    for (auto _ : state)
        model.set_scale(153);
}

// The same with a master bias frame in force: a third picture read.
void process_dark_frame_with_bias_of(benchmark::State &state, const DeepCase &c)
{
    DarkCorrection model;
    model.set_scale(153);
    model.set_dark(varied_picture(c, 3));
    model.set_test(varied_picture(c, 4));
    model.set_bias(varied_picture(c, 5), QStringLiteral("bias.fits"));
    for (auto _ : state)
        model.set_scale(153);
}

void register_deep_cases()
{
    for (const DeepCase &c : deep_cases) {
        for (const auto &[prefix, function] :
             {std::pair{"BM_memcpy_bound_", &memcpy_bound_of}, std::pair{"BM_process_dark_frame_", &process_dark_frame_of},
              std::pair{"BM_process_dark_frame_with_bias_", &process_dark_frame_with_bias_of}})
            benchmark::RegisterBenchmark((prefix + std::string(c.name)).c_str(), function, c)
                ->Args({c.width, c.height})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const int kind : {0, 1})
            for (const auto &[prefix, function] :
                 {std::pair{"BM_scale_analysis_", &scale_analysis_of},
                  std::pair{"BM_scale_analysis_untiled_", &untiled_scale_analysis_of},
                  std::pair{"BM_scale_analysis_with_bias_", &scale_analysis_with_bias_of}})
                // The processor time of all the pass's threads, which a
                // busy machine disturbs less than the real time.
                benchmark::RegisterBenchmark((prefix + std::string(c.name)).c_str(), function, c)
                    ->Args({c.width, c.height, kind})
                    ->Unit(benchmark::kMillisecond)
                    ->MeasureProcessCPUTime()
                    ->UseRealTime();
    }
}

// A worker per core this process may run on, as the command line counts
// them: under taskset -c 0,1 the night runs as on a machine of two cores.
int usable_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// A night of 20 lights of 6000 x 4000 16-bit mono FITS with a master dark
// and a master bias, as a camera gives them: each light holds the dark
// signal at a scale of its own (a sensor that warms through the night).
// Made once, on first use.
struct Night {
    static constexpr int lights = 20;
    static constexpr DeepCase frame{"16bit_mono", SampleType::uint16, 1, 6000, 4000};
    QTemporaryDir folder;
    BatchSettings settings;

    Night()
    {
        auto [dark, light] = camera_pair(frame);
        settings.dark_path = folder.filePath("dark.fits");
        settings.bias_path = folder.filePath("bias.fits");
        settings.output_folder = folder.filePath("calibrated");
        save_picture(settings.dark_path, dark, std::nullopt);
        // The camera's bias, below every dark sample (800 and more).
        Picture bias(frame.width, frame.height, 1, SampleType::uint16);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                bias.row_of<std::uint16_t>(y)[x] = std::uint16_t(785 + ((x * 13 + y * 7) & 15));
        save_picture(settings.bias_path, bias, std::nullopt);
        for (int i = 0; i < lights; ++i) {
            // The light's own scale: the dark signal at 100 + 5 i, on the same sky and noise.
            for (int y = 0; y < frame.height; ++y) {
                const std::uint16_t *d = dark.row_of<std::uint16_t>(y);
                std::uint16_t *t = light.row_of<std::uint16_t>(y);
                for (int x = 0; x < frame.width; ++x)
                    t[x] = std::uint16_t(1500 + d[x] * (100 + 5 * i) / 255 + ((x * 7 + y * 3) & 63));
            }
            settings.lights << folder.filePath(QStringLiteral("light_%1.fits").arg(i, 2, 10, QLatin1Char('0')));
            save_picture(settings.lights.last(), light, std::nullopt);
        }
        settings.overwrite = true;
    }
};

const Night &night()
{
    static const Night made;
    return made;
}

// One light through the batch's stages on one thread, each timed: read,
// scale analysis, processing, write. The sum per light is what the night
// costs on one core.
void BM_batch_light_stages(benchmark::State &state)
{
    const Night &n = night();
    const Picture dark = load_picture(n.settings.dark_path);
    const Bias bias{load_picture(n.settings.bias_path), n.settings.bias_path, 0.0};
    double read = 0, analysis = 0, processing = 0, write = 0;
    // The page faults of each stage: fresh memory taken and given back per light.
    double read_faults = 0, analysis_faults = 0, write_faults = 0;
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return double(usage.ru_minflt + usage.ru_majflt);
    };
    const QString output = n.folder.filePath("stages.fits");
    // As a batch's worker reads its lights: each into the memory of the last.
    const PictureMemoryKeeper keeper;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        double before = faults();
        Picture light = load_picture(n.settings.lights[0]);
        read += double(timer.nsecsElapsed());
        read_faults += faults() - before;
        timer.restart();
        before = faults();
        const std::unique_ptr<ScalePass> pass = scale_pass(dark, bias, light);
        const std::atomic<bool> never(false);
        for (int part = 0; part < pass->part_count(); ++part)
            pass->run_part(part, never);
        const ScaleAdvice advice = scale_advice(pass->curves());
        analysis += double(timer.nsecsElapsed());
        analysis_faults += faults() - before;
        timer.restart();
        subtract_in_place(dark, bias, light, advice.best);
        processing += double(timer.nsecsElapsed());
        timer.restart();
        before = faults();
        save_picture(output, light, ScaleNote{0, advice.best, "dark.fits", {}, 0.0, ScaleNote::Result::corrected_image});
        write += double(timer.nsecsElapsed());
        write_faults += faults() - before;
    }
    const double per = 1e6 * double(state.iterations()); // ns to ms per light
    state.counters["read_ms"] = read / per;
    state.counters["analysis_ms"] = analysis / per;
    state.counters["processing_ms"] = processing / per;
    state.counters["write_ms"] = write / per;
    const double lights = double(state.iterations());
    state.counters["read_faults"] = read_faults / lights;
    state.counters["analysis_faults"] = analysis_faults / lights;
    state.counters["write_faults"] = write_faults / lights;
}
BENCHMARK(BM_batch_light_stages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The whole night with a worker per core, as the command line runs it.
void BM_batch_night(benchmark::State &state)
{
    const Night &n = night();
    const Batch batch(n.settings);
    batch.prepare_output_folder();
    const int workers = usable_cores();
    const std::atomic<bool> never(false);
    for (auto _ : state)
        run_batch(batch, workers, never, [](int, const FrameRow &) {});
    state.SetItemsProcessed(std::int64_t(state.iterations()) * Night::lights);
    state.counters["workers"] = workers;
}
BENCHMARK(BM_batch_night)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The night's floor: what reading its lights and writing as many bytes
// safely costs, on as many workers as the batch has, a light after another
// each: the light read into memory, the same bytes written to a new file and
// synced to the disk.
void BM_batch_floor(benchmark::State &state)
{
    const Night &n = night();
    const int workers = usable_cores();
    const QString folder = n.folder.filePath("floor");
    QDir().mkpath(folder);
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                std::vector<char> bytes;
                for (int i; (i = next++) < Night::lights;) {
                    QFile in(n.settings.lights[i]);
                    in.open(QIODevice::ReadOnly);
                    bytes.resize(std::size_t(in.size()));
                    in.read(bytes.data(), qint64(bytes.size()));
                    QFile out(QStringLiteral("%1/%2-%3.fits").arg(folder).arg(w).arg(i));
                    out.open(QIODevice::WriteOnly);
                    out.write(bytes.data(), qint64(bytes.size()));
                    out.flush();
                    ::fdatasync(out.handle());
                }
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * Night::lights);
    state.counters["workers"] = workers;
}
BENCHMARK(BM_batch_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What Inspect's job computes at a new scale, off the GUI thread: the
// corrected image's numbers over the whole picture and its histogram, for
// 24-megapixel pairs like a camera's (8-bit colour: noise).
constexpr DeepCase numbers_cases[] = {{"8bit_colour", SampleType::uint8, 3, 6000, 4000},
                                      {"16bit_mono", SampleType::uint16, 1, 6000, 4000},
                                      {"16bit_colour", SampleType::uint16, 3, 6000, 4000},
                                      {"float_mono", SampleType::float32, 1, 6000, 4000},
                                      {"float_colour", SampleType::float32, 3, 6000, 4000}};
void BM_inspect_numbers(benchmark::State &state)
{
    const DeepCase &c = numbers_cases[state.range(0)];
    state.SetLabel(c.name);
    const auto [dark, test] = c.type == SampleType::uint8
        ? std::pair{Picture(noise_image(c.width, c.height, 3)), Picture(noise_image(c.width, c.height, 4))}
        : camera_pair(c);
    StatisticsRequest request;
    request.dark = dark;
    request.raw_test = test;
    request.k = 153;
    request.whole = true;
    // As Inspect asks: one bin per value of 8 bits, per 16-bit step deeper.
    request.histogram_bins = c.type == SampleType::uint8 ? 256 : 65536;
    request.range = histogram_range(dark, test);
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_statistics(request));
}
BENCHMARK(BM_inspect_numbers)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the corrected pane's own stretch costs the GUI thread at a new scale
// (Inspect under the auto stretch): worked out from the corrected image.
void BM_inspect_corrected_stretch(benchmark::State &state)
{
    const DeepCase &c = numbers_cases[state.range(0)];
    state.SetLabel(c.name);
    const auto [dark, test] = c.type == SampleType::uint8
        ? std::pair{Picture(noise_image(c.width, c.height, 3)), Picture(noise_image(c.width, c.height, 4))}
        : camera_pair(c);
    Picture scaled;
    Picture corrected;
    scale_and_subtract(dark, test, 153, scaled, corrected);
    for (auto _ : state) {
        if (corrected.is_bitmap())
            benchmark::DoNotOptimize(DisplayStretch::automatic(corrected.bitmap()));
        else
            benchmark::DoNotOptimize(PictureStretch::automatic(corrected));
    }
}
BENCHMARK(BM_inspect_corrected_stretch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the Python module's quarnel.best_scale() and quarnel.subtract(...,
// out=) do for a 24-megapixel mono pair as a camera gives it, called from
// C++: the analysis with the batch's scale, its advice and its texts, then
// the light copied into the output and corrected there.
// bench/python_module_bench.py times the module itself on such a pair.
void BM_best_scale_and_subtract(benchmark::State &state, SampleType type)
{
    const auto [dark, light] = camera_pair({"24MP_mono", type, 1, 6000, 4000});
    Picture corrected(light.width(), light.height(), 1, type);
    const std::size_t row_bytes = std::size_t(light.row_samples()) * std::size_t(sample_bytes(type));
    for (auto _ : state) {
        const ScaleCurves curves = scale_curves(dark, Bias(), light);
        const BatchScale scale = batch_scale(curves, dark_has_level(dark, Bias()), highest_correction_scale);
        benchmark::DoNotOptimize(advice_texts(curves, scale.advice));
        benchmark::DoNotOptimize(advice_status_text(scale.advice, scale.k));
        for (int y = 0; y < light.height(); ++y)
            std::memcpy(corrected.row(y), light.row(y), row_bytes);
        correct_in_place(dark, Bias(), corrected, CorrectionRule{scale.k, 0.0, true});
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_best_scale_and_subtract, uint16, SampleType::uint16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_best_scale_and_subtract, float32, SampleType::float32)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each case's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that piped output reads plainly.
    RatioReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const std::string &name, const std::string &top, const std::string &bottom) const
    {
        const auto a = seconds.find(top);
        const auto b = seconds.find(bottom);
        if (a != seconds.end() && b != seconds.end())
            std::printf("ratio %s %.2f\n", name.c_str(), a->second / b->second);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    register_deep_cases();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"1600/1200", "6000/4000"}) {
        const std::string s = size;
        reporter.print_ratio("process_dark_frame/memcpy_bound/" + s, "BM_process_dark_frame/" + s, "BM_memcpy_bound/" + s);
        reporter.print_ratio("naive/process_dark_frame/" + s, "BM_naive/" + s, "BM_process_dark_frame/" + s);
        reporter.print_ratio("scale_change/process_dark_frame/" + s, "BM_scale_change/" + s, "BM_process_dark_frame/" + s);
        reporter.print_ratio("load_bmp/read_file/" + s, "BM_load_bmp/" + s, "BM_read_file/" + s);
        for (const char *kind : {"/0", "/1"}) {
            reporter.print_ratio("scale_analysis/process_dark_frame/" + s + kind, "BM_scale_analysis/" + s + kind,
                                 "BM_process_dark_frame/" + s);
            reporter.print_ratio("scale_analysis_tiled/scale_analysis/" + s + kind,
                                 "BM_scale_analysis_tiled/" + s + kind, "BM_scale_analysis/" + s + kind);
            reporter.print_ratio("scale_analysis_curves/process_dark_frame/" + s + kind,
                                 "BM_scale_analysis_curves/" + s + kind, "BM_process_dark_frame/" + s);
        }
    }
    for (const DeepCase &c : deep_cases) {
        const std::string size = std::to_string(c.width) + "/" + std::to_string(c.height);
        reporter.print_ratio(std::string("process_dark_frame/memcpy_bound/") + c.name + "/" + size,
                             std::string("BM_process_dark_frame_") + c.name + "/" + size,
                             std::string("BM_memcpy_bound_") + c.name + "/" + size);
        reporter.print_ratio(std::string("process_dark_frame_with_bias/process_dark_frame_") + c.name + "/" + size,
                             std::string("BM_process_dark_frame_with_bias_") + c.name + "/" + size,
                             std::string("BM_process_dark_frame_") + c.name + "/" + size);
        for (const char *kind : {"/0", "/1"}) {
            reporter.print_ratio(std::string("scale_analysis/process_dark_frame/") + c.name + "/" + size + kind,
                                 std::string("BM_scale_analysis_") + c.name + "/" + size + kind,
                                 std::string("BM_process_dark_frame_") + c.name + "/" + size);
            reporter.print_ratio(std::string("scale_analysis/untiled/") + c.name + "/" + size + kind,
                                 std::string("BM_scale_analysis_") + c.name + "/" + size + kind,
                                 std::string("BM_scale_analysis_untiled_") + c.name + "/" + size + kind);
            reporter.print_ratio(std::string("scale_analysis_with_bias/scale_analysis/") + c.name + "/" + size + kind,
                                 std::string("BM_scale_analysis_with_bias_") + c.name + "/" + size + kind,
                                 std::string("BM_scale_analysis_") + c.name + "/" + size + kind);
        }
    }
    {
        // The night against its lights' stages on one core each, shared by the cores.
        const auto stages = reporter.seconds.find("BM_batch_light_stages/");
        const auto whole = reporter.seconds.find("BM_batch_night/");
        if (stages != reporter.seconds.end() && whole != reporter.seconds.end())
            std::printf("ratio batch_night/(lights*light_stages/cores) %.2f\n",
                        whole->second / (Night::lights * stages->second / usable_cores()));
    }
    reporter.print_ratio("batch_night/batch_floor", "BM_batch_night/", "BM_batch_floor/");
    {
        // The pair from the load's start to the views ready against its bytes read and one processing.
        const auto load = reporter.seconds.find("BM_load_fits_pair/");
        const auto read = reporter.seconds.find("BM_read_fits_pair/");
        const auto process = reporter.seconds.find("BM_process_dark_frame_fits_pair/");
        if (load != reporter.seconds.end() && read != reporter.seconds.end() && process != reporter.seconds.end())
            std::printf("ratio load_fits_pair/(read_fits_pair+process_dark_frame_fits_pair) %.2f\n",
                        load->second / (read->second + process->second));
    }
    reporter.print_ratio("load_raw/libraw_open_unpack", "BM_load_raw/", "BM_libraw_open_unpack/");
    reporter.print_ratio("load_fits_one_tile/load_fits_plain", "BM_load_fits_one_tile/", "BM_load_fits_plain/");
    reporter.print_ratio("decompress_one_tile/load_fits_plain", "BM_decompress_one_tile/", "BM_load_fits_plain/");
    for (const char *zoom : {"one_to_one", "fit", "closed"})
        reporter.print_ratio(std::string("inspect_scale_change/") + zoom + "/process_dark_frame/6000/4000",
                             std::string("BM_inspect_scale_change/") + zoom + "/6000/4000",
                             "BM_process_dark_frame/6000/4000");
    reporter.print_ratio("fits_export/tile_compressed/plain", "BM_fits_export/tile_compressed/",
                         "BM_fits_export/plain/");
    benchmark::Shutdown();
    return 0;
}
