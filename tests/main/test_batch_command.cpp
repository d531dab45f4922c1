// The batch on the command line, run as a person runs it from a terminal,
// with no display at all: lights made here, each carrying the dark frame at
// a scale of its own.
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "mosaic_check.h"
#include "formats/picture_file.h"
#include "imaging/frame_facts.h"
#include "platform/file_name.h"
#include "imaging/dark_kernel.h"
#include "picture_support.h"
#include "support.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The frames made here for this program's tests are 160 x 120, or 19200 samples, except the DNG
// files and the light of another size. The refusal messages checked in
// lights_that_do_not_fit_are_refused_data spell these numbers out as text, so a new size has to be
// changed there too.
constexpr int width = 160;
constexpr int height = 120;

// A dark signal: a level with a pattern, and hot pixels.
std::vector<double> dark_signal()
{
    // The fixed seed gives the same signal on each call and in each run, so a scale found once is
    // found again and a failure can be repeated.
    std::mt19937 random(7);
    // One value per sample, row after row: the sample at (x, y) is signal[y * width + x], the
    // index that the frame lambdas use.
    std::vector<double> signal(std::size_t(width * height));
    for (double &s : signal)
        s = 300 + std::uniform_real_distribution<double>(0, 150)(random);
    // 19200 / 25 gives 768 draws. A position may be drawn twice and then keeps the last value, so
    // there are at most 768 hot pixels. Their 5000 to 20000 stands far above the 300 to 450 of the
    // rest.
    for (int hot = 0; hot < width * height / 25; ++hot)
        signal[random() % signal.size()] = std::uniform_real_distribution<double>(5000, 20000)(random);
    return signal;
}

// A 16-bit FITS file of the signal at scale k with a sky and noise of its
// own (the dark frame at k = 255 with little noise).
QByteArray frame_file(const std::vector<double> &signal, int k, double sky, double sigma, unsigned seed,
                      const QStringList &cards = {})
{
    // The lambda below is not mutable, so it could not advance a generator held by value. The
    // shared pointer lets it do so, and copies of the lambda draw from the same sequence.
    auto random = std::make_shared<std::mt19937>(seed);
    // The signal is captured by reference and the rest by value. The offset of 32768 (FITS BZERO)
    // lets the signed 16-bit samples of a FITS file hold 0 to 65535, the range the values are
    // clamped to.
    return fits_fixture(16, {width, height}, [=, &signal](int x, int y, int) {
        // The distribution is built anew for each sample; only the generator carries state from
        // one sample to the next, so the seed alone fixes the noise.
        const double noise = std::normal_distribution<double>(0, sigma)(*random);
        // For a signal of 300 at k = 100 over a sky of 2000 this is 2000 + 117.6 plus noise,
        // rounded to a whole number. Clamping keeps a hot pixel or a strong negative noise value
        // within what 16 bits hold.
        return std::clamp(std::round(sky + signal[std::size_t(y * width + x)] * k / 255 + noise), 0.0, 65535.0);
    }, 32768, 1, false, false, cards);
}

// The environment of a run without a display.
QProcessEnvironment without_display()
{
    // The rest of the caller's environment is inherited. QT_QPA_PLATFORM goes as well, since a
    // platform plugin named there could let the program run where it would fail without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

struct Run {
    // The exit code of a process that ended by itself: run_program and run_script stop the whole
    // test program when the process crashed or was killed. The tests expect 0 when all lights are
    // done, 1 when some light failed and 2 when the run was refused.
    int code;
    QString errors; // standard error
};

// The program without a display or a window system.
Run run_program(const QStringList &arguments)
{
    // Blocks until the program has ended, at most 120 seconds. The failures in here use qFatal
    // because QVERIFY returns without a value and fits only void functions.
    QProcess program;
    program.setProcessEnvironment(without_display());
    program.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
    // waitForFinished is false after a timeout and also when the program could not be started, so
    // both end with this message, as does a crash.
    if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
        qFatal("the program did not end");
    // Each caller thereby also checks that standard output stays empty and that progress and
    // errors go to standard error.
    if (!program.readAllStandardOutput().isEmpty())
        qFatal("the batch printed to standard output");
    // QProcess has buffered standard error while it waited, so the text is complete here.
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
}

// The program through /bin/sh, for file names that are not UTF-8, which a
// QProcess cannot pass: the script's printf makes their bytes.
Run run_script(const QByteArray &script)
{
    // The exit code returned is the shell's own, that is, the one of the script's last command. A
    // script that runs the program through exec hands over the program's code directly.
    QProcess shell;
    QProcessEnvironment environment = without_display();
    // The script calls the program as "$QUARNEL", so the program's path needs no quoting inside
    // the script text.
    environment.insert(QStringLiteral("QUARNEL"), QStringLiteral(QUARNEL_PROGRAM));
    shell.setProcessEnvironment(environment);
    // The script text has to be plain ASCII, with other bytes written as octal escapes for printf.
    // The text passes through a QString on its way to the shell, which would not keep such bytes
    // as they are.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!shell.waitForFinished(120000) || shell.exitStatus() != QProcess::NormalExit)
        qFatal("the program did not end");
    return {shell.exitCode(), QString::fromLocal8Bit(shell.readAllStandardError())};
}

// Records of tab-separated fields, a field in double quotes as CSV readers
// take it (its quotes doubled, tabs and line breaks inside it kept).
QList<QList<QByteArray>> records_of(const QByteArray &text)
{
    // One pass over the bytes with two flags of state. The text a, tab, "b, tab, c", line break
    // gives one record of two fields, the second holding the tab. The work is done on bytes, so
    // names that are not UTF-8 come through unchanged.
    QList<QList<QByteArray>> records;
    QList<QByteArray> record;
    QByteArray field;
    bool quoted = false;
    // True only before the first character of a field. A quote opens a quoted field there and
    // nowhere else; later in an unquoted field it is an ordinary character.
    bool at_start = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote, and the extra step of i skips
            // its second half. The field """e.fits" is read as an opening quote, one quote, e.fits
            // and the closing quote. This test has to come before the one for a single quote,
            // which would end the field too early.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                // The field itself is not finished here. It ends at the next tab or line break,
                // which is no longer inside quotes.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && at_start) {
            // The opening quote is not part of the value. Clearing at_start keeps a quote that
            // follows an empty quoted field from opening another one.
            quoted = true;
            at_start = false;
        } else if (c == '\t' || c == '\n') {
            // A separator ends a field even when nothing was read since the last one, so empty
            // columns keep their place and each record has as many fields as its line has columns.
            record.append(field);
            field.clear();
            at_start = true;
            if (c == '\n') {
                records.append(record);
                record.clear();
            }
        } else {
            field += c;
            at_start = false;
        }
    }
    // A record is added only at its line break. Text after the last line break is dropped, so a
    // table whose last line is cut short shows one row less.
    return records;
}

// scales.tsv as rows of fields, the header row first.
QList<QStringList> table_of(const QString &folder)
{
    // Row 0 holds the column names and row i the i-th light listed. Bytes that are not UTF-8 are
    // replaced in the conversion, which is why names_are_kept_byte_for_byte reads the raw records
    // instead.
    QList<QStringList> rows;
    for (const QList<QByteArray> &record : records_of(content_of(QDir(folder).filePath(QStringLiteral("scales.tsv"))))) {
        QStringList fields;
        for (const QByteArray &value : record)
            fields.append(QString::fromUtf8(value));
        rows.append(fields);
    }
    return rows;
}

// The first core this process may run on, for a run on that core alone.
QString first_core()
{
    // A process may be confined to a few cores, for instance in a container, and taskset fails for
    // a core outside that set. The number is therefore taken from the process's own affinity mask
    // and not assumed to be 0.
    cpu_set_t cores;
    // The set is emptied first, so if sched_getaffinity fails no core is found and the function
    // falls through to core 0.
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &cores))
            return QString::number(core);
    return QStringLiteral("0");
}

// Looks a value up by column name, so the tests don't depend on the order of the columns. The row
// must exist and the column must be in the header, as neither is checked; callers compare the
// number of rows first where it may vary.
QString field(const QList<QStringList> &rows, int row, const QString &column)
{
    return rows[row][rows[0].indexOf(column)];
}

} // namespace

// Each test writes its inputs into one shared temporary folder, runs the program on them as a
// separate process, and compares the exit code, standard error, scales.tsv and the files written
// with values worked out here. File and output folder names differ from test to test, because the
// program does not replace files it finds unless told to.
class TestBatchCommand : public QObject {
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed. Files that Qt cannot name have
    // to be removed by the test that makes them.
    QTemporaryDir folder_;
    // The one signal behind the shared dark frame and the lights of make_light. As both hold the
    // same pattern, the k a light was made with is the answer the analysis should find.
    std::vector<double> signal_ = dark_signal();
    // Path of the shared dark frame, set in initTestCase and only read afterwards.
    QString dark_;

    QString path(const QString &name) const { return folder_.filePath(name); }

