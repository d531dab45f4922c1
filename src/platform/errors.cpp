#include "platform/errors.h"

#include "platform/file_name.h"

QuarnelError::QuarnelError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QString QuarnelError::message() const
{
    return QString::fromUtf8(what());
}

QuarnelError unknown_error() { return QuarnelError(QStringLiteral("Unknown error")); }
QuarnelError out_of_memory_error() { return QuarnelError(QStringLiteral("Out of memory")); }

QuarnelError unable_to_write(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Unable to write to %1. %2").arg(shown_file_name(path), reason));
}

QuarnelError cannot_open_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot open file \"%1\". %2").arg(shown_file_name(path), reason));
}

QString not_a_regular_file_reason() { return QStringLiteral("Not a regular file"); }

QuarnelError not_a_regular_file(const QString &path)
{
    return cannot_open_file(path, not_a_regular_file_reason());
}

QString file_cut_short_reason() { return QStringLiteral("The file was cut short while it was read"); }

QuarnelError file_too_large(const QString &path, qint64 size, qint64 max_bytes)
{
    return cannot_open_file(path, QStringLiteral("Too large: %1 bytes, the limit is %2 MiB").arg(size).arg(max_bytes >> 20));
}

QString cannot_create_folder_reason(const QString &folder, const QString &reason)
{
    return QStringLiteral("Cannot create folder \"%1\". %2").arg(shown_file_name(folder), reason);
}

QuarnelError cannot_create_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot create file \"%1\". %2").arg(shown_file_name(path), reason));
}

QuarnelError unknown_picture_extension(const QString &extension)
{
    return QuarnelError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

QuarnelError bitmap_not_valid() { return QuarnelError(QStringLiteral("Bitmap image is not valid")); }

QuarnelError picture_too_large(qint64 width, qint64 height, qint64 max_side, qint64 max_bitmap_bytes)
{
    return QuarnelError(
        QStringLiteral("Picture too large: %1 x %2 pixels. The limit is %3 pixels on a side and %4 MiB at 24 bits per pixel")
            .arg(width)
            .arg(height)
            .arg(max_side)
            .arg(max_bitmap_bytes >> 20));
}
QuarnelError picture_samples_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 max_side,
                                       qint64 max_bytes)
{
    return QuarnelError(
        QStringLiteral("Picture too large: %1 x %2 pixels, %3. The limit is %4 pixels on a side and %5 MiB of samples")
            .arg(width)
            .arg(height)
            .arg(sample_kind)
            .arg(max_side)
            .arg(max_bytes >> 20));
}

QuarnelError pictures_cannot_be_combined(const QString &dark_kind, const QString &test_kind, bool dark_is_new)
{
    return QuarnelError(
        (dark_is_new ? QStringLiteral("This dark frame is %1, the test image is %2: they cannot be combined")
                     : QStringLiteral("The dark frame is %1, this test image is %2: they cannot be combined"))
            .arg(dark_kind, test_kind));
}

QuarnelError cannot_read_fits_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read FITS file \"%1\". %2").arg(path, reason));
}

QuarnelError cannot_read_tiff_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read TIFF file \"%1\". %2").arg(path, reason));
}

QuarnelError cannot_write_as_bmp(const QString &sample_kind)
{
    return QuarnelError(QStringLiteral("A %1 picture cannot be written as a BMP file").arg(sample_kind));
}

QuarnelError pair_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 bytes, qint64 max_pair_bytes,
                            qint64 room)
{
    return QuarnelError(QStringLiteral("Picture too large: %1 x %2 pixels, %3 (%4 MiB). Both pictures together may "
                                       "take %5 MiB of samples: the other picture leaves %6 MiB")
                            .arg(width)
                            .arg(height)
                            .arg(sample_kind)
                            .arg((bytes + (1 << 20) - 1) >> 20)
                            .arg(max_pair_bytes >> 20)
                            .arg(room >> 20));
}

QuarnelError no_painting_thread()
{
    return QuarnelError(QStringLiteral("Cannot start a thread to paint the window: the system refuses new threads "
                                       "(a limit on processes, ulimit -u, may be reached)"));
}

QuarnelError floating_point_overflow() { return QuarnelError(QStringLiteral("Floating point overflow")); }

QuarnelError not_a_floating_point_value(const QString &text)
{
    return QuarnelError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

QuarnelError too_many_files(const QStringList &paths)
{
    QStringList left_out;
    for (const QString &path : paths.sliced(2))
        left_out << QStringLiteral("\"%1\"").arg(shown_file_name(path));
    return QuarnelError(QStringLiteral("At most two files are opened, the dark frame and the test image. Not opened: %1")
                            .arg(left_out.join(QStringLiteral(", "))));
}

QuarnelError no_settings_folder()
{
    return QuarnelError(QStringLiteral("Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor HOME names "
                                       "an absolute folder, and the user has no home folder"));
}

QString settings_left_alone_text()
{
    return QStringLiteral("Quarnel starts with its default settings and leaves this file as it is.");
}

QString nothing_to_export_text() { return QStringLiteral("There is no scaled dark frame to export yet."); }
