#include "batch/batch_job.h"

#include "platform/errors.h"

#include <QMetaObject>
#include <system_error>

BatchJob::BatchJob(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<FrameRow>();
}

BatchJob::~BatchJob()
{
    cancel_ = true;
    join();
}

void BatchJob::join()
{
    if (runner_.joinable())
        runner_.join();
}

void BatchJob::start(std::shared_ptr<const Batch> batch, int workers)
{
    if (running_)
        throw unknown_error();
    join(); // the thread of the run before, which has reported its end
    cancel_ = false;
    const auto run = [this, batch, workers] {
        const std::vector<FrameRow> rows = run_batch(*batch, workers, cancel_, [this](int index, const FrameRow &row) {
            QMetaObject::invokeMethod(this, [this, index, row] { emit light_done(index, row); }, Qt::QueuedConnection);
        });
        QString table_error;
        try {
            write_scales_table(batch->settings().output_folder, rows);
        } catch (const QuarnelError &error) {
            table_error = error.message();
        }
        const bool cancelled = cancel_;
        QMetaObject::invokeMethod(this, [this, cancelled, table_error] {
            running_ = false;
            emit finished(cancelled, table_error);
        }, Qt::QueuedConnection);
    };
    try {
        runner_ = std::thread(run);
    } catch (const std::system_error &) {
        throw unknown_error();
    }
    running_ = true;
}

void BatchJob::cancel() { cancel_ = true; }

void BatchJob::finish_now()
{
    cancel_ = true;
    join();
    running_ = false;
}
