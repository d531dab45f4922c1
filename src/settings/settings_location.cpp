/*
 * Chooses the folder that holds dark.ini. settings_file_path() rules out installed folders first,
 * then prefers the program's own folder, and falls back on user_config_folder(), which tries the
 * environment before the user database. The answer is worked out anew on each call and may briefly
 * create a file beside the program.
 */
#include "settings/settings_location.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Decided by making a file there: for root, access() says yes even where no
// file can be made, as in /proc.
bool takes_new_files(const QString &folder)
{
    // The name is appended directly, so folder must end with a separator. QTemporaryFile removes
    // the file when probe goes out of scope.
    QTemporaryFile probe(folder + QStringLiteral("dark.ini.XXXXXX"));
    return probe.open();
}

bool is_installed_folder(const QString &program_folder, const QStringList &installed_folders)
{
    // Compared as the system resolves them: /bin is /usr/bin on Debian.
    const QString program = QFileInfo(program_folder).canonicalFilePath();
    for (const QString &folder : installed_folders) {
        // canonicalFilePath() is empty for a path that does not exist; without the first test, two
        // missing folders would count as the same.
        if (!program.isEmpty() && QFileInfo(folder).canonicalFilePath() == program)
            return true;
    }
    return false;
}

// An unset, empty or relative variable gives an empty string, so callers need only one test.
QString absolute_folder_from(const char *variable)
{
    const QString folder = QFile::decodeName(qgetenv(variable));
    return QDir::isAbsolutePath(folder) ? folder : QString();
}

QString home_folder()
{
    if (QString home = absolute_folder_from("HOME"); !home.isEmpty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    // A user without an entry is reported as success with a null found, hence both tests. The
    // strings of entry lie in buffer, which must outlive their use.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    const QString home = QFile::decodeName(found->pw_dir);
    return QDir::isAbsolutePath(home) ? home : QString();
}

} // namespace

QStringList installed_program_folders()
{
    return {QStringLiteral(QUARNEL_INSTALL_BINDIR), QStringLiteral(QUARNEL_PACKAGE_BINDIR)};
}

QString user_config_folder()
{
    QString config = absolute_folder_from("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        const QString home = home_folder();
        if (home.isEmpty())
            throw no_settings_folder();
        config = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(config + QLatin1Char('/') + QCoreApplication::applicationName());
}

QString settings_file_path(const QString &program_folder, const QStringList &installed_folders)
{
    const QString beside_program = program_folder + QStringLiteral("dark.ini");
    // An existing dark.ini is looked for first: it is used even in a folder that takes no new
    // files, and no probe is made.
    if (!is_installed_folder(program_folder, installed_folders)
        && (QFileInfo::exists(beside_program) || takes_new_files(program_folder)))
        return beside_program;
    return user_config_folder() + QStringLiteral("/dark.ini");
}
