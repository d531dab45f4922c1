/*
 * Checks how ProfileFile reads and rewrites settings files, and how integer_from_text turns their
 * text into numbers. Most tests put exact bytes on disk, build a ProfileFile from the path, then
 * read a value, or set values and save, and compare the result with the expected text or bytes.
 * Building the object already reads the file, so errors of reading appear there and errors of
 * writing in save. Tests that remove, list or fill a folder use one of their own instead of the
 * shared one.
 */
#include "platform/errors.h"
#include "platform/int_text.h"
#include "platform/profile_file.h"
#include "support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestProfileFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Uses the same path on each call, so a new row replaces the content of the row before, and an
    // earlier path must not be relied on afterwards.
    QString file_with(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("dark.ini"));
        write_file(path, content);
        return path;
    }

private slots:
    void reads_values_as_windows_does_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // a null string: the key is missing
        // Default-built, so null; the \"\" of the row for an empty value is empty but not null.
        // That difference separates a missing key from a key without a value.
        const QString missing;
        QTest::newRow("plain") << QByteArray("[main]\nkey=value\n") << "value";
        QTest::newRow("names ignore case") << QByteArray("[MAIN]\nKey=value") << "value";
        QTest::newRow("blanks around names and value")
            << QByteArray("  [ main ]  \n  key\t=  two words \t\n") << "two words";
        // The blanks outside the quotes go, then one matching pair of quotes; the blanks inside
        // stay.
        QTest::newRow("double quotes keep blanks") << QByteArray("[main]\nkey= \"  q  \" \n") << "  q  ";
        QTest::newRow("single quotes") << QByteArray("[main]\nkey='q'\n") << "q";
        QTest::newRow("unmatched quotes stay") << QByteArray("[main]\nkey=\"q'\n") << "\"q'";
        QTest::newRow("empty value") << QByteArray("[main]\nkey=\n") << "";
        QTest::newRow("value with =") << QByteArray("[main]\nkey=a=b\n") << "a=b";
        QTest::newRow("crlf") << QByteArray("[main]\r\nkey=value\r\n") << "value";
        QTest::newRow("cr alone ends a line") << QByteArray("[main]\rother=1\rkey=value\r") << "value";
        QTest::newRow("mixed line ends") << QByteArray("[main]\r\nother=1\rkey=value\n") << "value";
        QTest::newRow("utf-8 byte-order mark") << QByteArray("\xef\xbb\xbf[main]\nkey=value\n") << "value";
        QTest::newRow("first of two wins") << QByteArray("[main]\nkey=1\nkey=2\n") << "1";
        QTest::newRow("backslashes kept") << QByteArray("[main]\nkey=C:\\x\\y\n") << "C:\\x\\y";
        QTest::newRow("utf-8") << QByteArray("[main]\nkey=/home/j\xc3\xb6rg\n") << "/home/jörg";
        QTest::newRow("at most 2047 characters")
            << QByteArray("[main]\nkey=" + QByteArray(3000, 'x')) << QString(2047, u'x');
        // The last character takes two UTF-16 units, making 2048 in all. A cut at 2047 would leave
        // half of it, so the whole pair is dropped and 2046 remain.
        QTest::newRow("cut never splits a surrogate pair")
            << QByteArray("[main]\nkey=" + QByteArray(2046, 'x') + "\xf0\x9f\x98\x80") << QString(2046, u'x');
        QTest::newRow("key in another section")
            << QByteArray("[other]\nkey=1\n[main]\nz=2\n") << missing;
        QTest::newRow("missing section") << QByteArray("[other]\nkey=1\n") << missing;
        QTest::newRow("line without =") << QByteArray("[main]\nkey\n") << missing;
        QTest::newRow("empty file") << QByteArray() << missing;
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end. The section counts although its closing bracket is missing.
        QTest::newRow("binary junk") << QByteArray("\0\xff[\n=\n[main\nkey=v", 17) << "v";
    }
    void reads_values_as_windows_does()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const auto value = ProfileFile(file_with(content)).read_string("main", "key");
        // Presence is compared first, so a missing key and an empty value cannot pass for each
        // other.
        QCOMPARE(value.has_value(), !expected.isNull());
        if (value)
            QCOMPARE(*value, expected);
    }

    void missing_file_reads_as_empty()
    {
        // Building the object from an absent path must not throw, as no file simply means no
        // settings.
        const ProfileFile ini(dir.filePath(QStringLiteral("absent.ini")));
        QVERIFY(!ini.read_string("main", "key").has_value());
    }

    void writing_changes_only_the_lines_written_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        // The key is found whatever its case and its line is rewritten in the caller's spelling. A
        // new key goes after the section's last line that is not blank, here the comment, and the
        // unfinished last line gets an end before the new section follows.
        QTest::newRow("other sections, keys and comments")
            << QByteArray("; my notes\n[other]\na=1\n\n[Main]\nKEY = old\n# mine\n\n[last]\nb=2")
            << QByteArray("; my notes\n[other]\na=1\n\n[Main]\nkey=new\n# mine\nadded=a\n\n[last]\nb=2\n[extra]\nk=v\n");
        QTest::newRow("crlf file") << QByteArray("[main]\r\nkey=old\r\n")
                                   << QByteArray("[main]\r\nkey=new\r\nadded=a\r\n[extra]\r\nk=v\r\n");
        // The replaced line keeps its own \r\n while the new lines take \n, and the odd \r\r\n
        // passes through untouched.
        QTest::newRow("each line its own end") << QByteArray("[main]\nodd\r\r\nkey=old\r\nx=1\n")
                                               << QByteArray("[main]\nodd\r\r\nkey=new\r\nx=1\nadded=a\n[extra]\nk=v\n");
        QTest::newRow("cr file") << QByteArray("[main]\rkey=old\r[other]\rb=2")
                                 << QByteArray("[main]\rkey=new\radded=a\r[other]\rb=2\r[extra]\rk=v\r");
        QTest::newRow("byte-order mark kept, section found")
            << QByteArray("\xef\xbb\xbf[main]\r\nkey=old\r\n")
            << QByteArray("\xef\xbb\xbf[main]\r\nkey=new\r\nadded=a\r\n[extra]\r\nk=v\r\n");
        // There is no line end to copy here, so \n is used, and the first section starts directly
        // after the mark.
        QTest::newRow("byte-order mark alone") << QByteArray("\xef\xbb\xbf")
                                               << QByteArray("\xef\xbb\xbf[main]\nkey=new\nadded=a\n[extra]\nk=v\n");
        // These bytes are not valid UTF-8: decoding and encoding the whole file again would
        // destroy them.
        QTest::newRow("latin-1 bytes of other keys kept")
            << QByteArray("[main]\nfolder=C:\\Bilder\\\xc4rger\nkey=old\n[\xe9t\xe9]\nx=\xff\n")
            << QByteArray("[main]\nfolder=C:\\Bilder\\\xc4rger\nkey=new\nadded=a\n[\xe9t\xe9]\nx=\xff\n[extra]\nk=v\n");
    }
    void writing_changes_only_the_lines_written()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        const QString path = file_with(content);
        // The same writes twice: the second changes nothing.
        for (int time = 0; time < 2; ++time) {
            // A new object reads the saved file again, so the second pass finds all three keys in
            // place and must not add them twice.
            ProfileFile ini(path);
            ini.set_string("main", "key", "new");
            ini.set_string("main", "added", "a");
            ini.set_string("extra", "k", "v");
            ini.save();
            QCOMPARE(content_of(path), expected);
        }
    }

    void values_read_back_as_written_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << "";
        // Reading strips outer blanks and one pair of quotes, so these values survive only if
        // writing protects them.
        QTest::newRow("blanks at the ends") << "  a b  ";
        QTest::newRow("quoted") << "\"q\"";
        QTest::newRow("lone quote") << "'";
        QTest::newRow("longest") << QString(2047, u'y');
        // 1 + 2045 + 1 makes 2047 characters, the longest value that is read back. Whatever is
        // written around it to keep the blanks must not count towards that limit.
        QTest::newRow("longest with blanks") << (u' ' + QString(2045, u'y') + u' ');
    }
    void values_read_back_as_written()
    {
        QFETCH(QString, value);
        const QString path = dir.filePath(QStringLiteral("round.ini"));
        // Each row starts without a file, so save has to create it.
        QFile::remove(path);
        ProfileFile written(path);
        written.set_string("main", "key", value);
        written.save();
        // The fallback text differs from all the rows, so a lost key also fails the row with the
        // empty value.
        QCOMPARE(ProfileFile(path).read_string("main", "key").value_or("(missing)"), value);
    }

    void failed_save_names_the_file()
    {
        // The folder goes away after the file was read.
        QTemporaryDir own_dir;
        const QString path = own_dir.filePath(QStringLiteral("dark.ini"));
        write_file(path, "[main]\n");
        // Built while the folder still exists, so that the failure can come from writing alone.
        ProfileFile ini(path);
        QVERIFY(own_dir.remove());
        ini.set_string("main", "key", "v");
        QCOMPARE(error_of([&] { ini.save(); }), "Unable to write to " + path + ". No such file or directory");
    }

    // Read as pictures are: nothing waits on a FIFO or reads a device for
    // ever, and a file past the limit is not taken in at all.
    void reads_only_a_regular_file_of_settings_size_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: reads as empty
        QTest::newRow("missing") << "missing" << "";
        QTest::newRow("dangling link") << "dangling" << "";
        QTest::newRow("at the limit") << "limit" << "";
        // One byte more than 1 MiB, which is 1048576.
        QTest::newRow("past the limit") << "past" << "Too large: 1048577 bytes, the limit is 1 MiB";
        QTest::newRow("FIFO") << "fifo" << "Not a regular file";
        QTest::newRow("link to /dev/zero") << "zero" << "Not a regular file";
        QTest::newRow("folder") << "folder" << "Not a regular file";
    }
    void reads_only_a_regular_file_of_settings_size()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir own_dir;
        const QString path = own_dir.filePath(QStringLiteral("dark.ini"));
        // The closing semicolon turns the filler into one long comment, so the key stays readable.
        // The head has 14 bytes, which leaves 1048562 of filler at the limit and one more past it.
        const QByteArray head = "[main]\nkey=v\n;";
        if (kind == "dangling")
            QVERIFY(QFile::link(own_dir.filePath("gone"), path));
        else if (kind == "limit" || kind == "past")
            write_file(path, head + QByteArray(ProfileFile::max_file_bytes - head.size() + (kind == "past"), ';'));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "folder")
            QVERIFY(QDir(own_dir.path()).mkdir("dark.ini"));
        // Stands before the first open: opening a FIFO without a writer blocks and /dev/zero never
        // ends, so a wrong read would hang rather than fail.
        const Watchdog watchdog(20);
        if (!reason.isEmpty()) {
            // The braces matter: ProfileFile(path); as a statement would declare a new variable
            // called path.
            QCOMPARE(error_of([&] { ProfileFile{path}; }), "Cannot open file \"" + path + "\". " + reason);
            return;
        }
        const auto value = ProfileFile(path).read_string("main", "key");
        // The missing file and the dangling link give no value; the file of exactly the limit must
        // still be read.
        QCOMPARE(value.has_value(), kind == "limit");
    }

    // The file's bytes are held once, not a string per line: a file of
    // blank lines at the limit is read and written within a few times its
    // size.
    void memory_is_a_small_multiple_of_the_file()
    {
        if (address_sanitizer)
            QSKIP("the address sanitizer reserves far more than the limit this test sets");
        const QString path = dir.filePath(QStringLiteral("blank.ini"));
        // The 6 is the length of [main], so the file is exactly at the limit and has 1048570 line
        // ends. Even 8 bytes kept per line would come to 8388560, almost the whole 8 MiB allowed
        // below.
        write_file(path, "[main]" + QByteArray(ProfileFile::max_file_bytes - 6, '\n'));
        const AddressSpaceLimit limit(8 << 20);
        // The outcome is kept as text, so running out of memory shows up as a readable difference
        // instead of an exception leaving the test.
        QString error = QStringLiteral("(no error)");
        try {
            ProfileFile ini(path);
            ini.set_string("main", "key", "v");
            ini.save();
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("out of memory");
        } catch (const QuarnelError &failure) {
            error = failure.message();
        }
        QCOMPARE(error, "(no error)");
        // The key belongs directly under the section name, ahead of the blank lines, not at the
        // end of the file.
        QVERIFY(content_of(path).startsWith("[main]\nkey=v\n\n"));
    }

    void save_on_a_full_disk_keeps_the_old_file()
    {
        const QTemporaryDir own_dir;
        const QString path = own_dir.filePath(QStringLiteral("dark.ini"));
        const QByteArray old_content = "[main]\ndark_offset=51\n";
        write_file(path, old_content);
        ProfileFile ini(path);
        ini.set_string("main", "dark_frame_folder", QString(200, u'f'));
        {
            // The old content has 22 bytes, but the new value alone has 200, well over the 64
            // given here. The block ends the restriction before the file is read back.
            const FullDisk full(64);
            QCOMPARE(error_of([&] { ini.save(); }), "Unable to write to " + path + ". " + qt_error_string(EFBIG));
        }
        QCOMPARE(content_of(path), old_content);
        // Hidden files are listed too, so a temporary file left behind by the failed save is
        // noticed.
        QCOMPARE(QDir(own_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dark.ini"});
    }

    void integers_from_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << "51" << 51;
        QTest::newRow("leading blanks") << "   51" << 51;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("minus") << "-3" << -3;
        QTest::newRow("dollar hex") << "$fF" << 255;
        QTest::newRow("0x hex") << "0x1F" << 31;
        QTest::newRow("0X hex") << "0X1f" << 31;
        // The sign comes before the prefix: $10 is 16, then negated.
        QTest::newRow("negative hex") << "-$10" << -16;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // Written as a difference because 2147483648 does not fit an int, so the minus sign would
        // be applied to a wider type.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("too large") << "2147483648" << 0;
        // This is 2147483648, one above the largest int; it must give 0 and not wrap round to a
        // negative number.
        QTest::newRow("hex too large") << "$80000000" << 0;
        QTest::newRow("many digits") << QString(40, u'9') << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("words") << "abc" << 0;
        QTest::newRow("trailing junk") << "12a" << 0;
        QTest::newRow("inner blank") << "1 2" << 0;
        QTest::newRow("hex digit in decimal") << "1f" << 0;
        QTest::newRow("prefix alone") << "0x" << 0;
        QTest::newRow("dollar alone") << "$" << 0;
        QTest::newRow("sign alone") << "-" << 0;
        // Unicode classes these as digits, so a test by character class would accept them; only 0
        // to 9 may count.
        QTest::newRow("arabic digits") << QString::fromUtf8("\u0661\u0662") << 0;
    }
    void integers_from_text()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(integer_from_text(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
