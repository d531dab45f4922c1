#include "window_support.h"
#include "settings/settings_location.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

// A folder that exists but takes no new files, not even from root.
const QString no_new_files_folder = QStringLiteral("/proc/");

class TestSettingsLocation : public QObject {
    Q_OBJECT

    enum ProgramFolder { Writable, ReadOnlyWithDarkIni, TakesNoFiles };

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
    }
    void beside_the_program_or_per_user()
    {
        QFETCH(int, program_folder);
        QFETCH(bool, beside_program);
        QTemporaryDir dir;
        QString folder = dir.path() + QLatin1Char('/');
        if (program_folder == ReadOnlyWithDarkIni) {
            write_file(folder + QStringLiteral("dark.ini"), "[main]\n");
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            if (QFileInfo(dir.path()).isWritable()) {
                QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("root writes to read-only folders: this case needs an ordinary user");
            }
        } else if (program_folder == TakesNoFiles) {
            skip_without_no_new_files_folder();
            folder = no_new_files_folder;
        }
        const QString path = settings_file_path(folder);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(path, beside_program ? folder + QStringLiteral("dark.ini") : per_user_path());
    }

    // An installed program: the settings go to a per-user folder made on the
    // first close, and the next start reads them back.
    void scale_survives_a_restart_of_an_installed_program()
    {
        skip_without_no_new_files_folder();
        QVERIFY(!QFileInfo::exists(per_user_path()));
        {
            QuarnelWindow w(no_new_files_folder);
            w.show();
            set_scale(w, 200);
            MessageAnswer error_box;
            QVERIFY(w.close());
            QVERIFY2(!error_box.answered(), qPrintable(error_box.text));
        }
        QVERIFY(content_of(per_user_path()).contains("\ndark_offset=200\n"));
        QuarnelWindow restarted(no_new_files_folder);
        QCOMPARE(int(restarted.model().scale()), 200);
    }
};

QTEST_MAIN(TestSettingsLocation)
#include "test_settings_location.moc"
