/*
 * Works out the numbers and histograms a request asks for, and runs that work on a background
 * thread for one current request at a time. start() stops and lets go of the computation before
 * it, then hands a new one to a thread; ended() comes back through the job's event loop and
 * reports only the computation that is still current. Request, result, error and stop flag live in
 * one object that the job and the thread's closures share, so a replaced computation can wind down
 * without touching the new one.
 */
#include "imaging/statistics_job.h"

#include "platform/errors.h"

#include <atomic>
#include <new>

StatisticsResult compute_statistics(const StatisticsRequest &request, const std::atomic<bool> *stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    StatisticsResult result;
    const Picture &test = request.raw_test;
    std::pair<double, double> range = request.range;
    if (request.histogram_bins > 0 && request.input_histograms) {
        // Replaces the request's own range, so that the dark, test and corrected histograms share
        // the same bins.
        range = histogram_range(request.dark, test);
        result.dark_histogram = sample_histogram(request.dark, range, request.histogram_bins, stop);
        result.test_histogram = sample_histogram(test, range, request.histogram_bins, stop);
    }
    if (request.whole) {
        SampleHistogram corrected = empty_histogram(range, request.histogram_bins);
        result.whole = corrected_statistics(request.dark, request.bias, test, request.k, test.rect(),
                                            request.histogram_bins > 0 ? &corrected : nullptr, stop);
        if (request.histogram_bins > 0)
            result.corrected_histogram = std::move(corrected);
    }
    // An area that covers the picture, or reaches past it on all sides, takes the whole picture's
    // numbers without a second pass.
    if (!request.area.isEmpty())
        result.area = request.whole && (request.area & test.rect()) == test.rect()
            ? result.whole
            : corrected_statistics(request.dark, request.bias, test, request.k, request.area, nullptr, stop);
    // A stop may have cut any pass short, so partial numbers are thrown away together.
    return stopped() ? StatisticsResult() : result;
}

struct StatisticsJob::Computation {
    explicit Computation(StatisticsRequest request)
        : request(std::move(request))
    {
    }

    StatisticsRequest request;
    StatisticsResult result;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
};

StatisticsJob::StatisticsJob(QObject *parent)
    : StatisticsJob(system_thread_starter(), parent)
{
}

StatisticsJob::StatisticsJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , threads_(std::move(start_thread))
{
}

// Only the current request can still work: the others were stopped.
StatisticsJob::~StatisticsJob()
{
    if (current_)
        current_->stop = true;
}

void StatisticsJob::start(StatisticsRequest request)
{
    if (current_) {
        current_->stop = true;
        current_.reset();
    }
    threads_.join_returned();
    std::shared_ptr<Computation> computation;
    try {
        computation = std::make_shared<Computation>(std::move(request));
    } catch (const std::bad_alloc &) {
        emit failed(cannot_start_computation(out_of_memory_error().message()).message());
        return;
    }
    const std::optional<QString> refusal = threads_.start(
        [computation] { computation->result = compute_statistics(computation->request, &computation->stop); },
        [this, computation](std::exception_ptr error) {
            computation->error = error;
            // Queued to the job's thread; a job destroyed first drops it unseen.
            QMetaObject::invokeMethod(this, [this, computation] { ended(computation); }, Qt::QueuedConnection);
        });
    if (refusal) {
        emit failed(cannot_start_computation(*refusal).message());
        return;
    }
    // Set only after the thread has started: ended() is queued, so it cannot run before this
    // function returns to the event loop.
    current_ = std::move(computation);
}

void StatisticsJob::ended(const std::shared_ptr<Computation> &computation)
{
    threads_.join_returned();
    if (computation != current_)
        return; // replaced after it began
    // Cleared before the signals, so a slot finds running() false and may call start() at once.
    current_.reset();
    if (computation->error)
        emit failed(exception_message(computation->error));
    else
        emit finished(computation->result);
}
