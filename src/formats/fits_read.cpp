#include "formats/fits_file.h"

#include "formats/fits_cfitsio.h"
#include "formats/fits_preflight.h"
#include "formats/scale_note.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QtEndian>
#include <fitsio.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using fits::FitsBytes;
using fits::FitsHandle;
using fits::FitsImageLayout;
using fits::fits_image_layout;
using fits::header_fault;
using fits::max_fits_bytes;
using fits::tile_fault;
using fits::HeaderCard;
using fits::header_card;
using fits::status_text;

// cfitsio's Rice decoder of 16-bit samples; fitsio2.h, which declares it,
// is a C header without C++ linkage.
extern "C" int fits_rdecomp_short(unsigned char *c, int clen, unsigned short array[], int nx, int nblock);

namespace {

// Whether the open tile-compressed image is read by read_rice_rows(): 16-bit
// mono samples with BZERO 32768 in Rice-compressed tiles of whole rows,
// without a null value, scaling or tiles kept uncompressed, into a picture
// whose rows lie end to end.
bool rice_rows(fitsfile *file, const Picture &picture)
{
    const FITSfile &table = *file->Fptr;
    return table.compress_type == RICE_1 && table.zbitpix == SHORT_IMG && table.rice_bytepix == 2
        && table.cn_bscale == 1.0 && table.cn_bzero == 32768.0 && table.cn_zblank == 0 && table.cn_zscale == 0
        && table.cn_zzero == 0 && table.cn_uncompressed == 0 && table.cn_gzip_data == 0 && table.zndim == 2
        && table.tilesize[0] == picture.width() && table.tilesize[1] >= 1 && picture.channels() == 1
        && picture.sample_type() == SampleType::uint16
        && picture.stride() == qsizetype(picture.width()) * qsizetype(sizeof(std::uint16_t));
}

// Decodes each tile of rows straight into the picture's rows, where the
// row order puts them, and takes the BZERO off there: the picture is the only
// buffer of its size (cfitsio decodes a tile into a buffer of its own and
// converts it through another, three pictures' worth for an image of one
// tile). The tiles' streams were walked before (tile_fault()).
void read_rice_rows(fitsfile *file, Picture &picture, bool rows_run_down, int &status)
{
    const FITSfile &table = *file->Fptr;
    const int width = picture.width(), height = picture.height();
    const qint64 tile_rows = table.tilesize[1];
    std::vector<unsigned char> stream;
    for (qint64 first = 0, row = 1; first < height && status == 0; first += tile_rows, ++row) {
        const int rows = int(std::min<qint64>(tile_rows, height - first));
        const int top = rows_run_down ? int(first) : height - int(first) - rows;
        LONGLONG length = 0, offset = 0;
        if (fits_read_descriptll(file, table.cn_compressed, row, &length, &offset, &status))
            break;
        if (length < 1 || length > INT_MAX) {
            status = DATA_DECOMPRESSION_ERR;
            break;
        }
        stream.resize(std::size_t(length));
        unsigned char null_value = 0;
        if (fits_read_col(file, TBYTE, table.cn_compressed, row, 1, length, &null_value, stream.data(), nullptr, &status))
            break;
        std::uint16_t *samples = picture.row_of<std::uint16_t>(top);
        if (fits_rdecomp_short(stream.data(), int(length), samples, width * rows, table.rice_blocksize)) {
            status = DATA_DECOMPRESSION_ERR;
            break;
        }
        for (int i = 0; i < rows / 2 && !rows_run_down; ++i)
            std::swap_ranges(picture.row_of<std::uint16_t>(top + i), picture.row_of<std::uint16_t>(top + i) + width,
                             picture.row_of<std::uint16_t>(top + rows - 1 - i));
        // The file holds each sample less 32768, as a signed number.
        for (qsizetype i = 0; i < qsizetype(width) * rows; ++i)
            samples[i] ^= 0x8000u;
    }
}


// Every card of the image's header as the file holds it, up to END, for the
// header view: trailing blanks taken off, a character outside printable
// ASCII shown as "?".
QStringList cards_as_written(fitsfile *file, int &status)
{
    int count = 0;
    fits_get_hdrspace(file, &count, nullptr, &status);
    QStringList cards;
    for (int i = 1; i <= count && status == 0; ++i) {
        char read[FLEN_CARD] = {};
        if (fits_read_record(file, i, read, &status))
            break;
        QByteArray card(read);
        std::replace_if(card.begin(), card.end(), [](char c) { return c < 32 || c > 126; }, '?');
        while (card.endsWith(' '))
            card.chop(1);
        cards.append(QString::fromLatin1(card));
    }
    return cards;
}

// The header cards an export writes again: everything but the layout of the
// data (structure, compression, scaling, blank value, data range,
// checksums), which the export writes for its own data, and our own cards.
// A CONTINUE card goes with the card whose long string it carries on.
QStringList kept_cards(fitsfile *file, int &status)
{
    int count = 0;
    fits_get_hdrspace(file, &count, nullptr, &status);
    QStringList cards;
    bool previous_kept = false;
    for (int i = 1; i <= count && status == 0; ++i) {
        const bool follows_kept = std::exchange(previous_kept, false);
        char read[FLEN_CARD] = {};
        if (fits_read_record(file, i, read, &status))
            break;
        // The card as cfitsio will write it again (ffprec): a character
        // outside printable ASCII becomes a blank, the name up to "=" is
        // put in capitals. It is kept or left out by what it then is.
        QByteArray card(read);
        std::replace_if(card.begin(), card.end(), [](char c) { return c < 32 || c > 126; }, ' ');
        const qsizetype equals = card.indexOf('=');
        const QByteArray start = card.first(std::min<qsizetype>(8, card.size())).leftJustified(8, ' ').toUpper();
        const bool commentary = start == "COMMENT " || start == "HISTORY " || start == "        " || start == "CONTINUE";
        if (start == "CONTINUE" && !follows_kept)
            continue;
        const qsizetype name_end = equals < 0 || commentary ? std::min<qsizetype>(8, card.size()) : equals;
        card.replace(0, name_end, card.first(name_end).toUpper());
        // cfitsio takes a keyword's name up to a blank or "=", wherever it
        // ends ("BZERO  =" is BZERO), but classifies a card by its first
        // eight characters: a card is classified by the name cfitsio reads.
        char name[FLEN_KEYWORD] = {};
        int length = 0;
        fits_get_keyname(card.data(), name, &length, &status);
        QByteArray classified = card;
        if (QByteArray(name) != classified.first(std::min<qsizetype>(8, classified.size())).trimmed())
            classified = QByteArray(name).leftJustified(8, ' ') + "= ";
        switch (fits_get_keyclass(classified.data())) {
        case TYP_STRUC_KEY:
        case TYP_CMPRS_KEY:
        case TYP_SCAL_KEY:
        case TYP_NULL_KEY:
        case TYP_DIM_KEY:
        case TYP_RANG_KEY:
        case TYP_CKSUM_KEY:
            continue;
        default:
            break;
        }
        if (qstrcmp(name, fits_scale_percent_key) == 0 || qstrcmp(name, fits_scale_key) == 0
            || qstrcmp(name, fits_dark_file_key) == 0 || qstrcmp(name, fits_bias_file_key) == 0
            || qstrcmp(name, fits_pedestal_key) == 0 || qstrcmp(name, fits_dark_exposure_key) == 0
            || qstrcmp(name, fits_output_pedestal_key) == 0 || qstrcmp(name, fits_float_rule_key) == 0)
            continue;
        cards.append(QString::fromLatin1(card));
        previous_kept = true;
    }
    return cards;
}

// A picture's sides and planes (1 for mono) in an image of `axes` axes,
// with `axes` left at the last that is longer than 1, but at least 2: axes
// of length 1 after the picture's own are as if absent, as some programs
// write a mono frame with NAXIS 3 or 4.
struct ImageShape {
    int axes = 0;
    LONGLONG width = 0;
    LONGLONG height = 0;
    LONGLONG planes = 1;
};

ImageShape image_shape(fitsfile *file, int axes, int &status)
{
    std::vector<LONGLONG> sizes(std::size_t(std::max(axes, 3)), 1);
    fits_get_img_sizell(file, axes, sizes.data(), &status);
    while (axes > 2 && sizes[std::size_t(axes) - 1] == 1)
        --axes;
    return {axes, sizes[0], sizes[1], axes == 3 ? sizes[2] : 1};
}

// Integer data of another kind is read as float; when every sample is a
// whole number from 0 to 65535 it becomes 16-bit.
Picture narrowed_to_16_bits(const Picture &wide)
{
    for (int y = 0; y < wide.height(); ++y) {
        const float *row = wide.row_of<float>(y);
        for (qsizetype i = 0; i < wide.row_samples(); ++i)
            if (!(row[i] >= 0.0f && row[i] <= 65535.0f))
                return wide;
    }
    Picture narrow(wide.width(), wide.height(), wide.channels(), SampleType::uint16);
    for (int y = 0; y < wide.height(); ++y) {
        const float *from = wide.row_of<float>(y);
        std::uint16_t *to = narrow.row_of<std::uint16_t>(y);
        for (qsizetype i = 0; i < wide.row_samples(); ++i)
            to[i] = std::uint16_t(from[i]);
    }
    narrow.set_origin(wide.origin());
    return narrow;
}

// Reads plane `plane` of the image into channel `channel` of the picture,
// turning the rows upside down unless they run down, a band of `band` rows a call: a band as
// high as a row of tiles decompresses each tile once. A mono band is read
// straight into the picture's rows and turned there. With `null_value`
// cfitsio puts it where a sample is undefined (BLANK), and `any_null`
// then says whether one was.
template <class Sample>
void read_plane(fitsfile *file, int datatype, Picture &picture, int plane, int channel, bool rows_run_down, int band,
                Sample *null_value, bool &any_null, int &status)
{
    const int width = picture.width(), height = picture.height();
    const bool in_place = picture.channels() == 1 && picture.stride() == qsizetype(width) * qsizetype(sizeof(Sample));
    std::vector<Sample> samples(in_place ? 0 : std::size_t(width) * std::size_t(band));
    for (int first = 0; first < height && status == 0; first += band) {
        const int rows = std::min(band, height - first);
        // The file's rows first .. first + rows - 1 are the picture's rows
        // height - first - rows .. height - first - 1, turned.
        const int top = rows_run_down ? first : height - first - rows;
        long first_pixel[9] = {1, long(first) + 1, long(plane) + 1, 1, 1, 1, 1, 1, 1};
        long last_pixel[9] = {long(width), long(first) + rows, long(plane) + 1, 1, 1, 1, 1, 1, 1};
        long step[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        Sample *to = in_place ? picture.row_of<Sample>(top) : samples.data();
        int nulls = 0;
        fits_read_subset(file, datatype, first_pixel, last_pixel, step, null_value, to, null_value ? &nulls : nullptr,
                         &status);
        any_null = any_null || nulls != 0;
        if (in_place) {
            for (int i = 0; i < rows / 2 && !rows_run_down; ++i)
                std::swap_ranges(picture.row_of<Sample>(top + i), picture.row_of<Sample>(top + i) + width,
                                 picture.row_of<Sample>(top + rows - 1 - i));
            continue;
        }
        for (int r = 0; r < rows; ++r) {
            Sample *out = picture.row_of<Sample>(rows_run_down ? top + r : top + rows - 1 - r);
            const Sample *from = samples.data() + std::size_t(r) * std::size_t(width);
            for (int x = 0; x < width; ++x)
                out[std::size_t(x) * 3 + std::size_t(channel)] = from[x];
        }
    }
}

// The rows a call to read_plane() reads: a row of tiles of a compressed
// image, else rows of about 4 MiB.
int band_rows(fitsfile *file, int width, int height, int sample_size, int &status)
{
    const FITSfile &image = *file->Fptr;
    if (fits_is_compressed_image(file, &status) && image.zndim >= 2)
        return int(std::clamp<long>(image.tilesize[1], 1, height));
    return std::clamp(int((qint64{4} << 20) / (qint64(width) * sample_size)), 1, height);
}

// Every plane of the image into the picture, as samples of its type. With
// `blank`, an undefined sample is noted in `any_null` (and is NaN in a
// float picture).
void read_picture(fitsfile *file, Picture &picture, bool rows_run_down, bool blank, bool &any_null, int &status)
{
    const int channels = picture.channels();
    const int band = band_rows(file, picture.width(), picture.height(), sample_bytes(picture.sample_type()), status);
    // Any value but 0 asks cfitsio to look for undefined samples.
    std::uint8_t byte_null = 1;
    std::uint16_t short_null = 1;
    float float_null = std::numeric_limits<float>::quiet_NaN();
    // Colour planes are red, green, blue; the picture keeps blue first.
    for (int plane = 0; plane < channels && status == 0; ++plane) {
        const int channel = channels == 3 ? 2 - plane : 0;
        switch (picture.sample_type()) {
        case SampleType::uint8:
            read_plane<std::uint8_t>(file, TBYTE, picture, plane, channel, rows_run_down, band, blank ? &byte_null : nullptr,
                                     any_null, status);
            break;
        case SampleType::uint16:
            read_plane<std::uint16_t>(file, TUSHORT, picture, plane, channel, rows_run_down, band, blank ? &short_null : nullptr,
                                      any_null, status);
            break;
        case SampleType::float32:
            read_plane<float>(file, TFLOAT, picture, plane, channel, rows_run_down, band, blank ? &float_null : nullptr, any_null,
                              status);
            break;
        }
    }
}

// cfitsio drops a BSCALE or BZERO it cannot convert to a normal double,
// such as the denormal 1E-320 (it reports an overflow), and reads the
// image as if the card were absent. Has it dropped one here?
bool scaling_dropped(fitsfile *file)
{
    bool dropped = false;
    for (const char *keyword : {"BSCALE", "BZERO"}) {
        double value = 0;
        int status = 0;
        fits_read_key_dbl(file, keyword, &value, nullptr, &status);
        dropped = dropped || (status != 0 && status != KEY_NO_EXIST);
    }
    fits_clear_errmsg();
    return dropped;
}

// A sample of an uncompressed image as the file holds it (big-endian), as
// the picture holds it: 16-bit samples with their BZERO of 32768 taken off.
template <class Sample>
Sample from_file(Sample stored);
template <>
std::uint8_t from_file(std::uint8_t stored)
{
    return stored;
}
template <>
std::uint16_t from_file(std::uint16_t stored)
{
    return std::uint16_t(qFromBigEndian(stored) ^ 0x8000u);
}
template <>
float from_file(float stored)
{
    return qFromBigEndian(stored);
}

// The samples as the picture holds them, or as float, into `to` every
// `step` samples; a mono row's side by side in vector registers.
template <class Sample, class Out>
void samples_from_file(const char *from, Out *to, int count, int step)
{
    if (step == 1) {
        for (int i = 0; i < count; ++i) {
            Sample stored;
            std::memcpy(&stored, from + std::size_t(i) * sizeof(Sample), sizeof(Sample));
            to[i] = Out(from_file(stored));
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        Sample stored;
        std::memcpy(&stored, from + std::size_t(i) * sizeof(Sample), sizeof(Sample));
        to[std::size_t(i) * std::size_t(step)] = Out(from_file(stored));
    }
}

// Reads an uncompressed image's samples from the file straight into the
// picture's rows, bands of about 4 MiB a read, each row where the picture's
// row order puts it, and turns each band into the picture's samples right
// after it is read, while it is in the cache: one pass over the samples and
// no copy of the file beside the picture. A colour plane's band goes through
// a buffer of its own into its channel. False when the file ends first.
template <class Sample>
bool read_plain_samples(const RegularFile &file, qint64 data_start, Picture &picture, bool rows_run_down)
{
    const int width = picture.width(), height = picture.height(), channels = picture.channels();
    const qint64 row_bytes = qint64(width) * qint64(sizeof(Sample));
    const int band = int(std::clamp<qint64>((qint64{4} << 20) / row_bytes, 1, std::min(height, 512)));
    std::vector<char> plane_band(channels == 1 ? 0 : std::size_t(band) * std::size_t(row_bytes));
    std::vector<iovec> parts;
    const auto row_of = [&](int file_row) { return picture.row_of<Sample>(rows_run_down ? file_row : height - 1 - file_row); };
    for (int plane = 0; plane < channels; ++plane) {
        // Colour planes are red, green, blue; the picture keeps blue first.
        const int channel = channels == 3 ? 2 - plane : 0;
        for (int first = 0; first < height; first += band) {
            const int rows = std::min(band, height - first);
            parts.clear();
            if (channels == 1) {
                for (int r = 0; r < rows; ++r)
                    parts.push_back(iovec{row_of(first + r), std::size_t(row_bytes)});
            } else {
                parts.push_back(iovec{plane_band.data(), std::size_t(rows) * std::size_t(row_bytes)});
            }
            if (!file.read(data_start + (qint64(plane) * height + first) * row_bytes, parts))
                return false;
            for (int r = 0; r < rows; ++r) {
                Sample *to = row_of(first + r);
                if (channels == 1)
                    samples_from_file<Sample>(reinterpret_cast<const char *>(to), to, width, 1);
                else
                    samples_from_file<Sample>(plane_band.data() + std::size_t(r) * std::size_t(row_bytes), to + channel, width, 3);
            }
        }
    }
    return true;
}

// Whether cfitsio reads the open image as the samples read_plain_samples()
// reads: uncompressed, no BLANK, and 8-bit unscaled, 16-bit with BZERO
// 32768 or 32-bit float unscaled.
bool plain_samples(fitsfile *file, int bitpix, int equivalent)
{
    int status = 0;
    double bscale = 1, bzero = 0;
    long blank = 0;
    const bool scaled = fits_read_key_dbl(file, "BSCALE", &bscale, nullptr, &status) != KEY_NO_EXIST;
    status = 0;
    const bool offset = fits_read_key_dbl(file, "BZERO", &bzero, nullptr, &status) != KEY_NO_EXIST;
    status = 0;
    const bool blank_given = fits_read_key_lng(file, "BLANK", &blank, nullptr, &status) != KEY_NO_EXIST;
    status = 0;
    const bool compressed = fits_is_compressed_image(file, &status);
    fits_clear_errmsg();
    if (status || compressed || blank_given || (scaled && bscale != 1))
        return false;
    if (bitpix == BYTE_IMG)
        return equivalent == BYTE_IMG && (!offset || bzero == 0);
    if (bitpix == SHORT_IMG)
        return equivalent == USHORT_IMG && offset && bzero == 32768;
    return bitpix == FLOAT_IMG && (!offset || bzero == 0);
}

// What an image open in cfitsio is, once every check has passed.
struct CheckedImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The picture's samples: the image's own kind where the program holds
    // it, else float.
    SampleType type = SampleType::float32;
    // Integer data, which may have undefined samples (BLANK).
    bool blank = false;
    // Integer data of a kind other than 8-bit or 16-bit unsigned.
    bool other_integers = false;
    // The file's first row is the picture's top row.
    bool rows_run_down = false;
    bool compressed = false;
    // Where the image's data starts in the file, and whether cfitsio reads
    // it as read_plain_samples() does.
    qint64 data_start = 0;
    bool plain_samples = false;
    PictureOrigin origin;
};

// Moves to the image of the file open in `fits` (the primary image, or the
// first image extension after an empty primary) and checks it, refusing
// what cfitsio would misread; the file's first `file_bytes` bytes are its
// own, `layout` as its header gave it.
CheckedImage checked_image(const QString &path, fitsfile *fits, const FitsImageLayout &layout, qint64 file_bytes,
                           qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    int status = 0;
    int axes = 0;
    fits_get_img_dim(fits, &axes, &status);
    while (status == 0 && axes == 0) {
        int kind = 0;
        if (fits_movrel_hdu(fits, 1, &kind, &status)) {
            if (status == END_OF_FILE)
                throw fail(no_image_reason());
            break;
        }
        if (kind == IMAGE_HDU)
            fits_get_img_dim(fits, &axes, &status);
    }
    int bitpix = 0;
    fits_get_img_type(fits, &bitpix, &status);
    const ImageShape shape = image_shape(fits, axes, status);
    int equivalent = 0;
    fits_get_img_equivtype(fits, &equivalent, &status);
    if (status == 0 && !fits_is_compressed_image(fits, &status) && scaling_dropped(fits)) {
        // The standard's scaling, exactly: physical = BZERO + BSCALE * stored.
        fits_set_bscale(fits, layout.bscale, layout.bzero, &status);
        if (layout.bscale != 1 || layout.bzero != 0)
            equivalent = FLOAT_IMG;
    }
    if (status)
        throw fail(status_text(status));
    if (shape.axes != 2 && !(shape.axes == 3 && shape.planes == 3))
        throw fail(fits_image_shape_reason(shape.axes, shape.planes));
    const qint64 width = shape.width;
    const qint64 height = shape.height;
    const int channels = int(shape.planes);
    if (width <= 0 || height <= 0)
        throw fail(no_pixels_reason());

    // cfitsio reads the missing part of a file cut short as zeros: the data
    // must be in the file, all of it for plain data; for compressed data
    // only the padding of the last block may be missing, and the tiles'
    // decoding finds any other fault.
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_get_hduaddrll(fits, &header_start, &data_start, &data_end, &status);
    int compressed = fits_is_compressed_image(fits, &status);
    const qint64 data_bytes = width * height * channels * (std::abs(bitpix) / 8);
    if (status == 0 && (compressed ? data_end - 2879 : data_start + data_bytes) > file_bytes)
        throw fail(cut_short_before_image_reason());

    if (status == 0 && compressed) {
        const QString fault = tile_fault(fits, file_bytes, status);
        if (!fault.isEmpty())
            throw fail(fault);
    }
    if (status)
        throw fail(status_text(status));

    CheckedImage image;
    PictureOrigin &origin = image.origin;
    origin.kind = FileKind::fits;
    origin.tile_compressed = compressed != 0;
    origin.fits_cards = kept_cards(fits, status);
    origin.header_lines = cards_as_written(fits, status);
    char pattern[FLEN_VALUE] = {};
    int missing = 0;
    if (fits_read_key_str(fits, "BAYERPAT", pattern, nullptr, &missing) == 0)
        origin.bayer_pattern = QString::fromLatin1(pattern).trimmed();
    fits_clear_errmsg();

    image.type = equivalent == BYTE_IMG ? SampleType::uint8
        : equivalent == USHORT_IMG      ? SampleType::uint16
                                        : SampleType::float32;
    check_picture_bytes(width, height, channels, sample_bytes(image.type), sample_kind_text(image.type, channels), room);
    image.width = int(width);
    image.height = int(height);
    image.channels = channels;
    image.blank = bitpix > 0;
    image.other_integers = equivalent == SBYTE_IMG || equivalent == SHORT_IMG || equivalent == LONG_IMG
        || equivalent == ULONG_IMG || equivalent == LONGLONG_IMG || equivalent == ULONGLONG_IMG;
    // The rows run up from the bottom unless the file's ROWORDER says down.
    image.rows_run_down = fits_rows_run_down(origin);
    image.compressed = compressed != 0;
    image.data_start = data_start;
    image.plain_samples = !image.compressed && plain_samples(fits, bitpix, equivalent);
    return image;
}

// The image `memory` holds, `layout` as its header gave it; the file's
// first `file_bytes` bytes are in memory, the rest is padding. With
// `samples_from`, the memory holds the headers alone (up to the image's
// data), and the samples are read from that file; nothing comes back if
// cfitsio's reading of the header asks for more than that reader does.
std::optional<Picture> read_fits_image(const QString &path, char *memory_bytes, const FitsImageLayout &layout,
                                       qint64 file_bytes, qint64 room, const RegularFile *samples_from = nullptr)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    fits_clear_errmsg();
    FitsHandle fits;
    int status = 0;
    void *memory = memory_bytes;
    std::size_t size = std::size_t(samples_from ? layout.data_start : layout.needed_bytes);
    if (const QString fault = header_fault(QByteArray::fromRawData(memory_bytes, qsizetype(size))); !fault.isEmpty())
        throw fail(fault);
    if (fits_open_memfile(fits.address(), "quarnel", READONLY, &memory, &size, 0, nullptr, &status))
        throw fail(status_text(status));
    const CheckedImage image = checked_image(path, fits.get(), layout, file_bytes, room);
    const bool direct = samples_from && image.plain_samples && image.data_start == layout.data_start;
    if (samples_from && !direct)
        return std::nullopt;

    // Undefined samples of integer data (BLANK) are looked for; where there
    // are any, the picture is read again as float, NaN there.
    bool any_null = false;
    Picture picture(image.width, image.height, image.channels, image.type);
    picture.set_origin(image.origin);
    if (image.compressed && rice_rows(fits.get(), picture)) {
        read_rice_rows(fits.get(), picture, image.rows_run_down, status);
        if (status)
            throw fail(status_text(status));
        return picture;
    }
    if (direct) {
        const bool whole = image.type == SampleType::uint8
            ? read_plain_samples<std::uint8_t>(*samples_from, image.data_start, picture, image.rows_run_down)
            : image.type == SampleType::uint16
            ? read_plain_samples<std::uint16_t>(*samples_from, image.data_start, picture, image.rows_run_down)
            : read_plain_samples<float>(*samples_from, image.data_start, picture, image.rows_run_down);
        if (!whole)
            throw fail(cut_short_before_image_reason());
        return picture;
    }
    read_picture(fits.get(), picture, image.rows_run_down, image.blank, any_null, status);
    if (status == 0 && any_null && image.type != SampleType::float32) {
        picture = Picture();
        picture = Picture(image.width, image.height, image.channels, SampleType::float32);
        picture.set_origin(image.origin);
        read_picture(fits.get(), picture, image.rows_run_down, image.blank, any_null, status);
    }
    if (status)
        throw fail(status_text(status));
    return image.other_integers ? narrowed_to_16_bits(picture) : picture;
}

} // namespace

