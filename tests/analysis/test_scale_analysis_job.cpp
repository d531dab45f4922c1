/*
 * Checks that a scale analysis job reports just the result of its newest pair of pictures, reports
 * nothing once stopped or closed, and copes with a system that refuses it threads. Most cases hand
 * the job a function that makes its threads: one kind holds them at a gate until the test opens
 * it, so that replacing and stopping come before the work, the other throws after a set number.
 * Signals are counted on the test's own thread, so its event loop must run before a count of zero
 * proves anything.
 */
#include "analysis/bitmap_scale_analysis.h"
#include "analysis/scale_analysis_job.h"
#include "picture_support.h"

#include <QSignalSpy>
#include <condition_variable>
#include <mutex>
#include <system_error>

Q_DECLARE_METATYPE(ScaleCurves)

namespace {

// Starts threads that wait at a gate before they work, and counts those
// that have returned.
class GatedThreads {
public:
    ScaleAnalysisJob::ThreadStarter starter()
    {
        return [this](std::function<void()> run) {
            return std::thread([this, run = std::move(run)] {
                {
                    std::unique_lock lock(mutex_);
                    // The predicate lets a thread that arrives after the gate has opened pass at
                    // once; without it that thread would miss the notification and wait for good.
                    opened_.wait(lock, [this] { return open_; });
                }
                run();
                // Counted after run() has come back, so whatever it queued for the test's thread
                // is in the queue by the time a test sees the number.
                const std::lock_guard lock(mutex_);
                ++returned_;
            });
        };
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    int returned()
    {
        const std::lock_guard lock(mutex_);
        return returned_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int returned_ = 0;
};

// A system that refuses threads after the first `allowed`, as under a
// process limit.
ScaleAnalysisJob::ThreadStarter refusing_after(int allowed)
{
    // The count lives in the closure: with allowed = 1 the first call starts a thread and the
    // second throws, with 0 the first call throws already.
    return [allowed, started = 0](std::function<void()> run) mutable {
        if (started == allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(run));
    };
}

// The cast is unchecked, so the spy must hold at least one signal whose first argument is a
// ScaleCurves. The reference points into the spy's own record.
const ScaleCurves &curves_of(const QSignalSpy &spy) { return *static_cast<const ScaleCurves *>(spy.at(0).at(0).data()); }

} // namespace

class TestScaleAnalysisJob : public QObject {
    Q_OBJECT

    // Large enough to be split among several threads.
    const QImage dark = noise_image(300, 400, 1);
    const QImage test = noise_image(300, 400, 2);

private slots:
    void initTestCase() { qRegisterMetaType<ScaleCurves>(); }

    void hands_back_the_curves_of_the_newest_pair()
    {
        GatedThreads threads;
        ScaleAnalysisJob job(threads.starter());
        QSignalSpy finished(&job, &ScaleAnalysisJob::finished);
        QSignalSpy failed(&job, &ScaleAnalysisJob::failed);
        const QImage small_dark = noise_image(40, 30, 3);
        const QImage small_test = noise_image(40, 30, 4);
        job.start(dark, Bias(), test);
        job.start(small_dark, Bias(), small_test); // replaces the first before it began
        // The gate is still shut, so no thread can have done its work and the answer does not
        // depend on timing.
        QVERIFY(job.running());
        threads.open();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!job.running());
        QCOMPARE(curves_of(finished).noise, scale_curves(scale_tables(small_dark, small_test)).noise);
        // The replaced computation ends unseen.
        QTRY_VERIFY(threads.returned() >= 2);
        // Delivers what the returned threads may have queued; without it the counts below could be
        // right merely because nothing had arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(failed.count(), 0);
    }

    void stopped_work_is_never_seen()
    {
        GatedThreads threads;
        ScaleAnalysisJob job(threads.starter());
        QSignalSpy finished(&job, &ScaleAnalysisJob::finished);
        job.start(dark, Bias(), test);
        job.stop();
        QVERIFY(!job.running());
        threads.open();
        QTRY_VERIFY(threads.returned() >= 1);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
    }

    void threads_the_system_refuses_data()
    {
        QTest::addColumn<int>("allowed"); // threads the system starts
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << 0 << "Cannot start the computation: Resource temporarily unavailable";
        QTest::newRow("one: it takes every part") << 1 << "";
    }
    void threads_the_system_refuses()
    {
        QFETCH(int, allowed);
        QFETCH(QString, error);
        {
            ScaleAnalysisJob job(refusing_after(allowed));
            QSignalSpy finished(&job, &ScaleAnalysisJob::finished);
            QSignalSpy failed(&job, &ScaleAnalysisJob::failed);
            job.start(dark, Bias(), test);
            if (error.isEmpty()) {
                QTRY_COMPARE(finished.count(), 1);
                QCOMPARE(curves_of(finished).noise, scale_curves(scale_tables(dark, test)).noise);
            } else {
                // Compared without waiting: the failure has to be reported before start() returns.
                QCOMPARE(failed.count(), 1);
                QCOMPARE(failed.at(0).at(0).toString(), error);
                QVERIFY(!job.running());
                QCOMPARE(finished.count(), 0);
            }
        } // closing waits for no thread that never began (a wait would hang here)
    }

    // Closing while a large pass runs stops it and joins its threads; the
    // work left is never reported (how fast it stops is the benchmark's
    // business, not a test's).
    void closing_stops_the_work_running()
    {
        const QImage large_dark = noise_image(3000, 3000, 5);
        const QImage large_test = noise_image(3000, 3000, 6);
        int reported = 0;
        {
            ScaleAnalysisJob job;
            connect(&job, &ScaleAnalysisJob::finished, this, [&] { ++reported; });
            connect(&job, &ScaleAnalysisJob::failed, this, [&] { ++reported; });
            job.start(large_dark, Bias(), large_test);
            // Gives the threads a moment to begin; the pictures have 9 million pixels each so that
            // the work outlasts it.
            QTest::qWait(1);
            QVERIFY(job.running());
        }
        QCoreApplication::processEvents();
        QCOMPARE(reported, 0);
    }
};

QTEST_GUILESS_MAIN(TestScaleAnalysisJob)
#include "test_scale_analysis_job.moc"
