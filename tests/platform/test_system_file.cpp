/*
 * Runs the file functions against a real file system, in temporary folders, and compares what each
 * call returns with what is then on disk: content, kind, mode and leftover names. Replacement is
 * tested in one step through replace_with, and in two through write_replacement and finish(). Both
 * report by an optional that is empty on success and holds the reason otherwise, as make_folders
 * does. The file-size limit and the handling of its signal belong to the whole process, so tests
 * that lower the limit restore it before they check results. The conversion of file names is
 * tested on bytes alone.
 */
#include "platform/file_name.h"
#include "platform/system_file.h"
#include "support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

class TestSystemFile : public QObject {
    Q_OBJECT

    static std::optional<QString> replace_with(const QString &path, const QByteArray &content)
    {
        // The writer reports success only when every byte was taken: write() returns a smaller
        // number, or -1, when it fails.
        return replace_file(path, [&](QIODevice &device) { return device.write(content) == content.size(); });
    }

    static mode_t kind_of(const QString &path)
    {
        // lstat describes a link itself and not what it points to, so a test can tell a link that
        // was kept from one that a regular file has replaced. The result is 0 when there is
        // nothing to describe.
        struct stat status {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    }

private slots:
    // A read fills its buffers with the file's bytes in order, however they
    // fall across the parts it is read in, and says when the file ends first.
    void reads_fill_the_buffers_in_order_data()
    {
        QTest::addColumn<QList<qsizetype>>("lengths"); // of the buffers, read from offset 5
        constexpr qsizetype mib = 1 << 20;
        QTest::newRow("one small buffer") << QList<qsizetype>{100};
        QTest::newRow("one buffer of many parts") << QList<qsizetype>{9 * mib + 3};
        // The lengths add up to 11 MiB less 6 bytes, so a read from offset 5 ends just before 11
        // MiB, inside the file. The buffer of length 0 must take nothing and not upset those
        // around it.
        QTest::newRow("buffers across the parts") << QList<qsizetype>{3 * mib, 3 * mib, 1, 0, 5 * mib - 7};
        QTest::newRow("a buffer past the end") << QList<qsizetype>{15 * mib};
    }
    void reads_fill_the_buffers_in_order()
    {
        QFETCH(QList<qsizetype>, lengths);
        QTemporaryDir folder;
        const QString path = folder.filePath("bytes");
        QByteArray content(14 << 20, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes, so parts in the wrong order could look right. The
        // second term shifts the pattern: 1 MiB further on it has grown by 4177 or 4178, which is
        // 81 or 82 modulo 256.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 7 + i / 251) & 0xff);
        write_file(path, content);
        std::vector<QByteArray> parts;
        std::vector<iovec> buffers;
        qsizetype total = 0;
        for (const qsizetype length : lengths) {
            parts.emplace_back(length, '\0');
            total += length;
        }
        // The buffers point into the arrays of parts, so parts must not change between here and
        // the end of the read.
        for (QByteArray &part : parts)
            buffers.push_back(iovec{part.data(), std::size_t(part.size())});
        const bool whole = RegularFile(path).read(5, buffers);
        // The file has 14 MiB. Reading 15 MiB from offset 5 runs past its end and must give false;
        // the other rows end inside it and must give true.
        QCOMPARE(whole, 5 + total <= content.size());
        if (whole) {
            qsizetype offset = 5;
            for (const QByteArray &part : parts) {
                QVERIFY(part == content.mid(offset, part.size()));
                offset += part.size();
            }
        }
    }

    // A link is followed and kept; anything that is not a regular file at
    // the end of the links stays as it is, above all a device node.
    void replaces_only_regular_files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("link to a regular file") << "link to file" << true;
        // No target is created for this kind: the link names a file that does not exist, and the
        // replacement has to create it there and leave the link in place.
        QTest::newRow("dangling link") << "dangling" << true;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to a FIFO") << "link to fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a folder") << "link to folder" << false;
        QTest::newRow("link to a device") << "link to device" << false;
    }
    void replaces_only_regular_files()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.bmp");
        const QString target = dir.filePath("target");
        const QByteArray target_name = QFile::encodeName(target);
        if (kind == "file") {
            write_file(target, "old");
        } else if (kind == "link to file") {
            write_file(target, "old");
        } else if (kind.endsWith("fifo")) {
            // endsWith takes the bare kind and the link to it alike; whether a link is put in
            // front is decided below.
            QCOMPARE(::mkfifo(target_name.constData(), 0600), 0);
        } else if (kind.endsWith("folder")) {
            QVERIFY(QDir(dir.path()).mkdir("target"));
        } else if (kind == "link to device") {
            // Root makes a device node of its own, a copy of /dev/null's, so
            // that a fault replaces that one; anyone else cannot write /dev.
            if (::mknod(target_name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QVERIFY(QFile::link("/dev/null", target));
        }
        const QString written = kind == "file" || kind == "fifo" || kind == "folder" ? target : path;
        if (written != target)
            QVERIFY(QFile::link(target, path));
        const mode_t kind_before = kind_of(written);
        // Opening a FIFO for writing waits until something reads from it, and nothing does here. A
        // replacement that opened it would hang instead of failing, so the watchdog is set up
        // before the call.
        const Watchdog watchdog(20);
        const auto failure = replace_with(written, "new");
        QCOMPARE(failure.value_or("(replaced)"), replaced ? "(replaced)" : "Not a regular file");
        // For a link this compares the link itself, so a link that was swapped for a regular file
        // fails here even though its content would read correctly.
        QCOMPARE(kind_of(written), kind_before);
        if (replaced)
            QCOMPARE(content_of(target), "new");
        // No temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 written == target ? 1 : 2);
    }

    // Every name the system gives converts back to its bytes; a byte that
    // is not UTF-8 shows as U+FFFD in a message.
    // Past the file-size limit a write fails with its reason, as the
    // program has it (SIGXFSZ ignored), and the earlier file stays.
    void write_past_the_file_size_limit_keeps_the_earlier_file()
    {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("export.fits"));
        write_file(path, "the earlier file");
        // By default the signal ends the process. Once it is ignored, the write past the limit
        // fails with an error that can be reported.
        ignore_file_size_signal();
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // The soft limit alone is lowered. The hard limit stays as it was, so the process may
        // raise the soft one again without privileges.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // 100000 bytes are far more than the 4096 allowed. The limit is restored right after this
        // call, ahead of the checks, because a failing check leaves the slot at once.
        const std::optional<QString> failure = replace_with(path, QByteArray(100000, 'x'));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(failure.value_or(QString()), QStringLiteral("File too large"));
        QCOMPARE(content_of(path), QByteArray("the earlier file"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"export.fits"});
    }

    // In two steps the file appears only when finished, a failure of either
    // step is finish()'s to say, and a replacement dropped unfinished or
    // failed leaves the earlier file and nothing beside it.
    void a_pending_replacement_appears_only_when_finished_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("finished") << "" << "";
        QTest::newRow("dropped unfinished") << "dropped" << "";
        QTest::newRow("write past the file-size limit") << "write" << "File too large";
        // The target's name is free while the content is written, and the folder is made there
        // afterwards, so the failure comes from the rename and not from the write.
        QTest::newRow("a folder in its place before the rename") << "folder" << "Is a directory";
    }
    void a_pending_replacement_appears_only_when_finished()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("light.fits"));
        const QString earlier = folder.filePath(QStringLiteral("earlier.fits"));
        write_file(earlier, "the earlier file");
        // The folder row aims at a name that is still free, so that a folder can be made there
        // later. The other rows aim at the earlier file, which shows whether it was replaced.
        const QString target = fault == u"folder" ? path : earlier;
        {
            ignore_file_size_signal();
            rlimit saved{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit small = saved;
            small.rlim_cur = 4096;
            if (fault == u"write")
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            const QByteArray content = fault == u"write" ? QByteArray(100000, 'x') : QByteArray("the new file");
            // The content is written here, before anything appears under the target's name. If the
            // writing fails, the object keeps the reason until finish() is asked for it.
            PendingReplacement pending = write_replacement(
                target, [&](QIODevice &device) { return device.write(content) == content.size(); });
            ::setrlimit(RLIMIT_FSIZE, &saved);
            QCOMPARE(content_of(earlier), QByteArray("the earlier file"));
            // Hidden files are listed too, so a temporary file with a name of its own in the
            // folder would be noticed at this stage.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"earlier.fits"});
            if (fault == u"folder")
                QVERIFY(QDir().mkdir(path));
            // The dropped row skips finish(), so the end of this scope destroys the replacement
            // unfinished, and the checks after it see what that leaves behind.
            if (fault != u"dropped") {
                const std::optional<QString> failure = pending.finish();
                QCOMPARE(failure.value_or(QString()), reason);
                QCOMPARE(pending.finish().value_or(QString()), reason); // once: the same answer after
            }
        }
        const bool replaced = fault.isEmpty();
        QCOMPARE(content_of(earlier), QByteArray(replaced ? "the new file" : "the earlier file"));
        // QDir::Files leaves folders out, so the folder made in one of the rows does not disturb
        // this list.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"earlier.fits"});
    }

    // QSaveFile alone gives root a writable copy of a read-only file.
    void a_replaced_file_keeps_its_mode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read-only") << 0444;
        QTest::newRow("owner only") << 0600;
        QTest::newRow("group writable, others nothing") << 0660;
    }
    void a_replaced_file_keeps_its_mode()
    {
        QFETCH(int, mode);
        if (mode == 0444 && ::geteuid() != 0)
            QSKIP("only root replaces a read-only file");
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("export.fits"));
        write_file(path, "the earlier file");
        // chmod sets the mode exactly, whereas the mode of a newly created file is cut down by the
        // umask.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        QCOMPARE(replace_with(path, "the new file"), std::nullopt);
        QCOMPARE(content_of(path), QByteArray("the new file"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask takes in the set-user-ID, set-group-ID and sticky bits besides the permissions,
        // so a replacement that added one of them would fail too.
        QCOMPARE(int(status.st_mode & 07777), mode);
    }

    void file_names_keep_their_bytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("/x/dark.bmp") << "/x/dark.bmp";
        QTest::newRow("UTF-8") << QByteArray("/x/caf\xc3\xa9 \xf0\x9f\x8c\x8c.bmp") << QStringLiteral("/x/caf\xe9 \xd83c\xdf0c.bmp");
        QTest::newRow("Latin-1 byte") << QByteArray("/x/caf\xe9.bmp") << QStringLiteral("/x/caf\xfffd.bmp");
        // The literal is split because a hex escape takes in every hex digit that follows, and b
        // is one.
        QTest::newRow("lone continuation byte") << QByteArray("a\x80" "b") << QStringLiteral("a\xfffd" "b");
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << QStringLiteral("a\xfffd\xfffd" "b");
        // These three bytes would decode to U+DCE9, a surrogate, which UTF-8 does not allow. Each
        // byte therefore counts as invalid and shows as a character of its own.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xa9") << QStringLiteral("\xfffd\xfffd\xfffd");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\xfffd\xfffd\xfffd\xfffd");
        // The sequence lacks its third byte. The two that are there show as two replacement
        // characters, not as one for the whole sequence.
        QTest::newRow("cut at the end") << QByteArray("a\xe2\x82") << QStringLiteral("a\xfffd\xfffd");
        // Zero is left out because a file name cannot contain it. In rising order no lead byte is
        // followed by a continuation byte, so each of the 128 bytes from 0x80 up is invalid by
        // itself.
        QTest::newRow("every byte") << [] {
            QByteArray all;
            for (int byte = 1; byte < 256; ++byte)
                all += char(byte);
            return all;
        }() << QString::fromUtf8([] {
            QByteArray all;
            for (int byte = 1; byte < 256; ++byte)
                all += byte < 0x80 ? QByteArray(1, char(byte)) : QByteArray("\xef\xbf\xbd");
            return all;
        }());
    }
    void file_names_keep_their_bytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString name = file_name_from_bytes(bytes);
        // The way back to bytes must be exact, whereas the shown form loses information: different
        // invalid bytes all show as U+FFFD, so it cannot serve to open a file.
        QCOMPARE(file_name_bytes(name), bytes);
        QCOMPARE(shown_file_name(name), shown);
    }

    void makes_missing_folders_or_says_why_data()
    {
        QTest::addColumn<QString>("folder"); // below the test's folder
        QTest::addColumn<QString>("failure"); // the folder in the way and the reason; empty: made
        QTest::newRow("one level") << "a" << "";
        QTest::newRow("three levels") << "a/b/c" << "";
        QTest::newRow("exists") << "." << "";
        // The message has to name the part of the path that is in the way, here "file", and not
        // the folder that was asked for, "file/b".
        QTest::newRow("a file in the way") << "file/b" << "file\t" + qt_error_string(ENOTDIR);
        QTest::newRow("under a file") << "file" << "file\t" + qt_error_string(ENOTDIR);
    }
    void makes_missing_folders_or_says_why()
    {
        QFETCH(QString, folder);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        write_file(dir.filePath("file"), "");
        const auto made = make_folders(dir.filePath(folder));
        // An empty failure splits into a single empty entry, so the second entry exists only for
        // rows that expect a failure; the condition below has to be tested before it is read.
        const QStringList in_the_way = failure.split(u'\t');
        QCOMPARE(made.value_or(QString()),
                 failure.isEmpty() ? QString()
                                   : "Cannot create folder \"" + dir.filePath(in_the_way[0]) + "\". " + in_the_way[1]);
        if (failure.isEmpty())
            QVERIFY(QFileInfo(dir.filePath(folder)).isDir());
    }

    void new_folders_are_the_user_s_alone()
    {
        QTemporaryDir dir;
        QVERIFY(!make_folders(dir.filePath("a/b")));
        // The folder made on the way is checked as well as the last one. With a usual umask of
        // 022, a plain mkdir with mode 0777 would leave 0755.
        for (const char *folder : {"a", "a/b"}) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(folder)).constData(), &status), 0);
            // The mask covers the permissions alone, because a new folder can inherit the
            // set-group-ID bit from the folder it is made in.
            QCOMPARE(status.st_mode & 0777, 0700u);
        }
    }
};

QTEST_GUILESS_MAIN(TestSystemFile)
#include "test_system_file.moc"
