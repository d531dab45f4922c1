#pragma once
// Camera raw files (CR2, CR3, NEF, ARW, DNG, RAF, ORF, RW2, PEF and the other
// kinds LibRaw knows) read as the colour filter array mosaics they are: the
// sensor's samples, not demosaiced, as a 16-bit mono picture of the visible
// area (the masked margins cropped), with the mosaic's 2 x 2 pattern as a
// FITS file's BAYERPAT gives it, so that the scale analysis pairs samples
// within each colour. The file is read whole into memory for LibRaw, never
// mapped; LibRaw prints nothing.
//
// What the camera recorded is kept as FITS header cards, which the header
// view shows and a FITS export writes again: BAYERPAT, INSTRUME (make and
// model), EXPTIME, ISOSPEED, DATE-OBS (the camera's clock), CCD-TEMP (where
// the file records a temperature) and the black level (BLKLEVEL, or one
// card per position of the pattern where they differ).
#include "imaging/picture.h"

#include <QString>
#include <atomic>

class RegularFile;

// The extensions of the camera raw files offered and loaded, lower case.
const QStringList &raw_file_extensions();

// The picture in a raw file; `path` names the file in messages. A file of
// more than 1088 MiB is refused (a raw file holds its picture at no more
// than 16 bits a sample, and previews). Sizes are checked against the limits
// in picture_limits.h, as a 16-bit mono picture and beside the pair's other
// picture (`room`), before LibRaw unpacks anything, and LibRaw's own memory
// limit is the same. Throws "Cannot read
// raw file "path". reason": for a file LibRaw does not know, damaged or cut
// short raw data, X-Trans and other patterns that do not repeat every 2 x 2
// pixels, and files that hold no mosaic (demosaiced or lossy data); or the
// too-large error, or "Out of memory", or the system's reason as
// RegularFile::read() throws it. Lossless JPEG raw data is checked before
// LibRaw decodes it: every frame must start and hold exactly its tile's (or
// the picture's) samples, so that no decode runs longer than the picture's
// size asks; samples a decoder leaves unwritten are zero, never the heap's.
// Once `cancel` is set, the decode stops within a row and "Loading file
// "path" was cancelled" is thrown.
Picture read_raw(const QString &path, const RegularFile &file, qint64 room, const std::atomic<bool> *cancel = nullptr);
