#pragma once
// One frame of a master, read a band of rows at a time, so that a master
// of any number of frames needs only a band of each in memory.
//
// A FITS file (plain or tile-compressed) is read by cfitsio, a TIFF file
// (strips or tiles, any compression libtiff decodes) by libtiff, rows at a
// time from the file itself. Camera raw and BMP files are decoded whole
// (LibRaw needs the whole file); the decoded samples go to a scratch file
// in their own depth, unnamed in the folder given (it vanishes when closed,
// whatever ends the program), and the bands are read from there.
#include "imaging/picture.h"

#include <QString>
#include <memory>

class MasterFrame {
public:
    virtual ~MasterFrame() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    // What the file said beyond its samples, as a load gives it.
    const PictureOrigin &origin() const { return origin_; }
    // The file's first row is the picture's top row (not so for a FITS file
    // whose rows run up): a mosaic's pattern names the first stored row's.
    bool rows_run_down() const { return rows_run_down_; }
    // Bands of a multiple of this many rows read each of the file's parts once.
    virtual int band_step() const { return 1; }
    // The picture's rows top .. top + count - 1 (row 0 at the top) as float
    // samples, row after row, blue first in colour, undefined samples NaN.
    // Safe to call from several threads at once. Throws the file's read
    // error.
    virtual void read_rows(int top, int count, float *to) = 0;
    // Whether the frame's rows can be read as 16-bit samples, as they are.
    virtual bool holds_16_bits() const { return false; }
    // The same rows as 16-bit samples, for such a frame only.
    virtual void read_rows(int top, int count, std::uint16_t *to);

protected:
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    bool rows_run_down_ = true;
    PictureOrigin origin_;
};

// Whether the name ends as a FITS file's does: .fits, .fit, .fts or .fz.
bool is_fits_name(const QString &path);
// Whether the frame is read in bands from its file (FITS, TIFF), not
// decoded whole.
bool read_in_bands(const QString &path);

// Opens the frame: a FITS or TIFF file's header is read and checked; any
// other file is decoded whole into a scratch file in `scratch_folder`.
// Throws the load's errors, or "Cannot create file ..." for the scratch
// file.
std::unique_ptr<MasterFrame> open_master_frame(const QString &path, const QString &scratch_folder);
