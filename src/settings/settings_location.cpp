#include "settings/settings_location.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Decided by making a file there: for root, access() says yes even where no
// file can be made, as in /proc.
bool takes_new_files(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("dark.ini.XXXXXX"));
    return probe.open();
}

} // namespace

QString settings_file_path(const QString &program_folder)
{
    const QString beside_program = program_folder + QStringLiteral("dark.ini");
    if (QFileInfo::exists(beside_program) || takes_new_files(program_folder))
        return beside_program;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/dark.ini");
}
