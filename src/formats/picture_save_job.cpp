/*
 * Runs save_picture() on a thread and reports its end through ended(), queued to the job's thread.
 * wait() joins the thread itself and takes over the outcome, so the queued call that comes later
 * must do nothing. error_ is written by the thread and read only after a join.
 */
#include "formats/picture_save_job.h"

#include "formats/picture_file.h"
#include "platform/errors.h"

#include <QMetaObject>
#include <system_error>

PictureSaveJob::PictureSaveJob(QObject *parent)
    : PictureSaveJob([](std::function<void()> run) { return std::thread(std::move(run)); }, parent)
{
}

PictureSaveJob::PictureSaveJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , start_thread_(std::move(start_thread))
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
    if (thread_.joinable())
        thread_.join(); // the write before, which has reported its end
    error_ = nullptr;
    // If write 1 is waited for and write 2 started, the late report of 1 finds running_ true; only
    // its number tells it apart.
    const std::uint64_t write = ++writes_;
    try {
        thread_ = start_thread_([this, write, path, picture, note] {
            try {
                save_picture(path, picture, note);
            } catch (...) {
                error_ = std::current_exception();
            }
            // Queued to the job's thread; a job destroyed first drops it unseen.
            QMetaObject::invokeMethod(this, [this, write] { ended(write); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &error) {
        throw cannot_start_writing(path, QString::fromStdString(error.code().message()));
    }
    // Set only once the thread exists, so a failed start leaves running() false.
    path_ = path;
    running_ = true;
}

std::exception_ptr PictureSaveJob::wait()
{
    if (thread_.joinable())
        thread_.join();
    // An error already reported through failed() is not given again.
    const std::exception_ptr error = running_ ? error_ : nullptr;
    running_ = false;
    return error;
}

void PictureSaveJob::ended(std::uint64_t write)
{
    if (!running_ || write != writes_)
        return; // waited for already
    thread_.join();
    running_ = false;
    if (error_)
        emit failed(path_, error_);
    else
        emit saved(path_);
}
