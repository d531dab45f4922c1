#pragma once
// A picture of any depth the program handles: width, height, 1 or 3
// channels of 8-bit, 16-bit unsigned or 32-bit float samples, rows with a
// stride, row 0 at the top. Colour samples lie blue, green, red in every
// sample type, so channel c means the same colour everywhere.
//
// 8-bit colour pictures are held in the program's bitmap (a QImage of
// bitmap_format), shared, not copied: the BMP road, the views and the scale
// analysis keep working on the bitmap as they always have. Every other
// picture holds its samples in a buffer of its own, rows without padding.
#include "imaging/bitmap.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

enum class SampleType : std::uint8_t { uint8, uint16, float32 };

constexpr int sample_bytes(SampleType type)
{
    return type == SampleType::uint8 ? 1 : type == SampleType::uint16 ? 2 : 4;
}

// "8-bit colour", "16-bit mono", "32-bit float mono": how a message names a
// picture's kind of samples.
QString sample_kind_text(SampleType type, int channels);

// The kind of file a picture came from, which the export writes again (a
// camera raw file, which cannot be written, as FITS).
enum class FileKind : std::uint8_t { bmp, fits, tiff, raw, xisf };

// What a picture's file said beyond its samples.
struct PictureOrigin {
    FileKind kind = FileKind::bmp;
    // The file it was loaded from, which messages name; empty for a picture
    // made in memory.
    QString path;
    // A FITS image held in compressed tiles; the export compresses it again.
    bool tile_compressed = false;
    // The colour filter array of a mono frame (FITS BAYERPAT, such as
    // "RGGB"); empty for a picture that is not a mosaic.
    QString bayer_pattern;
    // A FITS file's own header cards, 80 characters each, without those
    // that describe the data's layout; the export writes them again. For a
    // camera raw or TIFF file, what it recorded of how the frame was taken
    // as the same cards (EXPTIME, DATE-OBS, ...); for an XISF file, its
    // FITSKeyword elements.
    QStringList fits_cards;
    // A camera raw file's black level in ADU (what the sensor gives at no
    // light), one for each position of the 2 x 2 pattern in the order of
    // bayer_pattern's letters; empty for other files.
    QList<int> black_levels;
    // The file's header as the header view shows it, as read at the load:
    // a FITS file's cards as written, layout cards included; a TIFF file's
    // tags that matter and a BMP file's header fields, "Name: value"; a
    // camera raw file's cards as above.
    QStringList header_lines;
};

// While one lives on a thread, the samples of the last large picture freed
// on that thread are kept for the next picture of the same size made there,
// instead of going back to the system and being taken fresh, page by page
// (tens of MiB a light in a batch). A batch's worker holds one over its
// lights. It keeps at most one buffer, given back when it goes.
class PictureMemoryKeeper {
public:
    PictureMemoryKeeper();
    ~PictureMemoryKeeper();
    PictureMemoryKeeper(const PictureMemoryKeeper &) = delete;
    PictureMemoryKeeper &operator=(const PictureMemoryKeeper &) = delete;

    struct Kept {
        std::uint8_t *samples = nullptr;
        std::size_t bytes = 0;
    };

private:
    Kept kept_;
    Kept *outer_;
};

class Picture {
public:
    Picture() = default;
    // An 8-bit colour picture: the bitmap itself, shared. Not explicit: a
    // bitmap is a picture, wherever one is asked for.
    Picture(QImage bitmap);
    // Samples not yet set. Throws "Out of memory".
    Picture(int width, int height, int channels, SampleType type);
    // Samples held elsewhere (another program's array), read and written in
    // place: `top_row` is row 0, `stride` the bytes from one row to the
    // next, the samples of a row one after the other. The holder keeps them
    // alive while the picture and its copies live. An 8-bit colour picture
    // is a bitmap over the same samples.
    static Picture over_samples(std::uint8_t *top_row, int width, int height, int channels, SampleType type,
                                qsizetype stride);

    bool is_null() const { return width_ <= 0 || height_ <= 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    QSize size() const { return QSize(width_, height_); }
    QRect rect() const { return QRect(0, 0, width_, height_); }
    int channels() const { return channels_; }
    SampleType sample_type() const { return type_; }
    // Samples of a row, and bytes from one row to the next.
    qsizetype row_samples() const { return qsizetype(width_) * channels_; }
    qsizetype stride() const { return stride_; }
    // Whether both have the same kind of samples: type and channels.
    bool same_kind(const Picture &other) const
    {
        return type_ == other.type_ && channels_ == other.channels_;
    }

    const std::uint8_t *row(int y) const { return data_ + qsizetype(y) * stride_; }
    // A row to write; the picture must be detached (see is_detached()).
    std::uint8_t *row(int y) { return data_ + qsizetype(y) * stride_; }
    template <class Sample>
    const Sample *row_of(int y) const
    {
        return reinterpret_cast<const Sample *>(row(y));
    }
    template <class Sample>
    Sample *row_of(int y)
    {
        return reinterpret_cast<Sample *>(row(y));
    }

    // An 8-bit colour picture's bitmap; null for every other picture.
    const QImage &bitmap() const { return bitmap_; }
    bool is_bitmap() const { return !bitmap_.isNull(); }
    // Hands the bitmap over and leaves this picture null, so that the
    // bitmap's new holder is its only one.
    QImage take_bitmap();
    // No other picture shares the samples, so they may be written in place.
    bool is_detached() const;

    const PictureOrigin &origin() const { return origin_; }
    void set_origin(PictureOrigin origin) { origin_ = std::move(origin); }

private:
    QImage bitmap_;
    std::shared_ptr<std::uint8_t[]> samples_;
    std::uint8_t *data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    SampleType type_ = SampleType::uint8;
    qsizetype stride_ = 0;
    PictureOrigin origin_;
};
