#pragma once
// XISF files, monolithic (the header and its data blocks in one file).
//
// Read: the first Image element of the header, its data attached to the
// file, stored as it is or compressed with zlib, lz4, lz4hc or zstd, byte
// shuffled or not, in either byte order, its pixels planar or interleaved.
// UInt8 gives 8-bit samples, UInt16 16-bit; UInt32 gives 16-bit when every
// sample is at most 65535, else 32-bit float, as Float32 and Float64 do.
// Gray with one channel is a mono picture, RGB with three a colour one. XISF
// rows run down: the file's first row is the picture's top row, as the
// format's platform stores what it shows (a FITS frame as FITS orders it),
// so a master made there from FITS frames pairs with them row for row. The
// FITSKeyword elements are the picture's cards (those of a FITS file's
// layout left out, and ROWORDER, which speaks of the FITS frames the image
// came from; ROWORDER = 'TOP-DOWN' added so that a FITS export keeps the
// rows' order); the ColorFilterArray element (else the CFA pattern
// property, else a BAYERPAT keyword) is the mosaic.
//
// Written: one Image of the picture's samples (UInt8, UInt16 or Float32),
// planar, uncompressed, its cards as FITSKeyword elements, the mosaic as a
// ColorFilterArray element.
#include "formats/fits_file.h"
#include "formats/scale_note.h"
#include "imaging/picture.h"

#include <QByteArray>
#include <QString>
#include <optional>

class QIODevice;
class RegularFile;

// The picture in an XISF file; `path` names the file in messages. The
// header is read and checked first: the image's size against the limits in
// picture_limits.h and `room`, its data block's place against the file's size, a
// compressed block's claimed size against the image's; only then is memory
// taken for the picture, and a block that decompresses to any other size is
// refused. Throws "Cannot read XISF file "path". reason" or the too-large
// error.
Picture read_xisf(const QString &path, const RegularFile &file, qint64 room);

// The start of an XISF file of the picture, up to its data: with, for a
// scaled dark frame or a calibrated light, the note as FITS keywords of our
// own and HISTORY.
QByteArray xisf_header_bytes(const Picture &picture, const std::optional<ScaleNote> &note);

// The picture's samples as the header says they follow it, in parts as they
// are made. Returns false when the device fails.
bool write_xisf_data(QIODevice &device, const Picture &picture);
