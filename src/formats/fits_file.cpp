#include "formats/fits_file.h"

#include "formats/bmp_file.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"

#include <fitsio.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// What a cfitsio status means to the user. cfitsio's own texts speak of
// keywords and records ("1st key not SIMPLE or XTENSION"), which give a
// user nothing to act on; its message stack is cleared so that nothing
// stays behind.
QString status_text(int status)
{
    fits_clear_errmsg();
    switch (status) {
    case NO_SIMPLE:
    case BAD_SIMPLE:
    case UNKNOWN_REC:
        return not_this_kind_reason(QStringLiteral("FITS"));
    case END_OF_FILE:
    case READ_ERROR:
        return cut_short_before_image_reason();
    case MEMORY_ALLOCATION:
        return out_of_memory_error().message();
    default:
        // Conversion and decompression faults are in the data; the rest
        // are in the header.
        return status >= 400 && status < 500 ? image_data_damaged_reason() : header_damaged_reason();
    }
}

// An open file in memory, closed on every way out.
class FitsHandle {
public:
    FitsHandle() = default;
    ~FitsHandle()
    {
        if (file_) {
            int status = 0;
            fits_close_file(file_, &status);
            fits_clear_errmsg();
        }
    }
    FitsHandle(const FitsHandle &) = delete;
    FitsHandle &operator=(const FitsHandle &) = delete;
    fitsfile **address() { return &file_; }
    fitsfile *get() const { return file_; }

private:
    fitsfile *file_ = nullptr;
};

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
            || qstrcmp(name, fits_pedestal_key) == 0 || qstrcmp(name, fits_dark_exposure_key) == 0)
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

