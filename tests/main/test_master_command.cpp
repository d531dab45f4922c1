// A master made on the command line, run as a person runs it from a
// terminal, with no display at all: what it writes, what it says, and its
// exit codes.
#include "file_fixtures.h"
#include "support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What a finished run leaves behind. For a run with --help, errors holds standard output instead,
// as run_program picks the stream by that argument.
struct Run {
    int code;
    QString errors; // standard error
};

// Blocks until the child ends, then hands back its exit code and text. It returns a value, so it
// cannot use QVERIFY, which returns without one; qFatal ends the whole test program instead.
Run run_program(const QStringList &arguments)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
    // A program that cannot be started also lands here, since waitForFinished then returns false.
    if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
        qFatal("the program did not end");
    const QByteArray out = program.readAllStandardOutput();
    // This holds for each run made through here: without --help, a single byte on standard output
    // ends the tests, so messages have to go to standard error.
    if (!out.isEmpty() && !arguments.contains(QStringLiteral("--help")))
        qFatal("the master printed to standard output");
    return {program.exitCode(), QString::fromLocal8Bit(arguments.contains(QStringLiteral("--help")) ? out : program.readAllStandardError())};
}

// A card's value in a FITS file, without quotes.
QString card_of(const QString &path, const char *keyword)
{
    // CFITSIO calls pass an earlier error along in status, so one look at the end covers all
    // three. A file that does not open and a keyword that is not there both give an empty string.
    // A text value comes padded and in quotes: 'mean    ' becomes mean.
    fitsfile *file = nullptr;
    int status = 0;
    char value[FLEN_VALUE] = {};
    fits_open_file(&file, path.toLocal8Bit().constData(), READONLY, &status);
    fits_read_keyword(file, keyword, value, nullptr, &status);
    fits_close_file(file, &status);
    return status ? QString() : QString::fromLatin1(value).remove(u'\'').trimmed();
}

} // namespace

// Qt Test runs initTestCase first, and the other slots share the folder and the frames it makes.
// Files written by one slot stay for the next, so a slot that looks at the folder has to compare
// it with its own earlier listing, not with a fixed one.
class TestMasterCommand : public QObject {
    Q_OBJECT

private:
    // The folder and all that the tests wrote in it are removed when this object is destroyed.
    QTemporaryDir folder_;
    QStringList frames_;

    QString path(const QString &name) const { return folder_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        for (int f = 0; f < 4; ++f) {
            frames_ << path(QStringLiteral("dark%1.fits").arg(f));
            // Frames 0 to 2 get 60.0 and frame 3 gets 120.0, which brings on the warning of mixed
            // exposures. The width of 20 ends the number in column 30, as the fixed FITS card
            // format has it.
            const QStringList cards{QStringLiteral("EXPTIME = %1").arg(f == 3 ? 120.0 : 60.0, 20, 'f', 1),
                                    "IMAGETYP= 'DARK'", "BAYERPAT= 'RGGB'"};
            // Frame 2 is the outlier: at x = 0, y = 0 the four frames hold 500, 501, 9500 and 503.
            write_file(frames_.last(), fits_fixture(16, {20, 16}, [f](int x, int y, int) { return 500 + x + y + (f == 2 ? 9000 : f); },
                                                    32768, 1, false, false, cards));
        }
        // Width and height match the dark frames, so the three planes are what sets this file
        // apart.
        write_file(path(QStringLiteral("colour.fits")), fits_fixture(16, {20, 16, 3}, [](int, int, int) { return 5; }, 32768));
        // Three bytes are enough here: the file only has to exist, and its content shows later
        // whether a refused run touched it.
        write_file(path(QStringLiteral("existing.fits")), "old");
    }

