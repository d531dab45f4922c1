#pragma once
// Helpers shared by the test programs: errors raised, files, and a disk or
// memory that runs out. Small pictures are in picture_support.h, the window's
// helpers in window_support.h.
#include "platform/errors.h"

#include <QFile>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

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

// Memory that runs out: while it lives, this process may map only the given
// bytes more than it has now, and a larger allocation fails. Address
// sanitizers reserve far more than that, so tests using it skip under them.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t extra_bytes)
    {
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        getrlimit(RLIMIT_AS, &before_);
        rlimit limit = before_;
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extra_bytes;
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

private:
    rlimit before_{};
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif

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