    // Writes a light holding the signal at scale k over a sky of 2000 with noise of 20, and
    // returns its path for the command line. Give each light a seed of its own so that the noise
    // differs. A folder within the name must exist already.
    QString make_light(const QString &name, int k, unsigned seed, const QStringList &cards = {})
    {
        write_file(path(name), frame_file(signal_, k, 2000, 20, seed, cards));
        return path(name);
    }

private slots:
    // Qt Test calls this once before the tests, and skips them all if it fails, so they may rely
    // on the folder and the dark frame.
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        dark_ = path(QStringLiteral("dark.fits"));
        // k = 255 means the whole signal and there is no sky, so the dark frame is the signal
        // itself with noise of 5. A light made at k then holds k / 255 of this frame.
        write_file(dark_, frame_file(signal_, 255, 0, 5, 1));
    }

    // Each light gets its own scale, the truth lies in its range of equally
    // good scales, and each file written equals the rule at the table's k.
    void calibrates_each_light_at_its_own_scale()
    {
        // As percentages these are about 23.5, 50.2 and 78.4, far enough apart that one scale
        // shared by all the lights could not lie in all three ranges.
        const QList<int> truths = {60, 128, 200};
        QStringList lights;
        QList<QByteArray> originals;
        for (int i = 0; i < truths.size(); ++i) {
            lights.append(make_light(QStringLiteral("light_%1.fits").arg(i), truths[i], 10 + i,
                                     {QStringLiteral("EXPTIME =                 180.0 / seconds"),
                                      QStringLiteral("CCD-TEMP=                 -4.8")}));
            // The bytes are read before the run and compared after it, to show that the inputs
            // stay untouched.
            originals.append(content_of(lights.last()));
        }
        // Neither of the two folder levels exists yet, so the program has to create the whole
        // path.
        const QString out = path(QStringLiteral("out-auto/nested"));
        const Run run = run_program(QStringList{"--batch", "--dark", dark_, "--out", out} + lights);
        QVERIFY2(run.code == 0, qPrintable(run.errors));

        const QList<QStringList> rows = table_of(out);
        // The header and one row per light. The loop below relies on row i + 1 belonging to light
        // i, so the table must follow the order of the command line.
        QCOMPARE(rows.size(), 1 + truths.size());
        QCOMPARE(rows[0].mid(0, 3), (QStringList{"file", "k", "percent"}));
        const Picture dark = load_picture(dark_);
        for (int i = 0; i < truths.size(); ++i) {
            QCOMPARE(field(rows, i + 1, "file"), lights[i]);
            QVERIFY(field(rows, i + 1, "status").startsWith(QStringLiteral("ok: ")));
            // Compared as text: the table gives the card's digits as they were written, 180.0 and
            // not 180, and without the card's comment.
            QCOMPARE(field(rows, i + 1, "EXPTIME"), QStringLiteral("180.0"));
            QCOMPARE(field(rows, i + 1, "CCD-TEMP"), QStringLiteral("-4.8"));
            const int k = field(rows, i + 1, "k").toInt();
            // The range's percentages as the scales k they name.
            const int good_from = qRound(field(rows, i + 1, "good_from_percent").toDouble() * 2.55);
            const int good_to = qRound(field(rows, i + 1, "good_to_percent").toDouble() * 2.55);
            // The true scale must lie within the range, but k need not equal it: with noise,
            // neighbouring scales can be equally good.
            QVERIFY2(good_from <= truths[i] && truths[i] <= good_to, qPrintable(rows[i + 1].join(u' ')));
            // The search text starts at the bracket that closes the counter, so the order in which
            // the lights finish does not matter. The line break after the k makes sure that no
            // warning follows it.
            QVERIFY(run.errors.contains(QStringLiteral("] light_%1.fits: %2 % (k %3)\n")
                                            .arg(i)
                                            .arg(QString::number(k * 100.0 / 255, 'f', 1))
                                            .arg(k)));

            // Light and result are both read back from disk, and the expected sample is worked out
            // from the k in the table. This ties the table to the file: a row with a k other than
            // the one used would fail here.
            const Picture light = load_picture(lights[i]);
            const Picture written = load_picture(QDir(out).filePath(QFileInfo(lights[i]).fileName()));
            QCOMPARE(written.size(), light.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The dark sample is scaled first and then taken from the light's, the same
                    // two kernel functions in the same order for each 16-bit sample. The cast
                    // needs k to be at most 255, which holds for these lights, whose scales lie
                    // well below it.
                    const std::uint16_t s = scaled_sample(dark.row_of<std::uint16_t>(y)[x], std::uint8_t(k));
                    const std::uint16_t expected = corrected_sample(light.row_of<std::uint16_t>(y)[x], s);
                    if (written.row_of<std::uint16_t>(y)[x] != expected)
                        QFAIL(qPrintable(QStringLiteral("light %1 at (%2, %3)").arg(i).arg(x).arg(y)));
                }
            QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("EXPTIME")));
            QCOMPARE(content_of(lights[i]), originals[i]); // the light itself is never changed
        }
        // The time taken differs from run to run, so the last two words of the actual output are
        // put back into the expected text, and only the part before them is really compared.
        QVERIFY(run.errors.endsWith(QStringLiteral("3 of 3 lights calibrated, 0 failed, in ")
                                    + run.errors.section(u' ', -2)));
    }

    // With a master bias frame the per-frame analysis scales the dark
    // current only: a bias with warm pixels of its own, under the dark frame
    // and every light, would otherwise pull the scale towards 100 %.
    void the_analysis_takes_the_bias_out()
    {
        // About one sample in 33 gets a bias of 9000, the others 1000 to 1039. These warm pixels
        // have the same strength in the dark frame and in the light, unlike the dark current,
        // which is scaled.
        std::mt19937 random(31);
        std::vector<double> bias(std::size_t(width * height));
        for (double &b : bias)
            b = 1000 + (random() % 33 == 0 ? 8000 : double(random() % 40));
        // The bias is added at full strength whatever k is. Where the bias is 9000 and the signal
        // 300, the dark frame has about 9300 and the light at k = 100 about 9000 + 2000 + 118.
        const auto with_bias = [&](const std::vector<double> &signal, int k, double sky, double sigma, unsigned seed) {
            auto noise = std::make_shared<std::mt19937>(seed);
            return fits_fixture(16, {width, height}, [=, &signal, &bias](int x, int y, int) {
                const std::size_t i = std::size_t(y * width + x);
                const double n = std::normal_distribution<double>(0, sigma)(*noise);
                return std::clamp(std::round(bias[i] + sky + signal[i] * k / 255 + n), 0.0, 65535.0);
            }, 32768, 1, false, false, {});
        };
        // With a signal of zero throughout, the same lambda writes the bias frame alone.
        const std::vector<double> none(bias.size(), 0.0);
        write_file(path(QStringLiteral("bias.fits")), with_bias(none, 0, 0, 0, 1));
        write_file(path(QStringLiteral("dark-over-bias.fits")), with_bias(signal_, 255, 0, 5, 2));
        // The light's true scale is k = 100, and both checks below measure against that number.
        write_file(path(QStringLiteral("light-over-bias.fits")), with_bias(signal_, 100, 2000, 20, 3));
        // Runs the pair with the given bias arguments and returns the range of equally good scales
        // as values of k. It returns a value, so it reports a failed run with qFatal, as QVERIFY
        // cannot be used here. Each call needs an output folder of its own.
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
        // With the bias frame given, the range must hold the true 100.
        const auto [from, to] = range_of({"--bias", path(QStringLiteral("bias.fits"))}, path(QStringLiteral("out-bias")));
        QVERIFY2(from <= 100 && 100 <= to, qPrintable(QStringLiteral("%1 to %2").arg(from).arg(to)));
        // The same pair without the bias frame must miss 100. This proves that the bias in the
        // test data is strong enough to matter; otherwise the check above would pass even if
        // --bias were ignored.
        const auto [whole_from, whole_to] = range_of({}, path(QStringLiteral("out-whole")));
        QVERIFY2(whole_from > 100 || whole_to < 100, qPrintable(QStringLiteral("%1 to %2").arg(whole_from).arg(whole_to)));
    }

    // A fixed scale is the one the percentage box gives for the same text.
    void a_fixed_scale_is_the_boxes()
    {
        const QString light = make_light(QStringLiteral("fixed.fits"), 100, 20);
        const QString out = path(QStringLiteral("out-fixed"));
        // The comma is taken as a decimal separator, so 60,0 means 60 %, and 60 x 2.55 gives the k
        // of 153 expected below.
        const Run run = run_program({"--batch", "--dark", dark_, "--scale", "60,0", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(field(rows, 1, "k"), QStringLiteral("153"));
        // With a given scale nothing is analysed, so there is no range of good scales and its
        // column stays empty.
        QCOMPARE(field(rows, 1, "good_from_percent"), QString());
    }

    // A pedestal stays out of the scaling: every sample follows the rule over
    // the bias, and the file names it.
    void a_pedestal_stays_out_of_the_scaling()
    {
        // The light is made at k = 100 while the run is told 40 %, which is k = 102. The test is
        // about the arithmetic, so the scale need not be the best one.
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
                // The pedestal takes the place of a bias sample, with the same 250 for each pixel,
                // so a pedestal and a bias frame go through the same rule.
                const std::uint16_t s = scaled_sample_over_bias(dark.row_of<std::uint16_t>(y)[x], std::uint16_t(250),
                                                                std::uint8_t(k));
                if (written.row_of<std::uint16_t>(y)[x] != corrected_sample(test.row_of<std::uint16_t>(y)[x], s))
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2)").arg(x).arg(y)));
            }
        // The header has to name the pedestal, since the samples alone don't show what was kept
        // out of the scaling.
        QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("pedestal of 250 ADU")));
    }

    // Masters as stacking programs write them: 32-bit float, in ADU or
    // normalised to 0..1, FITS (written by cfitsio) or XISF (by a Python
    // writer of its own). With 16-bit lights, each sample follows the float
    // rule on the light taken as float, the master in ADU; the lights are
    // written as float, and say so.
    void a_float_master_calibrates_16_bit_lights_data()
    {
        QTest::addColumn<QString>("name");
        // What the signal is divided by before it is stored: 1 leaves it in ADU, 65535 brings it
        // into 0 to 1. The test uses it again to turn the samples read back into ADU.
        QTest::addColumn<double>("divisor");
        QTest::addRow("FITS in ADU") << QStringLiteral("master-adu.fits") << 1.0;
        QTest::addRow("FITS of 0..1") << QStringLiteral("master-normalised.fits") << 65535.0;
        QTest::addRow("XISF of 0..1") << QStringLiteral("master-normalised.xisf") << 65535.0;
    }

    void a_float_master_calibrates_16_bit_lights()
    {
        QFETCH(QString, name);
        QFETCH(double, divisor);
        const QString master = path(name);
        // The fixture writes FITS directly, with -32 standing for 32-bit float samples. Other
        // names take the way through a raw file and a Python script.
        if (name.endsWith(u".fits")) {
            write_file(master, fits_fixture(-32, {width, height}, [&](int x, int y, int) {
                           return signal_[std::size_t(y * width + x)] / divisor;
                       }));
        } else {
            // Top row first, as the format's platform stores a FITS frame
            // it read: the FITS file's last row first.
            QByteArray samples;
            for (int y = height - 1; y >= 0; --y)
                for (int x = 0; x < width; ++x) {
                    const float f = float(signal_[std::size_t(y * width + x)] / divisor);
                    // The raw file holds bare floats in this machine's byte order, without a
                    // header, so the writer is given the width and height as arguments.
                    samples.append(reinterpret_cast<const char *>(&f), sizeof f);
                }
            write_file(path(QStringLiteral("master.f32")), samples);
            QProcess python;
            python.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(XISF_WRITER), QStringLiteral("float-master"), master,
                          path(QStringLiteral("master.f32")), QString::number(width), QString::number(height)});
            // Without the interpreter only the XISF row is skipped; the FITS rows don't come this
            // way.
            if (!python.waitForStarted())
                QSKIP("/usr/bin/python3 is not there");
            QVERIFY(python.waitForFinished(60000));
            QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        }
        // Part of the light's and the output folder's names, so that the rows don't meet each
        // other's files. The dot is replaced so that the tag does not look like a file suffix.
        const QString tag = QString(name).replace(u'.', u'-');
        const QString light = make_light(QStringLiteral("float-%1.fits").arg(tag), 100, 40);
        const QString out = path(QStringLiteral("out-%1").arg(tag));
        const Run run = run_program({"--batch", "--dark", master, "--scale", "40", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const int k = field(table_of(out), 1, "k").toInt();
        // 40 x 2.55 = 102, so the k used below is known to be the one asked for and not one found
        // by analysis.
        QCOMPARE(k, 102);
        const Picture dark = load_picture(master);
        // Makes sure that the master really is read as float; the comparison below would otherwise
        // read its rows as the wrong type.
        QCOMPARE(dark.sample_type(), SampleType::float32);
        const Picture test = load_picture(light);
        const Picture written = load_picture(QDir(out).filePath(QFileInfo(light).fileName()));
        QCOMPARE(written.sample_type(), SampleType::float32);
        // The factor that brings a stored sample to ADU. It is a float because the comparison
        // below is exact and a calculation in double could round differently.
        const float full = divisor == 1.0 ? 1.0f : 65535.0f;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The master is brought to ADU first and scaled afterwards. The order counts: in
                // float, scaling first and multiplying later may change the last bit, and the
                // comparison allows no difference.
                const float d = divisor == 1.0 ? dark.row_of<float>(y)[x] : dark.row_of<float>(y)[x] * full;
                const float s = scaled_sample(d, std::uint8_t(k));
                const float c = corrected_sample(float(test.row_of<std::uint16_t>(y)[x]), s);
                if (written.row_of<float>(y)[x] != c)
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2): %3, not %4").arg(x).arg(y).arg(written.row_of<float>(y)[x]).arg(c)));
            }
        // Two traces in the header: a card marking the calibration as done in float and a sentence
        // saying that the integer samples were taken as such.
        const QString cards = written.origin().header_lines.join(u'\n');
        QVERIFY(cards.contains(QStringLiteral("DARKFLT =                    T")));
        QVERIFY(cards.contains(QStringLiteral("integer samples taken as float")));
        // A TIFF light the same way, as float TIFF, its description saying so.
        const QString tiff_light = path(QStringLiteral("float-%1.tif").arg(tag));
        // The same samples saved as TIFF, so that only the file format differs from the first run.
        save_picture(tiff_light, test, std::nullopt);
        const QString tiff_out = out + QStringLiteral("-tiff");
        const Run tiff_run = run_program({"--batch", "--dark", master, "--scale", "40", "--out", tiff_out, tiff_light});
        QVERIFY2(tiff_run.code == 0, qPrintable(tiff_run.errors));
        const Picture tiff_written = load_picture(QDir(tiff_out).filePath(QFileInfo(tiff_light).fileName()));
        QCOMPARE(tiff_written.sample_type(), SampleType::float32);
        // Both results must hold the same bytes of samples, which carries the sample by sample
        // check of the FITS result over to the TIFF one.
        QVERIFY(bytes_of(tiff_written) == bytes_of(written));
        QVERIFY(tiff_written.origin().header_lines.join(u'\n').contains(QStringLiteral("integer samples taken as float")));
        // The analysis finds the light's scale on the pair as the rule takes it.
        const QString auto_out = out + QStringLiteral("-auto");
        // Without --scale the program looks for the scale itself. The light was made at k = 100,
        // which must lie in the range it reports.
        const Run analysed = run_program({"--batch", "--dark", master, "--out", auto_out, light});
        QVERIFY2(analysed.code == 0, qPrintable(analysed.errors));
        const QList<QStringList> rows = table_of(auto_out);
        QVERIFY(field(rows, 1, "status").startsWith(QStringLiteral("ok: ")));
        const int good_from = qRound(field(rows, 1, "good_from_percent").toDouble() * 2.55);
        const int good_to = qRound(field(rows, 1, "good_to_percent").toDouble() * 2.55);
        QVERIFY2(good_from <= 100 && 100 <= good_to, qPrintable(rows[1].join(u' ')));
    }

    // A float master bias of 0..1 with the camera's 16-bit dark frame and
    // lights: all taken as float, the bias in ADU, written as float.
    void a_float_bias_with_16_bit_frames_uses_the_float_rule()
    {
        const QString bias = path(QStringLiteral("master-bias-normalised.fits"));
        // A bias of 200 to 229 ADU, divided by 65535 as a normalised master stores it.
        write_file(bias, fits_fixture(-32, {width, height}, [](int x, int y, int) { return (200 + (x + y) % 30) / 65535.0; }));
        const QString light = make_light(QStringLiteral("float-bias-light.fits"), 100, 42);
        const QString out = path(QStringLiteral("out-float-bias"));
        const Run run = run_program({"--batch", "--dark", dark_, "--bias", bias, "--scale", "40", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture dark = load_picture(dark_);
        const Picture b = load_picture(bias);
        const Picture test = load_picture(light);
        const Picture written = load_picture(QDir(out).filePath(QFileInfo(light).fileName()));
        // One float frame among the three is enough for a float result, although the dark frame
        // and the light are both 16-bit.
        QCOMPARE(written.sample_type(), SampleType::float32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The 16-bit dark sample is only converted, as it is in ADU already, while the
                // bias sample is multiplied by 65535. Leaving that out would make the bias nearly
                // zero, about 0.003 instead of 200.
                const float s = scaled_sample_over_bias(float(dark.row_of<std::uint16_t>(y)[x]),
                                                        b.row_of<float>(y)[x] * 65535.0f, std::uint8_t(102));
                const float c = corrected_sample(float(test.row_of<std::uint16_t>(y)[x]), s);
                if (written.row_of<float>(y)[x] != c)
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2)").arg(x).arg(y)));
            }
        QVERIFY(written.origin().header_lines.join(u'\n').contains(QStringLiteral("DARKFLT =                    T")));
    }

    // An XISF light gives an XISF file, its samples by the rule, its
    // keywords kept and the calibration's added.
    void an_xisf_light_gives_an_xisf_file()
    {
        const QString fits_light = make_light(QStringLiteral("for-xisf.fits"), 120, 41,
                                              {QStringLiteral("EXPTIME =                 180.0 / seconds")});
        const QString light = path(QStringLiteral("light.xisf"));
        // The light goes from FITS to XISF through the program's own reader and writer, so its
        // EXPTIME card has to survive this step before the batch can keep it.
        save_picture(light, load_picture(fits_light), std::nullopt);
        const QString out = path(QStringLiteral("out-xisf"));
        const Run run = run_program({"--batch", "--dark", dark_, "--scale", "40", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture dark = load_picture(dark_);
        const Picture test = load_picture(light);
        const Picture written = load_picture(QDir(out).filePath(QStringLiteral("light.xisf")));
        QCOMPARE(written.origin().kind, FileKind::xisf);
        // With no float frame involved the samples stay 16-bit, and the integer rule applies at 40
        // %, k = 102.
        QCOMPARE(written.sample_type(), SampleType::uint16);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint16_t s = scaled_sample(dark.row_of<std::uint16_t>(y)[x], std::uint8_t(102));
                if (written.row_of<std::uint16_t>(y)[x] != corrected_sample(test.row_of<std::uint16_t>(y)[x], s))
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2)").arg(x).arg(y)));
            }
        const QStringList &cards = written.origin().fits_cards;
        QVERIFY(cards.join(u'\n').contains(QStringLiteral("HISTORY Quarnel: dark frame dark.fits scaled to 40 %")));
        // value(0) gives an empty text when no card matches, so a lost keyword fails the check
        // instead of reading past the end of the list.
        QVERIFY(cards.filter(QStringLiteral("EXPTIME")).value(0).contains(QStringLiteral("180")));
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
        // One sample in 50 on a slanting pattern is hot with 9000, the others have 600. The light
        // uses the same formula, so its hot pixels lie in the same places.
        QVERIFY(write_dng(raw_dark, layout, [](int x, int y) { return std::uint16_t((x * 7 + y * 13) % 50 == 0 ? 9000 : 600); }));
        QVERIFY(write_dng(raw_light, layout, [](int x, int y) {
            // The dark frame at k = 100 in whole numbers over a sky of 2000: 600 becomes 235 and
            // 9000 becomes 3529. The last term adds 0 to 6, so neighbouring samples differ.
            return std::uint16_t(2000 + ((x * 7 + y * 13) % 50 == 0 ? 9000 : 600) * 100 / 255 + (x * y) % 7);
        }));
        const QString out = path(QStringLiteral("out-raw"));
        const Run run = run_program({"--batch", "--dark", raw_dark, "--scale", "40", "--out", out, raw_light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        // Only the suffix changes: IMG_0001.DNG becomes IMG_0001.fits, the upper case of the base
        // name kept.
        const Picture written = load_picture(QDir(out).filePath(QStringLiteral("IMG_0001.fits")));
        const Picture dark = load_picture(raw_dark);
        const Picture light = load_picture(raw_light);
        QCOMPARE(written.size(), light.size());
        QCOMPARE(written.origin().bayer_pattern, light.origin().bayer_pattern);
        // No --pedestal is passed, yet the header names one of 512 ADU: the camera's black level
        // takes that part, and the loop below uses the same number in place of a bias sample.
        QVERIFY(written.origin().fits_cards.join(u'\n').contains(QStringLiteral("pedestal of 512 ADU")));
        // The bounds come from the picture, since the DNG frames are 64 x 48 and not of the size
        // the other frames share.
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
        // Starts like a FITS file but holds no valid header, so the failure comes from the FITS
        // reader and its message says so.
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
        // The good light stands between the two bad ones, so the run has to go on after a failure
        // and the failure after it must not undo what was written.
        const Run run = run_program({"--batch", "--dark", dark_, "--out", out, damaged, good, colour});
        QCOMPARE(run.code, 1);
        const QList<QStringList> rows = table_of(out);
        // Failed lights keep their rows, in the order of the command line: header, damaged, good,
        // colour.
        QCOMPARE(rows.size(), 4);
        QVERIFY2(field(rows, 1, "status").startsWith(QStringLiteral("Cannot read FITS file")),
                 qPrintable(field(rows, 1, "status")));
        // The table and standard error must carry the same message, so a person reading either
        // learns the same.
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
        // These four bytes are no FITS file, so there is nothing in them from which the program
        // could take the file for its own earlier result.
        write_file(existing, "kept");
        Run run = run_program({"--batch", "--dark", dark_, "--out", out, light});
        // A skipped light counts as a failure, so a script that calls the batch notices that not
        // all the files were written.
        QCOMPARE(run.code, 1);
        QCOMPARE(content_of(existing), QByteArray("kept"));
        QVERIFY2(field(table_of(out), 1, "status").startsWith(QStringLiteral("Skipped:")), qPrintable(run.errors));
        run = run_program({"--batch", "--dark", dark_, "--overwrite", "--out", out, light});
        QCOMPARE(run.code, 0);
        // SIMPLE is the first keyword of a FITS file, so the old content is gone and a picture
        // stands in its place.
        QVERIFY(content_of(existing).startsWith("SIMPLE"));
    }

    // A light of another size, channel count or colour mosaic than the dark
    // frame is refused by name with both sides said, counts as failed, and
    // nothing is written for it; the light that fits is written.
    void lights_that_do_not_fit_are_refused_data()
    {
        QTest::addColumn<QByteArray>("light");
        // Phrases that the status must contain, first the light's side and then the dark frame's.
        // An empty list means that the light fits and must be calibrated.
        QTest::addColumn<QStringList>("said");
        QTest::newRow("another size") << fits_fixture(16, {80, 60}, [](int, int, int) { return 900; }, 32768)
                                      << QStringList{"16-bit mono 80 x 60", "16-bit mono 160 x 120"};
        // The same mosaic, stored the other way up (and named for its first
        // row stored): it fits.
        QTest::newRow("the same mosaic stored upwards")
            << fits_fixture(16, {width, height}, [](int, int, int) { return 2900; }, 32768, 1, false, false,
                            {QStringLiteral("BAYERPAT= 'GBRG    '")})
            << QStringList{};
        QTest::newRow("another channel count")
            << fits_fixture(16, {width, height, 3}, [](int, int, int) { return 900; }, 32768)
            << QStringList{"16-bit colour 160 x 120", "16-bit mono 160 x 120"};
        // The dark frame's file is stored top row first with RGGB there; the
        // light's bottom row first, its BAYERPAT naming that row: GBRG there
        // is RGGB at the top of its 120 rows, and GRBG is BGGR.
        QTest::newRow("another mosaic")
            << fits_fixture(16, {width, height}, [](int, int, int) { return 900; }, 32768, 1, false, false,
                            {QStringLiteral("BAYERPAT= 'GRBG    '")})
            << QStringList{"the colour mosaic BGGR at its top-left", "the colour mosaic RGGB at its top-left"};
    }
    void lights_that_do_not_fit_are_refused()
    {
        QFETCH(QByteArray, light);
        QFETCH(QStringList, said);
        const QString misfit = path(QStringLiteral("misfit.fits"));
        write_file(misfit, light);
        // The dark frame and the good light both say RGGB with the top row stored first. The
        // misfits use the shared cards' opposite row order, so a program that compared BAYERPAT
        // alone would refuse the one that fits.
        const QStringList mosaic = {QStringLiteral("BAYERPAT= 'RGGB    '"), QStringLiteral("ROWORDER= 'TOP-DOWN'")};
        const QString good = make_light(QStringLiteral("fits.fits"), 100, 31, mosaic);
        const QString dark = path(QStringLiteral("mosaic-dark.fits"));
        write_file(dark, frame_file(signal_, 255, 0, 5, 1, mosaic));
        // Each data row needs a folder of its own. In a shared one the good light would already be
        // there from the row before.
        const QString out = path(QStringLiteral("out-misfit-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        const Run run = run_program({"--batch", "--dark", dark, "--out", out, misfit, good});
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(rows.size(), 3);
        const QString status = field(rows, 1, "status");
        // The row with the fitting light ends here; what follows checks a refusal.
        if (said.isEmpty()) {
            QVERIFY2(run.code == 0 && status.startsWith(QStringLiteral("ok")), qPrintable(status));
            return;
        }
        QCOMPARE(run.code, 1);
        QVERIFY2(status.startsWith(QStringLiteral("Not calibrated: the light")), qPrintable(status));
        for (const QString &words : said)
            QVERIFY2(status.contains(words), qPrintable(status));
        // A refused light has no scale, and its field is left empty instead of showing a number
        // that was never used.
        QVERIFY(field(rows, 1, "k").isEmpty());
        QVERIFY(run.errors.contains(QStringLiteral("misfit.fits: ") + status));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("misfit.fits"))));
        QVERIFY(field(rows, 2, "status").startsWith(QStringLiteral("ok")));
        QVERIFY(QFileInfo::exists(QDir(out).filePath(QStringLiteral("fits.fits"))));
    }

    // Names that are not UTF-8 stay two files, byte for byte; names with a
    // tab or a line break stay one field of the table each.
    void names_are_kept_byte_for_byte()
    {
        // From here on the folder is held as bytes, since the names to be built under it cannot be
        // written as a QString.
        const QByteArray folder = QFile::encodeName(path(QStringLiteral("odd-names")));
        QVERIFY(QDir().mkpath(QString::fromUtf8(folder)));
        // The lights are made under plain names and renamed by the script. Their scales, 60 and
        // 200, lie far apart, so two results that were mixed up or merged would show.
        make_light(QStringLiteral("odd-names/one.fits"), 60, 61);
        make_light(QStringLiteral("odd-names/two.fits"), 200, 62);
        // The bytes 0xFF and 0xFE never occur in UTF-8. The doubled backslash leaves \377 for
        // printf to turn into the byte. After cd the names and the output folder are relative, and
        // exec makes the exit code the program's own.
        const QByteArray script = "cd '" + folder + "' && mv one.fits \"$(printf 'x\\377.fits')\" && "
            "mv two.fits \"$(printf 'x\\376.fits')\" && "
            "exec \"$QUARNEL\" --batch --dark '" + QFile::encodeName(dark_) + "' --out out "
            "\"$(printf 'x\\377.fits')\" \"$(printf 'x\\376.fits')\"";
        const Run run = run_script(script);
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        QList<Picture> written;
        for (const char *name : {"x\xff.fits", "x\xfe.fits"}) {
            const QByteArray bytes = folder + "/out/" + name;
            // The plain system call takes the bytes as they are, so this finds the file only if
            // its name was kept exactly.
            struct stat status {};
            QVERIFY2(::stat(bytes.constData(), &status) == 0, name);
            written.append(load_picture(file_name_from_bytes(bytes)));
        }
        // Were both names turned into the same replacement character, one result would have
        // overwritten the other; different samples show that there are two.
        QVERIFY(written[0].row_of<std::uint16_t>(5)[5] != written[1].row_of<std::uint16_t>(5)[5]);
        // Read as raw records, because table_of would turn both names into the same text.
        const QList<QList<QByteArray>> records = records_of(content_of(QString::fromUtf8(folder) + "/out/scales.tsv"));
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[1][0], QByteArray("x\xff.fits"));
        QCOMPARE(records[2][0], QByteArray("x\xfe.fits"));
        // Column 1 is k, as calibrates_each_light_at_its_own_scale checks in the header.
        QVERIFY(records[1][1] != records[2][1]); // their own scales
        // Qt cannot name these files to remove them with the folder.
        QCOMPARE(run_script("rm -r '" + folder + "'").code, 0);

        // A tab and a line break are the table's own separators, and a quote at the start of a
        // field is what opens a quoted one. Unquoted, each of the three would be read back as
        // something else.
        const QString tab = make_light(QStringLiteral("a\tb.fits"), 60, 63);
        const QString line = make_light(QStringLiteral("c\nd.fits"), 60, 64);
        const QString quote = make_light(QStringLiteral("\"e.fits"), 60, 65);
        const QString out = path(QStringLiteral("out-odd"));
        const Run odd = run_program({"--batch", "--dark", dark_, "--scale", "20", "--out", out, tab, line, quote});
        QVERIFY2(odd.code == 0, qPrintable(odd.errors));
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(rows.size(), 4);
        // A name that broke its field would give its row more or fewer columns than the header
        // has.
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), rows[0].size());
        QCOMPARE(field(rows, 1, "file"), tab);
        QCOMPARE(field(rows, 2, "file"), line);
        QCOMPARE(field(rows, 3, "file"), quote);
        QCOMPARE(field(rows, 3, "k"), QStringLiteral("51"));
    }

    // --overwrite replaces only what the batch writes: a dark frame or a bias
    // frame under a light's name in the output folder, a light linked there
    // (a symbolic or a hard link) stay as they are, and so does a light that
    // lies in the folder through a link.
    void inputs_are_never_written_over()
    {
        const QString night = path(QStringLiteral("guarded"));
        const QString out = path(QStringLiteral("guarded-out"));
        QVERIFY(QDir().mkpath(night) && QDir().mkpath(out));
        // One light for each way in which an output name can lead to an input: the dark frame, the
        // bias frame, a symbolic link and a hard link.
        QStringList lights;
        for (const char *name : {"as_dark.fits", "as_bias.fits", "linked.fits", "hard.fits"})
            lights << make_light(QStringLiteral("guarded/") + QLatin1String(name), 100, 70 + lights.size());
        const QString dark_there = QDir(out).filePath(QStringLiteral("as_dark.fits"));
        // The dark frame lies in the output folder under the first light's name, so writing that
        // light's result would destroy it.
        QVERIFY(QFile::copy(dark_, dark_there));
        const QString bias_there = QDir(out).filePath(QStringLiteral("as_bias.fits"));
        write_file(bias_there, fits_fixture(16, {width, height}, [](int, int, int) { return 50; }, 32768));
        QVERIFY(QFile::link(lights[2], QDir(out).filePath(QStringLiteral("linked.fits"))));
        // A hard link is a second name of the same file and not a pointer to it, so comparing
        // resolved paths would not reveal that both names are the light.
        QVERIFY(::link(QFile::encodeName(lights[3]).constData(),
                       QFile::encodeName(QDir(out).filePath(QStringLiteral("hard.fits"))).constData()) == 0);
        // The order is the dark frame, the bias frame, then the four lights. The checks further
        // down use it: before[0] is the dark frame and before[2] the first light.
        QList<QByteArray> before;
        for (const QString &file : QStringList{dark_there, bias_there} + lights)
            before << content_of(file);

        // --overwrite is given on purpose: it allows results to be replaced, and the test shows
        // that inputs are not covered by it.
        const Run run = run_program({"--batch", "--dark", dark_there, "--bias", bias_there, "--overwrite", "--out",
                                     out, lights[0], lights[1], lights[2], lights[3]});
        QCOMPARE(run.code, 1);
        const QList<QStringList> rows = table_of(out);
        QCOMPARE(rows.size(), 5);
        const QStringList roles = {"is the dark frame", "is the bias frame", "is the light", "is the light"};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(field(rows, i + 1, "status").startsWith(QStringLiteral("Not written:"))
                         && field(rows, i + 1, "status").contains(roles[i]),
                     qPrintable(field(rows, i + 1, "status")));
        QList<QByteArray> after;
        for (const QString &file : QStringList{dark_there, bias_there} + lights)
            after << content_of(file);
        QCOMPARE(after, before);
        // The link itself must survive too. Replacing it by a regular file would leave the light
        // intact and still change the folder.
        QVERIFY(QFileInfo(QDir(out).filePath(QStringLiteral("linked.fits"))).isSymLink());

        // A light named through a link whose file lies in the output folder.
        const QString inside = QDir(out).filePath(QStringLiteral("inside.fits"));
        // A copy of the first light, so its content can be compared with before[2] after the run.
        QVERIFY(QFile::copy(lights[0], inside));
        const QString via = QDir(night).filePath(QStringLiteral("via.fits"));
        QVERIFY(QFile::link(inside, via));
        const Run linked = run_program({"--batch", "--dark", dark_, "--overwrite", "--out", out, via});
        // Here the whole run is refused with 2, while above only the single lights failed with 1.
        QCOMPARE(linked.code, 2);
        QVERIFY2(linked.errors.contains(QStringLiteral("holds the light")), qPrintable(linked.errors));
        QCOMPARE(content_of(inside), before[2]);

        // A table that is a link to the dark frame.
        const QString table_out = path(QStringLiteral("guarded-table"));
        QVERIFY(QDir().mkpath(table_out));
        // The table would be written through the link into the dark frame. The run has to stop
        // before it writes the table, so the code is again 2.
        QVERIFY(QFile::link(dark_there, QDir(table_out).filePath(QStringLiteral("scales.tsv"))));
        const Run table = run_program({"--batch", "--dark", dark_there, "--out", table_out, lights[0]});
        QCOMPARE(table.code, 2);
        QVERIFY2(table.errors.contains(QStringLiteral("is the dark frame")), qPrintable(table.errors));
        QCOMPARE(content_of(dark_there), before[0]);
    }

    // A night stopped by a signal after its first light: the lights in
    // flight are finished, the table lists exactly the lights whose files
    // are whole (after SIGKILL too, give or take the one being listed), and
    // a rerun keeps them with their scales and calibrates the rest.
    void a_stopped_night_goes_on_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("times");
        // The exit code expected, with two special values: 0 stands for either of the two signal
        // codes and -1 for a process killed from outside.
        QTest::addColumn<int>("code");
        // By custom a process stopped by a signal reports 128 plus the signal's number: 143 for
        // SIGTERM, which is 15, and 130 for SIGINT, which is 2.
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 1 << 130;
        // Two of one signal may arrive as one: the second is the other one,
        // and which of the two pending comes last, the system decides.
        QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << 2 << 0;
        // SIGKILL cannot be caught, so there is no exit code of the program's own and no chance to
        // tidy up.
        QTest::newRow("SIGKILL") << int(SIGKILL) << 1 << -1;
    }
    void a_stopped_night_goes_on()
    {
        QFETCH(int, signal);
        QFETCH(int, times);
        QFETCH(int, code);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString night = path(QStringLiteral("night-") + tag);
        QVERIFY(QDir().mkpath(night));
        // Enough lights that many are still waiting when the signal arrives just after the first.
        // Their scales run from k = 80 to 195 in steps of 5.
        constexpr int count = 24;
        QStringList lights;
        for (int i = 0; i < count; ++i)
            lights << make_light(QStringLiteral("night-%1/light_%2.fits").arg(tag).arg(i, 2, 10, QLatin1Char('0')),
                                 80 + 5 * i, 100 + i);
        const QString out = path(QStringLiteral("night-out-") + tag);

        // On one core: one light in flight, the others waiting.
        QProcess first;
        first.setProcessEnvironment(without_display());
        // waitForReadyRead watches the current read channel. Without this line it would wait on
        // standard output, which stays empty, and miss the progress.
        first.setReadChannel(QProcess::StandardError);
        // taskset replaces itself with the program it starts, so the process number stays the same
        // and the signals below reach the program and not a wrapper.
        first.start(QStringLiteral("taskset"), QStringList{"-c", first_core(), QStringLiteral(QUARNEL_PROGRAM),
                                                           "--batch", "--dark", dark_, "--out", out} + lights);
        QByteArray progress;
        // Collects the output piece by piece, since a line may arrive in parts. The loop also ends
        // after 60 seconds of silence or when the process ends, and the check after it tells these
        // cases apart.
        while (!progress.contains("[1/") && first.waitForReadyRead(60000))
            progress += first.readAllStandardError();
        QVERIFY2(progress.contains("[1/"), progress.constData());
        QVERIFY(::kill(pid_t(first.processId()), signal) == 0);
        // The second signal is SIGINT in any case, so in the row with two signals it differs from
        // the SIGTERM before it.
        if (times > 1)
            QVERIFY(::kill(pid_t(first.processId()), SIGINT) == 0);
        QVERIFY(first.waitForFinished(60000));
        progress += first.readAllStandardError();
        // Qt reports a process ended by a signal as a crash. The normal exit demanded in the other
        // rows therefore shows that the program caught the signal and ended by itself.
        if (code < 0) {
            QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(first.exitStatus(), QProcess::NormalExit);
            if (code > 0)
                QCOMPARE(first.exitCode(), code);
            else
                QVERIFY2(first.exitCode() == 130 || first.exitCode() == 143, qPrintable(QString::number(first.exitCode())));
            // A second signal stops at once, without the table's last write.
            QCOMPARE(progress.contains("stopped by a signal"), times == 1);
        }
        // In these cases the program had no orderly end, so one light may be written whole without
        // being in the table yet.
        const bool at_once = code < 0 || times > 1;

        QStringList written = QDir(out).entryList({"*.fits"}, QDir::Files);
        // Hidden files are counted as well, so a temporary file left behind is found whatever its
        // name. The one extra file is scales.tsv.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), written.size() + 1); // no leftovers
        const QList<QStringList> rows = table_of(out);
        QStringList listed;
        // The scale and the bytes of each listed light as the first run left them, compared after
        // the second run.
        QHash<QString, QString> scales;
        QHash<QString, QByteArray> files;
        for (int r = 1; r < rows.size(); ++r) {
            const QString name = QFileInfo(field(rows, r, "file")).fileName();
            QVERIFY2(field(rows, r, "status").startsWith(QStringLiteral("ok")), qPrintable(field(rows, r, "status")));
            listed << name;
            scales[name] = field(rows, r, "k");
            files[name] = content_of(QDir(out).filePath(name));
        }
        // A row without its file would make a rerun rely on a result that does not exist, so this
        // direction has no tolerance. The difference counted next is therefore never negative.
        for (const QString &name : std::as_const(listed))
            QVERIFY2(written.contains(name), qPrintable(name));
        QVERIFY(written.size() - listed.size() <= (at_once ? 1 : 0));
        // The signal was sent only after the first progress line, so at least one light must be
        // listed by then, even after SIGKILL.
        QVERIFY(!listed.isEmpty());

        // The same command without --overwrite: the program has to recognise its own files, or it
        // would skip them as foreign and end with 1.
        const Run again = run_program(QStringList{"--batch", "--dark", dark_, "--out", out} + lights);
        QVERIFY2(again.code == 0, qPrintable(again.errors));
        const QList<QStringList> all = table_of(out);
        QCOMPARE(all.size(), count + 1);
        for (int r = 1; r <= count; ++r) {
            const QString name = QFileInfo(field(all, r, "file")).fileName();
            const QString status = field(all, r, "status");
            QVERIFY2(status.startsWith(QStringLiteral("ok")), qPrintable(status));
            QVERIFY(!field(all, r, "k").isEmpty());
            // Three cases. A listed light is kept with the same k and the same bytes; one without
            // a file is calibrated now and may not claim to be kept; one written but not listed
            // may go either way and only has to be ok.
            if (listed.contains(name)) {
                QVERIFY2(status.startsWith(QStringLiteral("ok: kept from an earlier run")), qPrintable(status));
                QCOMPARE(field(all, r, "k"), scales[name]);
                QCOMPARE(content_of(QDir(out).filePath(name)), files[name]);
            } else if (!written.contains(name)) {
                QVERIFY2(!status.contains(QStringLiteral("kept")), qPrintable(status));
            }
        }
        QCOMPARE(QDir(out).entryList({"*.fits"}, QDir::Files).size(), count);
    }

    // A light warmer than the dark frame (its dark current 120 % of the
    // dark frame's) gets its scale past 100 %, the rule's samples at it and
    // cards that say so; --max-scale 100 keeps it at 100 %.
    void a_warm_light_is_scaled_past_full_scale()
    {
        // 306 / 255 = 1.2, so the light holds 120 % of the dark frame's signal.
        const QString warm = make_light(QStringLiteral("warm.fits"), 306, 90);
        const Picture dark = load_picture(dark_);
        const Picture light = load_picture(warm);
        for (const bool capped : {false, true}) {
            const QString out = path(capped ? QStringLiteral("out-warm-capped") : QStringLiteral("out-warm"));
            QStringList arguments = {"--batch", "--dark", dark_, "--out", out, warm};
            if (capped)
                arguments << "--max-scale" << "100";
            const Run run = run_program(arguments);
            QVERIFY2(run.code == 0, qPrintable(run.errors));
            const QList<QStringList> rows = table_of(out);
            const int k = field(rows, 1, "k").toInt();
            // With the cap the scale stops at k = 255, and the status still names the 120 % the
            // light would need, so the person sees that the dark frame is too weak.
            if (capped) {
                QCOMPARE(k, 255);
                QVERIFY2(field(rows, 1, "status").contains(QStringLiteral("best about 120 %")),
                         qPrintable(field(rows, 1, "status")));
                // The progress line carries the table's warning.
                QVERIFY2(run.errors.contains(QStringLiteral("warm.fits: 100.0 % (k 255), dark frame too weak (best "
                                                            "about 120 %)")),
                         qPrintable(run.errors));
            } else {
                // A little room around 306 for the noise: 300 to 312 is about 117.6 to 122.4 %.
                QVERIFY2(k >= 300 && k <= 312, qPrintable(field(rows, 1, "k")));
                QVERIFY(field(rows, 1, "good_from_percent").toDouble() <= 120.0);
                QVERIFY(field(rows, 1, "good_to_percent").toDouble() >= 120.0);
                // The comparison of doubles is tight, so the percent column has to carry many
                // decimals and not just the one of the progress line.
                QCOMPARE(field(rows, 1, "percent").toDouble(), k * 100.0 / 255);
                QVERIFY2(run.errors.contains(QStringLiteral("(k %1)").arg(k)), qPrintable(run.errors));
            }
            const Picture written = load_picture(QDir(out).filePath(QStringLiteral("warm.fits")));
            const QStringList &cards = written.origin().header_lines;
            // A missing card gives an empty text and so 0, which cannot equal the k of either run.
            QCOMPARE(fits_card_value(cards, QStringLiteral("DARKK")).value_or(QString()).toInt(), k);
            // The card holds the percentage rounded to four decimals: k = 306 gives 120 and k =
            // 301 gives 118.0392.
            QCOMPARE(fits_card_value(cards, QStringLiteral("DARKSCAL")).value_or(QString()).toDouble(),
                     std::round(k * 100.0 / 255 * 1e4) / 1e4);
            QVERIFY(cards.join(u'\n').contains(QStringLiteral("(k = %1 of 255)").arg(k)));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The rule is written out here, since a k past 255 does not fit the 8-bit
                    // scale that the other tests pass to scaled_sample. A dark sample of 20000 at
                    // k = 306 becomes 24000, and a light sample of 26000 is left with 2000.
                    // Differences below zero end at 0.
                    const std::int64_t s = std::int64_t(dark.row_of<std::uint16_t>(y)[x]) * k / 255;
                    const std::int64_t t = light.row_of<std::uint16_t>(y)[x];
                    QCOMPARE(std::int64_t(written.row_of<std::uint16_t>(y)[x]), std::max<std::int64_t>(0, t - s));
                }
        }
    }

    // A calibrated light says what it said: every card of its own as it was
    // (EXPTIME, EXPOSURE, DATE-OBS among them), with only cards of the
    // calibration added, none of their comments cut.
    void a_light_keeps_its_own_cards()
    {
        const QStringList own = {QStringLiteral("EXPTIME =                 120. / [s] exposure time"),
                                 QStringLiteral("EXPOSURE=                 120. / [s] exposure time"),
                                 QStringLiteral("DATE-OBS= '2026-12-14T21:30:05.250'"),
                                 QStringLiteral("OBJECT  = 'M 42    '"),
                                 QStringLiteral("FILTER  = 'Ha      '"),
                                 QStringLiteral("CCD-TEMP=                 -9.8"),
                                 QStringLiteral("HISTORY taken by the capture program")};
        const QString light = make_light(QStringLiteral("carded.fits"), 150, 80, own);
        // The name has 53 characters. With the keyword and the quotes it takes 65 of a FITS card's
        // 80 columns, too many to leave room for the comment as well, so the header must give the
        // explanation in full elsewhere.
        const QString bias = path(QStringLiteral("a_master_bias_of_the_night_of_2026-12-14_at_-10C.fits"));
        write_file(bias, fits_fixture(16, {width, height}, [](int, int, int) { return 20; }, 32768));
        const QString out = path(QStringLiteral("out-cards"));
        const Run run = run_program({"--batch", "--dark", dark_, "--bias", bias, "--output-pedestal", "100",
                                     "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture before = load_picture(light);
        const Picture after = load_picture(QDir(out).filePath(QStringLiteral("carded.fits")));
        // Whole cards are compared, with spacing and comment, so a value that was rewritten in
        // another style counts as lost.
        for (const QString &card : before.origin().fits_cards)
            QVERIFY2(after.origin().fits_cards.contains(card), qPrintable(card));
        // Beyond the light's own cards and the data's layout, only ours.
        const QStringList layout = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND", "BZERO", "BSCALE", "END"};
        // The keywords a calibration may add. A new card written by the program has to be entered
        // here, or the loop below reports it.
        const QStringList ours = {"DARKSCAL", "DARKK", "DARKFILE", "BIASFILE", "BIASPED", "OUTPED", "HISTORY",
                                  "COMMENT", "CONTINUE", "LONGSTRN"};
        // The keyword of a FITS card is its first eight columns, padded with spaces.
        QStringList own_keys;
        for (const QString &card : before.origin().header_lines)
            own_keys << card.left(8).trimmed();
        // Two checks for each card of the result: its keyword must be known, and if the light had
        // the keyword already the card must be one of the light's, unchanged. Layout cards may
        // differ, and HISTORY and COMMENT may gain lines, so these are left out of the second
        // check.
        for (const QString &card : after.origin().header_lines) {
            const QString key = card.left(8).trimmed();
            QVERIFY2(own_keys.contains(key) || layout.contains(key) || ours.contains(key), qPrintable(card));
            if (own_keys.contains(key) && !layout.contains(key) && key != u"HISTORY" && key != u"COMMENT")
                QVERIFY2(before.origin().header_lines.contains(card), qPrintable(card));
        }
        const QString header = after.origin().header_lines.join(u'\n');
        QCOMPARE(fits_card_value(after.origin().header_lines, QStringLiteral("OUTPED")).value_or(QString()).toDouble(),
                 100.0);
        QVERIFY(fits_card_value(after.origin().header_lines, QStringLiteral("DARKK")));
        // The full sentence must be there, as the long file name leaves no room for it on the card
        // itself.
        QVERIFY2(header.contains(QStringLiteral("BIASFILE: bias frame kept out of the scaling")), qPrintable(header));
        QVERIFY(header.contains(QStringLiteral("HISTORY Quarnel: dark frame dark.fits scaled to")));
        // The shared dark frame has no exposure card, so the result must not state an exposure for
        // it.
        QVERIFY(!header.contains(QStringLiteral("DARKEXP")));
        // The exposure is read from the light's card, 120 seconds, and must not be altered by the
        // calibration.
        QCOMPARE(frame_facts(after.origin()).exposure_seconds, std::optional<double>(120.0));
    }

    // A calibrated raw light: stored top row first with ROWORDER =
    // 'TOP-DOWN', BAYERPAT naming the colours of its first stored 2 x 2
    // samples (a sky of its own level per colour), by cfitsio's reading and
    // by astropy's; its black level no longer claimed.
    void a_raw_light_keeps_its_mosaic_phase_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const char *pattern : {"RGGB", "GBRG", "BGGR", "GRBG"})
            QTest::newRow(pattern) << QString::fromLatin1(pattern);
    }
    void a_raw_light_keeps_its_mosaic_phase()
    {
        QFETCH(QString, pattern);
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        layout.pattern = pattern;
        // Three levels well apart, so the level of a sample tells its colour and a mosaic shifted
        // by one row or column is noticed.
        const std::map<char, int> sky = {{'R', 1800}, {'G', 2900}, {'B', 1300}};
        // The four letters are the 2 x 2 block row by row. For GBRG, (0, 0) is G, (1, 0) is B, (0,
        // 1) is R and (1, 1) is G.
        const auto colour = [&](int x, int y) { return char(pattern[(y % 2) * 2 + x % 2].toLatin1()); };
        const QString raw_dark = path(QStringLiteral("phase-dark-%1.dng").arg(pattern));
        const QString raw_light = path(QStringLiteral("phase-%1.dng").arg(pattern));
        QVERIFY(write_dng(raw_dark, layout, [](int, int) { return std::uint16_t(530); }));
        // The sky is added on top of 512, giving 2312 for red, 3412 for green and 1812 for blue.
        QVERIFY(write_dng(raw_light, layout, [&](int x, int y) { return std::uint16_t(512 + sky.at(colour(x, y))); }));
        const QString out = path(QStringLiteral("out-phase-%1").arg(pattern));
        // At scale 0 the dark frame's signal above the black level drops out, so the result can be
        // compared with the plain sky levels.
        const Run run = run_program({"--batch", "--dark", raw_dark, "--scale", "0", "--out", out, raw_light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const QString written = QDir(out).filePath(QStringLiteral("phase-%1.fits").arg(pattern));
        const Picture back = load_picture(written);
        const QString header = back.origin().header_lines.join(u'\n');
        QVERIFY2(header.contains(QStringLiteral("ROWORDER= 'TOP-DOWN'")), qPrintable(header));
        // A card of 0 passes and so does a header without the card, as an empty text reads as 0. A
        // level of 512 kept from the camera would make other programs subtract it a second time.
        QCOMPARE(fits_card_value(back.origin().header_lines, QStringLiteral("BLKLEVEL")).value_or(QString()).toDouble(),
                 0.0);
        QVERIFY(header.contains(QStringLiteral("camera's black level")));
        // The text describes the first thing found wrong; empty means that the levels match the
        // pattern the header names.
        const QString fault = first_block_fault(written, sky);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QString astropy = first_block_fault_astropy(written, sky);
        // A text starting with skip: says that this second reading could not be made. It comes
        // after the first check, so that one has been made in any case.
        if (astropy.startsWith(QStringLiteral("skip:")))
            QSKIP(qPrintable(astropy));
        QVERIFY2(astropy.isEmpty(), qPrintable(astropy));
    }

    // An output pedestal is added to every corrected sample before the clip
    // at zero and recorded; float lights may keep samples below zero.
    void an_output_pedestal_lifts_a_dark_sky_data()
    {
        QTest::addColumn<int>("bitpix");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<double>("pedestal");
        // Whether samples below zero are cut to 0, which is so unless --no-clip is given.
        QTest::addColumn<bool>("clip");
        QTest::newRow("16-bit on 100 ADU") << 16 << QStringList{"--output-pedestal", "100"} << 100.0 << true;
        QTest::newRow("float on 100 ADU") << -32 << QStringList{"--output-pedestal", "100"} << 100.0 << true;
        QTest::newRow("float unclipped") << -32 << QStringList{"--no-clip"} << 0.0 << false;
        // A pedestal with a fraction appears only with float samples; 16-bit ones cannot hold it,
        // and refusals_write_nothing_data has the refusal for that.
        QTest::newRow("float on 2.5 ADU, unclipped") << -32 << QStringList{"--output-pedestal", "2.5", "--no-clip"}
                                                     << 2.5 << false;
    }
    void an_output_pedestal_lifts_a_dark_sky()
    {
        QFETCH(int, bitpix);
        QFETCH(QStringList, options);
        QFETCH(double, pedestal);
        QFETCH(bool, clip);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        // 16-bit FITS samples need the offset of 32768 to reach 0 to 65535; float samples are
        // stored as they are.
        const double zero = bitpix == 16 ? 32768 : 0;
        const QString dark = path(QStringLiteral("sky-dark-%1.fits").arg(tag));
        const QString light = path(QStringLiteral("sky-%1.fits").arg(tag));
        // A sky of 3 ADU with noise of 5 under a dark current of 40.
        std::mt19937 random(5);
        // The dark current is 40 to 48 in a pattern without noise. The light repeats the pattern,
        // so the difference is the sky with its noise alone.
        write_file(dark, fits_fixture(bitpix, {width, height}, [&](int x, int y, int) { return 40.0 + (x * y) % 9; }, zero));
        write_file(light, fits_fixture(bitpix, {width, height}, [&](int x, int y, int) {
            return std::max(0.0, std::round(3 + 40.0 + (x * y) % 9 + std::normal_distribution<double>(0, 5)(random)));
        }, zero));
        const QString out = path(QStringLiteral("out-sky-%1").arg(tag));
        // 100 % is k = 255, so the dark sample is taken off whole. A sky of 3 with noise of 5 then
        // falls below zero in many samples, which is what the pedestal and --no-clip are about.
        const Run run = run_program(QStringList{"--batch", "--dark", dark, "--scale", "100", "--out", out, light} + options);
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture d = load_picture(dark);
        const Picture t = load_picture(light);
        const Picture written = load_picture(QDir(out).filePath(QFileInfo(light).fileName()));
        int below_zero = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (bitpix == 16) {
                    // The sum is made in int, where it may go below zero, and cut only at the end.
                    // With a light sample of 41, a dark one of 45 and a pedestal of 100 the result
                    // is 96; cutting before the pedestal was added would give 100.
                    const int c = t.row_of<std::uint16_t>(y)[x] + int(pedestal) - d.row_of<std::uint16_t>(y)[x];
                    QCOMPARE(int(written.row_of<std::uint16_t>(y)[x]), std::max(0, c));
                } else {
                    // The pedestal is added after the subtraction, and the cut at zero comes last
                    // and only when clipping is on.
                    const float s = t.row_of<float>(y)[x] - d.row_of<float>(y)[x] * 255.0f / 255.0f;
                    const float c = s + float(pedestal);
                    QCOMPARE(written.row_of<float>(y)[x], clip && c < 0 ? 0.0f : c);
                    below_zero += written.row_of<float>(y)[x] < 0;
                }
            }
        // Works both ways: with clipping no sample may be negative, and without it some must be,
        // which also proves that the data is dark enough to test this.
        QCOMPARE(below_zero > 0, !clip);
        const auto outped = fits_card_value(written.origin().header_lines, QStringLiteral("OUTPED"));
        // The card is written only for a pedestal other than zero, so a file without one makes no
        // mention of it.
        QCOMPARE(outped.has_value(), pedestal != 0);
        if (outped)
            QCOMPARE(outped->toDouble(), pedestal);
    }

    // A rerun keeps the lights an earlier run wrote, whatever their kind: a
    // TIFF light's scale is read back from its description; a file not of
    // this batch (another dark frame) is left as it is and said so.
    void a_rerun_keeps_what_this_batch_wrote()
    {
        const QString tiff_dark = path(QStringLiteral("rerun-dark.tif"));
        const QString tiff_light = path(QStringLiteral("rerun-light.tif"));
        TiffLayout layout;
        layout.bits = 16;
        write_file(tiff_dark, tiff_fixture(tiff_dark, {width, height}, layout,
                                           [&](int x, int y, int) { return signal_[std::size_t(y * width + x)]; }));
        // The dark frame's signal at k = 150 over a sky of 1000, with 0 to 4 added in a fixed
        // pattern in place of noise.
        write_file(tiff_light, tiff_fixture(tiff_light, {width, height}, layout, [&](int x, int y, int) {
            return std::round(1000 + signal_[std::size_t(y * width + x)] * 150 / 255 + (x * 7 + y * 3) % 5);
        }));
        const QString out = path(QStringLiteral("out-rerun"));
        const Run first = run_program({"--batch", "--dark", tiff_dark, "--out", out, tiff_light});
        QVERIFY2(first.code == 0, qPrintable(first.errors));
        const QString written = QDir(out).filePath(QStringLiteral("rerun-light.tif"));
        const QByteArray bytes = content_of(written);
        // Kept as the table's text, so the second run has to give the very same number and not
        // just a near one.
        const QString k = field(table_of(out), 1, "k");
        // The same command again, without --overwrite. The table is written anew, so the k in it
        // must come from what the first run left behind.
        const Run again = run_program({"--batch", "--dark", tiff_dark, "--out", out, tiff_light});
        QVERIFY2(again.code == 0, qPrintable(again.errors));
        QVERIFY2(field(table_of(out), 1, "status").startsWith(QStringLiteral("ok: kept from an earlier run")),
                 qPrintable(field(table_of(out), 1, "status")));
        QCOMPARE(field(table_of(out), 1, "k"), k);
        QCOMPARE(content_of(written), bytes);

        // Another dark frame did not write it: left alone, and a failure.
        const QString other_dark = path(QStringLiteral("rerun-other-dark.tif"));
        // A byte for byte copy under another name: the samples are the same, so a comparison of
        // the pictures alone could not tell the two dark frames apart.
        QVERIFY(QFile::copy(tiff_dark, other_dark));
        const Run other = run_program({"--batch", "--dark", other_dark, "--out", out, tiff_light});
        // The file in the folder belongs to another calibration, so it is neither kept as a result
        // nor replaced, and the light counts as failed.
        QCOMPARE(other.code, 1);
        QVERIFY2(field(table_of(out), 1, "status").startsWith(QStringLiteral("Skipped:")),
                 qPrintable(field(table_of(out), 1, "status")));
        QCOMPARE(content_of(written), bytes);
    }

    // A TIFF light says what it said, as a TIFF file says it: the exposure
    // and the time in EXIF, the mosaic in the CFA tags, read back as the
    // light's own cards and pattern.
    void a_tiff_light_keeps_what_it_recorded()
    {
        TiffLayout layout;
        layout.bits = 16;
        // The dark frame gets the same layout as the light, so the two mosaics agree and the pair
        // is accepted.
        layout.cfa = QStringLiteral("GBRG");
        layout.exif_exposure = 120;
        layout.exif_taken = QStringLiteral("2026:12:14 21:30:05");
        const QString dark = path(QStringLiteral("recorded-dark.tif"));
        const QString light = path(QStringLiteral("recorded.tif"));
        write_file(dark, tiff_fixture(dark, {width, height}, layout, [](int x, int y, int) { return 300 + (x * y) % 50; }));
        write_file(light, tiff_fixture(light, {width, height}, layout, [](int x, int y, int) { return 2000 + (x * y) % 50; }));
        const QString out = path(QStringLiteral("out-recorded"));
        const Run run = run_program({"--batch", "--dark", dark, "--scale", "50", "--out", out, light});
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        const Picture before = load_picture(light);
        const Picture after = load_picture(QDir(out).filePath(QStringLiteral("recorded.tif")));
        QCOMPARE(after.origin().bayer_pattern, QStringLiteral("GBRG"));
        // The lists must be equal, so the calibration may not add its own notes to the cards read
        // from a TIFF file either.
        QCOMPARE(after.origin().fits_cards, before.origin().fits_cards);
        QCOMPARE(frame_facts(after.origin()).exposure_seconds, std::optional<double>(120.0));
        // EXIF writes the date with colons and a space; the facts give it with hyphens and a T.
        QCOMPARE(frame_facts(after.origin()).taken, QStringLiteral("2026-12-14T21:30:05"));
    }

    // Usage errors and an unusable dark frame end with 2, and nothing is
    // written: no folder, no table.
    void refusals_write_nothing_data()
    {
        // Words starting with @ stand for paths. refusals_write_nothing replaces them, as it makes
        // the files they name.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no dark") << QStringList{"--batch", "--out", "@out", "@light"} << "--batch needs --dark";
        QTest::newRow("no folder") << QStringList{"--batch", "--dark", "@dark", "@light"} << "--batch needs --out";
        QTest::newRow("no light") << QStringList{"--batch", "--dark", "@dark", "--out", "@out"}
                                  << "--batch needs at least one LIGHT";
        // The last character is the letter o. A reader that took the leading digits and stopped
        // would accept this as 6.
        QTest::newRow("a scale that is no number")
            << QStringList{"--batch", "--dark", "@dark", "--scale", "6o", "--out", "@out", "@light"}
            << "--scale takes auto or a percentage from 0 to 100, not \"6o\"";
        // A given scale ends at 100 %, although the analysis may go past it, as
        // a_warm_light_is_scaled_past_full_scale shows.
        QTest::newRow("a scale past 100 %")
            << QStringList{"--batch", "--dark", "@dark", "--scale", "120", "--out", "@out", "@light"}
            << "--scale takes auto or a percentage from 0 to 100, not \"120\"";
        QTest::newRow("a scale below 0 %")
            << QStringList{"--batch", "--dark", "@dark", "--scale", "-5", "--out", "@out", "@light"}
            << "--scale takes auto or a percentage from 0 to 100, not \"-5\"";
        QTest::newRow("a scale past --max-scale")
            << QStringList{"--batch", "--dark", "@dark", "--scale", "80", "--max-scale", "50", "--out", "@out", "@light"}
            << "--scale 80 lies past --max-scale 50";
        QTest::newRow("a cap past 300 %")
            << QStringList{"--batch", "--dark", "@dark", "--max-scale", "301", "--out", "@out", "@light"}
            << "--max-scale takes a percentage from 0 to 300, not \"301\"";
        QTest::newRow("an output pedestal that is no number")
            << QStringList{"--batch", "--dark", "@dark", "--output-pedestal", "ten", "--out", "@out", "@light"}
            << "--output-pedestal takes a number of ADU, not \"ten\"";
        // This can be refused only once the sample type is known, so the message comes after the
        // frames' kind has been looked at and still before anything is written.
        QTest::newRow("an output pedestal 16-bit samples cannot hold")
            << QStringList{"--batch", "--dark", "@dark", "--output-pedestal", "0.5", "--out", "@out", "@light"}
            << "An output pedestal of 0.5 ADU cannot be added to 16-bit mono samples";
        QTest::newRow("an unknown option") << QStringList{"--batch", "--dark", "@dark", "--bogus", "--out", "@out", "@light"}
                                           << "Unknown option 'bogus'";
        QTest::newRow("a dark that is not there")
            << QStringList{"--batch", "--dark", "@missing", "--out", "@out", "@light"} << "Cannot open file";
        // @here is the folder in which the light itself lies, so the results would land among the
        // inputs.
        QTest::newRow("the folder holds a light")
            << QStringList{"--batch", "--dark", "@dark", "--out", "@here", "@light"} << "holds the light";
        // The dark frame serves as bias frame here; what is refused is the pair of options and not
        // the file.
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
        // 16-bit samples end at 65535. Unlike the raw frame's black level above, this number was
        // given by the user, so the message calls it a pedestal.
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
        // Listed after the inputs are written and before the run, so any later difference comes
        // from the program.
        const QStringList before = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Edits this row's own copy of the arguments. Arguments without a placeholder pass through
        // unchanged.
        for (QString &argument : arguments) {
            argument.replace(QStringLiteral("@dark"), dark_).replace(QStringLiteral("@missing"), path("missing.fits"));
            argument.replace(QStringLiteral("@out"), out).replace(QStringLiteral("@here"), folder_.path());
            argument.replace(QStringLiteral("@light"), light);
            argument.replace(QStringLiteral("@colour"), colour).replace(QStringLiteral("@raw-black"), raw_black);
        }
        const Run run = run_program(arguments);
        QCOMPARE(run.code, 2);
        // The message must be the program's own, marked by its name at the start, and contain the
        // words of the data row.
        QVERIFY2(run.errors.startsWith(QStringLiteral("quarnel: ")) && run.errors.contains(message),
                 qPrintable(run.errors));
        // A camera's black level is no pedestal anyone gave.
        if (message.contains(QStringLiteral("black level")))
            QVERIFY2(!run.errors.contains(QStringLiteral("pedestal")), qPrintable(run.errors));
        // The rows share this folder name, so a folder made by one of them would make the later
        // rows fail as well.
        QVERIFY(!QFileInfo::exists(out));
        // Catches files written elsewhere than in the output folder, such as a table left next to
        // the light in the row that uses @here.
        QCOMPARE(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
};

// Starts the tests without a GUI application object, so the test program needs no display either.
// The class is defined in a source file and not in a header, so the moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TestBatchCommand)
#include "test_batch_command.moc"
