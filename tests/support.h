#pragma once
// Helpers shared by the test programs: reach into the window's private
// state, answer modal dialogs, and make small pictures.
#include "window/main.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QTest>
#include <functional>
#include <random>

struct TquarnelTestAccess {
    static std::int32_t &dark_offset(Tquarnel &w) { return w.dark_offset; }
    static bool &dark_frame_loaded(Tquarnel &w) { return w.dark_frame_loaded; }
    static bool &test_image_loaded(Tquarnel &w) { return w.test_image_loaded; }
    static QImage &raw_test_image(Tquarnel &w) { return w.raw_test_image; }
    static std::int32_t common_width(Tquarnel &w) { return w.common_width; }
    static std::int32_t common_height(Tquarnel &w) { return w.common_height; }
    static QString &dark_frame_folder(Tquarnel &w) { return w.dark_frame_folder; }
    static QString &test_image_folder(Tquarnel &w) { return w.test_image_folder; }
    static QString &new_dark_frame_folder(Tquarnel &w) { return w.new_dark_frame_folder; }
    static void process_dark_frame(Tquarnel &w) { w.process_dark_frame(); }

    // Puts both pictures in place as a successful load of each would.
    static void set_pictures(Tquarnel &w, const QImage &dark, const QImage &test)
    {
        w.dark_frame_image->set_bitmap(dark);
        w.test_image->set_bitmap(test);
        w.raw_test_image = test;
        w.dark_frame_loaded = true;
        w.test_image_loaded = true;
    }
};

// Waits for the next modal widget (dialog or message box), hands it to the
// answer, and stops. Start it before the call that opens the dialog.
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(std::function<void(QWidget *)> answer)
        : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                timer_.stop();
                answered_ = true;
                answer_(modal);
            }
        });
        timer_.start(10);
    }
    bool answered() const { return answered_; }

private:
    std::function<void(QWidget *)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// A 24-bit picture of varied bytes, the same for the same seed.
inline QImage noise_image(int width, int height, unsigned seed)
{
    QImage image(width, height, bitmap_format);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int i = 0; i < width * 3; ++i)
            row[i] = static_cast<uchar>(random());
    }
    return image;
}
