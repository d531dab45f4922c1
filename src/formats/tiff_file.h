#pragma once
// TIFF files through libtiff, read through a RegularFile (never mapped) and
// written to memory for the export's temporary file.
//
// Read: 8 and 16 bits per sample unsigned, and 32-bit float; 1 sample per
// pixel (mono) or 3 (colour); strips or tiles, contiguous or planar; any
// compression libtiff decodes. The first image of the file. Its tags that
// matter are kept as lines for the header view, and the EXIF directory's
// exposure and time (else the file's DateTime) as FITS cards.
#include "imaging/picture.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;

class RegularFile;

// Every header value is checked against the limits in picture_limits.h before
// anything is allocated for the picture. Throws "Cannot read TIFF file
// "path". reason", with libtiff's own reason where it gives one, or the
// too-large error. libtiff prints nothing.
Picture read_tiff(const QString &path, const RegularFile &file, qint64 room);

// A TIFF file's image read a band of rows at a time, never whole: checked
// as read_tiff() checks it, then open in libtiff for as long as this lives.
// For one thread at a time.
class TiffRows {
public:
    // Throws as read_tiff() does.
    explicit TiffRows(const QString &path);
    ~TiffRows();
    TiffRows(const TiffRows &) = delete;
    TiffRows &operator=(const TiffRows &) = delete;

    int width() const;
    int height() const;
    int channels() const;
    // What read_tiff() gives as the picture's origin, with the path.
    const PictureOrigin &origin() const;
    // Bands of a multiple of this many rows decode each strip or row of
    // tiles once.
    int band_step() const;
    // The picture's rows `top` to `top + count - 1` as float samples, row
    // after row, blue first in colour. Throws "Cannot read TIFF file "path".
    // reason".
    void read_rows(int top, int count, float *to);

private:
    struct Open;
    std::unique_ptr<Open> open_;
};

// Writes a TIFF file of the picture to `device` (which must seek) at its own
// depth, uncompressed, with the description given (ImageDescription; none
// when empty) and the program's name and version as its Software: the
// strips as their rows are made, never the whole file in memory. What its
// cards say of how it was taken is written as it is read: the exposure
// (times `exposure_share`: k / 255 for a scaled dark frame, which holds the
// dark current of that much of it) and DATE-OBS in an EXIF directory, the
// time also as DateTime; a mono mosaic's pattern in the CFA tags. Returns
// false when the device or libtiff fails.
bool write_tiff_file(QIODevice &device, const Picture &picture, const QString &description = QString(),
                     double exposure_share = 1.0);
// The same file in memory; empty bytes when libtiff fails, which happens
// only when memory runs out.
QByteArray tiff_file_bytes(const Picture &picture, const QString &description = QString(),
                           double exposure_share = 1.0);
