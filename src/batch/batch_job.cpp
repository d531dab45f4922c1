/*
 * Runs a batch on a background thread and queues its rows and its end to the thread this object
 * lives in. The run itself neither emits signals nor touches running_, so the atomic cancel_ is
 * the only member both sides use directly.
 */
#include "batch/batch_job.h"

#include "platform/errors.h"

#include <QMetaObject>

BatchJob::BatchJob(QObject *parent)
    : BatchJob(system_thread_starter(), parent)
{
}

BatchJob::BatchJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , runner_(std::move(start_thread))
{
    qRegisterMetaType<FrameRow>();
}

// Only raises the flag; the wait comes when runner_, declared last and so destroyed first, goes.
BatchJob::~BatchJob() { cancel_ = true; }

void BatchJob::start(std::shared_ptr<const Batch> batch, int workers)
{
    if (running_)
        throw unknown_error();
    runner_.join_all(); // the thread of the run before, which has reported its end
    cancel_ = false;
    const auto run = [this, batch, workers] {
        const std::vector<FrameRow> rows = run_batch(*batch, workers, cancel_, [this](int index, const FrameRow &row) {
            // The row is captured by value, since the reference may not outlive this call.
            QMetaObject::invokeMethod(this, [this, index, row] { emit light_done(index, row); }, Qt::QueuedConnection);
        });
        write_scales_table(batch->settings().output_folder, rows);
    };
    // The table's refusal, or whatever else ended the run, is said at its end.
    const auto tell = [this](std::exception_ptr error) {
        // Read as the run ends, before a later start() can reset the flag.
        const bool cancelled = cancel_;
        QMetaObject::invokeMethod(this, [this, cancelled, error] {
            running_ = false;
            emit finished(cancelled, error ? exception_message(error) : QString());
        }, Qt::QueuedConnection);
    };
    if (const std::optional<QString> refusal = runner_.start(run, tell))
        throw cannot_start_batch(*refusal);
    // Set after the start succeeds, so a refusal leaves it false; the queued end cannot clear it
    // earlier, as it waits for this thread's event loop.
    running_ = true;
}

void BatchJob::cancel() { cancel_ = true; }

void BatchJob::finish_now()
{
    cancel_ = true;
    runner_.join_all();
    running_ = false;
}
