// The jobs that read and write picture files off the GUI thread, without a
// window: results in the order asked, and a thread the system refuses said
// as such.
#include "bmp_fixtures.h"
#include "dng_fixture.h"
#include "formats/picture_file.h"
#include "formats/picture_load_job.h"
#include "formats/picture_save_job.h"
#include "picture_support.h"
#include "platform/errors.h"
#include "support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <mutex>
#include <system_error>

namespace {

std::thread refused_thread(std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

QString message_of(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuarnelError &e) {
        return e.message();
    } catch (...) {
        return QString();
    }
}

QSize half(QSize size) { return size / 2; }

} // namespace

class TestPictureJobs : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    // Each result in the order asked, the superseded never; each brings its
    // shown copy at the size asked.
    void loads_report_in_the_order_asked()
    {
        write_file(path("large.bmp"), bmp_bytes(noise_image(900, 700, 1)));
        write_file(path("small.bmp"), bmp_bytes(noise_image(4, 2, 2)));
        write_file(path("broken.bmp"), "BM");
        PictureLoadJob job;
        QStringList order;
        QList<QSize> shown;
        connect(&job, &PictureLoadJob::loaded, this,
                [&](int slot, const QString &file, const std::shared_ptr<LoadedPicture> &picture) {
                    order << QStringLiteral("%1 %2").arg(slot).arg(QFileInfo(file).fileName());
                    shown << picture->shown.size();
                });
        connect(&job, &PictureLoadJob::failed, this, [&](int slot, const QString &file, const std::exception_ptr &error) {
            order << QStringLiteral("%1 %2: %3").arg(slot).arg(QFileInfo(file).fileName(), message_of(error));
        });
        QSignalSpy done(&job, &PictureLoadJob::all_done);
        job.start(0, path("small.bmp"), max_picture_bytes, half); // superseded below
        job.start(1, path("large.bmp"), max_picture_bytes, half);
        job.start(0, path("broken.bmp"), max_picture_bytes, half);
        job.start(2, path("small.bmp"), max_picture_bytes, half);
        QCOMPARE(job.running(), 3);
        QCOMPARE(job.running_paths(), QStringList({path("large.bmp"), path("broken.bmp"), path("small.bmp")}));
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(order, QStringList({"1 large.bmp", "0 broken.bmp: Bitmap image is not valid", "2 small.bmp"}));
        QCOMPARE(shown, QList<QSize>({QSize(450, 350), QSize(2, 1)}));
        QCOMPARE(job.running(), 0);
    }

    // A thread the system refuses fails the load, in its turn, with the
    // reason, and a write before anything is written.
    void a_refused_thread_is_said()
    {
        write_file(path("small.bmp"), bmp_bytes(noise_image(4, 2, 2)));
        PictureLoadJob load(refused_thread);
        QString failure;
        connect(&load, &PictureLoadJob::failed, this,
                [&](int, const QString &, const std::exception_ptr &error) { failure = message_of(error); });
        load.start(0, path("small.bmp"), max_picture_bytes, half);
        QTRY_VERIFY(!failure.isEmpty());
        QCOMPARE(failure, "Cannot start reading file \"" + path("small.bmp") + "\": "
                              + QString::fromStdString(std::make_error_code(std::errc::resource_unavailable_try_again).message()));

        PictureSaveJob save(refused_thread);
        try {
            save.start(path("out.bmp"), Picture(noise_image(4, 2, 3)), std::nullopt);
            QFAIL("no error");
        } catch (const QuarnelError &error) {
            QVERIFY(error.message().startsWith("Cannot start writing file \"" + path("out.bmp") + "\": "));
        }
        QVERIFY(!save.running());
        QVERIFY(!QFile::exists(path("out.bmp")));
    }

    // A camera raw file's decode takes time that a newer load of its slot,
    // or the job's end (the window closed, the program quit), does not wait
    // for: the superseded decode stops within a row, and its thread ends
    // long before a whole decode of the same file would.
    void a_superseded_raw_decode_stops()
    {
        DngLayout layout;
        layout.width = 6000;
        layout.height = 4000;
        layout.lossless_jpeg = true;
        layout.tile_side = 256;
        layout.frame_components = 2;
        QVERIFY(write_dng(path("large.dng"), layout, [](int x, int y) { return std::uint16_t(1000 + ((x * 7 + y * 13) & 255)); }));
        write_file(path("small.bmp"), bmp_bytes(noise_image(4, 2, 2)));
        // How long each load's thread ran, in the order started.
        std::mutex mutex;
        std::map<int, qint64> took;
        int started = 0;
        const auto timed = [&](std::function<void()> run) {
            const int index = started++;
            return std::thread([&mutex, &took, index, run = std::move(run)] {
                QElapsedTimer timer;
                timer.start();
                run();
                const std::lock_guard lock(mutex);
                took[index] = timer.elapsed();
            });
        };
        const auto ended = [&](int index) {
            const std::lock_guard lock(mutex);
            return took.count(index) ? took[index] : -1;
        };
        QStringList loaded;
        {
            PictureLoadJob job(timed);
            connect(&job, &PictureLoadJob::loaded, this,
                    [&](int, const QString &file, const std::shared_ptr<LoadedPicture> &) { loaded << QFileInfo(file).fileName(); });
            job.start(0, path("large.dng"), max_picture_bytes, half);
            QTRY_COMPARE_WITH_TIMEOUT(loaded, QStringList({"large.dng"}), 120000);
            QTRY_VERIFY(ended(0) >= 0);
            job.start(0, path("large.dng"), max_picture_bytes, half);
            job.start(0, path("small.bmp"), max_picture_bytes, half);
            QTRY_VERIFY_WITH_TIMEOUT(ended(1) >= 0 && ended(2) >= 0, 120000);
            QTRY_COMPARE(loaded, QStringList({"large.dng", "small.bmp"}));
            job.start(0, path("large.dng"), max_picture_bytes, half);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ended(3) >= 0, 120000);
        const qint64 whole = ended(0);
        QVERIFY2(ended(1) < whole / 4 && ended(3) < whole / 4,
                 qPrintable(QStringLiteral("a whole decode took %1 ms, the superseded one %2 ms, the one the job's end "
                                           "stopped %3 ms")
                                .arg(whole)
                                .arg(ended(1))
                                .arg(ended(3))));
        QCOMPARE(loaded, QStringList({"large.dng", "small.bmp"}));
    }

    // A write reports its end; one waited for gives its failure at once and
    // nothing more comes of it.
    void a_write_reports_its_end()
    {
        PictureSaveJob job;
        QSignalSpy saved(&job, &PictureSaveJob::saved);
        QSignalSpy failed(&job, &PictureSaveJob::failed);
        const QImage picture = noise_image(30, 20, 4);
        job.start(path("a.bmp"), picture, std::nullopt);
        QVERIFY(job.running());
        QCOMPARE(job.path(), path("a.bmp"));
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(content_of(path("a.bmp")), bmp_bytes(picture));
        job.start(path("gone/b.bmp"), picture, std::nullopt);
        QVERIFY(message_of(job.wait()).startsWith("Cannot create file"));
        QVERIFY(!job.running());
        QTest::qWait(20);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(saved.size(), 1);
    }
};

QTEST_MAIN(TestPictureJobs)
#include "test_picture_jobs.moc"
