// How long the GUI thread is kept from its events while a 6000 x 4000 16-bit
// mono FITS pair loads through the real window and the slider moves:
//   QT_QPA_PLATFORM=offscreen build/quarnel_gui_block_probe
// A 10 ms timer on the GUI thread notes the longest gap between its ticks,
// while a second timer moves the slider a step every 40 ms: first while the
// pair loads (from the call to the last picture shown), then for three
// seconds with the pair loaded. A gap is the longest the window went without
// painting or answering input. On a busy machine a gap also holds the time
// the system gave the thread to others, so the probe notes too the GUI
// thread's own processor time over the gap that used the most of it: the
// work done on the GUI thread between two ticks.
#include "formats/picture_file.h"
#include "window_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

namespace {

// A frame as a camera gives it: a level, noise, a hot pixel in a thousand.
Picture camera_frame(std::uint32_t seed, int level)
{
    Picture picture(6000, 4000, 1, SampleType::uint16);
    std::uint32_t x = seed;
    for (int y = 0; y < picture.height(); ++y) {
        std::uint16_t *row = picture.row_of<std::uint16_t>(y);
        for (int i = 0; i < picture.width(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            row[i] = std::uint16_t(level + (x & 63) + (x >> 22 == 0 ? 20000 : 0));
        }
    }
    return picture;
}

// The processor time the calling thread has used, in milliseconds.
double thread_milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QTemporaryDir folder;
    const QString dark = folder.filePath("dark.fits");
    const QString light = folder.filePath("light.fits");
    save_picture(dark, camera_frame(2463534242u, 800), std::nullopt);
    save_picture(light, camera_frame(88675123u, 1500), std::nullopt);

    QuarnelWindow window(folder.path() + QLatin1Char('/'));
    window.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;
    qint64 longest = 0;
    double last_busy = 0;
    double busiest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last_tick);
        last_tick = now;
        const double busy = thread_milliseconds();
        busiest = std::max(busiest, busy - last_busy);
        last_busy = busy;
    });
    QSlider *slider = ui(window).full_track;
    QTimer move;
    QObject::connect(&move, &QTimer::timeout, [&] { slider->setValue(slider->value() == 100 ? 101 : 100); });

    last_tick = clock.elapsed();
    last_busy = thread_milliseconds();
    tick.start(10);
    move.start(40);
    const qint64 load_start = clock.elapsed();
    window.open_files({dark, light});
    while (window.loads_running() > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 load_time = clock.elapsed() - load_start;
    // The gap in which the last picture was taken ends at the next tick.
    for (const qint64 ticked = last_tick; last_tick == ticked;)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 longest_while_loading = longest;
    const double busiest_while_loading = busiest;

    longest = 0;
    busiest = 0;
    const qint64 moving_start = clock.elapsed();
    while (clock.elapsed() - moving_start < 3000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("pair loaded in %lld ms\n"
                "while it loaded: longest gap between 10 ms ticks %lld ms, most GUI thread time between ticks %.0f ms\n"
                "slider over the loaded pair: longest gap %lld ms, most GUI thread time between ticks %.0f ms\n",
                static_cast<long long>(load_time), static_cast<long long>(longest_while_loading),
                busiest_while_loading, static_cast<long long>(longest), busiest);
    return 0;
}
