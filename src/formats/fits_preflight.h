#pragma once
// The checks a FITS file passes before cfitsio sees it. cfitsio 4.2.0 trusts
// a file's headers and its compressed tiles; these find, from the bytes,
// what it would not survive, and how much of the file the image needs, so
// that nothing is read or allocated for a picture whose header is not sound.
// Inside the formats layer only.
#include "formats/picture_limits.h"

#include <fitsio.h>

#include <QByteArray>
#include <QString>
#include <functional>

namespace fits {

// Reads `count` bytes at `offset`; false when the file ends first.
using FitsBytes = std::function<bool(qint64 offset, char *to, qint64 count)>;

// The most of a file read for its image: the largest picture in 64-bit
// samples, with room for headers and other parts before it.
constexpr qint64 max_fits_bytes = 8 * max_picture_bytes + (qint64{1} << 20);

// Where the image lies in the file and how its samples are scaled, as its
// header says.
struct FitsImageLayout {
    // The bytes cfitsio is given: every header and data part up to the
    // image's, the image's data with its padding.
    qint64 needed_bytes = 0;
    // Where the image's data starts: its header and those before it end
    // there.
    qint64 data_start = 0;
    // BSCALE and BZERO of an uncompressed image as the standard reads them.
    double bscale = 1;
    double bzero = 0;
    // The image's BITPIX; whether it is tile-compressed, and whether its
    // header gives a BLANK value.
    int bitpix = 0;
    bool compressed = false;
    bool blank = false;
};

// Walks the headers from the primary one to the image cfitsio will read
// (the primary image, or the first image extension or tile-compressed
// image after an empty primary) and refuses, before anything is allocated
// for the picture, an image whose header cfitsio cannot be trusted with.
FitsImageLayout fits_image_layout(const QString &path, qint64 file_size, const FitsBytes &read, qint64 room);

// Faults in a header that cfitsio 4.2.0 does not survive, found before it
// opens the file:
// - It checks a table's required cards (ffgttb in getkey.c) but, on a
//   NAXIS1, NAXIS2 or TFIELDS it cannot use, returns success ("return
//   (*status == BAD_NAXES)", a comparison where an assignment was meant),
//   and after an earlier unreadable card it tests a TFIELDS it never read;
//   ffbinit and ffainit then size their column tables by that unset or
//   unchecked count. A table header must have those cards in order, with
//   plain counts and at most 999 columns.
// - An integer card whose value it cannot convert is reported by ffc2j
//   into a message buffer 2 bytes too short for a value of 29 characters or
//   more, which ends the program. Integer cards must hold plain numbers.
// - A column's name (TTYPEn) is copied by ffgtbp into 70 bytes: a value of
//   70 characters (a token that fills its card) overruns them.
// - A compressed image's axes and tile sides, and a Rice block size, are
//   divisors when it opens the table (imcomp_get_compressed_image_par,
//   imcomp_calc_max_elem): they must be at least 1, as integers.
// Headers start at the start of a block: the primary one, and each
// XTENSION.
QString header_fault(const QByteArray &file);

// Why cfitsio must not decode the tile-compressed image open in `fits`, or
// an empty text when its tiles are sound.
QString tile_fault(fitsfile *fits, qint64 file_size, int &status);

} // namespace fits
