// Takes the picture of the window for the README: both sample pictures
// loaded through the real dialogs and the scale typed as 60 %. Run it under
// the offscreen platform: QT_QPA_PLATFORM=offscreen quarnel_window_picture samples docs/window.png
#include "sample_window.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (!sample_arguments_fit(argc, argv))
        return 2;
    SampleWindow samples(argv[1]);
    Tquarnel &window = samples.window;
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
