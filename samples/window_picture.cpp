// Takes the picture of the window for the README: both sample pictures
// loaded through the real dialogs and the scale typed as 60 %. Run it under
// the offscreen platform: QT_QPA_PLATFORM=offscreen quarnel_window_picture samples docs/window.png
#include "sample_window.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES_FOLDER OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QDir samples(QString::fromLocal8Bit(argv[1]));
    const QTemporaryDir settings_folder; // keeps the program's own dark.ini out of it
    Tquarnel window(settings_folder.path() + QLatin1Char('/'));
    window.show();
    load_samples(window, samples);
    window.dark_offset_edit->setText(QStringLiteral("60"));
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
