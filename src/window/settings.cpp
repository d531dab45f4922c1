#include "window/main.h"

#include "platform/int_text.h"
#include "platform/profile_file.h"
#include "window/settings_location.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString section = QStringLiteral("main");

} // namespace

void Tquarnel::load_settings()
{
    const ProfileFile ini(settings_file_path(program_folder));
    dark_frame_folder = ini.read_string(section, QStringLiteral("dark_frame_folder")).value_or(QString());
    test_image_folder = ini.read_string(section, QStringLiteral("test_image_folder")).value_or(QString());
    new_dark_frame_folder =
        ini.read_string(section, QStringLiteral("new_dark_frame_folder")).value_or(QString());
    const auto stored_scale = ini.read_string(section, QStringLiteral("dark_offset"));
    dark_offset = integer_from_text(stored_scale.value_or(QString()));
    // Without a stored scale (a first start) the controls keep their design
    // values; with one, they show it.
    if (stored_scale)
        show_stored_scale();
}

void Tquarnel::save_settings()
{
    const QString path = settings_file_path(program_folder);
    // The per-user folder is made when the file is first written; a folder
    // that cannot be made ends in the save's own error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ProfileFile ini(path);
    ini.write_string(section, QStringLiteral("dark_frame_folder"), dark_frame_folder);
    ini.write_string(section, QStringLiteral("test_image_folder"), test_image_folder);
    ini.write_string(section, QStringLiteral("new_dark_frame_folder"), new_dark_frame_folder);
    ini.write_string(section, QStringLiteral("dark_offset"), QString::number(dark_offset));
    ini.save();
}
