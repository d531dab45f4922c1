#pragma once
// Windows BMP files, read into and written from the program's 24-bit bitmap.
//
// The reader takes 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8,
// BI_BITFIELDS masks of any width, the Windows info headers of 40, 52, 56,
// 108 and 124 bytes and the OS/2 headers of 12 and 64 bytes, stored bottom-up
// or top-down. Every header field is checked against the file before use;
// any fault throws "Bitmap image is not valid". Empty data is an empty bitmap.
//
// A file is read in two steps, so that a loader reads no more of it than the
// picture needs: the header from the file's first bytes, then the pixels.
#include "formats/picture_limits.h"
#include "imaging/picture.h"

#include <QByteArrayView>
#include <QImage>
#include <QStringList>
#include <array>
#include <cstdint>

class QIODevice;
class RegularFile;

// Every header field and the largest palette lie within a file's first
// bytes: the file header, the longest info header, 256 four-byte colours.
inline constexpr qint64 bmp_head_bytes = 14 + 124 + 256 * 4;

// What a file's header says, checked against the file's size.
struct BmpHeader {
    enum class Compression { none, rle8, rle4, bitfields };

    qint64 width = 0;
    qint64 height = 0;
    bool top_down = false;
    int bits = 0;
    Compression compression = Compression::none;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue
    qint64 header_end = 0;                // the palette starts here
    int palette_entry_size = 4;
    std::uint32_t colours_used = 0;
    qint64 pixel_offset = 0;
    // The bytes from pixel_offset on that the pixels are decoded from; never
    // more than a picture of this size can use.
    qint64 pixel_bytes = 0;

    // Bytes of a row of uncompressed pixels, padded to four.
    qint64 stride() const { return (width * bits + 31) / 32 * 4; }
    // Uncompressed 24-bit rows hold blue, green and red as the bitmap's rows
    // do, so they can be read straight into it.
    bool rows_are_bitmap_rows() const { return bits == 24 && compression == Compression::none; }
};

// Reads the header from `head`, the file's first bmp_head_bytes bytes or the
// whole of a shorter file. Throws "Bitmap image is not valid", or the
// too-large error for a picture past the limits above; nothing is allocated
// for the picture before this returns.
BmpHeader read_bmp_header(QByteArrayView head, qint64 file_size);

// The header's fields, "Name: value", as the header view shows them.
QStringList bmp_header_lines(const BmpHeader &header);

// Decodes the pixels; `pixels` holds the file's bytes from the header's
// pixel_offset on, at most pixel_bytes of them.
QImage read_bmp_pixels(const BmpHeader &header, QByteArrayView head, QByteArrayView pixels);

// The whole file in memory.
QImage read_bmp(QByteArrayView file);

// The picture in an open BMP file, with its header fields for the header
// view: the header first, then only the bytes the picture needs. Throws
// "Bitmap image is not valid" (also for a file cut short while it loads),
// or the too-large error for a picture past the limits or `room`. An empty
// file is an empty picture.
Picture read_bmp_file(const RegularFile &file, qint64 room);

// Writes a 24-bit BMP: the 40-byte info header, rows bottom-up, each padded
// to four bytes. Returns false when the device fails.
bool write_bmp(QIODevice &device, const QImage &bitmap);
