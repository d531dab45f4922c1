#include "formats/tiff_file.h"

#include "formats/tiff_libtiff.h"

#include "formats/fits_card.h"
#include "formats/picture_limits.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QDateTime>
#include <tiffio.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <cstring>
#include <optional>
#include <vector>

using tiff_io::file_name;
using tiff_io::Messages;
using tiff_io::no_close;
using tiff_io::no_map;
using tiff_io::no_unmap;
using tiff_io::Options;
using tiff_io::silence_libtiff;
using tiff_io::TiffHandle;

namespace {

// A RegularFile as libtiff's stream: reads at a position, no writes, no map.
// The system's read error cannot cross libtiff's C frames: it is kept and
// thrown once libtiff has returned.
struct ReadStream {
    const RegularFile &file;
    qint64 position = 0;
    std::exception_ptr error;
};

tmsize_t stream_read(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *stream = static_cast<ReadStream *>(handle);
    const qint64 count = std::clamp<qint64>(stream->file.size() - stream->position, 0, size);
    try {
        if (count > 0 && !stream->file.read(stream->position, {iovec{buffer, std::size_t(count)}}))
            return -1;
    } catch (...) {
        stream->error = std::current_exception();
        return -1;
    }
    stream->position += count;
    return tmsize_t(count);
}

tmsize_t no_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t stream_seek(thandle_t handle, toff_t offset, int whence)
{
    auto *stream = static_cast<ReadStream *>(handle);
    const qint64 base = whence == SEEK_CUR ? stream->position : whence == SEEK_END ? stream->file.size() : 0;
    stream->position = base + qint64(offset);
    return toff_t(stream->position);
}

toff_t stream_size(thandle_t handle) { return toff_t(static_cast<ReadStream *>(handle)->file.size()); }

// Copies `count` pixels of decoded samples of one plane (`planes` 1) or of
// all channels (`planes` == channels) into the picture at (x, y); colour
// files hold red first, the picture blue first.
void place(Picture &picture, const std::uint8_t *from, int x, int y, int count, int plane, bool separate)
{
    const int bytes = sample_bytes(picture.sample_type());
    const int channels = picture.channels();
    std::uint8_t *to = picture.row(y) + std::size_t(x) * std::size_t(channels * bytes);
    if (channels == 1) {
        std::memcpy(to, from, std::size_t(count) * std::size_t(bytes));
        return;
    }
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (separate && c != plane)
                continue;
            const std::uint8_t *sample = from + (separate ? std::size_t(i) : std::size_t(i) * 3 + std::size_t(c)) * std::size_t(bytes);
            std::memcpy(to + (std::size_t(i) * 3 + std::size_t(2 - c)) * std::size_t(bytes), sample, std::size_t(bytes));
        }
    }
}

// Whether the file starts as a TIFF or BigTIFF file does, in either byte
// order.
bool has_tiff_signature(const RegularFile &file)
{
    char head[4] = {};
    if (file.size() < 4 || !file.read(0, {iovec{head, 4}}))
        return false;
    const QByteArray start(head, 4);
    return start == QByteArray("II*\0", 4) || start == QByteArray("MM\0*", 4) || start == QByteArray("II+\0", 4)
        || start == QByteArray("MM\0+", 4);
}

// The colour filter array of a mono mosaic from TIFF/EP's tags
// CFARepeatPatternDim and CFAPattern, named as FITS's BAYERPAT names it
// ("RGGB": the 2 x 2 pattern's colours row by row); empty for any other
// pattern or without them.
QString cfa_pattern(TIFF *tiff)
{
    const std::uint16_t *dimensions = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, &dimensions) != 1 || !dimensions || dimensions[0] != 2
        || dimensions[1] != 2)
        return QString();
    std::uint16_t count = 0;
    const std::uint8_t *colours = nullptr; // 0 red, 1 green, 2 blue
    if (TIFFGetField(tiff, TIFFTAG_CFAPATTERN, &count, &colours) != 1 || count != 4 || !colours)
        return QString();
    QString pattern;
    for (int i = 0; i < 4; ++i) {
        if (colours[i] > 2)
            return QString();
        pattern += QLatin1Char("RGB"[colours[i]]);
    }
    return pattern;
}

