#include "masters/master_job.h"

#include "platform/errors.h"

#include <QMetaObject>
#include <system_error>

MasterJob::MasterJob(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MasterSummary>();
}

MasterJob::~MasterJob()
{
    cancel_ = true;
    join();
}

void MasterJob::join()
{
    if (runner_.joinable())
        runner_.join();
}

void MasterJob::start(MasterSettings settings, int threads)
{
    if (running_)
        throw unknown_error();
    join(); // the thread of the run before, which has reported its end
    cancel_ = false;
    const auto run = [this, settings = std::move(settings), threads] {
        const auto report = [this](auto call) { QMetaObject::invokeMethod(this, call, Qt::QueuedConnection); };
        try {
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
        } catch (...) {
            QString message;
            try {
                throw;
            } catch (const QuarnelError &error) {
                message = error.message();
            } catch (const std::bad_alloc &) {
                message = out_of_memory_error().message();
            } catch (...) {
                message = unknown_error().message();
            }
            report([this, message] {
                running_ = false;
                emit failed(message);
            });
        }
    };
    try {
        runner_ = std::thread(run);
    } catch (const std::system_error &) {
        throw unknown_error();
    }
    running_ = true;
}

void MasterJob::cancel() { cancel_ = true; }
