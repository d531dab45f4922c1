/*
 * Turns the main section of dark.ini into a Settings value and writes edits back key by key. The
 * caller keeps the value that read_settings() returned, edits a copy, and hands both to
 * write_settings(). The difference between the two decides which keys are touched, so as_read must
 * stay exactly as it was read. The file is opened again for writing, and a key whose value did not
 * change here keeps the text found there.
 */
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
// The %1 takes a number counted from 1, so the first entry of this list is recent_dark_frame_1 and
// the last recent_dark_frame_8.
const QString recent_dark_frame_key = QStringLiteral("recent_dark_frame_%1");
const QString recent_test_image_key = QStringLiteral("recent_test_image_%1");
const QString inspect_geometry_key = QStringLiteral("inspect_window_geometry");
const QString scale_analysis_geometry_key = QStringLiteral("scale_analysis_window_geometry");
const QString header_geometry_key = QStringLiteral("header_window_geometry");
const QString batch_geometry_key = QStringLiteral("batch_window_geometry");

// Collects the numbered keys in order up to the first missing or empty one. With keys 1 and 3
// filled and key 2 empty, the list holds one file and key 3 is not looked at.
QStringList read_recent(const ProfileFile &ini, const QString &key)
{
    QStringList files;
    for (int i = 1; i <= Settings::max_recent_files; ++i) {
        const QString file = ini.read_string(section, key.arg(i)).value_or(QString());
        if (file.isEmpty())
            break;
        files << file;
    }
    return files;
}

} // namespace

Settings read_settings(const QString &path)
{
    const ProfileFile ini(path);
    Settings settings;
    settings.dark_frame_folder = ini.read_string(section, dark_frame_key).value_or(QString());
    settings.test_image_folder = ini.read_string(section, test_image_key).value_or(QString());
    settings.new_dark_frame_folder = ini.read_string(section, new_dark_frame_key).value_or(QString());
    // The number is clamped before the cast, which would otherwise wrap it: 300 becomes 255, not
    // 44, and -5 becomes 0. A missing key leaves dark_offset without a value, which differs from a
    // stored 0.
    if (const auto stored = ini.read_string(section, dark_offset_key))
        settings.dark_offset = static_cast<std::uint8_t>(std::clamp(integer_from_text(*stored), 0, 255));
    settings.bias_frame_folder = ini.read_string(section, bias_frame_key).value_or(QString());
    settings.recent_dark_frames = read_recent(ini, recent_dark_frame_key);
    settings.recent_test_images = read_recent(ini, recent_test_image_key);
    settings.inspect_window_geometry = ini.read_string(section, inspect_geometry_key).value_or(QString());
    settings.scale_analysis_window_geometry =
        ini.read_string(section, scale_analysis_geometry_key).value_or(QString());
    settings.header_window_geometry = ini.read_string(section, header_geometry_key).value_or(QString());
    settings.batch_window_geometry = ini.read_string(section, batch_geometry_key).value_or(QString());
    return settings;
}

void write_settings(const QString &path, const Settings &settings, const Settings &as_read)
{
    // Compares every field, and comes before the folder is made, so that a run without changes
    // creates neither folder nor file.
    if (settings == as_read)
        return;
    // The per-user folder is made when the file is first written.
    if (const auto failure = make_folders(QFileInfo(path).absolutePath()))
        throw unable_to_write(path, *failure);
    ProfileFile ini(path);
    // Also fills in a key the file lacks, even if its value did not change. If only a window was
    // moved and the file is new, the four keys written through this are added as well, empty
    // folders included.
    const auto write = [&](const QString &key, const QString &value, bool changed) {
        if (changed || !ini.read_string(section, key))
            ini.set_string(section, key, value);
    };
    write(dark_frame_key, settings.dark_frame_folder, settings.dark_frame_folder != as_read.dark_frame_folder);
    write(test_image_key, settings.test_image_folder, settings.test_image_folder != as_read.test_image_folder);
    write(new_dark_frame_key, settings.new_dark_frame_folder,
          settings.new_dark_frame_folder != as_read.new_dark_frame_folder);
    // A scale without a value goes out as 255, and the next read then gives 255 rather than none.
    write(dark_offset_key, QString::number(settings.dark_offset.value_or(255)),
          settings.dark_offset != as_read.dark_offset);
    // Files without the key stay as they were until a bias frame is loaded.
    if (settings.bias_frame_folder != as_read.bias_frame_folder)
        ini.set_string(section, bias_frame_key, settings.bias_frame_folder);
    // A list that changed is written whole; its keys past the end are emptied.
    const auto write_recent = [&](const QString &key, const QStringList &files, const QStringList &files_read) {
        if (files == files_read)
            return;
        // The loop visits all the slots, not just the list's length. When a list of three shrinks
        // to one, key 1 gets the file, keys 2 and 3 get the empty string that value() returns past
        // the end, and keys 4 to 8 stay absent. The emptied key 2 is what ends the list for
        // read_recent().
        for (int i = 0; i < Settings::max_recent_files; ++i)
            if (i < files.size() || ini.read_string(section, key.arg(i + 1)))
                ini.set_string(section, key.arg(i + 1), files.value(i));
    };
    write_recent(recent_dark_frame_key, settings.recent_dark_frames, as_read.recent_dark_frames);
    write_recent(recent_test_image_key, settings.recent_test_images, as_read.recent_test_images);
    // The geometries bypass write(), so an unchanged one adds no key to the file.
    if (settings.inspect_window_geometry != as_read.inspect_window_geometry)
        ini.set_string(section, inspect_geometry_key, settings.inspect_window_geometry);
    if (settings.scale_analysis_window_geometry != as_read.scale_analysis_window_geometry)
        ini.set_string(section, scale_analysis_geometry_key, settings.scale_analysis_window_geometry);
    if (settings.header_window_geometry != as_read.header_window_geometry)
        ini.set_string(section, header_geometry_key, settings.header_window_geometry);
    if (settings.batch_window_geometry != as_read.batch_window_geometry)
        ini.set_string(section, batch_geometry_key, settings.batch_window_geometry);
    ini.save();
}
