#pragma once
// Failures are exceptions whose message is the exact text the user sees in
// the error box. Each fault the program reports has one maker here, so the
// wording lives in one place.
#include <QString>
#include <QStringList>
#include <stdexcept>

class QuarnelError : public std::runtime_error {
public:
    explicit QuarnelError(const QString &message);
    QString message() const;
};

QuarnelError unknown_error();
QuarnelError out_of_memory_error();
QuarnelError unable_to_write(const QString &path, const QString &reason);
QuarnelError cannot_open_file(const QString &path, const QString &reason);
QuarnelError not_a_regular_file(const QString &path);
QString not_a_regular_file_reason();
QString file_cut_short_reason();
QString cannot_create_folder_reason(const QString &folder, const QString &reason);
QuarnelError file_too_large(const QString &path, qint64 size, qint64 max_bytes);
QuarnelError no_settings_folder();
// Names the files past the first two.
QuarnelError too_many_files(const QStringList &paths);
QuarnelError cannot_create_file(const QString &path, const QString &reason);
QuarnelError unknown_picture_extension(const QString &extension);
QuarnelError bitmap_not_valid();
QuarnelError picture_too_large(qint64 width, qint64 height, qint64 max_side, qint64 max_bitmap_bytes);
// A FITS or TIFF picture past the limits, its samples named as
// sample_kind_text() does ("16-bit mono").
QuarnelError picture_samples_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 max_side,
                                       qint64 max_bytes);
// Not one thread for Qt's painting could start (see painting_threads.h).
QuarnelError no_painting_thread();
// A picture within the limit for one that, with the other picture of the
// pair, passes the limit for both; `room` is what the other leaves.
QuarnelError pair_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 bytes, qint64 max_pair_bytes,
                            qint64 room);
QuarnelError floating_point_overflow();
// Pictures of different kinds of samples, named as sample_kind_text() does;
// `dark_is_new` when the dark frame is the picture being loaded.
QuarnelError pictures_cannot_be_combined(const QString &dark_kind, const QString &test_kind, bool dark_is_new);
// A FITS or TIFF file that cannot be read, with the library's reason.
QuarnelError cannot_read_fits_file(const QString &path, const QString &reason);
QuarnelError cannot_read_tiff_file(const QString &path, const QString &reason);
QuarnelError cannot_write_as_bmp(const QString &sample_kind);
QuarnelError not_a_floating_point_value(const QString &text);

// Not a fault: what the export says when there is nothing to write yet.
QString nothing_to_export_text();
// Said after the reason a settings file cannot be read.
QString settings_left_alone_text();
