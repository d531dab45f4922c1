// The batch on the command line, run as a person runs it from a terminal,
// with no display at all: lights made here, each carrying the dark frame at
// a scale of its own.
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "imaging/dark_kernel.h"
#include "support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <random>

namespace {

constexpr int width = 160;
constexpr int height = 120;

// A dark signal: a level with a pattern, and hot pixels.
std::vector<double> dark_signal()
{
    std::mt19937 random(7);
    std::vector<double> signal(std::size_t(width * height));
    for (double &s : signal)
        s = 300 + std::uniform_real_distribution<double>(0, 150)(random);
    for (int hot = 0; hot < width * height / 25; ++hot)
        signal[random() % signal.size()] = std::uniform_real_distribution<double>(5000, 20000)(random);
    return signal;
}

// A 16-bit FITS file of the signal at scale k with a sky and noise of its
// own (the dark frame at k = 255 with little noise).
QByteArray frame_file(const std::vector<double> &signal, int k, double sky, double sigma, unsigned seed,
                      const QStringList &cards = {})
{
    auto random = std::make_shared<std::mt19937>(seed);
    return fits_fixture(16, {width, height}, [=, &signal](int x, int y, int) {
        const double noise = std::normal_distribution<double>(0, sigma)(*random);
        return std::clamp(std::round(sky + signal[std::size_t(y * width + x)] * k / 255 + noise), 0.0, 65535.0);
    }, 32768, 1, false, false, cards);
}

struct Run {
    int code;
    QString errors; // standard error
};

// The program without a display or a window system.
Run run_program(const QStringList &arguments)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
    if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
        qFatal("the program did not end");
    if (!program.readAllStandardOutput().isEmpty())
        qFatal("the batch printed to standard output");
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
}

// scales.tsv as rows of fields, the header row first.
QList<QStringList> table_of(const QString &folder)
{
    QList<QStringList> rows;
    for (const QByteArray &line : content_of(QDir(folder).filePath(QStringLiteral("scales.tsv"))).split('\n'))
        if (!line.isEmpty())
            rows.append(QString::fromUtf8(line).split(u'\t'));
    return rows;
}

QString field(const QList<QStringList> &rows, int row, const QString &column)
{
    return rows[row][rows[0].indexOf(column)];
}

} // namespace