// A text tag of the current directory in printable ASCII (anything else
// as "?"), at most max_tag_text characters; empty when absent.
constexpr qsizetype max_tag_text = 2000;

QString text_tag(TIFF *tiff, std::uint32_t tag)
{
    const char *text = nullptr;
    if (TIFFGetField(tiff, tag, &text) != 1 || !text)
        return QString();
    QString value;
    for (const char *c = text; *c && value.size() < max_tag_text; ++c)
        value += QLatin1Char(*c == '\n' || (*c >= 0x20 && *c < 0x7f) ? *c : '?');
    return value.trimmed();
}

// A rational or real tag of the current directory, which libtiff hands out
// as a float or a double as its field says; none when absent.
std::optional<double> real_tag(TIFF *tiff, std::uint32_t tag)
{
    const TIFFField *field = TIFFFieldWithTag(tiff, tag);
    if (!field)
        return std::nullopt;
    if (TIFFFieldSetGetSize(field) == 4) {
        float value = 0;
        if (TIFFGetField(tiff, tag, &value) == 1)
            return double(value);
    } else {
        double value = 0;
        if (TIFFGetField(tiff, tag, &value) == 1)
            return value;
    }
    return std::nullopt;
}

QString code_name(std::uint16_t code, std::initializer_list<std::pair<std::uint16_t, const char *>> names)
{
    for (const auto &[known, name] : names)
        if (known == code)
            return QString::fromLatin1(name);
    return QStringLiteral("code %1").arg(code);
}

// The tags of the picture's directory that say what it is and where it
// came from, "Name: value", for the header view.
QStringList tag_lines(TIFF *tiff, const QString &pattern)
{
    std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0, rows_per_strip = 0;
    std::uint16_t bits = 0, samples = 0, format = 0, planar = 0, compression = 0, photometric = 0, orientation = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    QStringList lines{
        QStringLiteral("Size: %1 x %2 pixels").arg(width).arg(height),
        QStringLiteral("Bits per sample: %1").arg(bits),
        QStringLiteral("Samples per pixel: %1").arg(samples),
        QStringLiteral("Sample format: ")
            + code_name(format, {{SAMPLEFORMAT_UINT, "unsigned integer"}, {SAMPLEFORMAT_INT, "signed integer"},
                                 {SAMPLEFORMAT_IEEEFP, "floating point"}, {SAMPLEFORMAT_VOID, "undefined"}}),
    };
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1)
        lines << QStringLiteral("Photometric interpretation: ")
                + code_name(photometric, {{PHOTOMETRIC_MINISWHITE, "min-is-white"},
                                          {PHOTOMETRIC_MINISBLACK, "min-is-black"},
                                          {PHOTOMETRIC_RGB, "RGB"},
                                          {PHOTOMETRIC_PALETTE, "palette"},
                                          {PHOTOMETRIC_SEPARATED, "separated (CMYK)"},
                                          {PHOTOMETRIC_YCBCR, "YCbCr"},
                                          {PHOTOMETRIC_CIELAB, "CIE L*a*b*"},
                                          {PHOTOMETRIC_CFA, "colour filter array"},
                                          {34892, "linear raw"}});
    lines << QStringLiteral("Compression: ")
            + code_name(compression, {{COMPRESSION_NONE, "none"},
                                      {COMPRESSION_LZW, "LZW"},
                                      {COMPRESSION_ADOBE_DEFLATE, "Deflate"},
                                      {COMPRESSION_DEFLATE, "Deflate"},
                                      {COMPRESSION_PACKBITS, "PackBits"},
                                      {COMPRESSION_JPEG, "JPEG"},
                                      {COMPRESSION_OJPEG, "JPEG (old style)"},
                                      {COMPRESSION_ZSTD, "Zstandard"},
                                      {COMPRESSION_LZMA, "LZMA"},
                                      {COMPRESSION_WEBP, "WebP"},
                                      {COMPRESSION_CCITTRLE, "CCITT RLE"},
                                      {COMPRESSION_CCITTFAX3, "CCITT Group 3"},
                                      {COMPRESSION_CCITTFAX4, "CCITT Group 4"}});
    lines << QStringLiteral("Planar configuration: ")
            + (planar == PLANARCONFIG_SEPARATE ? QStringLiteral("separate planes") : QStringLiteral("contiguous"));
    if (TIFFIsTiled(tiff)) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        lines << QStringLiteral("Tiles: %1 x %2 pixels").arg(tile_width).arg(tile_height);
    } else if (TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) == 1) {
        lines << QStringLiteral("Strips: %1 rows each").arg(std::min(rows_per_strip, height));
    }
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1)
        lines << QStringLiteral("Orientation: ")
                + code_name(orientation, {{ORIENTATION_TOPLEFT, "row 0 at the top, column 0 at the left"},
                                          {ORIENTATION_TOPRIGHT, "row 0 at the top, column 0 at the right"},
                                          {ORIENTATION_BOTRIGHT, "row 0 at the bottom, column 0 at the right"},
                                          {ORIENTATION_BOTLEFT, "row 0 at the bottom, column 0 at the left"},
                                          {ORIENTATION_LEFTTOP, "row 0 at the left, column 0 at the top"},
                                          {ORIENTATION_RIGHTTOP, "row 0 at the right, column 0 at the top"},
                                          {ORIENTATION_RIGHTBOT, "row 0 at the right, column 0 at the bottom"},
                                          {ORIENTATION_LEFTBOT, "row 0 at the left, column 0 at the bottom"}});
    if (!pattern.isEmpty())
        lines << QStringLiteral("CFA pattern: %1").arg(pattern);
    const std::pair<std::uint32_t, const char *> texts[] = {
        {TIFFTAG_MAKE, "Make"}, {TIFFTAG_MODEL, "Model"}, {TIFFTAG_SOFTWARE, "Software"},
        {TIFFTAG_DATETIME, "Date time"}, {TIFFTAG_ARTIST, "Artist"}, {TIFFTAG_IMAGEDESCRIPTION, "Image description"},
    };
    for (const auto &[tag, name] : texts)
        if (const QString text = text_tag(tiff, tag); !text.isEmpty())
            // A description of several lines keeps them, indented under its name.
            lines << QStringLiteral("%1: %2").arg(QLatin1String(name), QString(text).replace(u'\n', QStringLiteral("\n  ")));
    return lines;
}