Picture read_fits(const QString &path, const RegularFile &file, qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    const FitsBytes read = [&](qint64 offset, char *to, qint64 count) {
        return file.read(offset, {iovec{to, std::size_t(count)}});
    };
    if (file.size() == 0)
        throw fail(QStringLiteral("The file is empty"));
    const FitsImageLayout layout = fits_image_layout(path, file.size(), read, room);
    if (layout.needed_bytes > max_fits_bytes)
        throw fail(QStringLiteral("The image ends past the file's first %1 MiB").arg(max_fits_bytes >> 20));
    const auto in_memory = [&](qint64 needed) {
        // cfitsio reads whole blocks of 2880 bytes, so a last block the file
        // cuts short gets its padding here.
        std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char *>(std::malloc(std::size_t(needed))), &std::free);
        if (!bytes)
            throw out_of_memory_error();
        const qint64 in_file = std::min(file.size(), needed);
        if (!read(0, bytes.get(), in_file))
            throw fail(file_cut_short_reason());
        std::memset(bytes.get() + in_file, 0, std::size_t(needed - in_file));
        return bytes;
    };
    // An uncompressed image's samples go from the file into the picture:
    // cfitsio is given the headers alone.
    const bool plain = !layout.compressed && !layout.blank
        && (layout.bitpix == 8 || layout.bitpix == 16 || layout.bitpix == -32);
    if (plain) {
        const auto headers = in_memory(layout.data_start);
        if (std::optional<Picture> picture = read_fits_image(path, headers.get(), layout, file.size(), room, &file))
            return std::move(*picture);
    }
    // Any other image, and a tile-compressed one, whose file is small:
    // cfitsio reads the one copy of the file in place.
    const auto bytes = in_memory(layout.needed_bytes);
    return std::move(*read_fits_image(path, bytes.get(), layout, std::min(file.size(), layout.needed_bytes), room));
}