// Reads plane `plane` of the image into channel `channel` of the picture,
// turning the rows upside down unless they run down. Sample is what cfitsio
// converts to. Rows are found by their place in the data, so that axes of
// length 1 after the picture's own make no difference.
template <class Sample>
void read_plane(fitsfile *file, int datatype, Picture &picture, int plane, int channel, bool rows_run_down, int &status)
{
    const int width = picture.width();
    const int channels = picture.channels();
    std::vector<Sample> row(channels == 1 ? 0 : std::size_t(width));
    for (int y = 0; y < picture.height() && status == 0; ++y) {
        const LONGLONG first = 1 + (LONGLONG(plane) * picture.height() + y) * width;
        Sample *out = picture.row_of<Sample>(rows_run_down ? y : picture.height() - 1 - y);
        fits_read_img(file, datatype, first, width, nullptr, channels == 1 ? out : row.data(), nullptr, &status);
        if (channels != 1)
            for (int x = 0; x < width; ++x)
                out[std::size_t(x) * 3 + std::size_t(channel)] = row[std::size_t(x)];
    }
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

// A header card as cfitsio reads it (ffgknm, ffpsvc): the name runs to a
// blank or "="; the value follows "= " in columns 9 and 10, or else the
// first "=", and is a quoted string, a complex number in brackets, or a
// token up to a blank or "/". A null value when the card has none.
struct HeaderCard {
    QByteArray keyword;
    QByteArray value;
};

HeaderCard header_card(QByteArray text)
{
    text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    HeaderCard card;
    const bool hierarch = text.startsWith("HIERARCH ");
    if (!hierarch) {
        const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '='; });
        card.keyword = text.first(end - text.begin());
    }
    qsizetype at = -1;
    const QByteArray first8 = text.first(std::min<qsizetype>(8, text.size()));
    if (!hierarch && (text.size() < 9 || first8 == "COMMENT " || first8 == "HISTORY " || first8 == "END     "
                      || first8 == "CONTINUE" || first8 == "        "))
        return card;
    if (!hierarch && text.sliced(8).startsWith("= "))
        at = 10;
    else if (const qsizetype equals = text.indexOf('='); equals >= 0)
        at = equals + 1;
    else
        return card;
    while (at < text.size() && text[at] == ' ')
        ++at;
    card.value = QByteArray("");
    if (at == text.size() || text[at] == '/')
        return card;
    qsizetype end = at + 1;
    if (text[at] == '\'') {
        for (; end < text.size(); ++end) {
            if (text[end] != '\'')
                continue;
            if (end + 1 < text.size() && text[end + 1] == '\'')
                ++end; // a quote inside the string
            else
                break;
        }
        card.value = text.sliced(at, std::min<qsizetype>(end + 1, text.size()) - at);
    } else if (text[at] == '(') {
        end = text.indexOf(')', at);
        card.value = end < 0 ? text.sliced(at) : text.sliced(at, end + 1 - at);
    } else {
        while (end < text.size() && text[end] != ' ' && text[end] != '/')
            ++end;
        card.value = text.sliced(at, end - at);
    }
    return card;
}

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
QString header_fault(const QByteArray &file)
{
    constexpr qsizetype block = 2880, card_size = 80;
    const auto string_of = [](const QByteArray &value) {
        return value.startsWith('\'') ? value.sliced(1).split('\'').value(0).trimmed() : QByteArray();
    };
    const auto all_digits = [](const QByteArray &text, qsizetype from) {
        return text.size() > from && std::all_of(text.begin() + from, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto numbered = [&](const QByteArray &keyword, const QByteArray &prefix) {
        return keyword.startsWith(prefix) && all_digits(keyword, prefix.size());
    };
    // The cards cfitsio reads as integers.
    const auto integer_card = [&](const QByteArray &keyword) {
        static const QByteArrayList names = {"BITPIX", "NAXIS", "PCOUNT", "GCOUNT", "TFIELDS", "THEAP", "BLANK",
                                             "EXTVER", "EXTLEVEL", "ZBITPIX", "ZNAXIS", "ZDITHER0", "ZBLANK",
                                             "ZPCOUNT", "ZGCOUNT"};
        static const QByteArrayList numbered_names = {"NAXIS", "TBCOL", "TNULL", "ZNAXIS", "ZTILE", "ZVAL"};
        return names.contains(keyword)
            || std::any_of(numbered_names.begin(), numbered_names.end(), [&](const QByteArray &prefix) {
                   return numbered(keyword, prefix);
               });
    };
    const auto plain_number = [](QByteArray value, double &number) {
        bool ok = false;
        number = value.replace('D', 'E').toDouble(&ok);
        return ok && value.size() <= 28
            && std::all_of(value.begin(), value.end(), [](char c) {
                   return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E';
               });
    };
    for (qsizetype start = 0; start + card_size <= file.size(); start += block) {
        const HeaderCard first = header_card(file.sliced(start, card_size));
        const QByteArray extension = first.keyword == "XTENSION" ? string_of(first.value) : QByteArray();
        if (start != 0 && extension.isEmpty())
            continue;
        const QString fault = QStringLiteral("The header at byte %1 is damaged").arg(start);
        if (extension == "TABLE" || extension == "BINTABLE" || extension == "A3DTABLE" || extension == "3DTABLE") {
            static const char *const required[] = {"BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT", "GCOUNT", "TFIELDS"};
            for (int i = 0; i < 7; ++i) {
                const qsizetype at = start + card_size * (i + 1);
                if (at + card_size > file.size())
                    return fault;
                const HeaderCard card = header_card(file.sliced(at, card_size));
                QByteArray count = card.value;
                if (count.startsWith('+'))
                    count.remove(0, 1);
                if (card.keyword != required[i] || count.size() > 18 || !all_digits(count, 0)
                    || (i == 6 && count.toLongLong() > 999))
                    return fault;
            }
        }
        bool rice = false;
        std::vector<std::pair<QByteArray, double>> divisors;
        // The header ends at END, or where the next one starts.
        for (qsizetype at = start + card_size; at + card_size <= file.size(); at += card_size) {
            const HeaderCard card = header_card(file.sliced(at, card_size));
            if (card.keyword == "END" || (at % block == 0 && card.keyword == "XTENSION"))
                break;
            if (card.value.isNull())
                continue;
            if (card.keyword == "ZCMPTYPE")
                rice = string_of(card.value) == "RICE_1";
            if (card.keyword.startsWith("TTYPE") && !card.value.startsWith('\'') && card.value.size() >= 70)
                return fault;
            if (!integer_card(card.keyword))
                continue;
            double number = 0;
            if (!plain_number(card.value, number))
                return fault;
            if (card.keyword == "ZVAL1" || numbered(card.keyword, "ZTILE") || numbered(card.keyword, "ZNAXIS"))
                divisors.emplace_back(card.keyword, number);
        }
        for (const auto &[keyword, number] : divisors)
            if ((keyword != "ZVAL1" || rice) && !(number >= 1))
                return fault;
    }
    return QString();
}

// cfitsio 4.2.0 trusts what a tile-compressed image says about its tiles:
// imcomp_decompress_tile reads a tile's bytes from wherever its descriptor
// points, and the Rice decoders (fits_rdecomp, fits_rdecomp_short and
// fits_rdecomp_byte in ricecomp.c) read the first value and one byte more
// unchecked, then look for the end of the stream only after each block of
// pixels. Within a block a damaged stream is read on past its end, a run of
// zero bits byte after byte until a nonzero one turns up, far enough to end
// the program. So before cfitsio decodes anything, every tile's bytes must
// lie in the heap that is in the file, and every Rice stream is walked here
// as the decoder walks it, counting bytes. A stream the decoder would read
// past its end is refused; cfitsio reports each of those as damaged once its
// block is done, so no file that cfitsio reads whole is refused.

// Would cfitsio's Rice decoder for `bytes_per_pixel` read only the `size`
// bytes of `stream` while it decodes `pixels` pixels in blocks of `block`?
// The decoder's own steps, with its bit buffer, without its output.
bool rice_stream_stays_inside(const unsigned char *stream, qint64 size, int bytes_per_pixel, qint64 pixels,
                              qint64 block)
{
    // The decoder for 4 bytes also takes every other bytes-per-pixel value.
    const int fs_bits = bytes_per_pixel == 1 ? 3 : bytes_per_pixel == 2 ? 4 : 5;
    const int fs_max = bytes_per_pixel == 1 ? 6 : bytes_per_pixel == 2 ? 14 : 25;
    const int direct_bits = 1 << fs_bits;
    // The first value is stored whole, before the coded stream.
    qint64 at = bytes_per_pixel == 1 || bytes_per_pixel == 2 ? bytes_per_pixel : 4;
    const auto read = [&](unsigned int &byte) {
        if (at >= size)
            return false;
        byte = stream[at++];
        return true;
    };
    unsigned int buffer = 0, byte = 0;
    if (!read(buffer))
        return false;
    int bits = 8; // bits left in buffer
    for (qint64 i = 0; i < pixels;) {
        // Each block starts with its code option, fs.
        bits -= fs_bits;
        for (; bits < 0; bits += 8) {
            if (!read(byte))
                return false;
            buffer = (buffer << 8) | byte;
        }
        const int fs = int(buffer >> bits) - 1;
        buffer &= (1u << bits) - 1;
        const qint64 end = std::min(i + block, pixels);
        if (fs < 0) {
            // All differences zero: nothing more is read.
            i = std::max(i, end);
        } else if (fs == fs_max) {
            // Values stored directly, direct_bits each.
            for (; i < end; ++i) {
                for (int k = direct_bits - bits - 8; k >= 0; k -= 8)
                    if (!read(buffer))
                        return false;
                if (bits > 0) {
                    if (!read(buffer))
                        return false;
                    buffer &= (1u << bits) - 1;
                } else {
                    buffer = 0;
                }
            }
        } else {
            // Rice codes: a run of zero bits, a one, fs bits.
            for (; i < end; ++i) {
                while (buffer == 0)
                    if (!read(buffer))
                        return false;
                // The decoder counts the zeros; what stays is the bits after the one.
                bits = std::bit_width(buffer) - 1;
                buffer ^= 1u << bits;
                bits -= fs;
                for (; bits < 0; bits += 8) {
                    if (!read(byte))
                        return false;
                    buffer = (buffer << 8) | byte;
                }
                buffer &= (1u << bits) - 1;
            }
        }
    }
    return true;
}

// Do `length` elements of a variable-length column, at `offset` in the
// heap, lie within its first `room` bytes?
bool lies_within(int typecode, LONGLONG width, LONGLONG length, LONGLONG offset, qint64 room)
{
    if (length < 0 || offset < 0 || offset > room)
        return false;
    const qint64 left = room - offset;
    switch (std::abs(typecode)) {
    case TBIT:
        return length / 8 + (length % 8 != 0) <= left;
    case TSTRING:
        return length <= left;
    default:
        return width > 0 && length <= left / width;
    }
}

// Why cfitsio must not decode the tile-compressed image open in `fits`, or
// an empty text when its tiles are sound (see above).
QString tile_fault(fitsfile *fits, qint64 file_size, int &status)
{
    const FITSfile &table = *fits->Fptr;
    // cfitsio sets aside memory for the largest tile before it reads one.
    qint64 tiles = 1, tile_pixels = 1;
    qint64 along[MAX_COMPRESS_DIM] = {};
    for (int d = 0; d < table.zndim; ++d) {
        if (table.tilesize[d] < 1)
            return QStringLiteral("The tile size %1 is not usable").arg(table.tilesize[d]);
        if (table.tilesize[d] > max_bitmap_bytes / 3 / tile_pixels)
            return QStringLiteral("Tiles of more than %1 pixels are not read").arg(max_bitmap_bytes / 3);
        tile_pixels *= table.tilesize[d];
        along[d] = (table.znaxis[d] - 1) / table.tilesize[d] + 1;
        tiles *= along[d];
    }
    // cfitsio decodes HCOMPRESS_1 and PLIO_1 tiles by lengths that the
    // compressed bytes themselves give (fits_hdecompress writes as many
    // pixels as the stream names, pl_l2pi reads as many words as its
    // header names), not by the tile's; such tiles cannot be checked short
    // of decoding them.
    switch (table.compress_type) {
    case RICE_1:
    case GZIP_1:
    case GZIP_2:
        break;
    case HCOMPRESS_1:
    case PLIO_1:
        return fits_tile_compression_reason(table.compress_type == PLIO_1 ? "PLIO_1" : "HCOMPRESS_1");
    default:
        return fits_tile_compression_reason(QString());
    }
    // Dithered float tiles start in cfitsio's table of random numbers at
    // (row + ZDITHER0 - 2) modulo its size, in int: a seed below 1, or one
    // that overflows, reads before the table.
    if ((table.quantize_method == SUBTRACTIVE_DITHER_1 || table.quantize_method == SUBTRACTIVE_DITHER_2)
        && (table.dither_seed < 1 || table.dither_seed > INT_MAX - tiles))
        return QStringLiteral("The dither seed %1 is out of range").arg(table.dither_seed);
    if (tiles != table.numrows)
        return QStringLiteral("The image has %1 tiles, its table %2 rows").arg(tiles).arg(table.numrows);
    struct Column {
        int number;
        int typecode;
        LONGLONG width;
    };
    std::vector<Column> columns;
    for (int number : {table.cn_compressed, table.cn_gzip_data, table.cn_uncompressed}) {
        if (number < 1)
            continue;
        Column column{number, 0, 0};
        LONGLONG repeat = 0;
        fits_get_coltypell(fits, number, &column.typecode, &repeat, &column.width, &status);
        columns.push_back(column);
    }
    // The heap as far as it is in the file.
    const qint64 heap_room = std::min<qint64>(table.heapsize, file_size - (table.datastart + table.heapstart));
    std::vector<unsigned char> stream;
    for (qint64 row = 1; row <= tiles && status == 0; ++row) {
        // The tile's pixels: tiles at the far edges are cut short.
        qint64 pixels = 1;
        qint64 rest = row - 1;
        for (int d = 0; d < table.zndim; ++d) {
            const qint64 index = rest % along[d];
            rest /= along[d];
            pixels *= std::min<qint64>(table.tilesize[d], table.znaxis[d] - index * table.tilesize[d]);
        }
        // cfitsio fails a tile with no bytes in any column with a status
        // it has no text for ("Unknown error status").
        bool empty = true;
        for (const Column &column : columns) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(fits, column.number, row, &length, &offset, &status))
                return QString();
            empty = empty && length == 0;
            if (!lies_within(column.typecode, column.width, length, offset, heap_room))
                return QStringLiteral("Tile %1 lies outside the file's data").arg(row);
            // cfitsio reads uncompressed samples straight into a buffer of one tile.
            if (column.number == table.cn_uncompressed && length > pixels)
                return QStringLiteral("Tile %1 holds %2 samples for its %3 pixels").arg(row).arg(length).arg(pixels);
            if (column.number != table.cn_compressed || table.compress_type != RICE_1 || length == 0)
                continue;
            // The decoder's length is an int; it reads the stream as cfitsio gives it, as bytes.
            if (length > INT_MAX)
                return QStringLiteral("Tile %1 is too large").arg(row);
            stream.resize(std::size_t(length));
            unsigned char null_value = 0;
            if (fits_read_col(fits, TBYTE, column.number, row, 1, length, &null_value, stream.data(), nullptr,
                              &status))
                return QString();
            if (!rice_stream_stays_inside(stream.data(), length, table.rice_bytepix, pixels, table.rice_blocksize))
                return QStringLiteral("The compressed data of tile %1 ends before its %2 pixels").arg(row).arg(pixels);
        }
        if (empty)
            return QStringLiteral("Tile %1 holds no data").arg(row);
    }
    return QString();
}

