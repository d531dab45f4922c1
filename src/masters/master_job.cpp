/*
 * Runs one Master at a time on an owned thread and queues its warnings, progress and end as calls
 * on this object, which emit the signals in its own thread. running_ is set by start() and cleared
 * by the queued end, while cancel_ is atomic because the worker reads it during the run.
 */
#include "masters/master_job.h"

#include "platform/errors.h"

#include <QMetaObject>

MasterJob::MasterJob(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MasterSummary>();
}

MasterJob::~MasterJob() { cancel_ = true; }

void MasterJob::start(MasterSettings settings, int threads)
{
    if (running_)
        throw unknown_error();
    runner_.join_all(); // the thread of the run before, which has reported its end
    // Cleared after the join, so that a cancelled run cannot see its cancel withdrawn.
    cancel_ = false;
    const auto report = [this](auto call) { QMetaObject::invokeMethod(this, call, Qt::QueuedConnection); };
    const auto run = [this, report, settings = std::move(settings), threads] {
        Master master(settings);
        master.open_frames(threads, cancel_);
        const QStringList warnings = master.warnings();
        report([this, warnings] { emit warned(warnings); });
        const MasterSummary summary = master.combine_and_write(
            threads, cancel_, [&](int done, int total) { report([this, done, total] { emit progressed(done, total); }); });
        const QString output = settings.output;
        report([this, output, summary] {
            running_ = false;
            emit finished(output, summary);
        });
    };
    // A refusal, a failure or the cancel is said at the end: nothing is written.
    const auto tell = [this, report](std::exception_ptr error) {
        if (!error)
            return;
        const QString message = exception_message(error);
        report([this, message] {
            running_ = false;
            emit failed(message);
        });
    };
    if (const std::optional<QString> refusal = runner_.start(run, tell))
        throw cannot_start_computation(*refusal);
    // Set once the thread has started, so a refusal leaves the job idle.
    running_ = true;
}

void MasterJob::cancel() { cancel_ = true; }
