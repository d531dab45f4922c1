#pragma once
// Windows BMP files, read into and written from the program's 24-bit bitmap.
//
// The reader takes 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8,
// BI_BITFIELDS masks of any width, the Windows info headers of 40, 52, 56,
// 108 and 124 bytes and the OS/2 headers of 12 and 64 bytes, stored bottom-up
// or top-down. Every header field is checked against the file before use;
// any fault throws "Bitmap image is not valid". Empty data is an empty bitmap.
#include <QByteArrayView>
#include <QImage>

class QIODevice;

// Largest picture read, counted as its 24-bit form in memory.
inline constexpr qint64 max_bitmap_bytes = qint64{1} << 30;

QImage read_bmp(QByteArrayView file);

// Writes a 24-bit BMP: the 40-byte info header, rows bottom-up, each padded
// to four bytes. Returns false when the device fails.
bool write_bmp(QIODevice &device, const QImage &bitmap);
