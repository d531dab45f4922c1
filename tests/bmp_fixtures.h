#pragma once
// BMP files made by the program's own writer, for the tests that load them.
#include "formats/bmp_file.h"

#include <QBuffer>
#include <QImage>

// The bytes of the picture as a 24-bit BMP file.
inline QByteArray bmp_bytes(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write_bmp(buffer, image);
    return buffer.data();
}
