// Paints as the windows do, after start_painting_threads(): fills, a
// gradient, a scaled image and a conversion, each large enough for Qt to
// split it over its thread pool. Prints "painted" when done, or the
// program's refusal (exit 3) when not one thread could start; it must never
// hang. Run under a process limit by painting_threads.sh.
#include "platform/errors.h"
#include "widgets/painting_threads.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (!start_painting_threads()) {
        std::printf("%s\n", no_painting_thread().message().toLocal8Bit().constData());
        return 3;
    }
    QGuiApplication application(argc, argv);
    QImage image(1500, 1500, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    for (int i = 0; i < 4; ++i) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(10 * i, 20, 30, 128));
        QLinearGradient gradient(0, 0, 1500, 1500);
        gradient.setColorAt(0, Qt::red);
        gradient.setColorAt(1, Qt::blue);
        painter.fillRect(image.rect(), gradient);
        painter.drawImage(QRect(0, 0, 1200, 1200), image.scaled(100, 100));
    }
    const QImage converted = image.convertToFormat(QImage::Format_RGB888);
    std::printf("painted %08x\n", converted.pixel(5, 5));
    return 0;
}
