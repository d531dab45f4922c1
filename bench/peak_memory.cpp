// Peak resident memory of the program after loading two 6000 x 4000
// pictures through the loading path and processing them:
//   QT_QPA_PLATFORM=offscreen build/quarnel_peak_memory
// It prints the peak, the bytes of the four full-size bitmaps (dark frame,
// raw test image, scaled dark frame, corrected image) and the difference.
#include "imaging/picture_file.h"
#include "window_support.h"

#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QTemporaryDir folder;
    const QString dark_path = folder.filePath("dark.bmp");
    const QString test_path = folder.filePath("test.bmp");
    // Writing the files needs less memory than the part measured after it.
    save_bitmap(dark_path, noise_image(6000, 4000, 1));
    save_bitmap(test_path, noise_image(6000, 4000, 2));
    QuarnelWindow window(folder.path() + QLatin1Char('/'));
    window.show();
    set_pictures(window, load_picture(dark_path), load_picture(test_path));
    set_scale(window, 153);
    ui(window).test_dark_image->repaint();
    ui(window).test_image->repaint();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = usage.ru_maxrss / 1024.0; // kB to MB
    const double bitmaps = 4.0 * 6000 * 4000 * 3 / (1024 * 1024);
    std::printf("peak resident %.0f MiB, four bitmaps %.0f MiB, beyond them %.0f MiB\n", peak, bitmaps,
                peak - bitmaps);
    return 0;
}