// A date as EXIF and TIFF write it, "2026:11:02 21:14:03", as FITS writes
// one, "2026-11-02T21:14:03"; empty for any other text, a blank or zero
// date among them.
QString fits_date(const QString &text)
{
    const QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

// What the EXIF directory says of how the frame was taken: lines for the
// header view, and the exposure and the time as the FITS cards FrameFacts
// reads and a FITS export writes again. Its ambient temperature is not the
// sensor's, and ISO is not a gain: they are shown, not made cards of. A
// directory that cannot be read adds nothing: the picture is whole.
void read_exif(TIFF *tiff, PictureOrigin &origin)
{
    toff_t offset = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) != 1 || offset == 0 || !TIFFReadEXIFDirectory(tiff, offset))
        return;
    if (const std::optional<double> seconds = real_tag(tiff, EXIFTAG_EXPOSURETIME); seconds && *seconds > 0) {
        origin.header_lines << QStringLiteral("EXIF exposure time: %1 s").arg(QString::number(*seconds, 'g', 6));
        origin.fits_cards << fits_card("EXPTIME", fits_real_value(*seconds),
                                       QStringLiteral("[s] exposure time, from EXIF"));
    }
    std::uint16_t iso_count = 0;
    const std::uint16_t *iso = nullptr;
    if (TIFFGetField(tiff, EXIFTAG_ISOSPEEDRATINGS, &iso_count, &iso) == 1 && iso_count > 0 && iso)
        origin.header_lines << QStringLiteral("EXIF ISO speed: %1").arg(iso[0]);
    const QString taken = text_tag(tiff, EXIFTAG_DATETIMEORIGINAL);
    const QString offset_from_utc = text_tag(tiff, EXIFTAG_OFFSETTIMEORIGINAL);
    if (!taken.isEmpty())
        origin.header_lines << QStringLiteral("EXIF date time original: %1").arg(taken);
    if (!offset_from_utc.isEmpty())
        origin.header_lines << QStringLiteral("EXIF offset time original: %1").arg(offset_from_utc);
    if (const QString date = fits_date(taken); !date.isEmpty())
        origin.fits_cards << fits_card("DATE-OBS", fits_string_value(date.toLatin1().constData()),
                                       offset_from_utc.isEmpty()
                                           ? QStringLiteral("camera's clock, time zone not recorded")
                                           : QStringLiteral("camera's clock, UTC %1").arg(offset_from_utc));
    if (const std::optional<double> celsius = real_tag(tiff, EXIFTAG_TEMPERATURE))
        origin.header_lines << QStringLiteral("EXIF temperature (ambient, not the sensor's): %1 \u00b0C")
                                   .arg(QString::number(*celsius, 'f', 1));
}

