#pragma once
// A picture written to its file off the GUI thread, as save_picture() writes
// it (through a temporary file renamed into place); the end is reported on
// the thread that started the job. One write at a time.
#include "formats/scale_note.h"
#include "imaging/picture.h"
#include "platform/owned_threads.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>

class PictureSaveJob : public QObject {
    Q_OBJECT
public:
    using ThreadStarter = ::ThreadStarter;

    explicit PictureSaveJob(QObject *parent = nullptr);
    explicit PictureSaveJob(ThreadStarter start_thread, QObject *parent = nullptr);
    // Waits for a write under way: a file is never left half-written.
    ~PictureSaveJob() override;

    // Starts writing the picture (which the job keeps; its samples must not
    // be written meanwhile). Throws "Cannot start writing file "path":
    // <reason>" when no thread starts, and nothing is written then. Not
    // while a write runs.
    void start(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note);
    bool running() const { return running_; }
    // The file being written; empty when none is.
    QString path() const { return running_ ? path_ : QString(); }
    // Waits for the write under way and gives what it threw, if anything;
    // nothing more comes of it.
    std::exception_ptr wait();

signals:
    void saved(const QString &path);
    // What the write threw, to be thrown again where it is reported.
    void failed(const QString &path, const std::exception_ptr &error);

private:
    void ended(std::uint64_t write);

    bool running_ = false;
    QString path_;
    std::exception_ptr error_; // set by the write's thread before it tells
    std::uint64_t writes_ = 0; // the writes started, so that a late report of one waited for is known
    // Last, so that its thread is joined before anything it uses goes.
    OwnedThreads thread_;
};