// Tiles of a row each, compressed without loss: Rice for integer samples,
// GZIP with its bytes shuffled for float ones, and float samples never
// quantised, whatever the dark frame's were (cfitsio quantises them unless
// told not to). The rows are written one by one, each a whole tile; the
// tiles are set here, not left to cfitsio's defaults, which a file opened
// earlier with its "[compress]" syntax changes.
void compress_losslessly(fitsfile *file, const Picture &picture, int &status)
{
    const SampleType type = picture.sample_type();
    long tile[3] = {picture.width(), 1, 1};
    fits_set_tile_dim(file, picture.channels() == 3 ? 3 : 2, tile, &status);
    fits_set_compression_type(file, type == SampleType::float32 ? GZIP_2 : RICE_1, &status);
    if (type == SampleType::float32)
        fits_set_quantize_level(file, 0.0f, &status);
}

// A string card in the long-string convention (CONTINUE cards) where the
// value is longer than a card holds, with the LONGSTRN card that tells
// readers so.
void write_long_string(fitsfile *file, const char *keyword, const QString &value, const char *comment, int &status)
{
    const QByteArray bytes = value.toUtf8();
    // A card holds 68 characters between its quotes.
    if (bytes.size() + bytes.count('\'') > 68)
        fits_write_key_longwarn(file, &status);
    fits_update_key_longstr(file, keyword, bytes.constData(), comment, &status);
}

