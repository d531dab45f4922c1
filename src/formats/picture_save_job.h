#pragma once
// A picture written to its file off the GUI thread, as save_picture() writes
// it (through a temporary file renamed into place); the end is reported on
// the thread that started the job. One write at a time.
#include "formats/scale_note.h"
#include "imaging/picture.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

class PictureSaveJob : public QObject {
    Q_OBJECT
public:
    // Starts a thread running the function, or throws std::system_error
    // with the system's reason when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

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

    ThreadStarter start_thread_;
    std::thread thread_;
    bool running_ = false;
    QString path_;
    std::exception_ptr error_;
    std::uint64_t writes_ = 0; // the writes started, so that a late report of one waited for is known
};