// Tiles cover the picture in steps of 16 pixels; a tile may pass the
// picture's side by less than a step, or be up to 256 pixels (libtiff's
// own tile) on a small picture. Anything larger only costs memory: a
// 16 x 16 picture in tiles of 65536 x 65536 asks for 8 GiB per tile.
template <class Fail>
void check_tile_sides(std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t width, std::uint32_t height,
                      const Fail &fail)
{
    const auto fits_side = [](std::uint32_t tile, std::uint32_t side) {
        return tile > 0 && qint64(tile) <= std::max<qint64>((qint64(side) + 15) / 16 * 16, 256);
    };
    if (!fits_side(tile_width, width) || !fits_side(tile_height, height))
        throw fail(QStringLiteral("Its tiles of %1 x %2 pixels do not fit its picture of %3 x %4 pixels")
                       .arg(tile_width)
                       .arg(tile_height)
                       .arg(width)
                       .arg(height));
}

} // namespace

namespace {

// A TIFF file open in libtiff with its first image checked: what it is, and
// what reading it needs, alive together.
struct OpenTiff {
    OpenTiff(const QString &path, const RegularFile &file)
        : path(path)
        , stream{file, 0, nullptr}
    {
    }
    QString path;
    Messages messages;
    Options options{messages};
    ReadStream stream;
    TiffHandle handle;
    std::uint32_t width = 0, height = 0;
    int channels = 1;
    SampleType type = SampleType::uint16;
    // Colour in three planes, each read by itself.
    bool separate = false;
    int planes = 1;
    // Bytes of a pixel of one read: of one plane where the planes are separate.
    std::size_t pixel_bytes = 0;
    bool tiled = false;
    std::uint32_t tile_width = 0, tile_height = 0, rows_per_strip = 0;
    tmsize_t tile_bytes = 0, row_bytes = 0;
    PictureOrigin origin;
    // The time the file was made, which stands for the time taken where
    // EXIF gives none.
    QString file_date;

