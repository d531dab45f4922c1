#pragma once
// What the programs that take the README's pictures share: the window with
// both sample pictures loaded through the real dialogs.
#include "window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

// A control of the window, by its object name.
template <class Widget>
Widget *control(const QObject &window, const char *name)
{
    return window.findChild<Widget *>(QLatin1String(name));
}

// Clicks the button and picks the file in the dialog it opens.
inline void load_through_dialog(QToolButton *button, const QString &path)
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

// Loads the dark frame and the light frame of the samples folder.
inline void load_samples(Tquarnel &window, const QDir &samples)
{
    load_through_dialog(control<QToolButton>(window, "load_dark_frame_button"),
                        samples.absoluteFilePath(QStringLiteral("dark-frame.bmp")));
    load_through_dialog(control<QToolButton>(window, "load_test_image_button"),
                        samples.absoluteFilePath(QStringLiteral("light-frame.bmp")));
    // The files are read off the GUI thread: the pictures are there once
    // every load has come.
    while (window.loads_running() > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The arguments every picture program takes: SAMPLES_FOLDER OUTPUT.png. Says
// how to call it when they are not two.
inline bool sample_arguments_fit(int argc, char *argv[])
{
    if (argc == 3)
        return true;
    std::fprintf(stderr, "usage: %s SAMPLES_FOLDER OUTPUT.png\n", argv[0]);
    return false;
}

// The main window with both samples loaded and 60 % typed into the box, with
// a settings folder of its own that keeps the program's dark.ini out of it.
struct SampleWindow {
    explicit SampleWindow(const char *samples_folder)
    {
        window.show();
        load_samples(window, QDir(QString::fromLocal8Bit(samples_folder)));
        control<QLineEdit>(window, "dark_offset_edit")->setText(QStringLiteral("60"));
    }
    const QTemporaryDir settings_folder;
    DarkCorrection model;
    Tquarnel window{model, settings_folder.path() + QLatin1Char('/')};
};
