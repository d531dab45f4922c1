#pragma once
// Picture files as the dialogs offer them: FITS, TIFF, camera raw (read
// only) and bitmaps.
#include "formats/fits_file.h"
#include "formats/picture_limits.h"
#include "formats/scale_note.h"
#include "imaging/picture.h"
#include "platform/system_file.h"

#include <QImage>
#include <QString>
#include <atomic>

// The extensions of every kind of file that loads, lower case: FITS, TIFF,
// camera raw, bitmaps. Every dialog, folder listing and the batch take
// them from here.
const QStringList &picture_file_extensions();
// The same as name patterns, "*.fits", for a folder's listing (QDir matches
// them without regard to case).
QStringList picture_name_patterns();
// Whether the name's extension is one of them, without regard to case.
bool is_picture_file_name(const QString &path);
// Whether the name is a tile-compressed FITS file's, as fpack gives it (.fz).
bool is_compressed_fits_name(const QString &path);

// The open dialog's filter list: all kinds together first, then one per
// kind, then every file.
QStringList picture_file_filters();

// The export dialog's filter list for a picture: its own kind of file first,
// then the other kinds that hold its samples (a 24-bit BMP only 8-bit ones).
QStringList export_file_filters(const Picture &picture);
// The extension of the first of them: "fits", "tif" or "bmp"; "fz" or
// "fits.fz", as the dark frame's name had it, for a tile-compressed FITS
// picture.
QString export_file_suffix(const Picture &picture);
// The extension of a filter's first pattern: "fits" for "FITS (*.fits
// *.fit *.fts)".
QString filter_suffix(const QString &filter);

// Loads the file as its extension says, without regard to case. Throws
// "Cannot open file "path". reason" (the reason "Not a regular file" for a
// FIFO, a device or a folder), then "Unknown picture file extension (.ext)"
// for a file that opens, "Bitmap image is not valid" (also for a file cut
// short while it loads), "Cannot read FITS file "path". reason", "Cannot
// read TIFF file "path". reason", "Cannot read raw file "path". reason", or
// the too-large error for a picture past the limits in picture_limits.h, before
// anything is allocated for it. `room` is what the limit for both pictures
// of a pair leaves beside the other one (see room_beside()). Once `cancel`
// is set, a long read stops soon and throws "Loading file "path" was
// cancelled" (camera raw files are decoded at length; the others' reads
// are bounded by their files).
Picture load_picture(const QString &path, qint64 room = max_picture_bytes, const std::atomic<bool> *cancel = nullptr);

// The name an export is written under: trailing blanks go, and the
// extension of the kind written is added unless the name ends in it, so
// that the file loads back as what it is ("night" and "night.png" give
// "night.bmp" and "night.png.bmp").
QString export_file_name(const QString &typed, const QString &extension = QStringLiteral("bmp"));
// The same for the kinds the filters offer (export_file_filters()), with
// `extension` the kind chosen: a name that ends in the extension of another
// kind offered (any case) is written as that kind, as typed; any other gets
// the chosen kind's extension ("f.tif" for a FITS dark frame is a TIFF file,
// "f.png" becomes "f.png.fits").
QString export_file_name(const QString &typed, const QString &extension, const QStringList &filters);

// Writes a 24-bit BMP through a temporary file renamed into place, so a
// failure never destroys an existing file. Throws "Cannot create file "path".
// reason", with the system's reason, such as "No space left on device".
void save_bitmap(const QString &path, const QImage &bitmap);

// Whether save_picture() writes a file of that name in the kind its
// extension says (any kind that loads but camera raw, any case), rather than
// in the kind of the picture's own file.
bool names_written_kind(const QString &path);

// Writes the picture in the kind of file its name's extension says (FITS,
// TIFF or BMP), any other extension in the kind of the picture's own file
// (FITS for a camera raw file's), the same way as save_bitmap(). A name
// ending in ".fz" gives a tile-compressed FITS file. A FITS file of a scaled
// dark frame carries the note as cards of its own. Throws as save_bitmap()
// does, and "A 16-bit mono picture cannot be written as a BMP file" for
// samples a BMP cannot hold.
void save_picture(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note);

// A picture's file written by write_picture_file() but not yet synced to the
// disk nor in place, so that the wait for the disk may run on another thread
// while the caller goes on with the next picture. Dropped unfinished, it
// leaves the earlier file as it was.
class PendingPictureFile {
public:
    PendingPictureFile(QString path, PendingReplacement replacement)
        : path_(std::move(path)), replacement_(std::move(replacement))
    {
    }
    const QString &path() const { return path_; }
    // Syncs and puts the file in place. Throws "Cannot create file "path".
    // reason", the write's own failure included.
    void finish();

private:
    QString path_;
    PendingReplacement replacement_;
};

// save_picture() but its last step: throws as it does for what is known
// before the file is written; the write's failure comes from finish().
PendingPictureFile write_picture_file(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note);