    // libtiff's own words ("Cannot read TIFF directory count") give the
    // user nothing to act on: the reasons are ours.
    QuarnelError fail(const QString &reason) const
    {
        if (stream.error)
            std::rethrow_exception(stream.error);
        return cannot_read_tiff_file(path, reason);
    }
};

// Opens the file and checks its first image against the limits (`room`)
// before anything is allocated for its picture.
void open_tiff(OpenTiff &open, qint64 room)
{
    silence_libtiff();
    const RegularFile &file = open.stream.file;
    // "m": never mapped, even if a map were offered.
    open.handle.tiff = TIFFClientOpenExt(file_name, "rm", &open.stream, stream_read, no_write, stream_seek, no_close,
                                         stream_size, no_map, no_unmap, open.options.options);
    if (!open.handle.tiff)
        throw open.fail(has_tiff_signature(file) ? header_damaged_reason() : not_this_kind_reason(QStringLiteral("TIFF")));
    TIFF *tiff = open.handle.tiff;
    const auto fail = [&](const QString &reason) { return open.fail(reason); };

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // JPEG's YCbCr comes out as RGB when libtiff is asked to convert it.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    SampleType type;
    if (format == SAMPLEFORMAT_UINT && bits == 8)
        type = SampleType::uint8;
    else if (format == SAMPLEFORMAT_UINT && bits == 16)
        type = SampleType::uint16;
    else if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
        type = SampleType::float32;
    else
        throw fail(tiff_samples_reason(bits, format == SAMPLEFORMAT_IEEEFP ? QStringLiteral("float")
                                             : format == SAMPLEFORMAT_INT  ? QStringLiteral("signed")
                                                                           : QStringLiteral("unsigned")));
    // A colour filter array's samples are grey levels, each behind its filter.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_CFA;
    if (!(samples == 1 && grey) && !(samples == 3 && photometric == PHOTOMETRIC_RGB))
        throw fail(tiff_photometric_reason());
    if (width == 0 || height == 0)
        throw fail(no_pixels_reason());
    check_picture_bytes(width, height, samples, sample_bytes(type), sample_kind_text(type, samples), room);

    open.width = width;
    open.height = height;
    open.channels = samples;
    open.type = type;
    open.origin.kind = FileKind::tiff;
    if (samples == 1)
        open.origin.bayer_pattern = cfa_pattern(tiff);
    open.origin.header_lines = tag_lines(tiff, open.origin.bayer_pattern);
    open.file_date = fits_date(text_tag(tiff, TIFFTAG_DATETIME));
    open.separate = planar == PLANARCONFIG_SEPARATE && samples == 3;
    open.planes = open.separate ? 3 : 1;
    open.pixel_bytes = std::size_t(sample_bytes(type)) * (open.separate ? 1 : samples);
    open.tiled = TIFFIsTiled(tiff);
    if (open.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &open.tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &open.tile_height);
        check_tile_sides(open.tile_width, open.tile_height, width, height, fail);
        open.tile_bytes = TIFFTileSize(tiff);
        if (open.tile_bytes <= 0
            || std::size_t(open.tile_bytes) < std::size_t(open.tile_width) * open.tile_height * open.pixel_bytes)
            throw fail(header_damaged_reason());
    } else {
        open.row_bytes = TIFFScanlineSize(tiff);
        if (open.row_bytes <= 0 || std::size_t(open.row_bytes) < width * open.pixel_bytes)
            throw fail(header_damaged_reason());
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &open.rows_per_strip);
    }
}

// What the EXIF directory and the file's date say, as cards; libtiff then
// reads the image's directory no more.
void read_taken(OpenTiff &open)
{
    read_exif(open.handle.tiff, open.origin);
    if (!open.file_date.isEmpty() && !fits_card_value(open.origin.fits_cards, QStringLiteral("DATE-OBS")))
        open.origin.fits_cards << fits_card("DATE-OBS", fits_string_value(open.file_date.toLatin1().constData()),
                                            QStringLiteral("the file's DateTime, time zone not recorded"));
}

// The rows top .. top + count - 1 of plane `plane`, decoded, each handed to
// `take(row, samples)`: samples of one plane or of all channels, as the file
// holds them. `buffer` holds a tile or a row.
template <class Take>
void read_rows_of(OpenTiff &open, std::uint32_t top, std::uint32_t count, int plane, std::vector<std::uint8_t> &buffer,
                  const Take &take)
{
    TIFF *tiff = open.handle.tiff;
    const std::uint32_t end = top + count;
    if (open.tiled) {
        // Every byte of a tile is decoded before it is used.
        buffer.resize(std::size_t(open.tile_bytes));
        std::vector<std::uint8_t> row(std::size_t(open.width) * open.pixel_bytes);
        for (std::uint32_t ty = top / open.tile_height * open.tile_height; ty < end; ty += open.tile_height) {
            const std::uint32_t from = std::max(ty, top), to = std::min({ty + open.tile_height, end, open.height});
            // The band's rows of this row of tiles, one tile after another.
            std::vector<std::uint8_t> rows(std::size_t(to - from) * row.size());
            for (std::uint32_t tx = 0; tx < open.width; tx += open.tile_width) {
                if (TIFFReadTile(tiff, buffer.data(), tx, ty, 0, std::uint16_t(plane)) < 0)
                    throw open.fail(image_data_damaged_reason());
                const std::size_t count_bytes = std::size_t(std::min(open.tile_width, open.width - tx)) * open.pixel_bytes;
                for (std::uint32_t y = from; y < to; ++y)
                    std::memcpy(rows.data() + std::size_t(y - from) * row.size() + std::size_t(tx) * open.pixel_bytes,
                                buffer.data() + std::size_t(y - ty) * open.tile_width * open.pixel_bytes, count_bytes);
            }
            for (std::uint32_t y = from; y < to; ++y)
                take(y, rows.data() + std::size_t(y - from) * row.size());
        }
    } else {
        buffer.resize(std::size_t(open.row_bytes));
        for (std::uint32_t y = top; y < end; ++y) {
            if (TIFFReadScanline(tiff, buffer.data(), y, std::uint16_t(plane)) < 0)
                throw open.fail(image_data_damaged_reason());
            take(y, buffer.data());
        }
    }
    if (!open.messages.first_error.isEmpty() || open.stream.error)
        throw open.fail(image_data_damaged_reason());
}

} // namespace

