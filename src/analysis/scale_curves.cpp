/*
 * Spreads a pass's parts over threads and condenses the finished sums into single figures.
 * run_pass_parts returns only after the parts have ended, so the caller may then ask the pass for
 * its curves. The ScaleCurves methods just read those sums, adding up the channels in use.
 */
#include "analysis/scale_curves.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

void run_pass_parts(ScalePass &pass)
{
    const std::atomic<bool> never(false);
    // Nothing may throw once a thread runs but the start of the next one.
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(pass.part_count()));
    // Part 0 is the calling thread's own share, so the helpers begin at part 1.
    std::vector<int> left_here{0};
    left_here.reserve(std::size_t(pass.part_count()));
    for (int p = 1; p < pass.part_count(); ++p) {
        try {
            helpers.emplace_back([&pass, &never, p] { pass.run_part(p, never); });
        } catch (const std::system_error &) {
            left_here.push_back(p); // no thread to be had: done here instead
        }
    }
    for (const int p : left_here)
        pass.run_part(p, never);
    // The helpers hold references to `pass` and the local `never`, so they must end before this
    // returns.
    for (std::thread &helper : helpers)
        helper.join();
}

int pass_part_count(int rows)
{
    // Parts of fewer rows are not worth a thread.
    constexpr int min_part_rows = 64;
    constexpr unsigned max_threads = 8;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    // With 8 threads, 200 rows give 3 parts; 50 rows give 0, raised to 1.
    return std::clamp(rows / min_part_rows, 1, int(threads));
}

int pair_gap(const Picture &dark, const Picture &raw_test)
{
    const bool mosaic = dark.channels() == 1
                        && !(dark.origin().bayer_pattern.isEmpty() && raw_test.origin().bayer_pattern.isEmpty());
    return mosaic ? 2 : 1;
}

double ScaleCurves::total_noise(int point) const
{
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += noise[c][point];
    return sum;
}

double ScaleCurves::sigma(int point) const
{
    // A squared difference averages 2 sigma^2: a total of 800 over 100 pairs gives sqrt(4) = 2.
    return pairs == 0 ? 0.0 : std::sqrt(double(total_noise(point)) / (2.0 * double(pairs)));
}

double ScaleCurves::clipped_share_at(int k) const
{
    if (samples_per_channel == 0)
        return 0;
    std::uint64_t sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += clipped[c][k];
    return double(sum) / (double(samples_per_channel) * channels);
}
