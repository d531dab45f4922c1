// Takes the picture of the window for the README: both sample pictures
// loaded through the real dialogs and the scale typed as 60 %. Run it under
// the offscreen platform: QT_QPA_PLATFORM=offscreen quarnel_window_picture samples docs/window.png
#include "window/main.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Clicks the button and picks the file in the dialog it opens.
void load_through_dialog(QToolButton *button, const QString &path)
{
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            answer.stop();
            // The name goes where a person types it, and Enter accepts it.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            name->setText(path);
            emit name->returnPressed();
        }
    });
    answer.start(10);
    button->click();
}

} // namespace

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
    load_through_dialog(window.load_dark_frame_button, samples.absoluteFilePath("dark-frame.bmp"));
    load_through_dialog(window.load_test_image_button, samples.absoluteFilePath("light-frame.bmp"));
    window.dark_offset_edit->setText(QStringLiteral("60"));
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