    // Written with exit 0, the rule and the options in its header, a
    // warning of mixed exposures on the way.
    void writes_the_master_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("combine");
        QTest::addColumn<QString>("reject");
        // The lower bound as the REJLOW card spells it, "3." for 3. It is empty where nothing is
        // rejected, because card_of gives an empty string for a card that is not there.
        QTest::addColumn<QString>("low");
        QTest::newRow("the defaults") << QStringList{} << "mean" << "sigma" << "3.";
        QTest::newRow("median") << QStringList{"--combine", "median"} << "median" << "none" << "";
        QTest::newRow("winsorized") << QStringList{"--reject", "winsor", "--sigma", "2,4.5"} << "mean" << "winsor" << "2.";
        QTest::newRow("no rejection") << QStringList{"--combine", "mean", "--reject", "none"} << "mean" << "none" << "";
    }
    void writes_the_master()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, combine);
        QFETCH(QString, reject);
        QFETCH(QString, low);
        // Each row gets a file of its own, "no rejection" becoming master-no-rejection.fits, so
        // the first run never meets an existing master.
        const QString out = path(QStringLiteral("master-%1.fits").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        const Run run = run_program(QStringList{"--master", "--out", out} + options + frames_);
        QVERIFY2(run.code == 0, qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QStringLiteral("quarnel: warning: EXPTIME runs from 60 s")), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QFileInfo(out).fileName() + QStringLiteral(" written")), qPrintable(run.errors));
        QCOMPARE(card_of(out, "NCOMBINE"), QStringLiteral("4"));
        QCOMPARE(card_of(out, "COMBINE"), combine);
        QCOMPARE(card_of(out, "REJECT"), reject);
        QCOMPARE(card_of(out, "REJLOW"), low);
        QCOMPARE(card_of(out, "IMAGETYP"), QStringLiteral("Dark Frame"));
        // -32 is the FITS code for 32-bit floating point, which keeps the fractions of a mean.
        QCOMPARE(card_of(out, "BITPIX"), QStringLiteral("-32"));
        // --overwrite replaces it; without, it stays.
        QCOMPARE(run_program(QStringList{"--master", "--out", out} + frames_).code, 2);
        QCOMPARE(run_program(QStringList{"--master", "--overwrite", "--out", out} + frames_).code, 0);
    }

    // Refusals end with 2 and write nothing.
    void refusals_write_nothing_data()
    {
        // Arguments may hold placeholders, which the test slot expands: @frames for all four dark
        // frames, @frame for the first, @out for a file that does not exist yet and @folder for
        // the shared folder. The message is only a part of what has to be printed.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output") << QStringList{"--master", "@frames"} << "--master needs --out FILE";
        QTest::newRow("one frame") << QStringList{"--master", "--out", "@out", "@frame"} << "--master needs at least 2 FRAMEs";
        QTest::newRow("an unknown combine") << QStringList{"--master", "--combine", "avg", "--out", "@out", "@frames"}
                                            << "--combine takes median or mean, not \"avg\"";
        QTest::newRow("an unknown rejection") << QStringList{"--master", "--reject", "clip", "--out", "@out", "@frames"}
                                              << "--reject takes sigma, winsor or none, not \"clip\"";
        QTest::newRow("a median that rejects")
            << QStringList{"--master", "--combine", "median", "--reject", "sigma", "--out", "@out", "@frames"}
            << "--reject and --sigma go with --combine mean";
        QTest::newRow("one bound") << QStringList{"--master", "--sigma", "3", "--out", "@out", "@frames"}
                                   << "--sigma takes LOW,HIGH";
        QTest::newRow("a negative bound") << QStringList{"--master", "--sigma", "-1,3", "--out", "@out", "@frames"}
                                          << "--sigma takes LOW,HIGH";
        QTest::newRow("an unknown kind") << QStringList{"--master", "--imagetyp", "flat", "--out", "@out", "@frames"}
                                         << "--imagetyp takes dark or bias, not \"flat\"";
        QTest::newRow("not FITS") << QStringList{"--master", "--out", "@folder/master.tif", "@frames"}
                                  << "A master is written as a FITS file";
        QTest::newRow("exists") << QStringList{"--master", "--out", "@folder/existing.fits", "@frames"}
                                << "exists already: --overwrite replaces it";
        // The dark frames come first, so the colour file is the one measured against them and
        // named in the message.
        QTest::newRow("a frame of another kind") << QStringList{"--master", "--out", "@out", "@frames", "@folder/colour.fits"}
                                                 << "colour.fits\" is colour, where the first frame";
        QTest::newRow("a frame that is not there") << QStringList{"--master", "--out", "@out", "@frames", "@folder/missing.fits"}
                                                   << "Cannot open file";
        QTest::newRow("a batch option") << QStringList{"--master", "--dark", "@frame", "--out", "@out", "@frames"}
                                        << "--dark does not belong to a --master run";
        QTest::newRow("master options without --master") << QStringList{"--combine", "median", "@frame"}
                                                         << "belong to a --master run";
        QTest::newRow("an unknown option") << QStringList{"--master", "--bogus", "--out", "@out", "@frames"}
                                           << "Unknown option 'bogus'";
    }
    void refusals_write_nothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString out = path(QStringLiteral("refused.fits"));
        QStringList expanded;
        for (const QString &argument : arguments) {
            // @frames stands for several arguments, so it has to be a whole one, and it is tested
            // first: the replacement of @frame below would turn it into the first path with an "s"
            // at its end.
            if (argument == u"@frames")
                expanded << frames_;
            else
                expanded << QString(argument).replace(QStringLiteral("@out"), out).replace(QStringLiteral("@frame"), frames_[0])
                                .replace(QStringLiteral("@folder"), folder_.path());
        }
        // Hidden entries count as well, so a temporary file left behind under a dotted name fails
        // the test. The listing holds names only, which is why the content of existing.fits is
        // compared separately.
        const QStringList before = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const Run run = run_program(expanded);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.errors.contains(QStringLiteral("quarnel: ")) && run.errors.contains(message), qPrintable(run.errors));
        QCOMPARE(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(content_of(path(QStringLiteral("existing.fits"))), QByteArray("old"));
    }

    // A master holds a file open for each frame: more frames than a low
    // limit of open files at start are combined all the same.
    void more_frames_than_the_open_file_limit()
    {
        const QString folder = path(QStringLiteral("many"));
        QVERIFY(QDir().mkpath(folder));
        QStringList frames;
        // 80 frames against a limit of 48 descriptors: one open file for each frame cannot fit
        // unless the program raises its limit.
        for (int f = 0; f < 80; ++f) {
            frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            write_file(frames.last(), fits_fixture(16, {6, 4}, [f](int x, int, int) { return 100 + x + f % 3; }, 32768));
        }
        const QString out = QDir(folder).filePath(QStringLiteral("master.fits"));
        QProcess shell;
        // With both channels merged, readAll below shows the program's error text when the exit
        // code is not 0.
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // After -c and the script, sh takes the next argument as $0, here the program, and the
        // rest as "$@", here the output and then the frames. -S lowers the soft limit alone, so
        // the process may raise it again up to the hard one. exec puts the program in the shell's
        // place, under the same limit.
        shell.start(QStringLiteral("/bin/sh"),
                    QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -S -n 48 && exec \"$0\" --master --combine median --out \"$@\""),
                                QStringLiteral(QUARNEL_PROGRAM), out} + frames);
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAll().constData());
        // The count shows that no frame was dropped to stay under the limit.
        QCOMPARE(card_of(out, "NCOMBINE"), QStringLiteral("80"));
    }

    // --help gives the form, the rule and the exit codes.
    void help_tells_the_master()
    {
        const Run run = run_program({"--help"});
        QCOMPARE(run.code, 0);
        // The texts are compared literally, so a line break falling inside one of them fails the
        // test. Each is also the failure message, which tells the one that was not found.
        for (const char *text : {"quarnel --master --out FILE [--combine median|mean] [--reject sigma|winsor|none]",
                                 "[--sigma LOW,HIGH] [--imagetyp dark|bias] [--overwrite] FRAME...", "1.4826 x MAD",
                                 "--combine <median|mean>", "--reject <sigma|winsor|none>", "--sigma <LOW,HIGH>",
                                 "--imagetyp <dark|bias>"})
            QVERIFY2(run.errors.contains(QLatin1String(text)), text);
    }
};

// No GUI application is made for the tests themselves, so they too run without a display.
QTEST_GUILESS_MAIN(TestMasterCommand)
#include "test_master_command.moc"
