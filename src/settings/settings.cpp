#include "settings/settings.h"

#include "platform/int_text.h"
#include "platform/errors.h"
#include "platform/profile_file.h"
#include "platform/system_file.h"
#include "settings/settings_location.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString section = QStringLiteral("main");
const QString dark_frame_key = QStringLiteral("dark_frame_folder");
const QString test_image_key = QStringLiteral("test_image_folder");
const QString new_dark_frame_key = QStringLiteral("new_dark_frame_folder");
const QString dark_offset_key = QStringLiteral("dark_offset");
const QString bias_frame_key = QStringLiteral("bias_frame_folder");

} // namespace

Settings read_settings(const QString &path)
{
    const ProfileFile ini(path);
    Settings settings;
    settings.dark_frame_folder = ini.read_string(section, dark_frame_key).value_or(QString());
    settings.test_image_folder = ini.read_string(section, test_image_key).value_or(QString());
    settings.new_dark_frame_folder = ini.read_string(section, new_dark_frame_key).value_or(QString());
    if (const auto stored = ini.read_string(section, dark_offset_key))
        settings.dark_offset = static_cast<std::uint8_t>(std::clamp(integer_from_text(*stored), 0, 255));
    settings.bias_frame_folder = ini.read_string(section, bias_frame_key).value_or(QString());
    return settings;
}

void write_settings(const QString &path, const Settings &settings, const Settings &as_read)
{
    if (settings == as_read)
        return;
    // The per-user folder is made when the file is first written.
    if (const auto failure = make_folders(QFileInfo(path).absolutePath()))
        throw unable_to_write(path, *failure);
    ProfileFile ini(path);
    const auto write = [&](const QString &key, const QString &value, bool changed) {
        if (changed || !ini.read_string(section, key))
            ini.set_string(section, key, value);
    };
    write(dark_frame_key, settings.dark_frame_folder, settings.dark_frame_folder != as_read.dark_frame_folder);
    write(test_image_key, settings.test_image_folder, settings.test_image_folder != as_read.test_image_folder);
    write(new_dark_frame_key, settings.new_dark_frame_folder,
          settings.new_dark_frame_folder != as_read.new_dark_frame_folder);
    write(dark_offset_key, QString::number(settings.dark_offset.value_or(255)),
          settings.dark_offset != as_read.dark_offset);
    // Files without the key stay as they were until a bias frame is loaded.
    if (settings.bias_frame_folder != as_read.bias_frame_folder)
        ini.set_string(section, bias_frame_key, settings.bias_frame_folder);
    ini.save();
}
