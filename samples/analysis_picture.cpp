// Takes the README's picture of the scale analysis window over the samples:
// both sample pictures loaded through the real dialogs, the scale typed as
// 60 %, the window opened by its button, and the pointer held over the plot.
// Run it under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen quarnel_analysis_picture samples docs/analysis.png
#include "sample_window.h"
#include "window/scale_analysis_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (!sample_arguments_fit(argc, argv))
        return 2;
    SampleWindow samples(argv[1]);
    Tquarnel &window = samples.window;
    control<QToolButton>(window, "scale_analysis_button")->click();
    auto *analysis = window.findChild<ScaleAnalysisWindow *>();
    while (analysis->working())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The pointer at 80 %, where some samples clip.
    auto *plot = analysis->findChild<ScalePlot *>(QStringLiteral("plot"));
    const QPointF pointer(plot->x_of_scale(204), plot->height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, pointer, plot->mapToGlobal(pointer), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    QApplication::processEvents();
    if (!analysis->grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