// HISTORY cards of a text, each of whole words where the words allow:
// cfitsio cuts a long text into cards at a fixed width, in the middle of a
// word ("k = 171 o" / "f 255)").
void write_history(fitsfile *file, const QString &text, int &status)
{
    constexpr qsizetype room = 72; // a card's 80 columns after "HISTORY "
    const QByteArray bytes = text.toUtf8();
    QByteArray line;
    for (QByteArray word : bytes.split(' ')) {
        if (word.isEmpty())
            continue;
        if (!line.isEmpty() && line.size() + 1 + word.size() > room) {
            fits_write_history(file, line.constData(), &status);
            line.clear();
        }
        // A word longer than a card fills cards of its own.
        while (line.isEmpty() && word.size() > room) {
            fits_write_history(file, word.first(room).constData(), &status);
            word.remove(0, room);
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty())
        fits_write_history(file, line.constData(), &status);
}

} // namespace

Picture read_fits(const QString &path, const QByteArray &file)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    fits_clear_errmsg();
    FitsHandle fits;
    int status = 0;
    // cfitsio reads a file in memory by whole blocks of 2880 bytes, past its
    // end where the last block is short: such a file gets its padding here.
    constexpr qsizetype block = 2880;
    const QByteArray padded = file.size() % block == 0 ? file : file.leftJustified((file.size() / block + 1) * block, '\0');
    void *memory = const_cast<char *>(padded.constData());
    std::size_t size = std::size_t(padded.size());
    if (const QString fault = header_fault(padded); !fault.isEmpty())
        throw fail(fault);
    if (fits_open_memfile(fits.address(), "quarnel", READONLY, &memory, &size, 0, nullptr, &status))
        throw fail(status_text(status));

    // The primary image, or the first image extension after an empty primary.
    int axes = 0;
    fits_get_img_dim(fits.get(), &axes, &status);
    while (status == 0 && axes == 0) {
        int kind = 0;
        if (fits_movrel_hdu(fits.get(), 1, &kind, &status)) {
            if (status == END_OF_FILE)
                throw fail(no_image_reason());
            break;
        }
        if (kind == IMAGE_HDU)
            fits_get_img_dim(fits.get(), &axes, &status);
    }
    int bitpix = 0;
    fits_get_img_type(fits.get(), &bitpix, &status);
    const ImageShape shape = image_shape(fits.get(), axes, status);
    int equivalent = 0;
    fits_get_img_equivtype(fits.get(), &equivalent, &status);
    if (status)
        throw fail(status_text(status));
    if (shape.axes != 2 && !(shape.axes == 3 && shape.planes == 3))
        throw fail(fits_image_shape_reason(shape.axes, shape.planes));
    const qint64 width = shape.width;
    const qint64 height = shape.height;
    const int channels = int(shape.planes);
    if (width <= 0 || height <= 0)
        throw fail(no_pixels_reason());
    if (width > max_picture_side || height > max_picture_side || width * height > max_bitmap_bytes / 3)
        throw picture_too_large(width, height, max_picture_side, max_bitmap_bytes);

    // cfitsio reads the missing part of a file cut short as zeros: the data
    // must be in the file, all of it for plain data; for compressed data
    // only the padding of the last block may be missing, and the tiles'
    // decoding finds any other fault.
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_get_hduaddrll(fits.get(), &header_start, &data_start, &data_end, &status);
    int compressed = fits_is_compressed_image(fits.get(), &status);
    const qint64 data_bytes = width * height * channels * (std::abs(bitpix) / 8);
    if (status == 0 && (compressed ? data_end - 2879 : data_start + data_bytes) > file.size())
        throw fail(cut_short_before_image_reason());

    if (status == 0 && compressed) {
        const QString fault = tile_fault(fits.get(), file.size(), status);
        if (!fault.isEmpty())
            throw fail(fault);
    }
    if (status)
        throw fail(status_text(status));

    PictureOrigin origin;
    origin.kind = FileKind::fits;
    origin.tile_compressed = compressed != 0;
    origin.fits_cards = kept_cards(fits.get(), status);
    char pattern[FLEN_VALUE] = {};
    int missing = 0;
    if (fits_read_key_str(fits.get(), "BAYERPAT", pattern, nullptr, &missing) == 0)
        origin.bayer_pattern = QString::fromLatin1(pattern).trimmed();
    fits_clear_errmsg();

    const SampleType type = equivalent == BYTE_IMG ? SampleType::uint8
        : equivalent == USHORT_IMG                 ? SampleType::uint16
                                                   : SampleType::float32;
    Picture picture(int(width), int(height), channels, type);
    picture.set_origin(origin);
    const bool down = fits_rows_run_down(origin);
    // Colour planes are red, green, blue; the picture keeps blue first.
    for (int plane = 0; plane < channels && status == 0; ++plane) {
        const int channel = channels == 3 ? 2 - plane : 0;
        switch (type) {
        case SampleType::uint8:
            read_plane<std::uint8_t>(fits.get(), TBYTE, picture, plane, channel, down, status);
            break;
        case SampleType::uint16:
            read_plane<std::uint16_t>(fits.get(), TUSHORT, picture, plane, channel, down, status);
            break;
        case SampleType::float32:
            read_plane<float>(fits.get(), TFLOAT, picture, plane, channel, down, status);
            break;
        }
    }
    if (status)
        throw fail(status_text(status));
    const bool other_integers = equivalent == SBYTE_IMG || equivalent == SHORT_IMG || equivalent == LONG_IMG
        || equivalent == ULONG_IMG || equivalent == LONGLONG_IMG || equivalent == ULONGLONG_IMG;
    return other_integers ? narrowed_to_16_bits(picture) : picture;
}