Picture read_tiff(const QString &path, const RegularFile &file, qint64 room)
{
    OpenTiff open(path, file);
    open_tiff(open, room);
    Picture picture(int(open.width), int(open.height), open.channels, open.type);
    std::vector<std::uint8_t> buffer;
    for (int plane = 0; plane < open.planes; ++plane)
        read_rows_of(open, 0, open.height, plane, buffer, [&](std::uint32_t y, const std::uint8_t *samples) {
            place(picture, samples, 0, int(y), int(open.width), plane, open.separate);
        });
    read_taken(open);
    picture.set_origin(std::move(open.origin));
    return picture;
}

struct TiffRows::Open {
    explicit Open(const QString &path)
        : file(path)
        , tiff(path, file)
    {
    }
    RegularFile file;
    OpenTiff tiff;
    std::vector<std::uint8_t> buffer;
};

TiffRows::TiffRows(const QString &path)
    : open_(std::make_unique<Open>(path))
{
    OpenTiff &tiff = open_->tiff;
    open_tiff(tiff, max_picture_bytes);
    // The EXIF directory is read in place of the image's, which is read
    // again after it.
    read_taken(tiff);
    tiff.origin.path = path;
    if (!TIFFSetDirectory(tiff.handle.tiff, 0))
        throw tiff.fail(header_damaged_reason());
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tiff.handle.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff.handle.tiff, TIFFTAG_COMPRESSION, &compression);
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
        TIFFSetField(tiff.handle.tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

TiffRows::~TiffRows() = default;

int TiffRows::width() const { return int(open_->tiff.width); }
int TiffRows::height() const { return int(open_->tiff.height); }
int TiffRows::channels() const { return open_->tiff.channels; }
const PictureOrigin &TiffRows::origin() const { return open_->tiff.origin; }

int TiffRows::band_step() const
{
    const OpenTiff &tiff = open_->tiff;
    return int(std::clamp<std::uint32_t>(tiff.tiled ? tiff.tile_height : tiff.rows_per_strip, 1, tiff.height));
}

void TiffRows::read_rows(int top, int count, float *to)
{
    OpenTiff &tiff = open_->tiff;
    if (top < 0 || count < 1 || std::uint32_t(top + count) > tiff.height)
        throw tiff.fail(image_data_damaged_reason());
    const int channels = tiff.channels;
    const std::size_t row_samples = std::size_t(tiff.width) * std::size_t(channels);
    const int per_pixel = tiff.separate ? 1 : channels;
    for (int plane = 0; plane < tiff.planes; ++plane)
        read_rows_of(tiff, std::uint32_t(top), std::uint32_t(count), plane, open_->buffer,
                     [&](std::uint32_t y, const std::uint8_t *samples) {
                         float *out = to + std::size_t(y - std::uint32_t(top)) * row_samples;
                         for (std::uint32_t x = 0; x < tiff.width; ++x)
                             for (int c = 0; c < per_pixel; ++c) {
                                 // Red first in the file, blue first in the picture.
                                 const int file_channel = tiff.separate ? plane : c;
                                 const int channel = channels == 3 ? 2 - file_channel : 0;
                                 const std::size_t at = std::size_t(x) * std::size_t(per_pixel) + std::size_t(c);
                                 float value;
                                 if (tiff.type == SampleType::uint8) {
                                     value = float(samples[at]);
                                 } else if (tiff.type == SampleType::uint16) {
                                     std::uint16_t sample;
                                     std::memcpy(&sample, samples + at * 2, 2);
                                     value = float(sample);
                                 } else {
                                     std::memcpy(&value, samples + at * 4, 4);
                                 }
                                 out[std::size_t(x) * std::size_t(channels) + std::size_t(channel)] = value;
                             }
                     });
}
