#include "analysis/scale_analysis_job.h"

#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <new>

// One computation: the pass's parts are taken by whichever of its threads is
// free, and the thread that ends the last part makes the curves; a thread
// that fails ends the computation with its error.
struct ScaleAnalysisJob::Computation {
    Computation(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing)
        : pass(scale_pass(dark, bias, raw_test, pairing))
    {
    }

    std::unique_ptr<ScalePass> pass; // none for a pair without pictures
    std::atomic<bool> stop{false};
    std::atomic<int> next_part{0};
    std::atomic<int> parts_done{0};
    std::atomic<bool> curves_taken{false}; // by the one thread that makes them
    std::atomic<bool> reported{false};
};

ScaleAnalysisJob::ScaleAnalysisJob(QObject *parent)
    : ScaleAnalysisJob(system_thread_starter(), parent)
{
}

ScaleAnalysisJob::ScaleAnalysisJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , threads_(std::move(start_thread))
{
}

// Only the current computation can still work: the others were stopped.
ScaleAnalysisJob::~ScaleAnalysisJob() { stop(); }

void ScaleAnalysisJob::start(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing)
{
    stop();
    threads_.join_returned();
    std::shared_ptr<Computation> computation;
    try {
        computation = std::make_shared<Computation>(dark, bias, raw_test, pairing);
    } catch (const std::bad_alloc &) {
        emit failed(cannot_start_computation(out_of_memory_error().message()).message());
        return;
    }
    const int thread_count = computation->pass ? std::max(computation->pass->part_count(), 1) : 1;
    for (int i = 0; i < thread_count; ++i) {
        const std::optional<QString> refusal = threads_.start(
            [this, computation] { work(computation); },
            [this, computation](std::exception_ptr error) {
                if (error) {
                    computation->stop = true; // the other threads have nothing more to do
                    report(computation, nullptr, error);
                }
            });
        if (refusal) {
            if (i == 0) {
                emit failed(cannot_start_computation(*refusal).message());
                return;
            }
            break; // the threads that run take the parts of those that could not start
        }
    }
    current_ = std::move(computation);
}

void ScaleAnalysisJob::stop()
{
    if (current_) {
        current_->stop = true;
        current_.reset();
    }
}

void ScaleAnalysisJob::work(const std::shared_ptr<Computation> &computation)
{
    Computation &c = *computation;
    const int part_count = c.pass ? c.pass->part_count() : 0;
    for (int part; !c.stop && (part = c.next_part++) < part_count;) {
        c.pass->run_part(part, c.stop);
        ++c.parts_done;
    }
    if (c.parts_done == part_count && !c.stop && !c.curves_taken.exchange(true))
        report(computation, std::make_shared<const ScaleCurves>(c.pass ? c.pass->curves() : ScaleCurves()), nullptr);
}

void ScaleAnalysisJob::report(const std::shared_ptr<Computation> &computation,
                              const std::shared_ptr<const ScaleCurves> &curves, const std::exception_ptr &error)
{
    if (computation->reported.exchange(true))
        return;
    // Queued to the job's thread; a job destroyed first drops it unseen.
    QMetaObject::invokeMethod(
        this, [this, computation, curves, error] { ended(computation, curves, error); }, Qt::QueuedConnection);
}

void ScaleAnalysisJob::ended(const std::shared_ptr<Computation> &computation,
                             const std::shared_ptr<const ScaleCurves> &curves, const std::exception_ptr &error)
{
    computation->stop = true; // its threads have no more to do
    threads_.join_returned();
    if (computation != current_)
        return; // stopped or replaced after it ended
    current_.reset();
    if (curves)
        emit finished(*curves);
    else
        emit failed(exception_message(error));
}
