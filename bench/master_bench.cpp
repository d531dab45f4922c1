// Speed of making a master against the speed of reading its frames: 20
// frames of 6000 x 4000 16-bit mono FITS, read from the page cache. On two
// cores, as the figures are stated:
//   taskset -c 0,1 build/quarnel_master_bench
// The frames are written once to a temporary folder (QUARNEL_BENCH_FOLDER
// sets its parent: 1 GiB). After the cases it prints the ratios that
// matter, one per line, as "ratio NAME VALUE": of the wall times, and of the
// processor time the whole process took (user and system, all threads:
// "cpu_ms"), which other programs on a busy machine disturb less.
#include "formats/fits_file.h"
#include "formats/picture_file.h"
#include "masters/master.h"
#include "masters/master_combine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

constexpr int frame_count = 20, width = 6000, height = 4000;

struct Frames {
    QTemporaryDir folder{QDir(qEnvironmentVariable("QUARNEL_BENCH_FOLDER", QDir::tempPath())).filePath("master-bench-XXXXXX")};
    QStringList paths;
    Frames()
    {
        Picture picture(width, height, 1, SampleType::uint16);
        for (int f = 0; f < frame_count; ++f) {
            std::uint32_t state = 2463534242u + std::uint32_t(f);
            for (int y = 0; y < height; ++y) {
                std::uint16_t *row = picture.row_of<std::uint16_t>(y);
                for (int x = 0; x < width; ++x) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    // A level, noise, a hot pixel now and then, a cosmic ray rarely.
                    const std::uint32_t noise = state % 64;
                    row[x] = std::uint16_t(800 + noise + ((x * 31 + y * 17) % 997 == 0 ? 20000 : 0)
                                           + (state % 100003 == 0 ? 30000 : 0));
                }
            }
            paths << folder.filePath(QStringLiteral("dark%1.fits").arg(f));
            save_picture(paths.last(), picture, std::nullopt);
        }
    }
};

const Frames &frames()
{
    static const Frames made;
    return made;
}

int cores() { return available_cores(); }

// The processor time of the whole process so far, in ms.
double process_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Counts the process's processor time per iteration of the state's loop.
class CpuTime {
public:
    explicit CpuTime(benchmark::State &state)
        : state_(state)
        , start_(process_cpu_ms())
    {
    }
    ~CpuTime() { state_.counters["cpu_ms"] = (process_cpu_ms() - start_) / double(state_.iterations()); }

private:
    benchmark::State &state_;
    double start_;
};

// Each frame's file handed to a reader, a frame per core at a time: thread t
// takes frames t, t + cores, ..., with a reader of its own that
// `make_reader()` gives (so that it keeps its own buffers).
template <class MakeReader>
void read_on_each_core(const MakeReader &make_reader)
{
    const QStringList &paths = frames().paths;
    std::vector<std::thread> threads;
    for (int t = 0; t < cores(); ++t)
        threads.emplace_back([&, t] {
            auto read = make_reader();
            for (int f = t; f < paths.size(); f += cores())
                read(paths[f]);
        });
    for (std::thread &thread : threads)
        thread.join();
}

