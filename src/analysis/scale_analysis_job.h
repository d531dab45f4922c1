#pragma once
// The scale analysis as background work: takes a pair of pictures and the
// bias in force, makes the tables on threads of its own and the curves from
// them, and hands the curves or the error back on the thread that started
// it. A newer pair replaces a computation still running, whose result is
// then never seen.
#include "analysis/scale_analysis.h"
#include "platform/owned_threads.h"

#include <QObject>
#include <QString>
#include <exception>
#include <memory>

class ScaleAnalysisJob : public QObject {
    Q_OBJECT
public:
    using ThreadStarter = ::ThreadStarter;

    explicit ScaleAnalysisJob(QObject *parent = nullptr);
    explicit ScaleAnalysisJob(ThreadStarter start_thread, QObject *parent = nullptr);
    // Stops what runs and waits for the threads that began; a thread that
    // never started is never waited for.
    ~ScaleAnalysisJob() override;

    // Stops the computation running, if any, and starts one for the pair
    // with the bias in force (which fits the dark frame), paired as asked.
    void start(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing = Pairing::automatic);
    // Stops the computation running: nothing more comes of it.
    void stop();
    // True from start() until its finished() or failed().
    bool running() const { return current_ != nullptr; }

signals:
    void finished(const ScaleCurves &curves);
    // "Cannot start the computation: <reason>", or what made it fail.
    void failed(const QString &message);

private:
    struct Computation;
    void work(const std::shared_ptr<Computation> &computation);
    // On a computation's thread, once: hands the curves or the error to the
    // job's thread.
    void report(const std::shared_ptr<Computation> &computation, const std::shared_ptr<const ScaleCurves> &curves,
                const std::exception_ptr &error);
    void ended(const std::shared_ptr<Computation> &computation, const std::shared_ptr<const ScaleCurves> &curves,
               const std::exception_ptr &error);

    std::shared_ptr<Computation> current_;
    // Last, so that its threads are joined before anything they use goes.
    OwnedThreads threads_;
};
