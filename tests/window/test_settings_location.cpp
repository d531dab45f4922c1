/*
 * Checks where the program keeps dark.ini: beside itself if it can write there or the file is
 * there already, but in a per-user folder if it cannot or if it is installed. The rule is tried
 * first on the path functions alone and then through whole windows that are closed and started
 * again. The cases share the process environment: initTestCase points XDG_CONFIG_HOME at a
 * temporary folder, and a case that changes it points it back there afterwards.
 */
#include "window_support.h"
#include "settings/settings_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

// A folder that exists but takes no new files, not even from root.
const QString no_new_files_folder = QStringLiteral("/proc/");

class TestSettingsLocation : public QObject {
    Q_OBJECT

    enum ProgramFolder { Writable, ReadOnlyWithDarkIni, TakesNoFiles, Installed, InstalledThroughLink };

    QTemporaryDir config_home; // stands for $XDG_CONFIG_HOME
    QString per_user_path() const { return config_home.path() + QStringLiteral("/Quarnel/dark.ini"); }

    static void skip_without_no_new_files_folder()
    {
        if (!QFileInfo(no_new_files_folder).isDir())
            QSKIP("needs /proc, a folder in which not even root can make a file");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config_home.isValid());
        // Set before a path is asked for, so that the real user's settings are neither read nor
        // written.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
        // The name the program gives itself, which names the per-user folder.
        QCoreApplication::setApplicationName(QStringLiteral("Quarnel"));
    }

    void beside_the_program_or_per_user_data()
    {
        QTest::addColumn<int>("program_folder");
        QTest::addColumn<bool>("beside_program");
        QTest::newRow("folder takes files") << int(Writable) << true;
        QTest::newRow("read-only, dark.ini there") << int(ReadOnlyWithDarkIni) << true;
        QTest::newRow("folder takes no files") << int(TakesNoFiles) << false;
        // Installed, the program keeps its settings apart even where it could
        // write beside itself (as root can), and with a dark.ini there.
        QTest::newRow("installed folder") << int(Installed) << false;
        QTest::newRow("installed folder, reached through a link") << int(InstalledThroughLink) << false;
    }
    void beside_the_program_or_per_user()
    {
        QFETCH(int, program_folder);
        QFETCH(bool, beside_program);
        QTemporaryDir dir;
        QString folder = dir.path() + QLatin1Char('/');
        if (program_folder == ReadOnlyWithDarkIni) {
            // Written first, since nothing can be added once the folder is read-only.
            write_file(folder + QStringLiteral("dark.ini"), "[main]\n");
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            // Root can write in spite of the mode, which would make this the writable case over
            // again. The mode goes back first so that the temporary folder can be removed.
            if (QFileInfo(dir.path()).isWritable()) {
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("root writes to read-only folders: this case needs an ordinary user");
            }
        } else if (program_folder == TakesNoFiles) {
            skip_without_no_new_files_folder();
            folder = no_new_files_folder;
        }
        // Stands in the list for every row: an installation folder that does not exist must not
        // disturb the comparison with the others.
        QStringList installed{QStringLiteral("/nonexistent/bin")};
        if (program_folder == Installed || program_folder == InstalledThroughLink) {
            write_file(folder + QStringLiteral("dark.ini"), "[main]\n");
            installed << dir.path();
        }
        if (program_folder == InstalledThroughLink) {
            // The link lies beside the temporary folder and reaches it by another path, so
            // comparing the two path texts would not find that they are one folder.
            QVERIFY(QFile::link(dir.path(), dir.path() + QStringLiteral("-link")));
            folder = dir.path() + QStringLiteral("-link/");
        }
        const QString path = settings_file_path(folder, installed);
        // Tidied up before the comparison, which leaves the function on failure. The link would
        // outlive the temporary folder, and a read-only folder could not be emptied.
        QFile::remove(dir.path() + QStringLiteral("-link"));
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(path, beside_program ? folder + QStringLiteral("dark.ini") : per_user_path());
    }

    // The base-directory rules: a relative XDG_CONFIG_HOME is ignored, and
    // the home folder comes from the user database when HOME says nothing.
    void configuration_folder_follows_the_base_directory_rules_data()
    {
        QTest::addColumn<QByteArray>("xdg_config_home"); // "unset": not set
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected"); // "database": the user database's home, then /.config/Quarnel
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/config") << QByteArray("/x/home") << "/x/config/Quarnel";
        QTest::newRow("trailing separator") << QByteArray("/x/config/") << QByteArray("/x/home") << "/x/config/Quarnel";
        QTest::newRow("relative XDG_CONFIG_HOME ignored")
            << QByteArray("config") << QByteArray("/x/home") << "/x/home/.config/Quarnel";
        QTest::newRow("empty XDG_CONFIG_HOME") << QByteArray("") << QByteArray("/x/home") << "/x/home/.config/Quarnel";
        QTest::newRow("both unset") << QByteArray("unset") << QByteArray("unset") << "database";
        QTest::newRow("relative HOME") << QByteArray("unset") << QByteArray("home") << "database";
        // A home of "/" must not lead to a path with two slashes at its start.
        QTest::newRow("root's HOME") << QByteArray("unset") << QByteArray("/") << "/.config/Quarnel";
    }
    void configuration_folder_follows_the_base_directory_rules()
    {
        QFETCH(QByteArray, xdg_config_home);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        const QByteArray saved_home = qgetenv("HOME");
        // "unset" is a marker that removes the variable, because an empty value is a case of its
        // own.
        const auto set = [](const char *name, const QByteArray &value) {
            value == "unset" ? qunsetenv(name) : qputenv(name, value);
        };
        set("XDG_CONFIG_HOME", xdg_config_home);
        set("HOME", home);
        QString folder;
        const QString error = error_of([&] { folder = user_config_folder(); });
        // Put back before the first check, since a failing one leaves the function at once.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
        qputenv("HOME", saved_home);
        QCOMPARE(error, "(no error)");
        if (expected == "database") {
            // The row cannot know the account's home, so the expected path is worked out here.
            // cleanPath removes the double slash that a home of "/" would give.
            const passwd *user = ::getpwuid(::getuid());
            QVERIFY(user && user->pw_dir[0] == '/');
            expected = QDir::cleanPath(QFile::decodeName(user->pw_dir) + "/.config/Quarnel");
        }
        QCOMPARE(folder, expected);
    }

    // The folder that could not be made, and why, rather than the write's
    // "No such file or directory".
    void configuration_folder_that_cannot_be_made_says_why()
    {
        skip_without_no_new_files_folder();
        qputenv("XDG_CONFIG_HOME", "/proc/quarnel-config");
        MessageAnswer error_box;
        {
            QuarnelWindow w(no_new_files_folder);
            w.show();
            // A changed scale gives the close something to write. The close must succeed although
            // the write fails.
            set_scale(w, 200);
            QVERIFY(w.close());
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
        QVERIFY(error_box.answered());
        // The message names the file first and then the topmost folder that could not be made. The
        // system's reason follows and is not compared.
        QVERIFY2(error_box.text.startsWith("Unable to write to /proc/quarnel-config/Quarnel/dark.ini. "
                                           "Cannot create folder \"/proc/quarnel-config\". "),
                 qPrintable(error_box.text));
    }

    // An installed program: the settings go to a per-user folder made on the
    // first close, and the next start reads them back.
    void scale_survives_a_restart_of_an_installed_program()
    {
        skip_without_no_new_files_folder();
        // With a file already there, the case would not show that the first close makes the
        // folder.
        QVERIFY(!QFileInfo::exists(per_user_path()));
        {
            QuarnelWindow w(no_new_files_folder);
            w.show();
            set_scale(w, 200);
            MessageAnswer error_box;
            QVERIFY(w.close());
            QVERIFY2(!error_box.answered(), qPrintable(error_box.text));
        }
        // The line ends on both sides make it a whole line, so a value of 2000 would not pass.
        QVERIFY(content_of(per_user_path()).contains("\ndark_offset=200\n"));
        QuarnelWindow restarted(no_new_files_folder);
        QCOMPARE(int(restarted.model().scale()), 200);
    }
};

QTEST_MAIN(TestSettingsLocation)
#include "test_settings_location.moc"
