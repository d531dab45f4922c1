#include "platform/errors.h"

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
    return QuarnelError(QStringLiteral("Unable to write to %1. %2").arg(path, reason));
}

QuarnelError cannot_open_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
}

QuarnelError not_a_regular_file(const QString &path)
{
    return cannot_open_file(path, QStringLiteral("Not a regular file"));
}

QuarnelError cannot_create_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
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
QuarnelError floating_point_overflow() { return QuarnelError(QStringLiteral("Floating point overflow")); }

QuarnelError not_a_floating_point_value(const QString &text)
{
    return QuarnelError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

QString nothing_to_export_text() { return QStringLiteral("There is no scaled dark frame to export yet."); }
