#include "formats/fits_file.h"

#include "formats/bmp_file.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <fitsio.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <locale.h>
#include <stdlib.h>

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


// The headers as bytes, checked before cfitsio sees the file: cfitsio 4.2.0
// trusts them (an image's PCOUNT shifts or overruns its reads, NAXIS of 104
// or more corrupts its heap), and a file must not be read whole before its
// header says how much of it the picture needs.

// Reads `count` bytes at `offset`; false when the file ends first.
using FitsBytes = std::function<bool(qint64 offset, char *to, qint64 count)>;

constexpr qint64 fits_block = 2880;

// The most of a file read for its image: the largest picture in 64-bit
// samples, with room for headers and other parts before it.
constexpr qint64 max_fits_bytes = 8 * max_picture_bytes + (qint64{1} << 20);

qint64 whole_blocks(qint64 bytes) { return (bytes + fits_block - 1) / fits_block * fits_block; }

// a * b, or -1 past max.
qint64 checked_product(qint64 a, qint64 b, qint64 max)
{
    if (a < 0 || b < 0 || (b != 0 && a > max / b))
        return -1;
    return a * b;
}

// The cards of one header that say where its data lies and what it is.
struct LayoutCards {
    qint64 data_start = 0; // the block after END
    QByteArray extension;  // XTENSION's value; empty for the primary header
    std::map<QByteArray, QByteArray> values; // the first value of each keyword
};

// An integer card's value: an optional sign and digits, at most 18 of them.
std::optional<qint64> integer_value(const LayoutCards &cards, const QByteArray &keyword)
{
    const auto found = cards.values.find(keyword);
    if (found == cards.values.end())
        return std::nullopt;
    QByteArray digits = found->second;
    const bool negative = digits.startsWith('-');
    if (negative || digits.startsWith('+'))
        digits.remove(0, 1);
    if (digits.isEmpty() || digits.size() > 18
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return negative ? -digits.toLongLong() : digits.toLongLong();
}

// A real card's value as the standard reads it, exponent letter D or E;
// a value too small for a normal double is kept as the denormal (or zero)
// it is, where cfitsio reports an overflow and drops the card.
std::optional<double> real_value(const LayoutCards &cards, const QByteArray &keyword)
{
    const auto found = cards.values.find(keyword);
    if (found == cards.values.end())
        return std::nullopt;
    QByteArray text = found->second;
    text.replace('D', 'E').replace('d', 'e');
    if (text.isEmpty() || text.startsWith('\'')
        || !std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
           }))
        return std::nullopt;
    // In the C locale whatever the program's: a German one reads "0,5".
    static const locale_t c_numbers = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double value = ::strtod_l(text.constData(), &end, c_numbers);
    if (end != text.constData() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads the header that starts at `start`, up to its END card.
LayoutCards layout_cards(const QString &path, qint64 start, qint64 file_size, const FitsBytes &read)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    LayoutCards cards;
    constexpr qint64 card_size = 80, chunk = 16 * fits_block;
    QByteArray bytes;
    for (qint64 at = start;; at += chunk) {
        const qint64 count = std::min(chunk, file_size - at);
        if (count < card_size || !read(at, (bytes = QByteArray(count, Qt::Uninitialized)).data(), count))
            throw fail(QStringLiteral("The header at byte %1 has no END card").arg(start));
        for (qint64 card = 0; card + card_size <= count; card += card_size) {
            const HeaderCard parsed = header_card(bytes.sliced(card, card_size));
            if (at == start && card == 0) {
                if (start == 0 && parsed.keyword != "SIMPLE")
                    throw fail(not_this_kind_reason(QStringLiteral("FITS")));
                if (start != 0)
                    cards.extension = parsed.value.startsWith('\'') ? parsed.value.sliced(1).split('\'').value(0).trimmed()
                                                                    : QByteArray();
                continue;
            }
            if (parsed.keyword == "END") {
                cards.data_start = whole_blocks(at + card + card_size);
                return cards;
            }
            if (!parsed.value.isNull())
                cards.values.try_emplace(parsed.keyword, parsed.value);
        }
    }
}

