#pragma once
// A batch run off the GUI thread: the lights are calibrated on worker
// threads the job owns, and each light's row, then the end, is reported on
// the thread that started it.
#include "batch/batch.h"
#include "platform/owned_threads.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class BatchJob : public QObject {
    Q_OBJECT
public:
    using ThreadStarter = ::ThreadStarter;

    explicit BatchJob(QObject *parent = nullptr);
    explicit BatchJob(ThreadStarter start_thread, QObject *parent = nullptr);
    // Cancels a run and waits for the lights in flight.
    ~BatchJob() override;

    // Starts a run of the batch on `workers` threads. Throws "Cannot start
    // the batch: <reason>" when no thread can be started for it (nothing
    // runs then), and "Unknown error" when a run is under way.
    void start(std::shared_ptr<const Batch> batch, int workers);
    // The lights in flight are finished and written whole; no other starts.
    void cancel();
    // The same, waiting for them and for scales.tsv; what the run would
    // report then is not reported.
    void finish_now();
    bool running() const { return running_; }

signals:
    void light_done(int index, const FrameRow &row);
    // After the last light (or the last in flight, when cancelled), with
    // scales.tsv written for the lights done; `table_error` is the reason
    // it could not be (what ended the run, where something did), else empty.
    void finished(bool cancelled, const QString &table_error);

private:
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    // Last, so that its thread is joined before anything it uses goes.
    OwnedThreads runner_;
};
