// Takes the README's picture of the Header window over the samples: the
// 16-bit FITS pair loaded, the window opened by its menu entry, showing the
// dark frame's header. Run it under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen quarnel_header_picture samples docs/header.png
#include "sample_window.h"
#include "window/header_window.h"

#include <QAction>
#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (!sample_arguments_fit(argc, argv))
        return 2;
    const QDir samples(QString::fromLocal8Bit(argv[1]));
    const QTemporaryDir settings_folder;
    DarkCorrection model;
    Tquarnel window(model, settings_folder.path() + QLatin1Char('/'));
    window.show();
    window.load_file(Tquarnel::Role::dark_frame, samples.absoluteFilePath(QStringLiteral("dark-frame-cfa.fits")));
    window.load_file(Tquarnel::Role::test_image, samples.absoluteFilePath(QStringLiteral("light-frame-cfa.fits")));
    while (window.loads_running() > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    control<QAction>(window, "header_action")->trigger();
    auto *header = window.findChild<HeaderWindow *>();
    header->resize(header->width(), 420);
    QApplication::processEvents();
    if (!header->grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