struct FitsRows::Open {
    // One of the two is open: cfitsio's file, or the file a plain image's
    // samples are read from.
    FitsHandle fits;
    std::unique_ptr<RegularFile> file;
    CheckedImage image;
    QString path;
    int band_step = 1;
    std::vector<float> plane;
    // A plain image's band as the file holds it.
    std::vector<char> stored;
};

namespace {

// Rows of an uncompressed image read straight from the file: the picture's
// rows `top` .. `top + count - 1` as float samples, row after row, blue
// first in colour. False when the file ends first.
template <class Sample>
bool read_plain_rows(const CheckedImage &image, const RegularFile &file, std::vector<char> &stored, int top, int count,
                     float *to)
{
    const int width = image.width, height = image.height, channels = image.channels;
    const bool down = image.rows_run_down;
    const int first = down ? top : height - top - count;
    const std::size_t row_bytes = std::size_t(width) * sizeof(Sample);
    const std::size_t row_samples = std::size_t(width) * std::size_t(channels);
    stored.resize(row_bytes * std::size_t(count));
    for (int plane = 0; plane < channels; ++plane) {
        // Colour planes are red, green, blue; the picture keeps blue first.
        const int channel = channels == 3 ? 2 - plane : 0;
        const qint64 offset = image.data_start + (qint64(plane) * height + first) * qint64(row_bytes);
        if (!file.read(offset, {iovec{stored.data(), stored.size()}}))
            return false;
        for (int r = 0; r < count; ++r) {
            float *row = to + std::size_t(down ? r : count - 1 - r) * row_samples;
            samples_from_file<Sample>(stored.data() + std::size_t(r) * row_bytes, row + channel, width, channels);
        }
    }
    return true;
}

} // namespace

