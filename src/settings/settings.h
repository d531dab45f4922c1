#pragma once
// What dark.ini keeps between runs, in section [main].
#include <QString>
#include <cstdint>
#include <optional>

struct Settings {
    QString dark_frame_folder;     // where the dark-frame dialog opens
    QString test_image_folder;     // where the test-image dialog opens
    QString new_dark_frame_folder; // where the export dialog opens
    // The scale; none when the file has none. A stored number outside 0..255
    // is taken as its nearer end.
    std::optional<std::uint8_t> dark_offset;

    bool operator==(const Settings &) const = default;
};

// A missing file, section or key reads as empty; a missing or unreadable
// scale as none.
Settings read_settings(const QString &path);

// Writes the keys that the file lacks or whose value differs from what was
// read at start, and keeps every other line as it is: a key edited by hand,
// or by another window, while this one ran stays as it is. Replaces the file
// whole. Throws "Unable to write to <path>...".
void write_settings(const QString &path, const Settings &settings, const Settings &as_read);
