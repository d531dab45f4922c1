/*
 * Runs save_picture() on a thread and hands its outcome over once, either through a queued
 * ended(), which emits a signal, or through wait(), which returns the error and silences that
 * signal.
 */
#include "formats/picture_save_job.h"

#include "formats/picture_file.h"
#include "platform/errors.h"

#include <QMetaObject>

PictureSaveJob::PictureSaveJob(QObject *parent)
    : PictureSaveJob(system_thread_starter(), parent)
{
}

PictureSaveJob::PictureSaveJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , thread_(std::move(start_thread))
{
}

PictureSaveJob::~PictureSaveJob()
{
    wait();
}

void PictureSaveJob::start(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note)
{
    if (running_)
        throw unknown_error();
    thread_.join_all(); // the write before, which has reported its end
    error_ = nullptr;
    const std::uint64_t write = ++writes_;
    const auto write_file = [path, picture, note] { save_picture(path, picture, note); };
    const auto tell = [this, write](std::exception_ptr error) {
        // Needs no lock: ended() and wait() join the thread before they read it.
        error_ = error;
        // Queued to the job's thread; a job destroyed first drops it unseen.
        QMetaObject::invokeMethod(this, [this, write] { ended(write); }, Qt::QueuedConnection);
    };
    const std::optional<QString> refusal = thread_.start(write_file, tell);
    if (refusal)
        throw cannot_start_writing(path, *refusal);
    // Set only once the thread has started, so a refusal leaves the job idle.
    path_ = path;
    running_ = true;
}

std::exception_ptr PictureSaveJob::wait()
{
    thread_.join_all();
    // After a reported end error_ still holds that failure, so an idle job gives null instead.
    const std::exception_ptr error = running_ ? error_ : nullptr;
    running_ = false;
    return error;
}

void PictureSaveJob::ended(std::uint64_t write)
{
    // If write 1 was waited for and write 2 started since, the late report carries 1 against
    // writes_ of 2 and is dropped.
    if (!running_ || write != writes_)
        return; // waited for already
    thread_.join_all();
    running_ = false;
    if (error_)
        emit failed(path_, error_);
    else
        emit saved(path_);
}
