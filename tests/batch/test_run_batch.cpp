// A night run in this process: each light is reported, and listed in
// scales.tsv, only once its file is whole and in place, and a light whose
// file cannot be written is failed with the reason, however the writing is
// spread over threads.
#include "batch/batch.h"
#include "file_fixtures.h"
#include "platform/system_file.h"
#include "support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <sys/resource.h>

namespace {

constexpr int width = 64;
constexpr int height = 48;

// A 16-bit frame: a dark pattern at scale k over a sky.
QByteArray frame_file(int k, int sky)
{
    return fits_fixture(16, {width, height}, [=](int x, int y, int) {
        const int dark = 200 + (x * 37 + y * 91) % 300 + ((x + y) % 29 == 0 ? 9000 : 0);
        return double(sky + dark * k / 255 + (x * 7 + y * 13) % 17);
    }, 32768);
}

} // namespace

class TestRunBatch : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    BatchSettings night(const QString &name, int lights)
    {
        BatchSettings settings;
        settings.dark_path = dir.filePath("dark.fits");
        if (!QFile::exists(settings.dark_path))
            write_file(settings.dark_path, frame_file(255, 0));
        QDir().mkpath(dir.filePath(name));
        for (int i = 0; i < lights; ++i) {
            settings.lights << dir.filePath(QStringLiteral("%1/light_%2.fits").arg(name).arg(i));
            write_file(settings.lights.last(), frame_file(100 + 10 * i, 1000));
        }
        settings.output_folder = dir.filePath(name + "-out");
        return settings;
    }

    // The names scales.tsv lists as it is now.
    static QStringList listed_in(const QString &folder)
    {
        QStringList names;
        const QList<QByteArray> lines = content_of(QDir(folder).filePath("scales.tsv")).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].isEmpty())
                names << QFileInfo(QString::fromUtf8(lines[i].split('\t').first())).fileName();
        return names;
    }

private slots:
    // On many workers and on one: when a light is reported, its file is
    // there whole, and every light the table lists has its file in place.
    void a_light_is_listed_once_its_file_is_in_place_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one worker") << 1;
        QTest::newRow("three workers") << 3;
    }
    void a_light_is_listed_once_its_file_is_in_place()
    {
        QFETCH(int, workers);
        const BatchSettings settings = night(QStringLiteral("listed-%1").arg(workers), 7);
        const Batch batch(settings);
        batch.prepare_output_folder();
        const qint64 whole = QFileInfo(settings.lights[0]).size(); // as long as a light: same cards, same samples
        std::mutex checking;
        QStringList faults;
        int reported = 0;
        const std::atomic<bool> never(false);
        const std::vector<FrameRow> rows = run_batch(batch, workers, never, [&](int index, const FrameRow &row) {
            const std::lock_guard lock(checking);
            ++reported;
            if (!row.calibrated || !row.status.startsWith(u"ok"))
                faults << row.status;
            if (QFileInfo(batch.output_path(index)).size() < whole - 2880)
                faults << QStringLiteral("reported before its file is whole: %1").arg(index);
            const QStringList listed = listed_in(settings.output_folder);
            if (!listed.contains(QFileInfo(row.file).fileName()))
                faults << QStringLiteral("reported before it is listed: %1").arg(index);
            for (const QString &name : listed)
                if (!QFile::exists(QDir(settings.output_folder).filePath(name)))
                    faults << QStringLiteral("listed before its file is in place: %1").arg(name);
        });
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QCOMPARE(reported, 7);
        QCOMPARE(int(rows.size()), 7);
        for (const FrameRow &row : rows)
            QVERIFY2(row.calibrated && row.k, qPrintable(row.status));
        // Nothing beside the files and the table: no temporary file left.
        QCOMPARE(QDir(settings.output_folder).entryList(QDir::Files | QDir::Hidden).size(), 8);
    }

    // A worker reads each light into the memory of the one before (large
    // pictures): a light's file is the same after another light as alone.
    void a_light_after_another_is_the_same_as_alone()
    {
        constexpr int side = 2048; // 8 MiB of 16-bit samples: a picture whose memory is kept
        const auto frame = [](int k, int sky) {
            return fits_fixture(16, {side, side}, [=](int x, int y, int) {
                return double(sky + (200 + (x * 37 + y * 91) % 300) * k / 255 + (x * 7 + y * 13) % 17);
            }, 32768);
        };
        QDir().mkpath(dir.filePath("large"));
        BatchSettings settings;
        settings.dark_path = dir.filePath("large/dark.fits");
        write_file(settings.dark_path, frame(255, 0));
        settings.lights << dir.filePath("large/first.fits") << dir.filePath("large/second.fits");
        write_file(settings.lights[0], frame(200, 3000));
        write_file(settings.lights[1], frame(90, 1000));
        const std::atomic<bool> never(false);
        const auto run = [&](const QString &out, const QStringList &lights) {
            BatchSettings night = settings;
            night.output_folder = dir.filePath(out);
            night.lights = lights;
            const Batch batch(night);
            batch.prepare_output_folder();
            const std::vector<FrameRow> rows = run_batch(batch, 1, never, [](int, const FrameRow &) {});
            for (const FrameRow &row : rows)
                QVERIFY2(row.calibrated, qPrintable(row.status));
        };
        run(QStringLiteral("large-both"), settings.lights);
        run(QStringLiteral("large-alone"), {settings.lights[1]});
        const QByteArray alone = content_of(dir.filePath("large-alone/second.fits"));
        QVERIFY(alone.size() > side * side * 2);
        QVERIFY(content_of(dir.filePath("large-both/second.fits")) == alone);
    }

    // A file the system refuses to write (past the file-size limit, as on
    // a full disk) fails its light, with the reason and the scale chosen,
    // and leaves no file; the table still lists it, as failed.
    void a_light_whose_file_fails_is_failed_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one worker") << 1;
        QTest::newRow("two workers") << 2;
    }
    void a_light_whose_file_fails_is_failed()
    {
        QFETCH(int, workers);
        const BatchSettings settings = night(QStringLiteral("failing-%1").arg(workers), 3);
        const Batch batch(settings);
        batch.prepare_output_folder();
        ignore_file_size_signal();
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 4096; // the header and the table fit, a light's samples do not
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::atomic<bool> never(false);
        QStringList reported;
        std::mutex reporting;
        const std::vector<FrameRow> rows = run_batch(batch, workers, never, [&](int, const FrameRow &row) {
            const std::lock_guard lock(reporting);
            reported << row.status;
        });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(reported.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const FrameRow &row = rows[std::size_t(i)];
            const QString expected
                = QStringLiteral("Cannot create file \"%1\". File too large").arg(QDir::toNativeSeparators(batch.output_path(i)));
            QVERIFY(!row.calibrated);
            QCOMPARE(row.status, expected);
            QVERIFY(reported.contains(expected));
            QVERIFY(row.k.has_value()); // the scale was found; only its file failed
        }
        QCOMPARE(QDir(settings.output_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"scales.tsv"});
        QCOMPARE(listed_in(settings.output_folder).size(), 3);
        QVERIFY(!content_of(QDir(settings.output_folder).filePath("scales.tsv")).contains("\tok"));
    }
};

QTEST_GUILESS_MAIN(TestRunBatch)
#include "test_run_batch.moc"
