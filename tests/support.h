#pragma once
// Helpers shared by the test programs: errors raised, files, small pictures
// and a disk that fills up. The window's helpers are in window_support.h.
#include "imaging/bitmap.h"
#include "platform/errors.h"

#include <QFile>
#include <QImage>
#include <QTest>
#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>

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