FitsRows::FitsRows(const QString &path)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    auto open = std::make_unique<Open>();
    open->path = path;
    open->file = std::make_unique<RegularFile>(path);
    const RegularFile &file = *open->file;
    const FitsBytes read = [&](qint64 offset, char *to, qint64 count) {
        return file.read(offset, {iovec{to, std::size_t(count)}});
    };
    const FitsImageLayout layout = fits_image_layout(path, file.size(), read, max_picture_bytes);
    // The headers up to the image's, checked as bytes before cfitsio reads them.
    QByteArray headers(qsizetype(std::min(layout.data_start, file.size())), Qt::Uninitialized);
    if (!read(0, headers.data(), headers.size()))
        throw fail(file_cut_short_reason());
    if (const QString fault = header_fault(headers); !fault.isEmpty())
        throw fail(fault);
    fits_clear_errmsg();
    int status = 0;
    // cfitsio's disk driver never shares an open file by its name, so a
    // later frame opened under the same name is a file of its own.
    const QByteArray name = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(file.descriptor());
    if (fits_open_diskfile(open->fits.address(), name.constData(), READONLY, &status))
        throw fail(status_text(status));
    open->image = checked_image(path, open->fits.get(), layout, file.size(), max_picture_bytes);
    open->image.origin.path = path;
    const FITSfile &image = *open->fits.get()->Fptr;
    if (open->image.origin.tile_compressed && image.zndim >= 2)
        open->band_step = int(std::clamp<long>(image.tilesize[1], 1, open->image.height));
    // A plain image's samples are read as they lie, without cfitsio's
    // conversions, from the file checked here; any other image is read by
    // cfitsio alone. One open file either way.
    if (open->image.plain_samples)
        open->fits.close();
    else
        open->file.reset();
    open_ = std::move(open);
}

