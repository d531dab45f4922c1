/*
 * Runs the built program as a child process and checks its output and how it ends. The
 * table-driven test runs once for each row of its data slot and matches all of standard output
 * against a pattern; the other reads standard error while the child still runs, then ends it. Both
 * start the path in QUARNEL_PROGRAM, which the build has to define along with QUARNEL_VERSION.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The built program, run as a person runs it from a terminal.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void prints_and_ends_without_a_display_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("output");
        // The output column holds patterns, so the version is escaped: unescaped, the dot of a
        // version like 1.2 would match any character.
        const QString version = QRegularExpression::escape(QStringLiteral(QUARNEL_VERSION));
        QTest::newRow("--version") << "--version" << "Quarnel " + version + "\n";
        // "(.*\n)*" passes over whole lines in between, and "\s+" lets a description wrap at any
        // word.
        QTest::newRow("--help") << "--help"
                                << "Usage: \\S+ \\[options\\] \\[DARK-FRAME \\[TEST-IMAGE\\]\\]\n(.*\n)*"
                                   "Pictures load from FITS \\(\\.fits \\.fit \\.fts \\.fz\\), TIFF \\(\\.tif \\.tiff\\), "
                                   "XISF \\(\\.xisf\\), camera raw\n\\(\\.cr2 \\.cr3 \\.nef \\.arw \\.dng and the like\\) and "
                                   "BMP \\(\\.bmp\\) files\\.\n(.*\n)*"
                                   "Arguments:\n  DARK-FRAME +FITS, TIFF, XISF, camera raw or BMP file\\s+to\\s+load\\s+as\\s+the\\s+dark frame\\.\n"
                                   "  TEST-IMAGE +FITS, TIFF, XISF, camera raw or BMP file\\s+to\\s+load\\s+as\\s+the\\s+test image\\.\n";
    }
    void prints_and_ends_without_a_display()
    {
        QFETCH(QString, argument);
        QFETCH(QString, output);
        QProcess program;
        // Without a display the window system cannot open: these must not need it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value such as offscreen, inherited from the caller, would
        // let a window system open with no display.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUARNEL_PROGRAM), {argument});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(output)).match(printed).hasMatch(),
                 qPrintable(printed));
    }

    // Three files, as a file manager passes a selection: the terminal says
    // which were left out, and the program goes on to its window.
    void more_than_two_files_are_said_on_the_terminal()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        // waitForReadyRead watches the current read channel, so it has to be standard error for
        // the loop below.
        program.setReadChannel(QProcess::StandardError);
        program.start(QStringLiteral(QUARNEL_PROGRAM), {"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
        QVERIFY(program.waitForStarted(30000));
        const QByteArray expected = "quarnel: At most two files are opened, the dark frame and the test image. "
                                    "Not opened: \"c.bmp\", \"d.bmp\"\n";
        QByteArray printed;
        // The message may arrive in pieces, so they are gathered until it is whole. The loop also
        // ends when nothing comes for 30 seconds or the child has ended.
        while (!printed.contains(expected) && program.waitForReadyRead(30000))
            printed += program.readAllStandardError();
        // The window is up, waiting on the boxes: it is ended here.
        const bool still_running = program.state() == QProcess::Running;
        // The checks come after the kill because a failing QVERIFY leaves the slot at once.
        program.kill();
        program.waitForFinished(30000);
        QVERIFY2(printed.contains(expected), printed.constData());
        QVERIFY(still_running);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
