#pragma once
// Helpers shared by the test programs: reach into the window's private
// state, answer modal dialogs, and make small pictures.
#include "platform/errors.h"
#include "window/main.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QImage>
#include <QTimer>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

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
    static bool is_number(QString &text) { return Tquarnel::is_number(text); }
    static double int_percent(std::int32_t a) { return Tquarnel::int_percent(a); }
    static std::int32_t percent_int(double x, QString &text) { return Tquarnel::percent_int(x, text); }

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

// Waits for the next modal widget of the given kind (a file dialog, a
// message box), hands it to the answer, and stops. Start it before the call
// that opens the dialog.
template <class Dialog>
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(std::function<void(Dialog *)> answer)
        : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
                timer_.stop();
                answered_ = true;
                answer_(dialog);
            }
        });
        timer_.start(10);
    }
    bool answered() const { return answered_; }

private:
    std::function<void(Dialog *)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// The message of the program's error that the call raises, or "(no error)".
template <class Call>
QString error_of(Call call)
{
    try {
        call();
    } catch (const QuarnelError &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

inline QByteArray content_of(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

inline void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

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

// Puts a file name into a Qt file dialog's name box and presses Enter. The
// name is set whole: typed key by key, the box's completion list may open
// and take the Enter, depending on how far the folder has been read.
inline void type_file_name(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Reads the text of the next message box and presses its default button.
class MessageAnswer : public ModalAnswer<QMessageBox> {
public:
    MessageAnswer()
        : ModalAnswer<QMessageBox>([this](QMessageBox *box) {
              text = box->text();
              title = box->windowTitle();
              icon = box->icon();
              box->defaultButton() ? box->defaultButton()->click() : box->accept();
          })
    {
    }
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// A disk that fills up: while it lives, no file of this process may grow past
// the given size, and writing past it fails as on a full disk.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &before_); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit before_{};
};

// Ends the test program with a failure when the code under test hangs, so
// that a blocked open() or an endless read fails the run instead of blocking
// it: while it lives, an alarm goes off after the given seconds.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds)
    {
        std::signal(SIGALRM, [](int) {
            static const char message[] = "Watchdog: the code under test did not return in time\n";
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
            std::_Exit(EXIT_FAILURE);
        });
        ::alarm(seconds);
    }
    ~Watchdog()
    {
        ::alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
};
