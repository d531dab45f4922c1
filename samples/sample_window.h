#pragma once
// What the programs that take the README's pictures share: the window with
// both sample pictures loaded through the real dialogs.
#include "window/main.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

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
    load_through_dialog(window.load_dark_frame_button, samples.absoluteFilePath(QStringLiteral("dark-frame.bmp")));
    load_through_dialog(window.load_test_image_button, samples.absoluteFilePath(QStringLiteral("light-frame.bmp")));
}