// The axes NAXIS1 to NAXISn (or ZNAXIS...), each present and not negative.
std::optional<std::vector<qint64>> axes_of(const LayoutCards &cards, const QByteArray &prefix, qint64 count)
{
    std::vector<qint64> axes;
    for (qint64 n = 1; n <= count; ++n) {
        const auto axis = integer_value(cards, prefix + QByteArray::number(n));
        if (!axis || *axis < 0)
            return std::nullopt;
        axes.push_back(*axis);
    }
    return axes;
}

// The picture an image of these axes and samples of `bytes` bytes gives,
// held to the limits; an image that is no picture, or has no pixels, is
// refused once cfitsio has read its header.
void check_picture_axes(const std::vector<qint64> &axes, int bytes, qint64 room)
{
    const qint64 width = axes.at(0), height = axes.size() > 1 ? axes[1] : 1;
    qint64 planes = 1;
    for (std::size_t i = 2; i < axes.size() && planes > 0; ++i)
        planes = checked_product(planes, axes[i], max_picture_bytes);
    if (width == 0 || height == 0 || planes == 0)
        return;
    const SampleType type = bytes == 1 ? SampleType::uint8 : bytes == 2 ? SampleType::uint16 : SampleType::float32;
    check_picture_bytes(width, height, planes < 0 ? max_picture_bytes : planes, bytes,
                        sample_kind_text(type, planes == 1 ? 1 : 3), room);
}

bool valid_bitpix(qint64 bitpix)
{
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
}

// What the image header that passed says, for the read that follows.
struct FitsImageLayout {
    // The bytes cfitsio is given: every header and data part up to the
    // image's, the image's data with its padding.
    qint64 needed_bytes = 0;
    // BSCALE and BZERO of an uncompressed image as the standard reads them.
    double bscale = 1;
    double bzero = 0;
};

