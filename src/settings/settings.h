#pragma once
// What dark.ini keeps between runs, in section [main].
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

struct Settings {
    QString dark_frame_folder;     // where the dark-frame dialog opens
    QString test_image_folder;     // where the test-image dialog opens
    QString new_dark_frame_folder; // where the export dialog opens
    // The scale; none when the file has no such key. A stored text that is
    // not an integer reads as 0, a number outside 0..255 as its nearer end.
    std::optional<std::uint8_t> dark_offset;
    // Where the bias-frame dialog opens; a key of our own after those above,
    // written only once it has a value.
    QString bias_frame_folder;

    // Keys of our own, after those above: the files last loaded as each
    // picture, the latest first, at most max_recent_files each (keys
    // recent_dark_frame_1, ..., recent_test_image_1, ...; a missing or empty
    // key ends the list), and where each companion window stood and how
    // large it was (QWidget::saveGeometry() in base64), empty when unknown.
    static constexpr int max_recent_files = 8;
    QStringList recent_dark_frames;
    QStringList recent_test_images;
    QString inspect_window_geometry;
    QString scale_analysis_window_geometry;
    QString header_window_geometry;
    QString batch_window_geometry;

    bool operator==(const Settings &) const = default;
};

// A missing file, section or key reads as empty, a missing scale as none.
// Throws "Cannot open file "path". reason" for a file that cannot be read:
// not a regular file, or larger than a settings file ever is.
Settings read_settings(const QString &path);

// When a value differs from what was read at start, writes it and the keys
// of the four above that the file lacks (our own keys only when they
// changed), and keeps every other line as it is: a key edited by
// hand, or by another window, while this one ran stays as it is. Replaces
// the file whole, making its folder when it is missing. When nothing
// changed, the file is left untouched. Throws "Unable to write to
// <path>. reason".
void write_settings(const QString &path, const Settings &settings, const Settings &as_read);
