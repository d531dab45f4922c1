// The batch as background work, without a window: a run that cannot start
// says the system's reason and runs nothing; the end of a run says why its
// table could not be written.
#include "batch/batch_job.h"
#include "picture_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <system_error>

namespace {

// Stands in for the normal way of starting a thread: it throws the error std::thread itself throws
// when the system is out of threads, and drops the work uncalled. The lambda needs its written
// return type, as a body that only throws would be deduced to return void.
ThreadStarter refusing_starter()
{
    return [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
}

} // namespace

class TestBatchJob : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Only names the folder; the caller decides whether it gets made. No lights are set, so a run
    // has just its table to write.
    std::shared_ptr<const Batch> batch_into(const QString &folder)
    {
        BatchSettings settings;
        settings.dark_path = dir.filePath("dark.bmp");
        settings.output_folder = folder;
        return std::make_shared<const Batch>(settings, Picture(noise_image(8, 6, 1)), Bias());
    }

private slots:
    void a_refused_thread_is_said_and_nothing_runs()
    {
        const QString folder = dir.filePath("refused");
        const auto batch = batch_into(folder);
        // With the folder in place, a missing table can only mean that nothing ran.
        batch->prepare_output_folder();
        BatchJob job(refusing_starter());
        QSignalSpy finished(&job, &BatchJob::finished);
        QCOMPARE(error_of([&] { job.start(batch, 2); }),
                 "Cannot start the batch: "
                     + QString::fromStdString(std::make_error_code(std::errc::resource_unavailable_try_again).message()));
        QVERIFY(!job.running());
        // Runs the event loop for a moment, so that a signal queued from another thread would
        // arrive and be counted.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFile::exists(QDir(folder).filePath("scales.tsv")));
    }

    void the_end_says_why_the_table_is_missing_data()
    {
        QTest::addColumn<bool>("folder_made");
        QTest::newRow("written") << true;
        QTest::newRow("no folder for it") << false;
    }
    void the_end_says_why_the_table_is_missing()
    {
        QFETCH(bool, folder_made);
        const QString folder = dir.filePath(folder_made ? "made" : "never-made");
        const auto batch = batch_into(folder);
        if (folder_made)
            batch->prepare_output_folder();
        BatchJob job;
        // Connected before the start, since a run without lights can end almost at once.
        QSignalSpy finished(&job, &BatchJob::finished);
        job.start(batch, 2);
        QVERIFY(job.running());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!job.running());
        // The first argument is false in both rows: a failed table shows only in the second.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        const QString table_error = finished.at(0).at(1).toString();
        QCOMPARE(table_error.isEmpty(), folder_made);
        QCOMPARE(QFile::exists(QDir(folder).filePath("scales.tsv")), folder_made);
        if (!folder_made)
            QVERIFY2(table_error.startsWith("Cannot create file"), qPrintable(table_error));
    }
};

// A QCoreApplication is enough: the waits above need its event loop, but no display.
QTEST_GUILESS_MAIN(TestBatchJob)
#include "test_batch_job.moc"