class TestBatchCommand : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder_;
    std::vector<double> signal_ = dark_signal();
    QString dark_;

    QString path(const QString &name) const { return folder_.filePath(name); }

    QString make_light(const QString &name, int k, unsigned seed, const QStringList &cards = {})
    {
        write_file(path(name), frame_file(signal_, k, 2000, 20, seed, cards));
        return path(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        dark_ = path(QStringLiteral("dark.fits"));
        write_file(dark_, frame_file(signal_, 255, 0, 5, 1));
    }

    // Each light gets its own scale, the truth lies in its range of equally
    // good scales, and each file written equals the rule at the table's k.
    void calibrates_each_light_at_its_own_scale()
    {
        const QList<int> truths = {60, 128, 200};
        QStringList lights;
        QList<QByteArray> originals;
        for (int i = 0; i < truths.size(); ++i) {
            lights.append(make_light(QStringLiteral("light_%1.fits").arg(i), truths[i], 10 + i,
                                     {QStringLiteral("EXPTIME =                 180.0 / seconds"),
                                      QStringLiteral("CCD-TEMP=                 -4.8")}));
            originals.append(content_of(lights.last()));
        }
        const QString out = path(QStringLiteral("out-auto/nested"));
        const Run run = run_program(QStringList{"--batch", "--dark", dark_, "--out", out} + lights);
        QVERIFY2(run.code == 0, qPrintable(run.errors));

        const QList<QStringList> rows = table_of(out);
        QCOMPARE(rows.size(), 1 + truths.size());
        QCOMPARE(rows[0].mid(0, 3), (QStringList{"file", "k", "percent"}));
        const Picture dark = load_picture(dark_);
        for (int i = 0; i < truths.size(); ++i) {
            QCOMPARE(field(rows, i + 1, "file"), lights[i]);
            QVERIFY(field(rows, i + 1, "status").startsWith(QStringLiteral("ok: ")));
            QCOMPARE(field(rows, i + 1, "EXPTIME"), QStringLiteral("180.0"));
            QCOMPARE(field(rows, i + 1, "CCD-TEMP"), QStringLiteral("-4.8"));
            const int k = field(rows, i + 1, "k").toInt();
            // The range's percentages as the scales k they name.
            const int good_from = qRound(field(rows, i + 1, "good_from_percent").toDouble() * 2.55);
            const int good_to = qRound(field(rows, i + 1, "good_to_percent").toDouble() * 2.55);
            QVERIFY2(good_from <= truths[i] && truths[i] <= good_to, qPrintable(rows[i + 1].join(u' ')));
            QVERIFY(run.errors.contains(QStringLiteral("] light_%1.fits: %2 % (k %3)\n")
                                            .arg(i)
                                            .arg(QString::number(k * 100.0 / 255, 'f', 1))
                                            .arg(k)));

            const Picture light = load_picture(lights[i]);
            const Picture written = load_picture(QDir(out).filePath(QFileInfo(lights[i]).fileName()));
            QCOMPARE(written.size(), light.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint16_t s = scaled_sample(dark.row_of<std::uint16_t>(y)[x], std::uint8_t(k));
                    const std::uint16_t expected = corrected_sample(light.row_of<std::uint16_t>(y)[x], s);
                    if (written.row_of<std::uint16_t>(y)[x] != expected)
                        QFAIL(qPrintable(QStringLiteral("light %1 at (%2, %3)").arg(i).arg(x).arg(y)));
                }
            QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("EXPTIME")));
            QCOMPARE(content_of(lights[i]), originals[i]); // the light itself is never changed
        }
        QVERIFY(run.errors.endsWith(QStringLiteral("3 of 3 lights calibrated, 0 failed, in ")
                                    + run.errors.section(u' ', -2)));
    }

    // With a master bias frame the per-frame analysis scales the dark
    // current only: a bias with warm pixels of its own, under the dark frame
    // and every light, would otherwise pull the scale towards 100 %.
    void the_analysis_takes_the_bias_out()
    {
        std::mt19937 random(31);
        std::vector<double> bias(std::size_t(width * height));
        for (double &b : bias)
            b = 1000 + (random() % 33 == 0 ? 8000 : double(random() % 40));
        const auto with_bias = [&](const std::vector<double> &signal, int k, double sky, double sigma, unsigned seed) {
            auto noise = std::make_shared<std::mt19937>(seed);
            return fits_fixture(16, {width, height}, [=, &signal, &bias](int x, int y, int) {
                const std::size_t i = std::size_t(y * width + x);
                const double n = std::normal_distribution<double>(0, sigma)(*noise);
                return std::clamp(std::round(bias[i] + sky + signal[i] * k / 255 + n), 0.0, 65535.0);
            }, 32768, 1, false, false, {});
        };
        const std::vector<double> none(bias.size(), 0.0);
        write_file(path(QStringLiteral("bias.fits")), with_bias(none, 0, 0, 0, 1));
        write_file(path(QStringLiteral("dark-over-bias.fits")), with_bias(signal_, 255, 0, 5, 2));
        write_file(path(QStringLiteral("light-over-bias.fits")), with_bias(signal_, 100, 2000, 20, 3));
        const auto range_of = [&](const QStringList &bias_arguments, const QString &out) {
            const Run run = run_program(QStringList{"--batch", "--dark", path(QStringLiteral("dark-over-bias.fits"))}
                                        + bias_arguments
                                        + QStringList{"--out", out, path(QStringLiteral("light-over-bias.fits"))});
            if (run.code != 0)
                qFatal("%s", qPrintable(run.errors));
            const QList<QStringList> rows = table_of(out);
            return std::pair{qRound(field(rows, 1, "good_from_percent").toDouble() * 2.55),
                             qRound(field(rows, 1, "good_to_percent").toDouble() * 2.55)};
        };
        const auto [from, to] = range_of({"--bias", path(QStringLiteral("bias.fits"))}, path(QStringLiteral("out-bias")));
        QVERIFY2(from <= 100 && 100 <= to, qPrintable(QStringLiteral("%1 to %2").arg(from).arg(to)));
        const auto [whole_from, whole_to] = range_of({}, path(QStringLiteral("out-whole")));
        QVERIFY2(whole_from > 100 || whole_to < 100, qPrintable(QStringLiteral("%1 to %2").arg(whole_from).arg(whole_to)));
    }

    // A fixed scale is the one the percentage box gives for the same text.
    void a_fixed_scale_is_the_boxes()
    {
        const QString light = make_light(QStringLiteral("fixed.fits"), 100, 20);
        const QString out = path(QStringLiteral("out-fixed"));
        const Run run = run_program({"--batch", "--dark", dark_, "--scale", "60,0", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(field(rows, 1, "k"), QStringLiteral("153"));
        QCOMPARE(field(rows, 1, "good_from_percent"), QString());
    }

    // A pedestal stays out of the scaling: every sample follows the rule over
    // the bias, and the file names it.
    void a_pedestal_stays_out_of_the_scaling()
    {
        const QString light = make_light(QStringLiteral("pedestal.fits"), 100, 25);
        const QString out = path(QStringLiteral("out-pedestal"));
        const Run run = run_program({"--batch", "--dark", dark_, "--pedestal", "250", "--scale", "40", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const int k = field(table_of(out), 1, "k").toInt();
        QCOMPARE(k, 102);
        const Picture dark = load_picture(dark_);
        const Picture test = load_picture(light);
        const Picture written = load_picture(QDir(out).filePath(QStringLiteral("pedestal.fits")));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint16_t s = scaled_sample_over_bias(dark.row_of<std::uint16_t>(y)[x], std::uint16_t(250),
                                                                std::uint8_t(k));
                if (written.row_of<std::uint16_t>(y)[x] != corrected_sample(test.row_of<std::uint16_t>(y)[x], s))
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2)").arg(x).arg(y)));
            }
        QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("pedestal of 250 ADU")));
    }

    // A camera raw light, which cannot be written back, gives a FITS file of
    // the rule's samples under its own base name, the camera's black level
    // kept out of the scaling.
    void a_raw_light_gives_a_fits_file()
    {
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        const QString raw_dark = path(QStringLiteral("dark.dng"));
        const QString raw_light = path(QStringLiteral("IMG_0001.DNG"));
        QVERIFY(write_dng(raw_dark, layout, [](int x, int y) { return std::uint16_t((x * 7 + y * 13) % 50 == 0 ? 9000 : 600); }));
        QVERIFY(write_dng(raw_light, layout, [](int x, int y) {
            return std::uint16_t(2000 + ((x * 7 + y * 13) % 50 == 0 ? 9000 : 600) * 100 / 255 + (x * y) % 7);
        }));
        const QString out = path(QStringLiteral("out-raw"));
        const Run run = run_program({"--batch", "--dark", raw_dark, "--scale", "40", "--out", out, raw_light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture written = load_picture(QDir(out).filePath(QStringLiteral("IMG_0001.fits")));
        const Picture dark = load_picture(raw_dark);
        const Picture light = load_picture(raw_light);
        QCOMPARE(written.size(), light.size());
        QCOMPARE(written.origin().bayer_pattern, light.origin().bayer_pattern);
        QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("pedestal of 512 ADU")));
        for (int y = 0; y < light.height(); ++y)
            for (int x = 0; x < light.width(); ++x) {
                const std::uint16_t s = scaled_sample_over_bias(dark.row_of<std::uint16_t>(y)[x], std::uint16_t(512),
                                                                std::uint8_t(102));
                QCOMPARE(written.row_of<std::uint16_t>(y)[x], corrected_sample(light.row_of<std::uint16_t>(y)[x], s));
            }
    }

    // A light that cannot be read or does not fit is reported by name with
    // the window's message; the others are written.
    void a_failed_light_leaves_the_others()
    {
        const QString good = make_light(QStringLiteral("good.fits"), 100, 30);
        const QString damaged = path(QStringLiteral("damaged.fits"));
        write_file(damaged, "SIMPLE  = nonsense");
        const QString colour = path(QStringLiteral("colour.fits"));
        write_file(colour, fits_fixture(16, {width, height, 3}, [](int, int, int) { return 100; }, 32768));
        const QString raw_black = path(QStringLiteral("refused-black.dng"));
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        layout.black_levels = {70000};
        QVERIFY(write_dng(raw_black, layout, [](int, int) { return std::uint16_t(1000); }));
        const QString out = path(QStringLiteral("out-failed"));
        const Run run = run_program({"--batch", "--dark", dark_, "--out", out, damaged, good, colour});
        QCOMPARE(run.code, 1);
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(rows.size(), 4);
        QVERIFY2(field(rows, 1, "status").startsWith(QStringLiteral("Cannot read FITS file")),
                 qPrintable(field(rows, 1, "status")));
        QVERIFY(run.errors.contains(QStringLiteral("damaged.fits: ") + field(rows, 1, "status")));
        QVERIFY(field(rows, 2, "status").startsWith(QStringLiteral("ok")));
        QVERIFY(field(rows, 3, "status").contains(QStringLiteral("16-bit colour")));
        QVERIFY(QFileInfo::exists(QDir(out).filePath(QStringLiteral("good.fits"))));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("damaged.fits"))));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("colour.fits"))));
    }

    // A file already in the folder is replaced only when asked.
    void files_in_the_folder_are_replaced_only_with_overwrite()
    {
        const QString light = make_light(QStringLiteral("again.fits"), 100, 40);
        const QString out = path(QStringLiteral("out-again"));
        QDir().mkpath(out);
        const QString existing = QDir(out).filePath(QStringLiteral("again.fits"));
        write_file(existing, "kept");
        Run run = run_program({"--batch", "--dark", dark_, "--out", out, light});
        QCOMPARE(run.code, 1);
        QCOMPARE(content_of(existing), QByteArray("kept"));
        QVERIFY2(field(table_of(out), 1, "status").startsWith(QStringLiteral("Skipped:")), qPrintable(run.errors));
        run = run_program({"--batch", "--dark", dark_, "--overwrite", "--out", out, light});
        QCOMPARE(run.code, 0);
        QVERIFY(content_of(existing).startsWith("SIMPLE"));
    }

    // Usage errors and an unusable dark frame end with 2, and nothing is
    // written: no folder, no table.
    void refusals_write_nothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no dark") << QStringList{"--batch", "--out", "@out", "@light"} << "--batch needs --dark";
        QTest::newRow("no folder") << QStringList{"--batch", "--dark", "@dark", "@light"} << "--batch needs --out";
        QTest::newRow("no light") << QStringList{"--batch", "--dark", "@dark", "--out", "@out"}
                                  << "--batch needs at least one LIGHT";
        QTest::newRow("a scale that is no number")
            << QStringList{"--batch", "--dark", "@dark", "--scale", "6o", "--out", "@out", "@light"}
            << "--scale takes auto or a percentage from 0 to 100, not \"6o\"";
        QTest::newRow("an unknown option") << QStringList{"--batch", "--dark", "@dark", "--bogus", "--out", "@out", "@light"}
                                           << "Unknown option 'bogus'";
        QTest::newRow("a dark that is not there")
            << QStringList{"--batch", "--dark", "@missing", "--out", "@out", "@light"} << "Cannot open file";
        QTest::newRow("the folder holds a light")
            << QStringList{"--batch", "--dark", "@dark", "--out", "@here", "@light"} << "holds the light";
        QTest::newRow("a bias frame and a pedestal")
            << QStringList{"--batch", "--dark", "@dark", "--bias", "@dark", "--pedestal", "10", "--out", "@out", "@light"}
            << "--batch takes --bias BIAS or --pedestal ADU, not both";
        QTest::newRow("a bias frame that does not fit") << QStringList{"--batch", "--dark", "@dark", "--bias", "@colour",
                                                                      "--out", "@out", "@light"}
                                                       << "This bias frame is 16-bit colour";
        // A raw dark frame's black level beyond its samples is the file's
        // fault, said as such: no pedestal was given.
        QTest::newRow("a raw dark frame whose black level does not fit")
            << QStringList{"--batch", "--dark", "@raw-black", "--out", "@out", "@light"}
            << "Its black level of 70000 ADU does not fit its 16-bit samples";
        QTest::newRow("a pedestal that does not fit")
            << QStringList{"--batch", "--dark", "@dark", "--pedestal", "70000", "--out", "@out", "@light"}
            << "A pedestal of 70000 ADU does not fit the dark frame's samples (16-bit mono)";
        QTest::newRow("batch options without --batch") << QStringList{"--dark", "@dark", "--out", "@out"}
                                                       << "belong to a --batch run";
    }
    void refusals_write_nothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString light = make_light(QStringLiteral("refused.fits"), 100, 50);
        const QString colour = path(QStringLiteral("refused-colour.fits"));
        write_file(colour, fits_fixture(16, {width, height, 3}, [](int, int, int) { return 100; }, 32768));
        const QString raw_black = path(QStringLiteral("refused-black.dng"));
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        layout.black_levels = {70000};
        QVERIFY(write_dng(raw_black, layout, [](int, int) { return std::uint16_t(1000); }));
        const QString out = path(QStringLiteral("out-refused"));
        const QStringList before = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (QString &argument : arguments) {
            argument.replace(QStringLiteral("@dark"), dark_).replace(QStringLiteral("@missing"), path("missing.fits"));
            argument.replace(QStringLiteral("@out"), out).replace(QStringLiteral("@here"), folder_.path());
            argument.replace(QStringLiteral("@light"), light);
            argument.replace(QStringLiteral("@colour"), colour).replace(QStringLiteral("@raw-black"), raw_black);
        }
        const Run run = run_program(arguments);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.errors.startsWith(QStringLiteral("quarnel: ")) && run.errors.contains(message),
                 qPrintable(run.errors));
        if (!arguments.contains(QStringLiteral("--pedestal")))
            QVERIFY2(!run.errors.contains(QStringLiteral("pedestal")), qPrintable(run.errors));
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
};

QTEST_GUILESS_MAIN(TestBatchCommand)
#include "test_batch_command.moc"