FitsRows::~FitsRows() = default;

int FitsRows::width() const { return open_->image.width; }
int FitsRows::height() const { return open_->image.height; }
int FitsRows::channels() const { return open_->image.channels; }
const PictureOrigin &FitsRows::origin() const { return open_->image.origin; }
int FitsRows::band_step() const { return open_->band_step; }

void FitsRows::read_rows(int top, int count, float *to)
{
    Open &open = *open_;
    const int width = open.image.width, height = open.image.height, channels = open.image.channels;
    if (top < 0 || count < 1 || top + count > height)
        throw cannot_read_fits_file(open.path, image_data_damaged_reason());
    const bool down = open.image.rows_run_down;
    // The file's rows that hold the picture's: the same ones turned when
    // the file's rows run up.
    const int first = down ? top : height - top - count;
    if (open.image.plain_samples) {
        const auto read_as = [&](auto sample) {
            return read_plain_rows<decltype(sample)>(open.image, *open.file, open.stored, top, count, to);
        };
        const bool read = open.image.type == SampleType::uint8 ? read_as(std::uint8_t{})
            : open.image.type == SampleType::uint16            ? read_as(std::uint16_t{})
                                                               : read_as(float{});
        if (!read)
            throw cannot_read_fits_file(open.path, file_cut_short_reason());
        return;
    }
    const std::size_t row_samples = std::size_t(width) * std::size_t(channels);
    if (channels != 1)
        open.plane.resize(std::size_t(width) * std::size_t(count));
    float null_value = std::numeric_limits<float>::quiet_NaN();
    int status = 0;
    for (int plane = 0; plane < channels && status == 0; ++plane) {
        long first_pixel[9] = {1, long(first) + 1, long(plane) + 1, 1, 1, 1, 1, 1, 1};
        long last_pixel[9] = {long(width), long(first) + count, long(plane) + 1, 1, 1, 1, 1, 1, 1};
        long step[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        float *samples = channels == 1 ? to : open.plane.data();
        int nulls = 0;
        fits_read_subset(open.fits.get(), TFLOAT, first_pixel, last_pixel, step, &null_value, samples, &nulls, &status);
        if (channels == 1 || status)
            continue;
        // Colour planes are red, green, blue; the picture keeps blue first.
        const int channel = 2 - plane;
        for (int r = 0; r < count; ++r) {
            const float *from = samples + std::size_t(r) * std::size_t(width);
            float *out = to + std::size_t(r) * row_samples;
            for (int x = 0; x < width; ++x)
                out[std::size_t(x) * 3 + std::size_t(channel)] = from[x];
        }
    }
    if (status)
        throw cannot_read_fits_file(open.path, status_text(status));
    if (!down)
        for (int r = 0; r < count / 2; ++r)
            std::swap_ranges(to + std::size_t(r) * row_samples, to + std::size_t(r + 1) * row_samples,
                             to + std::size_t(count - 1 - r) * row_samples);
}

bool FitsRows::holds_16_bit_mono() const
{
    const CheckedImage &image = open_->image;
    return image.plain_samples && image.type == SampleType::uint16 && image.channels == 1;
}

void FitsRows::read_rows(int top, int count, std::uint16_t *to)
{
    Open &open = *open_;
    const CheckedImage &image = open.image;
    if (!holds_16_bit_mono() || top < 0 || count < 1 || top + count > image.height)
        throw cannot_read_fits_file(open.path, image_data_damaged_reason());
    // Each of the file's rows read straight to its place, then turned
    // into its samples in one pass.
    const bool down = image.rows_run_down;
    const int first = down ? top : image.height - top - count;
    const std::size_t row_bytes = std::size_t(image.width) * sizeof(std::uint16_t);
    std::vector<iovec> parts;
    for (int r = 0; r < count; ++r)
        parts.push_back(iovec{to + std::size_t(down ? r : count - 1 - r) * std::size_t(image.width), row_bytes});
    if (!open.file->read(image.data_start + qint64(first) * qint64(row_bytes), std::move(parts)))
        throw cannot_read_fits_file(open.path, file_cut_short_reason());
    const std::size_t samples = std::size_t(image.width) * std::size_t(count);
    for (std::size_t i = 0; i < samples; ++i)
        to[i] = from_file(to[i]);
}

bool fits_rows_run_down(const PictureOrigin &origin)
{
    for (const QString &text : origin.fits_cards) {
        const HeaderCard card = header_card(text.toLatin1());
        if (card.keyword == "ROWORDER")
            return card.value.startsWith('\'') && card.value.sliced(1).split('\'').value(0).trimmed().toUpper() == "TOP-DOWN";
    }
    return false;
}