QByteArray fits_file_bytes(const Picture &picture, const std::optional<ScaleNote> &note, FitsData data)
{
    fits_clear_errmsg();
    // Room for the whole file from the start: cfitsio grows a buffer by a
    // fixed step, copying it each time, which takes minutes for a large one.
    constexpr std::size_t block = 2880;
    const std::size_t data_bytes = std::size_t(picture.height()) * std::size_t(picture.row_samples())
        * std::size_t(sample_bytes(picture.sample_type()));
    const std::size_t header_blocks = std::size_t(picture.origin().fits_cards.size()) / 36 + 4;
    std::size_t size = (data_bytes / block + 1 + header_blocks) * block;
    // Zeroed: cfitsio writes a compressed image's rows into a table whose
    // entries it reads first, and takes an entry of zeros for no tile yet.
    void *memory = std::calloc(size, 1);
    if (!memory)
        return QByteArray();
    int status = 0;
    QByteArray bytes;
    {
        FitsHandle fits;
        fits_create_memfile(fits.address(), &memory, &size, std::max(size / 4, block), std::realloc, &status);
        const int bitpix = picture.sample_type() == SampleType::uint8 ? BYTE_IMG
            : picture.sample_type() == SampleType::uint16             ? USHORT_IMG
                                                                      : FLOAT_IMG;
        const int datatype = picture.sample_type() == SampleType::uint8 ? TBYTE
            : picture.sample_type() == SampleType::uint16               ? TUSHORT
                                                                        : TFLOAT;
        LONGLONG sizes[3] = {picture.width(), picture.height(), picture.channels()};
        if (data == FitsData::tile_compressed)
            compress_losslessly(fits.get(), picture, status);
        fits_create_imgll(fits.get(), bitpix, picture.channels() == 3 ? 3 : 2, sizes, &status);
        // A card cfitsio read but will not write (a blank inside its name)
        // is left out, rather than failing the export.
        for (const QString &card : picture.origin().fits_cards) {
            int card_status = 0;
            fits_write_record(fits.get(), card.toLatin1().constData(), &card_status);
        }
        fits_clear_errmsg();
        if (note) {
            fits_update_key_fixdbl(fits.get(), fits_scale_percent_key, note->percent, 4,
                                   "scale of the dark frame in percent", &status);
            fits_update_key_lng(fits.get(), fits_scale_key, note->k, "scale of the dark frame, k of 255", &status);
            write_long_string(fits.get(), fits_dark_file_key, note->dark_file_name, "the dark frame scaled", status);
            write_history(fits.get(), scale_note_text(*note), status);
            QString bias;
            if (!note->bias_file_name.isEmpty()) {
                write_long_string(fits.get(), fits_bias_file_key, note->bias_file_name,
                                  "bias frame kept out of the scaling, in the frame", status);
                bias = QStringLiteral("bias frame %1").arg(note->bias_file_name);
            } else if (note->pedestal != 0.0) {
                fits_update_key_dbl(fits.get(), fits_pedestal_key, note->pedestal, -15,
                                    "bias in ADU kept out of the scaling, in the frame", &status);
                bias = QStringLiteral("pedestal of %1 ADU").arg(note->pedestal);
            }
            // A scaled dark frame holds the dark current of a shorter exposure.
            const QStringList &cards = picture.origin().fits_cards;
            const char *exposure_key = fits_card_value(cards, QStringLiteral("EXPTIME")) ? "EXPTIME" : "EXPOSURE";
            if (const std::optional<double> exposure = frame_facts(picture.origin()).exposure_seconds) {
                fits_update_key_dbl(fits.get(), exposure_key, *exposure * note->k / 255.0, -15,
                                    "exposure whose dark current the frame holds", &status);
                fits_update_key_dbl(fits.get(), fits_dark_exposure_key, *exposure, -15,
                                    "exposure of the dark frame scaled", &status);
            }
            if (!bias.isEmpty()) {
                write_history(fits.get(), QStringLiteral("Quarnel: %1 kept out of the scaling").arg(bias), status);
            }
        }

        // The dark frame's ROWORDER card is among its cards: its rows are
        // written in its order.
        const bool down = fits_rows_run_down(picture.origin());
        const int width = picture.width();
        const int bytes_per_sample = sample_bytes(picture.sample_type());
        std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(bytes_per_sample));
        for (int plane = 0; plane < picture.channels() && status == 0; ++plane) {
            const int channel = picture.channels() == 3 ? 2 - plane : 0;
            for (int y = 0; y < picture.height() && status == 0; ++y) {
                const std::uint8_t *from = picture.row(down ? y : picture.height() - 1 - y);
                for (int x = 0; x < width; ++x)
                    std::memcpy(&row[std::size_t(x) * std::size_t(bytes_per_sample)],
                                from + (std::size_t(x) * std::size_t(picture.channels()) + std::size_t(channel))
                                    * std::size_t(bytes_per_sample),
                                std::size_t(bytes_per_sample));
                LONGLONG first[3] = {1, LONGLONG(y) + 1, LONGLONG(plane) + 1};
                fits_write_pixll(fits.get(), datatype, first, width, row.data(), &status);
            }
        }
        // The file ends with the data, padded to whole blocks; the buffer
        // may be larger. The close writes the last blocks into memory. A
        // compressed image's size is known once its heap is flushed.
        LONGLONG header_start = 0, data_start = 0, data_end = 0;
        if (data == FitsData::tile_compressed)
            fits_flush_file(fits.get(), &status);
        fits_get_hduaddrll(fits.get(), &header_start, &data_start, &data_end, &status);
        int close_status = status;
        fits_close_file(fits.get(), &close_status);
        *fits.address() = nullptr;
        if (close_status == 0 && std::size_t(data_end) <= size)
            bytes = QByteArray(static_cast<const char *>(memory), qsizetype(data_end));
    }
    fits_clear_errmsg();
    std::free(memory);
    return bytes;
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

QString scale_note_text(const ScaleNote &note)
{
    const QString done = note.result == ScaleNote::Result::corrected_image
        ? QStringLiteral("Quarnel: dark frame %1 scaled to %2 % (k = %3 of 255) and subtracted")
        : QStringLiteral("Quarnel: dark frame %1 scaled to %2 % (k = %3 of 255)");
    return done.arg(note.dark_file_name)
        .arg(note.percent)
        .arg(note.k);
}
