// Takes the README's picture of the Inspect window: both sample pictures
// loaded through the real dialogs, the scale typed as 60 %, a double click on
// the corrected view at a hot pixel of the dark frame, the auto stretch
// chosen, its numbers come, and the pointer on that pixel. Run it under the
// offscreen platform:
//   QT_QPA_PLATFORM=offscreen quarnel_inspect_picture samples docs/inspect.png
#include "window/inspect_window.h"
#include "sample_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {


// The brightest dark-frame pixel in the middle half of the picture that a
// point of the shrunk view stands for, and that point; the panes centred on
// it are well filled.
struct Spot {
    QPoint on_view{-1, -1};
    QPoint pixel;
};
Spot hot_spot(const ImageView &view, const QImage &dark)
{
    Spot best;
    int best_sum = -1;
    const QRect middle(dark.width() / 4, dark.height() / 4, dark.width() / 2, dark.height() / 2);
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            const std::optional<QPoint> pixel = view.picture_pixel_at(QPoint(x, y));
            if (!pixel || !middle.contains(*pixel))
                continue;
            const uchar *sample = dark.constScanLine(pixel->y()) + pixel->x() * 3;
            const int sum = sample[0] + sample[1] + sample[2];
            if (sum > best_sum) {
                best_sum = sum;
                best = {QPoint(x, y), *pixel};
            }
        }
    return best;
}

void send_mouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    const QPointF local(at);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button,
                      type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (!sample_arguments_fit(argc, argv))
        return 2;
    SampleWindow samples(argv[1]);
    Tquarnel &window = samples.window;

    ImageView *view = control<ImageView>(window, "test_image");
    const Spot hot = hot_spot(*view, window.model().dark());
    if (hot.on_view.x() < 0) {
        std::fprintf(stderr, "no pictures to show\n");
        return 1;
    }
    // A double click as the system delivers it: press, release, then the
    // second press as a double click.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send_mouse(view, type, hot.on_view, Qt::LeftButton);

    auto *inspect = window.findChild<InspectWindow *>();
    if (!inspect) {
        std::fprintf(stderr, "the double click did not open the Inspect window\n");
        return 1;
    }
    inspect->resize(1000, 440);
    inspect->stretch_box->setCurrentIndex(1);
    QApplication::processEvents();
    InspectPane *pane = inspect->corrected_pane;
    const QPointF on_pane = pane->pane_point(QPointF(hot.pixel) + QPointF(0.5, 0.5));
    send_mouse(pane, QEvent::MouseMove, QPoint(int(on_pane.x()), int(on_pane.y())), Qt::NoButton);
    QApplication::processEvents();
    // The numbers and histograms come from a job off the GUI thread.
    QElapsedTimer waited;
    waited.start();
    while (!(inspect->whole_statistics->isEnabled() && inspect->shown_statistics->isEnabled())) {
        if (waited.elapsed() > 10000) {
            std::fprintf(stderr, "the numbers did not come\n");
            return 1;
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (!inspect->grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