// The frames read whole by the program's reader, a frame per core at a time.
void BM_read_frames(benchmark::State &state)
{
    const CpuTime cpu(state);
    for (auto _ : state)
        read_on_each_core([] { return [](const QString &path) { benchmark::DoNotOptimize(load_picture(path).row(0)); }; });
}
BENCHMARK(BM_read_frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The files' bytes read with read() into one buffer that each thread
// reuses, a file per core at a time, as `cat` reads them: the page cache's
// own speed, without a picture's fresh memory.
void BM_read_files(benchmark::State &state)
{
    const CpuTime cpu(state);
    for (auto _ : state)
        read_on_each_core([] {
            return [buffer = std::vector<char>(std::size_t{1} << 20)](const QString &path) mutable {
                const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                while (file >= 0 && ::read(file, buffer.data(), buffer.size()) > 0)
                    benchmark::DoNotOptimize(buffer.data());
                if (file >= 0)
                    ::close(file);
            };
        });
}
BENCHMARK(BM_read_files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frames read in bands of rows, as the master reads them: as they are
// (16-bit samples).
void BM_read_frames_in_bands(benchmark::State &state)
{
    const CpuTime cpu(state);
    for (auto _ : state)
        read_on_each_core([] {
            return [band = std::vector<std::uint16_t>(std::size_t(width) * 100)](const QString &path) mutable {
                FitsRows rows(path);
                for (int top = 0; top < height; top += 100)
                    rows.read_rows(top, 100, band.data());
                benchmark::DoNotOptimize(band.data());
            };
        });
}
BENCHMARK(BM_read_frames_in_bands)->Unit(benchmark::kMillisecond)->UseRealTime();

// The combine alone on one thread, over a band of every frame that the
// caches hold, as the master's threads combine each band right after
// reading it: the processor's share of a master.
template <class Sample>
void BM_combine_band(benchmark::State &state, CombineRule rule)
{
    constexpr int band_rows = 4;
    const std::size_t samples = std::size_t(width) * band_rows;
    std::vector<std::vector<Sample>> bands(frame_count, std::vector<Sample>(samples));
    std::uint32_t seed = 2463534242u;
    for (std::vector<Sample> &band : bands)
        for (Sample &sample : band) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            sample = Sample(800 + seed % 64 + (seed % 100003 == 0 ? 30000 : 0));
        }
    std::vector<const Sample *> frames;
    for (const std::vector<Sample> &band : bands)
        frames.push_back(band.data());
    std::vector<float> out(samples);
    for (auto _ : state) {
        CombineCounts counts;
        combine_samples(frames.data(), frame_count, samples, rule, out.data(), counts);
        benchmark::DoNotOptimize(out.data());
    }
    // Per pixel of the master: its 20 samples combined.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(samples));
}
// Of 16-bit frames, as a master of plain 16-bit FITS frames combines them,
// and of float ones.
void BM_combine_16_bits(benchmark::State &state, CombineRule rule) { BM_combine_band<std::uint16_t>(state, rule); }
void BM_combine_floats(benchmark::State &state, CombineRule rule) { BM_combine_band<float>(state, rule); }
BENCHMARK_CAPTURE(BM_combine_16_bits, median, CombineRule{CombineMethod::median, Rejection::none, 3, 3});
BENCHMARK_CAPTURE(BM_combine_16_bits, sigma, CombineRule{CombineMethod::mean, Rejection::sigma, 3, 3});
BENCHMARK_CAPTURE(BM_combine_16_bits, winsor, CombineRule{CombineMethod::mean, Rejection::winsor, 3, 3});
BENCHMARK_CAPTURE(BM_combine_floats, median, CombineRule{CombineMethod::median, Rejection::none, 3, 3});
BENCHMARK_CAPTURE(BM_combine_floats, sigma, CombineRule{CombineMethod::mean, Rejection::sigma, 3, 3});

void BM_master(benchmark::State &state, CombineRule rule)
{
    const QString out = frames().folder.filePath(QStringLiteral("master.fits"));
    const CpuTime cpu(state);
    for (auto _ : state) {
        MasterSettings settings;
        settings.frames = frames().paths;
        settings.output = out;
        settings.overwrite = true;
        settings.rule = rule;
        Master master(settings);
        const std::atomic<bool> never(false);
        master.open_frames(cores(), never);
        const MasterSummary summary = master.combine_and_write(cores(), never, {});
        state.counters["rejected"] = summary.rejected_share;
    }
}
BENCHMARK_CAPTURE(BM_master, median, CombineRule{CombineMethod::median, Rejection::none, 3, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_master, sigma, CombineRule{CombineMethod::mean, Rejection::sigma, 3, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_master, winsor, CombineRule{CombineMethod::mean, Rejection::winsor, 3, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps each case's real time, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times, cpu;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
                if (run.counters.count("cpu_ms"))
                    cpu[run.benchmark_name()] = run.counters.at("cpu_ms");
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("%d cores, %d frames of %d x %d 16-bit\n", cores(), frame_count, width, height);
    frames();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char *name, const char *of, const char *to) {
        const auto &t = reporter.times, &c = reporter.cpu;
        if (t.count(of) && t.count(to))
            std::printf("ratio %s %.2f\n", name, t.at(of) / t.at(to));
        if (c.count(of) && c.count(to))
            std::printf("ratio %s_cpu %.2f\n", name, c.at(of) / c.at(to));
    };
    // Against the program's reading of the frames whole, and against the
    // bytes read as `cat` reads them.
    for (const char *rule : {"median", "sigma", "winsor"}) {
        const std::string master = std::string("BM_master/") + rule + "/real_time";
        ratio((std::string(rule) + "_to_read").c_str(), master.c_str(), "BM_read_frames/real_time");
        ratio((std::string(rule) + "_to_read_files").c_str(), master.c_str(), "BM_read_files/real_time");
    }
    ratio("read_in_bands_to_read", "BM_read_frames_in_bands/real_time", "BM_read_frames/real_time");
    ratio("read_in_bands_to_read_files", "BM_read_frames_in_bands/real_time", "BM_read_files/real_time");
    benchmark::Shutdown();
    return 0;
}