// Walks the headers from the primary one to the image cfitsio will read
// (the primary image, or the first image extension or tile-compressed
// image after an empty primary) and refuses, before anything is allocated
// for the picture, an image whose header cfitsio cannot be trusted with.
FitsImageLayout fits_image_layout(const QString &path, qint64 file_size, const FitsBytes &read, qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    for (qint64 start = 0;;) {
        if (start != 0 && start >= file_size)
            throw fail(QStringLiteral("The file holds no image"));
        const LayoutCards cards = layout_cards(path, start, file_size, read);
        const auto damaged = [&](const QString &what) {
            return fail(QStringLiteral("The header at byte %1 %2").arg(start).arg(what));
        };
        const auto bitpix = integer_value(cards, "BITPIX");
        if (!bitpix || !valid_bitpix(*bitpix))
            throw damaged(QStringLiteral("has no valid BITPIX: it is 8, 16, 32, 64, -32 or -64"));
        const auto naxis = integer_value(cards, "NAXIS");
        if (!naxis || *naxis < 0 || *naxis > 999)
            throw damaged(QStringLiteral("has no valid NAXIS: a header has 0 to 999 axes"));
        // cfitsio reads an extension of a kind it does not know as an image.
        const bool table = cards.extension == "BINTABLE";
        const bool image = start == 0
            || !(table || cards.extension == "TABLE" || cards.extension == "A3DTABLE" || cards.extension == "3DTABLE");
        const bool compressed = table && cards.values.count("ZIMAGE") && cards.values.at("ZIMAGE") == "T";
        // An image whose axes beyond the second are all 1, or a colour one
        // of three planes, can be a picture; cfitsio's own reading of the
        // header then tells which.
        const auto not_a_picture = [&](qint64 axes) {
            return fail(QStringLiteral("An image of %1 axes is not a picture: 2 axes are read as mono, 3 with 3 planes "
                                       "as colour")
                            .arg(axes));
        };
        if (image && *naxis > 4)
            throw not_a_picture(*naxis);
        const auto axes = axes_of(cards, "NAXIS", *naxis);
        if (!axes)
            throw damaged(QStringLiteral("lacks the length of an axis, or gives a negative one"));
        for (const char *count : {"PCOUNT", "GCOUNT"})
            if (cards.values.count(count) && !integer_value(cards, count))
                throw damaged(QStringLiteral("gives no whole number for %1").arg(QLatin1String(count)));
        const qint64 pcount = integer_value(cards, "PCOUNT").value_or(0);
        const qint64 gcount = integer_value(cards, "GCOUNT").value_or(1);
        if (pcount < 0 || gcount < 0)
            throw damaged(QStringLiteral("gives a negative PCOUNT or GCOUNT"));
        if (image && (pcount != 0 || gcount != 1))
            throw damaged(QStringLiteral("gives an image PCOUNT = %1 and GCOUNT = %2, where an image has PCOUNT = 0 "
                                         "and GCOUNT = 1")
                              .arg(pcount)
                              .arg(gcount));
        // The data's size as the standard gives it, in bytes:
        // |BITPIX| / 8 * GCOUNT * (PCOUNT + NAXIS1 * ... * NAXISn).
        constexpr qint64 max = std::numeric_limits<qint64>::max() / 16;
        qint64 elements = *naxis == 0 ? 0 : 1;
        for (qint64 axis : *axes)
            elements = checked_product(elements, axis, max);
        const qint64 data_bytes = elements < 0 || elements > max - pcount
            ? -1
            : checked_product(checked_product(elements + pcount, gcount, max), std::abs(*bitpix) / 8, max);
        // The data must be in the file; the padding of its last block may
        // be missing. Checked after the limits, which say more.
        const auto check_data_held = [&](bool the_image) {
            if (data_bytes < 0 || cards.data_start > file_size - data_bytes)
                throw fail(the_image ? QStringLiteral("The file is cut short: it ends before its image")
                                     : QStringLiteral("The file is cut short before the end of the part at byte %1")
                                           .arg(start));
        };

        if (image && *naxis > 0) {
            FitsImageLayout layout;
            layout.bscale = real_value(cards, "BSCALE").value_or(1);
            layout.bzero = real_value(cards, "BZERO").value_or(0);
            const bool scaled = layout.bscale != 1 || layout.bzero != 0;
            const int bytes = *bitpix == 8 && !scaled ? 1
                : *bitpix == 16 && layout.bscale == 1 && layout.bzero == 32768 ? 2
                                                                                : 4;
            check_picture_axes(*axes, bytes, room);
            check_data_held(true);
            layout.needed_bytes = whole_blocks(cards.data_start + data_bytes);
            return layout;
        }
        if (compressed) {
            if (*naxis != 2 || gcount != 1)
                throw damaged(QStringLiteral("gives a table NAXIS = %1 and GCOUNT = %2: a table has 2 axes and one group")
                                  .arg(*naxis)
                                  .arg(gcount));
            const auto zbitpix = integer_value(cards, "ZBITPIX");
            const auto znaxis = integer_value(cards, "ZNAXIS");
            if (!zbitpix || !valid_bitpix(*zbitpix) || !znaxis || *znaxis < 1 || *znaxis > 999)
                throw damaged(QStringLiteral("has no valid ZBITPIX or ZNAXIS for its compressed image"));
            if (*znaxis > 4)
                throw not_a_picture(*znaxis);
            const auto zaxes = axes_of(cards, "ZNAXIS", *znaxis);
            if (!zaxes)
                throw damaged(QStringLiteral("lacks the length of an axis, or gives a negative one"));
            const double bscale = real_value(cards, "BSCALE").value_or(1), bzero = real_value(cards, "BZERO").value_or(0);
            const int bytes = *zbitpix == 8 && bscale == 1 && bzero == 0 ? 1
                : *zbitpix == 16 && bscale == 1 && bzero == 32768        ? 2
                                                                         : 4;
            check_picture_axes(*zaxes, bytes, room);
            check_data_held(true);
            FitsImageLayout layout;
            layout.needed_bytes = whole_blocks(cards.data_start + data_bytes);
            return layout;
        }
        check_data_held(false);
        start = whole_blocks(cards.data_start + data_bytes);
    }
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

// The image `memory` holds, `layout` as its header gave it; the file's
// first `file_bytes` bytes are in memory, the rest is padding.
Picture read_fits_image(const QString &path, char *memory_bytes, const FitsImageLayout &layout, qint64 file_bytes,
                        qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    fits_clear_errmsg();
    FitsHandle fits;
    int status = 0;
    void *memory = memory_bytes;
    std::size_t size = std::size_t(layout.needed_bytes);
    if (const QString fault = header_fault(QByteArray::fromRawData(memory_bytes, qsizetype(size))); !fault.isEmpty())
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
    if (status == 0 && !fits_is_compressed_image(fits.get(), &status) && scaling_dropped(fits.get())) {
        // The standard's scaling, exactly: physical = BZERO + BSCALE * stored.
        fits_set_bscale(fits.get(), layout.bscale, layout.bzero, &status);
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
    fits_get_hduaddrll(fits.get(), &header_start, &data_start, &data_end, &status);
    int compressed = fits_is_compressed_image(fits.get(), &status);
    const qint64 data_bytes = width * height * channels * (std::abs(bitpix) / 8);
    if (status == 0 && (compressed ? data_end - 2879 : data_start + data_bytes) > file_bytes)
        throw fail(cut_short_before_image_reason());

    if (status == 0 && compressed) {
        const QString fault = tile_fault(fits.get(), file_bytes, status);
        if (!fault.isEmpty())
            throw fail(fault);
    }
    if (status)
        throw fail(status_text(status));

    PictureOrigin origin;
    origin.kind = FileKind::fits;
    origin.tile_compressed = compressed != 0;
    origin.fits_cards = kept_cards(fits.get(), status);
    origin.header_lines = cards_as_written(fits.get(), status);
    char pattern[FLEN_VALUE] = {};
    int missing = 0;
    if (fits_read_key_str(fits.get(), "BAYERPAT", pattern, nullptr, &missing) == 0)
        origin.bayer_pattern = QString::fromLatin1(pattern).trimmed();
    fits_clear_errmsg();

    const SampleType type = equivalent == BYTE_IMG ? SampleType::uint8
        : equivalent == USHORT_IMG                 ? SampleType::uint16
                                                   : SampleType::float32;
    check_picture_bytes(width, height, channels, sample_bytes(type), sample_kind_text(type, channels), room);
    // Undefined samples of integer data (BLANK) are looked for; where there
    // are any, the picture is read again as float, NaN there.
    const bool blank = bitpix > 0;
    bool any_null = false;
    Picture picture(int(width), int(height), channels, type);
    picture.set_origin(origin);
    // The rows run up from the bottom unless the file's ROWORDER says down.
    const bool down = fits_rows_run_down(origin);
    read_picture(fits.get(), picture, down, blank, any_null, status);
    if (status == 0 && any_null && type != SampleType::float32) {
        picture = Picture();
        picture = Picture(int(width), int(height), channels, SampleType::float32);
        picture.set_origin(origin);
        read_picture(fits.get(), picture, down, blank, any_null, status);
    }
    if (status)
        throw fail(status_text(status));
    const bool other_integers = equivalent == SBYTE_IMG || equivalent == SHORT_IMG || equivalent == LONG_IMG
        || equivalent == ULONG_IMG || equivalent == LONGLONG_IMG || equivalent == ULONGLONG_IMG;
    return other_integers ? narrowed_to_16_bits(picture) : picture;
}

} // namespace

Picture read_fits(const QString &path, const RegularFile &file, qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_fits_file(path, reason); };
    const FitsBytes read = [&](qint64 offset, char *to, qint64 count) {
        return file.read(offset, {iovec{to, std::size_t(count)}});
    };
    const FitsImageLayout layout = fits_image_layout(path, file.size(), read, room);
    if (layout.needed_bytes > max_fits_bytes)
        throw fail(QStringLiteral("The image ends past the file's first %1 MiB").arg(max_fits_bytes >> 20));
    // The one copy of the file: cfitsio reads it in place, and reads whole
    // blocks of 2880 bytes, so a last block the file cuts short gets its
    // padding here.
    const std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char *>(std::malloc(std::size_t(layout.needed_bytes))),
                                                             &std::free);
    if (!bytes)
        throw out_of_memory_error();
    const qint64 in_file = std::min(file.size(), layout.needed_bytes);
    if (!read(0, bytes.get(), in_file))
        throw fail(file_cut_short_reason());
    std::memset(bytes.get() + in_file, 0, std::size_t(layout.needed_bytes - in_file));
    return read_fits_image(path, bytes.get(), layout, in_file, room);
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
            if (note->float_rule)
                fits_update_key_log(fits.get(), fits_float_rule_key, 1, fits_float_rule_comment, &status);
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
    return done.arg(note.dark_file_name).arg(note.percent).arg(note.k)
        + (note.float_rule ? QStringLiteral(", integer samples taken as float") : QString());
}
