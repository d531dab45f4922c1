#pragma once
// FITS files through cfitsio, read from and written to memory: the program
// reads a file's bytes itself (regular files only, never mapped) and writes
// the bytes through a temporary file.
//
// Read: the primary image, or the first image extension when the primary
// holds none, tile-compressed images included. BITPIX 8 gives 8-bit samples,
// 16 with BZERO 32768 16-bit unsigned; other integer data becomes 16-bit
// when every sample is a whole number from 0 to 65535, else 32-bit float, as
// 32- and 64-bit float data do. NAXIS 2 is a mono picture, NAXIS 3 with
// three planes (red, green, blue) a colour one. FITS rows run upwards: the
// file's first row is the picture's bottom row.
#include "imaging/picture.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Our own header cards on an exported frame: the scale in percent and as k,
// and the dark frame's file name.
inline constexpr char fits_scale_percent_key[] = "DARKSCAL";
inline constexpr char fits_scale_key[] = "DARKK";
inline constexpr char fits_dark_file_key[] = "DARKFILE";

class RegularFile;

// The picture in a FITS file; `path` names the file in messages. The
// headers up to the image's are read and checked as bytes first, against
// the limits in bmp_file.h and the file's size; only then is the file, up
// to the end of the image's data, read once into the memory cfitsio reads
// from. Throws "Cannot read FITS file "path". reason", with cfitsio's own
// reason where it gives one, or the too-large error. cfitsio prints
// nothing. `room` is what the pair's limit leaves for this picture.
Picture read_fits(const QString &path, const RegularFile &file, qint64 room);

// What an exported scaled dark frame says of itself beyond the dark frame's
// own cards.
struct ScaleNote {
    double percent;
    int k;
    QString dark_file_name;
};

// A FITS file of the picture: 8-bit as BITPIX 8, 16-bit as BITPIX 16 with
// BZERO 32768, float as BITPIX -32; the picture's own cards, then, for a
// scaled dark frame, the scale as cards of our own and a HISTORY line.
// Returns empty bytes when cfitsio fails, which happens only when memory
// runs out.
QByteArray fits_file_bytes(const Picture &picture, const std::optional<ScaleNote> &note);
