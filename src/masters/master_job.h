#pragma once
// A master made off the GUI thread: its frames read and combined on threads
// the job owns; the warnings, the progress and the end reported on the
// thread that started it.
#include "masters/master.h"
#include "platform/owned_threads.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

class MasterJob : public QObject {
    Q_OBJECT
public:
    explicit MasterJob(QObject *parent = nullptr);
    // Cancels a run and waits for it: nothing is written then.
    ~MasterJob() override;

    // Starts making the master on `threads` threads. Throws "Unknown
    // error" when a run is under way, and "Cannot start the computation"
    // with the system's reason when no thread can be started for it.
    void start(MasterSettings settings, int threads);
    // Stops after the bands in flight; nothing is written.
    void cancel();
    bool running() const { return running_; }

signals:
    // Once the frames are read and checked: what is doubtful but allowed.
    void warned(const QStringList &warnings);
    void progressed(int done, int total);
    // The master is written.
    void finished(const QString &output, const MasterSummary &summary);
    // Nothing is written: the refusal, the failure, or the cancel, in words.
    void failed(const QString &message);

private:
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    // Last: its thread is joined before the flag it reads goes.
    OwnedThreads runner_;
};
