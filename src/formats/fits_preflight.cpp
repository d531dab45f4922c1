#include "formats/fits_preflight.h"

#include "formats/fits_cfitsio.h"
#include "imaging/picture.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace fits {

namespace {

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

// The headers as bytes, checked before cfitsio sees the file: cfitsio 4.2.0
// trusts them (an image's PCOUNT shifts or overruns its reads, NAXIS of 104
// or more corrupts its heap), and a file must not be read whole before its
// header says how much of it the picture needs.


constexpr qint64 fits_block = 2880;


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

} // namespace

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
            layout.data_start = cards.data_start;
            layout.bitpix = int(*bitpix);
            layout.blank = cards.values.count("BLANK") != 0;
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
            layout.data_start = cards.data_start;
            layout.bitpix = int(*zbitpix);
            layout.compressed = true;
            return layout;
        }
        check_data_held(false);
        start = whole_blocks(cards.data_start + data_bytes);
    }
}

} // namespace fits
