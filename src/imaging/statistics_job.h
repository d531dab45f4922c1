#pragma once
// The corrected image's numbers and the pictures' histograms as background
// work: a request is computed on a thread of its own and its result handed
// back on the thread that started it. A newer request replaces one still
// running, whose result is then never seen.
#include "imaging/picture_statistics.h"
#include "platform/owned_threads.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// What to compute for the pair at scale k. The pictures are shared, not
// copied: the model replaces them whole and never writes them in place.
struct StatisticsRequest {
    Picture dark;
    Bias bias;
    Picture raw_test;
    std::uint8_t k = 0;
    // The corrected image's numbers over the whole picture, when asked for,
    // and over this area (none when empty).
    bool whole = false;
    QRect area;
    // Histograms of this many bins (none when 0) of the whole corrected
    // image, with its numbers, and, when asked for, of the dark frame and the
    // test image, over `range` (the pair's histogram_range() when the
    // inputs' are made).
    int histogram_bins = 0;
    bool input_histograms = false;
    std::pair<double, double> range;
};

struct StatisticsResult {
    std::optional<CorrectedStatistics> whole;
    std::optional<CorrectedStatistics> area;
    std::optional<SampleHistogram> corrected_histogram;
    std::optional<SampleHistogram> dark_histogram;
    std::optional<SampleHistogram> test_histogram;
};

// Computes a request, as the job does, on the calling thread; an empty result
// when stopped.
StatisticsResult compute_statistics(const StatisticsRequest &request, const std::atomic<bool> *stop = nullptr);

class StatisticsJob : public QObject {
    Q_OBJECT
public:
    using ThreadStarter = ::ThreadStarter;

    explicit StatisticsJob(QObject *parent = nullptr);
    explicit StatisticsJob(ThreadStarter start_thread, QObject *parent = nullptr);
    // Stops what runs and waits for the threads that began.
    ~StatisticsJob() override;

    // Stops the request running, if any, and starts this one.
    void start(StatisticsRequest request);
    // True from start() until its finished() or failed().
    bool running() const { return current_ != nullptr; }

signals:
    // On the thread that started the request, connected directly.
    void finished(const StatisticsResult &result);
    // "Cannot start the computation: <reason>", or what made it fail.
    void failed(const QString &message);

private:
    struct Computation;
    void ended(const std::shared_ptr<Computation> &computation);

    std::shared_ptr<Computation> current_;
    // Last, so that its threads are joined before anything they use goes.
    OwnedThreads threads_;
};
