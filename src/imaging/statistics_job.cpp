/*
 * Works out the corrected image's numbers and histograms on a worker thread and hands them back
 * through Qt's event queue. start() puts request, result and stop flag into one shared
 * Computation, which the worker fills and then queues to ended(). started_ keeps a computation
 * until its thread is joined, while current_ marks the one whose outcome is still wanted. Neither
 * member has a lock, so start() belongs on the job's own thread, where ended() runs too.
 */
#include "imaging/statistics_job.h"

#include "platform/errors.h"

#include <atomic>
#include <new>
#include <system_error>

StatisticsResult compute_statistics(const StatisticsRequest &request, const std::atomic<bool> *stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    StatisticsResult result;
    const Picture &test = request.raw_test;
    std::pair<double, double> range = request.range;
    if (request.histogram_bins > 0 && request.input_histograms) {
        // Replaces the requested range, so the corrected histogram below shares its bins with the
        // two inputs'.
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
    // An area covering the picture reuses the whole's numbers and saves a pass: for a 100 x 80
    // picture, 120 x 90 from the same corner does.
    if (!request.area.isEmpty())
        result.area = request.whole && (request.area & test.rect()) == test.rect()
            ? result.whole
            : corrected_statistics(request.dark, request.bias, test, request.k, request.area, nullptr, stop);
    // A stopped pass may leave partial numbers, so everything is dropped, even when the stop comes
    // after the last pass.
    return stopped() ? StatisticsResult() : result;
}

// One request on a plain thread: a thread the system refuses is known at
// once, with its reason.
struct StatisticsJob::Computation {
    explicit Computation(StatisticsRequest request)
        : request(std::move(request))
    {
    }

    StatisticsRequest request;
    StatisticsResult result;
    QString error;
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    // Must be joined before the computation is released, as destroying a joinable std::thread ends
    // the program.
    std::thread thread;
};

StatisticsJob::StatisticsJob(QObject *parent)
    : QObject(parent)
{
}

StatisticsJob::~StatisticsJob()
{
    for (const auto &computation : started_) {
        computation->stop = true;
        computation->thread.join();
    }
}

void StatisticsJob::start(StatisticsRequest request)
{
    if (current_) {
        current_->stop = true;
        current_.reset();
    }
    join_ended();
    QString reason;
    try {
        auto computation = std::make_shared<Computation>(std::move(request));
        // Room is made before the thread begins, so that push_back cannot throw and leave a
        // running thread that nobody joins.
        started_.reserve(started_.size() + 1);
        computation->thread = std::thread([this, computation] {
            try {
                computation->result = compute_statistics(computation->request, &computation->stop);
            } catch (const std::bad_alloc &) {
                computation->error = out_of_memory_error().message();
            }
            // Set before the call is queued, so that join_ended() in ended() already finds this
            // thread and joins it.
            computation->returned = true;
            // Queued to the job's thread; a job destroyed first drops it unseen.
            QMetaObject::invokeMethod(this, [this, computation] { ended(computation); }, Qt::QueuedConnection);
        });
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

void StatisticsJob::ended(const std::shared_ptr<Computation> &computation)
{
    join_ended();
    if (computation != current_)
        return; // replaced after it began
    // Cleared before the signals, so a slot sees running() as false and may call start() again.
    current_.reset();
    if (computation->error.isEmpty())
        emit finished(computation->result);
    else
        emit failed(computation->error);
}

void StatisticsJob::join_ended()
{
    // Erasing moves the next entry to index i, so i advances only past threads still at work.
    for (std::size_t i = 0; i < started_.size();) {
        if (started_[i]->returned) {
            started_[i]->thread.join();
            started_.erase(started_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}
