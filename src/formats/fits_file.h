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
// three planes (red, green, blue) a colour one; further axes of length 1
// are as if absent. FITS rows run upwards: the file's first row is the
// picture's bottom row, unless ROWORDER = 'TOP-DOWN' says it is the top
// row.
#include "formats/scale_note.h"
#include "imaging/picture.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Our own header cards on an exported frame: the scale in percent and as k,
// and the dark frame's file name.
inline constexpr char fits_scale_percent_key[] = "DARKSCAL";
inline constexpr char fits_scale_key[] = "DARKK";
inline constexpr char fits_dark_file_key[] = "DARKFILE";
// And the bias kept out of the scaling (and in the frame): the bias frame's
// file name, or the pedestal in ADU.
inline constexpr char fits_bias_file_key[] = "BIASFILE";
inline constexpr char fits_pedestal_key[] = "BIASPED";
// The dark frame's own exposure, where the export's EXPTIME (or EXPOSURE) is
// that exposure times the scale: the exposure whose dark current it holds.
inline constexpr char fits_dark_exposure_key[] = "DARKEXP";
// On a light of integer samples calibrated by a float dark frame's rule,
// and so written as float.
inline constexpr char fits_float_rule_key[] = "DARKFLT";
inline constexpr char fits_float_rule_comment[] = "integer samples calibrated as float by a float dark";
// What a calibrated light's samples sit on: the output pedestal in ADU.
inline constexpr char fits_output_pedestal_key[] = "OUTPED";

class QIODevice;
class RegularFile;

// The picture in a FITS file; `path` names the file in messages. The
// headers up to the image's are read and checked as bytes first, against
// the limits in picture_limits.h and the file's size; only then is the file, up
// to the end of the image's data, read once into the memory cfitsio reads
// from. Throws "Cannot read FITS file "path". reason", with cfitsio's own
// reason where it gives one, or the too-large error. cfitsio prints
// nothing. `room` is what the pair's limit leaves for this picture.
Picture read_fits(const QString &path, const RegularFile &file, qint64 room);

// A FITS file's image read a band of rows at a time, never whole: its
// headers checked as read_fits() checks them, then the file open in cfitsio
// for as long as this lives. For one thread at a time.
class FitsRows {
public:
    // Throws as read_fits() does.
    explicit FitsRows(const QString &path);
    ~FitsRows();
    FitsRows(const FitsRows &) = delete;
    FitsRows &operator=(const FitsRows &) = delete;

    int width() const;
    int height() const;
    int channels() const;
    // What read_fits() gives as the picture's origin, with the path.
    const PictureOrigin &origin() const;
    // Bands of this many rows decompress each tile once: a row of tiles of
    // a compressed image, else 1.
    int band_step() const;
    // The picture's rows `top` to `top + count - 1` (row 0 the picture's
    // top, as read_fits() turns the file's rows) as float samples, row after
    // row, blue first in colour; an undefined sample (BLANK) is NaN. Throws
    // "Cannot read FITS file "path". reason".
    void read_rows(int top, int count, float *to);
    // Whether the image is plain 16-bit mono data (BZERO 32768), which the
    // rows can be read as, as they are: for a reader that needs no floats.
    bool holds_16_bit_mono() const;
    // The same rows as 16-bit samples, for such an image only.
    void read_rows(int top, int count, std::uint16_t *to);

private:
    struct Open;
    std::unique_ptr<Open> open_;
};

// Whether the picture's FITS cards say ROWORDER = 'TOP-DOWN': the file's
// first row is the picture's top row, as capture programs write it, instead
// of its bottom row.
bool fits_rows_run_down(const PictureOrigin &origin);

// How an export holds its image: as plain data, or tile-compressed without
// loss (Rice for integer samples, GZIP for float ones, never quantised), as
// fpack writes a .fz file.
enum class FitsData { plain, tile_compressed };

// A FITS file of the picture: 8-bit as BITPIX 8, 16-bit as BITPIX 16 with
// BZERO 32768, float as BITPIX -32. Its header, as cfitsio writes it: the
// picture's own cards, then, for a scaled dark frame, the scale as cards of
// our own and HISTORY lines; empty when memory runs out.
QByteArray fits_header_bytes(const Picture &picture, const std::optional<ScaleNote> &note);
// Its data, written to `device` after the header in parts as its rows are
// made, never whole in memory, padded to a whole block. Returns false when
// the device fails.
bool write_fits_data(QIODevice &device, const Picture &picture);

// Puts rows top .. top + count - 1 of float samples (row after row, blue
// first in colour) into a FITS file made band by band; safe to call from
// several threads at once. Throws "Cannot create file ..." when the file
// cannot be written.
using FitsRowsWriter = std::function<void(int top, int count, const float *rows)>;

// A float FITS file (BITPIX -32) of width x height pixels of `channels`,
// its rows written by `make_rows` through write_rows as they are made, in
// any order and from any thread, straight into the temporary file that
// then replaces `path` as save_picture() replaces it: the picture is never
// whole in memory. The header comes last, of the cards of the origin that
// make_rows returns, which must be as many as `planned`'s (a value may
// differ: a share known only at the end); the rows run as `planned`'s
// ROWORDER says. Throws what make_rows throws, and "Cannot create file
// ...", leaving the earlier file as it was.
void write_fits_in_bands(const QString &path, int width, int height, int channels, const PictureOrigin &planned,
                         const std::function<PictureOrigin(const FitsRowsWriter &write_rows)> &make_rows);

// The same file in memory, plain or tile-compressed. Returns empty bytes
// when cfitsio fails, which happens only when memory runs out.
QByteArray fits_file_bytes(const Picture &picture, const std::optional<ScaleNote> &note,
                           FitsData data = FitsData::plain);
