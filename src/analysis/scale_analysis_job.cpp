#include "analysis/scale_analysis_job.h"

#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

// One computation: the pass's parts are taken by whichever of its threads is
// free, and the thread that ends the last part makes the curves. Threads are
// plain std::threads because a thread the system refuses must be known at
// once, with its reason: a pool that cannot start its thread leaves the work
// queued for ever and waits for it when it is destroyed.
struct ScaleAnalysisJob::Computation {
    Computation(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing)
        : pass(scale_pass(dark, bias, raw_test, pairing))
    {
    }

    std::unique_ptr<ScalePass> pass; // none for a pair without pictures
    std::atomic<bool> stop{false};
    std::atomic<int> next_part{0};
    std::atomic<int> parts_done{0};
    std::atomic<bool> curves_taken{false};
    std::atomic<int> threads_running{0};
    std::vector<std::thread> threads;
};

ScaleAnalysisJob::ScaleAnalysisJob(QObject *parent)
    : ScaleAnalysisJob([](std::function<void()> run) { return std::thread(std::move(run)); }, parent)
{
}

ScaleAnalysisJob::ScaleAnalysisJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , start_thread_(std::move(start_thread))
{
}

ScaleAnalysisJob::~ScaleAnalysisJob()
{
    stop();
    for (const auto &computation : started_) {
        computation->stop = true;
        for (std::thread &thread : computation->threads)
            thread.join();
    }
}

void ScaleAnalysisJob::start(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing)
{
    stop();
    join_ended();
    QString reason;
    try {
        auto computation = std::make_shared<Computation>(dark, bias, raw_test, pairing);
        const int thread_count = computation->pass ? std::max(computation->pass->part_count(), 1) : 1;
        computation->threads.reserve(std::size_t(thread_count));
        started_.reserve(started_.size() + 1);
        for (int i = 0; i < thread_count; ++i) {
            ++computation->threads_running;
            try {
                computation->threads.push_back(start_thread_([this, computation] { work(computation); }));
            } catch (...) {
                --computation->threads_running;
                if (i == 0)
                    throw;
                break; // the threads that run take the parts of those that could not start
            }
        }
        started_.push_back(computation);
        current_ = std::move(computation);
        return;
    } catch (const std::system_error &error) {
        reason = QString::fromStdString(error.code().message());
    } catch (const std::bad_alloc &) {
        reason = out_of_memory_error().message();
    }
    emit failed(QStringLiteral("Cannot start the computation: %1").arg(reason));
}

void ScaleAnalysisJob::stop()
{
    if (current_) {
        current_->stop = true;
        current_.reset();
    }
}

void ScaleAnalysisJob::work(const std::shared_ptr<Computation> &computation) noexcept
{
    Computation &c = *computation;
    const int part_count = c.pass ? c.pass->part_count() : 0;
    for (int part; (part = c.next_part++) < part_count;) {
        c.pass->run_part(part, c.stop);
        ++c.parts_done;
    }
    if (c.parts_done == part_count && !c.stop && !c.curves_taken.exchange(true)) {
        std::shared_ptr<const ScaleCurves> curves;
        QString error;
        try {
            curves = std::make_shared<const ScaleCurves>(c.pass ? c.pass->curves() : ScaleCurves());
        } catch (const std::bad_alloc &) {
            error = out_of_memory_error().message();
        }
        // Queued to the job's thread; a job destroyed first drops it unseen.
        QMetaObject::invokeMethod(
            this, [this, computation, curves, error] { ended(computation, curves, error); }, Qt::QueuedConnection);
    }
    --c.threads_running;
}

void ScaleAnalysisJob::ended(const std::shared_ptr<Computation> &computation,
                             const std::shared_ptr<const ScaleCurves> &curves, const QString &error)
{
    computation->stop = true; // its threads have no more to do
    join_ended();
    if (computation != current_)
        return; // stopped or replaced after it ended
    current_.reset();
    if (curves)
        emit finished(*curves);
    else
        emit failed(error);
}

void ScaleAnalysisJob::join_ended()
{
    for (std::size_t i = 0; i < started_.size();) {
        Computation &c = *started_[i];
        if (c.stop && c.threads_running == 0) {
            for (std::thread &thread : c.threads)
                thread.join();
            started_.erase(started_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}
