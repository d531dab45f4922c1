/*
 * Reads an XISF file into a Picture, and makes the header and data block for writing a Picture as
 * one. Reading goes from the fixed preamble to the XML header, which fills one XisfImage; sizes
 * and limits are checked against it before the pixel block is read, decompressed, unshuffled and
 * placed into the picture's rows. Any fault in the file is thrown as a Failure holding only a
 * reason, and read_xisf adds the path. Writing takes two calls in a fixed order:
 * xisf_header_bytes, then write_xisf_data straight after it, because the header names the data's
 * position and length before any data exists. Both directions turn the channel order round, as the
 * file holds red first and the picture blue first.
 */
#include "formats/xisf_file.h"

#include "formats/picture_limits.h"
#include "formats/fits_card.h"
#include "imaging/bitmap.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <lz4.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace {

// Eight characters and a closing zero, so the array is nine bytes long: comparing and copying must
// name 8, not sizeof.
constexpr char signature[] = "XISF0100";
// The signature, the header's length and a reserved word.
constexpr qint64 preamble_bytes = 16;

// The codecs decompress() handles; the names lz4 and lz4hc of a header both become lz4, as they
// share one block format.
enum class Codec { none, zlib, lz4, zstd };

// What the header says of the image, checked against the file before any
// of its data is read.
struct XisfImage {
    // Kept as 64-bit numbers while they are only claims of the header; new_picture narrows them to
    // int after read_image has checked the picture's size.
    qint64 width = 0;
    qint64 height = 0;
    int channels = 0;
    QString sample_format;
    // Bytes of one sample in the file, which may differ from the picture's: a Float64 sample takes
    // 8 here and 4 once held as float.
    int item_bytes = 0;
    // True where the file holds one whole channel after another, false where the channels of a
    // pixel lie side by side; for one channel the two are the same.
    bool planar = true;
    bool big_endian = false;
    // Counted from the start of the file, not from the end of the header.
    qint64 position = 0;
    // Bytes the block takes in the file, so the compressed size where there is a codec.
    qint64 block_bytes = 0;
    Codec codec = Codec::none;
    // Set only along with a codec; read_image demands that it equals raw_bytes().
    qint64 uncompressed_bytes = 0;
    int shuffle_bytes = 0; // 0: not shuffled
    QCryptographicHash::Algorithm checksum_algorithm = QCryptographicHash::Sha1;
    QByteArray checksum; // empty: none to check
    QStringList keywords; // as FITS cards
    QString mosaic;
    // Tells origin_of that the pattern came from a BAYERPAT card already among the keywords, so
    // that no second one is added.
    bool mosaic_from_keyword = false;
    QStringList header_lines;

    // The product is taken without an overflow check, so it is to be called only once the
    // dimensions have passed check_picture_bytes, as read_image does.
    qint64 raw_bytes() const { return width * height * channels * item_bytes; }
};

// Thrown inside this namespace for a file that cannot be read. It knows no path; read_xisf catches
// it and makes the error the caller sees. Running out of memory is thrown as another type, so it
// is not reported as a bad file.
struct Failure {
    QString reason;
};

[[noreturn]] void fail(const QString &reason) { throw Failure{reason}; }

// Also the test of whether a format is supported: 0 makes read_image_attributes refuse the file. A
// format added here needs a case in picture_type and decoded_picture too, since their last
// branches take whatever is left as float and double.
int item_bytes_of(const QString &format)
{
    if (format == u"UInt8")
        return 1;
    if (format == u"UInt16")
        return 2;
    if (format == u"UInt32" || format == u"Float32")
        return 4;
    if (format == u"Float64")
        return 8;
    return 0;
}

// A whole number of the header, at least `least`; the header is damaged
// where it is anything else.
qint64 header_number(QStringView text, qint64 least)
{
    // Text that is empty, has other characters in it or does not fit 64 bits leaves ok false, so
    // such numbers end as a damaged header and not as 0.
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < least)
        fail(header_damaged_reason());
    return value;
}

// A 2 x 2 pattern of R, G and B, as BAYERPAT names it; empty for anything else.
QString bayer_pattern_of(QString text)
{
    // Any order of the letters passes, "RRRR" as well as "RGGB": only the length and the letters
    // are checked.
    text = text.trimmed().toUpper();
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'R' || c == u'G' || c == u'B'; }))
        return QString();
    return text;
}

// Printable ASCII only, as cfitsio writes cards.
QString printable(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            c = u'?';
    return text;
}

// The FITS cards of a FITSKeyword element: the value as written (a string
// in quotes, a number as it is), strings starting in the 11th column; a
// long COMMENT or HISTORY over as many cards as it takes.
QStringList cards_of(const QString &name, const QString &value, const QString &comment)
{
    // An empty keyword is treated as a commentary card, so its comment is kept from the 9th column
    // on.
    const QString keyword = name.trimmed().toUpper();
    if (keyword == u"COMMENT" || keyword == u"HISTORY" || keyword.isEmpty()) {
        // Broken between words where a word allows it.
        QStringList cards;
        QString text = printable(comment);
        // The test comes last so that an empty comment still gives one card, which keeps blank
        // COMMENT and HISTORY lines.
        do {
            qsizetype length = text.size();
            if (length > 72) {
                // Searching back from index 72, one past the text that fits, lets a word that ends
                // exactly in the 80th column stay whole. With no blank after the first character,
                // the text is cut hard at 72.
                const qsizetype blank = text.lastIndexOf(u' ', 72);
                length = blank > 0 ? blank : 72;
            }
            cards << (keyword.leftJustified(8, u' ') + text.first(length)).leftJustified(80, u' ');
            // Trimming drops the blank the line was broken at, so the next card does not start
            // with it.
            text = text.sliced(length).trimmed();
        } while (!text.isEmpty());
        return cards;
    }
    // A number is pushed right to end in column 30 and a string is padded on the right to at least
    // 20 characters, the fixed format of FITS. EXPTIME with value 300 gives "EXPTIME = ", 17
    // blanks and then 300.
    const QString shown = value.trimmed().startsWith(u'\'') ? value.trimmed().leftJustified(20, u' ')
                                                            : value.trimmed().rightJustified(20, u' ');
    QString card = keyword.leftJustified(8, u' ') + QStringLiteral("= ") + shown;
    if (!comment.isEmpty())
        card += QStringLiteral(" / ") + comment;
    // Whatever runs past column 80 is cut, so a long value can cost its comment or its own end.
    return {printable(card).left(80).leftJustified(80, u' ')};
}

// Keywords of a FITS file's layout, which an XISF file's data does not
// follow: left out, as the FITS reader leaves them out.
bool is_layout_keyword(const QString &keyword)
{
    static const QStringList layout = {QStringLiteral("SIMPLE"),   QStringLiteral("BITPIX"),   QStringLiteral("EXTEND"),
                                       QStringLiteral("BZERO"),    QStringLiteral("BSCALE"),   QStringLiteral("BLANK"),
                                       QStringLiteral("END"),      QStringLiteral("XTENSION"), QStringLiteral("PCOUNT"),
                                       QStringLiteral("GCOUNT"),   QStringLiteral("CHECKSUM"), QStringLiteral("DATASUM"),
                                       QStringLiteral("ROWORDER"), QStringLiteral("ZIMAGE"),   QStringLiteral("ZBITPIX"),
                                       QStringLiteral("ZCMPTYPE")};
    // The prefixes catch the numbered keywords, such as NAXIS1 or ZTILE2. Expects the keyword
    // trimmed and in upper case, as its callers pass it.
    return layout.contains(keyword) || (keyword.startsWith(u"NAXIS") && keyword != u"NAXIS")
        || keyword == u"NAXIS" || keyword.startsWith(u"ZNAXIS") || keyword.startsWith(u"ZTILE");
}

// Fills codec, uncompressed_bytes and shuffle_bytes. "zlib+sh:2000:2" gives zlib, 2000 bytes and
// items of 2 bytes; an unknown codec is refused by name before the number of parts is looked at.
void read_compression(XisfImage &image, QStringView text)
{
    // "codec:uncompressed size", or "codec+sh:uncompressed size:item size"
    // for shuffled bytes.
    const QList<QStringView> parts = text.split(u':');
    QStringView codec = parts.value(0).trimmed();
    const bool shuffled = codec.endsWith(u"+sh");
    if (shuffled)
        codec.chop(3);
    if (codec == u"zlib")
        image.codec = Codec::zlib;
    else if (codec == u"lz4" || codec == u"lz4hc")
        image.codec = Codec::lz4;
    else if (codec == u"zstd")
        image.codec = Codec::zstd;
    else
        fail(xisf_compression_reason(codec.toString()));
    // The item size must be there exactly when "+sh" is: "lz4:2000:2" and "lz4+sh:2000" are both
    // damaged.
    if (parts.size() != (shuffled ? 3 : 2))
        fail(header_damaged_reason());
    image.uncompressed_bytes = header_number(parts[1], 0);
    if (shuffled) {
        image.shuffle_bytes = int(header_number(parts[2], 1));
        if (image.shuffle_bytes > 16)
            fail(header_damaged_reason());
    }
}

// Takes "algorithm:hex digest". The digest is only stored here; read_image compares it once the
// block has been read.
void read_checksum(XisfImage &image, QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        fail(header_damaged_reason());
    // Dropping the hyphens makes "SHA-1" and "sha1" the same, and "sha3-256" becomes "sha3256".
    const QString algorithm = text.first(colon).trimmed().toString().toLower().remove(u'-');
    if (algorithm == u"sha1")
        image.checksum_algorithm = QCryptographicHash::Sha1;
    else if (algorithm == u"sha256")
        image.checksum_algorithm = QCryptographicHash::Sha256;
    else if (algorithm == u"sha512")
        image.checksum_algorithm = QCryptographicHash::Sha512;
    else if (algorithm == u"sha3256")
        image.checksum_algorithm = QCryptographicHash::Sha3_256;
    else if (algorithm == u"sha3512")
        image.checksum_algorithm = QCryptographicHash::Sha3_512;
    else
        return; // a digest not known here is not checked
    image.checksum = QByteArray::fromHex(text.sliced(colon + 1).trimmed().toLatin1());
    // An empty checksum means none to check everywhere else, so a known algorithm without a digest
    // must fail here or it would pass unchecked.
    if (image.checksum.isEmpty())
        fail(header_damaged_reason());
}

// Fills the image from its attributes and fails at the first it cannot use, so the order of the
// checks decides which reason is given. Nothing is compared with the file's size yet; read_image
// does that.
void read_image_attributes(XisfImage &image, const QXmlStreamAttributes &attributes)
{
    // Listed before any check and in the file's order, to be shown as "name: value" lines.
    for (const QXmlStreamAttribute &attribute : attributes)
        image.header_lines << QStringLiteral("%1: %2").arg(attribute.name(), attribute.value());

    const QList<QStringView> geometry = attributes.value(QLatin1String("geometry")).split(u':');
    // The last part is the channel count and the others are dimensions: "100:80:60:1" has four
    // parts and is refused as having three dimensions.
    if (geometry.size() != 3)
        fail(geometry.size() > 3 ? xisf_dimensions_reason(int(geometry.size()) - 1) : header_damaged_reason());
    // Zero is let through here so that an empty image gets its own reason below and is not called
    // damaged.
    image.width = header_number(geometry[0], 0);
    image.height = header_number(geometry[1], 0);
    const qint64 channels = header_number(geometry[2], 1);
    if (image.width == 0 || image.height == 0)
        fail(no_pixels_reason());

    image.sample_format = attributes.value(QLatin1String("sampleFormat")).toString();
    image.item_bytes = item_bytes_of(image.sample_format);
    if (image.item_bytes == 0)
        fail(xisf_sample_format_reason(image.sample_format));

    const QStringView space = attributes.hasAttribute(QLatin1String("colorSpace")) ? attributes.value(QLatin1String("colorSpace")) : u"Gray";
    // Only grey with one channel and RGB with three pass, so all later code can take channels to
    // be 1 or 3.
    if (!((space == u"Gray" && channels == 1) || (space == u"RGB" && channels == 3)))
        fail(xisf_colour_space_reason(space.toString(), channels));
    image.channels = int(channels);

    const QStringView storage = attributes.value(QLatin1String("pixelStorage"));
    if (!storage.isEmpty() && storage != u"Planar" && storage != u"Normal")
        fail(header_damaged_reason());
    // A missing attribute means planar, and below a missing byte order means little-endian.
    // header_xml writes neither attribute and relies on these defaults.
    image.planar = storage != u"Normal";
    const QStringView order = attributes.value(QLatin1String("byteOrder"));
    if (!order.isEmpty() && order != u"little" && order != u"big")
        fail(header_damaged_reason());
    image.big_endian = order == u"big";

    const QList<QStringView> location = attributes.value(QLatin1String("location")).split(u':');
    // Only data attached to this same file is read; data kept inline, embedded in the XML or in
    // another file is refused with its own reason.
    if (location.value(0) != u"attachment")
        fail(xisf_location_reason());
    if (location.size() != 3)
        fail(header_damaged_reason());
    image.position = header_number(location[1], 0);
    image.block_bytes = header_number(location[2], 0);

    if (attributes.hasAttribute(QLatin1String("subblocks")))
        fail(xisf_compression_reason(QStringLiteral("sub-blocks")));
    if (attributes.hasAttribute(QLatin1String("compression")))
        read_compression(image, attributes.value(QLatin1String("compression")));
    if (attributes.hasAttribute(QLatin1String("checksum")))
        read_checksum(image, attributes.value(QLatin1String("checksum")));
}

// The first Image element of the header, with its keywords and mosaic.
XisfImage read_header(const QByteArray &header)
{
    QXmlStreamReader xml(header);
    XisfImage image;
    bool found = false;
    int depth = 0;
    // The depth of the Image element while the reader is inside it, -1 before and after; together
    // with found it tells "not yet seen" from "already closed".
    int image_depth = -1;
    QString cfa_property;
    // Stops at the end tag of the first image, so later images and metadata are not parsed and
    // damage there does not matter.
    while (!xml.atEnd() && !(found && image_depth < 0)) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            // The name without its namespace prefix, so a file that prefixes its elements is read
            // too.
            const QStringView name = xml.name();
            if (depth == 1 && name != u"xisf")
                fail(not_xisf_reason());
            // Only an Image directly under the root counts; one nested in another element is
            // passed over.
            if (depth == 2 && name == u"Image" && !found) {
                read_image_attributes(image, xml.attributes());
                found = true;
                image_depth = depth;
            } else if (image_depth >= 0 && depth == image_depth + 1) {
                const QXmlStreamAttributes attributes = xml.attributes();
                if (name == u"FITSKeyword") {
                    const QString keyword = attributes.value(QLatin1String("name")).toString().trimmed().toUpper();
                    if (!is_layout_keyword(keyword))
                        image.keywords << cards_of(keyword, attributes.value(QLatin1String("value")).toString(),
                                                  attributes.value(QLatin1String("comment")).toString());
                } else if (name == u"ColorFilterArray" && attributes.value(QLatin1String("width")) == u"2"
                           && attributes.value(QLatin1String("height")) == u"2") {
                    image.mosaic = bayer_pattern_of(attributes.value(QLatin1String("pattern")).toString());
                } else if (name == u"Property" && attributes.value(QLatin1String("id")) == u"PCL:CFASourcePattern") {
                    // The pattern may stand in an attribute or in the element's text. Reading the
                    // text also consumes the end tag, which the loop then never sees, so depth is
                    // counted down by hand; without that, the image's own end would not be
                    // recognised.
                    cfa_property = attributes.hasAttribute(QLatin1String("value")) ? attributes.value(QLatin1String("value")).toString()
                                                                     : xml.readElementText();
                    if (xml.isEndElement())
                        --depth;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Compared before the count goes down, since depth still includes the element that is
            // ending.
            if (depth == image_depth)
                image_depth = -1;
            --depth;
            break;
        default:
            break;
        }
    }
    // Damage before the image's end leaves its description in doubt.
    if (xml.hasError() && (!found || image_depth >= 0))
        fail(header_damaged_reason());
    if (!found)
        fail(no_image_reason());
    // The sources rank ColorFilterArray, then the CFASourcePattern property, then the BAYERPAT
    // keyword. Each is used only where those before it gave no valid pattern.
    if (image.mosaic.isEmpty())
        image.mosaic = bayer_pattern_of(cfa_property);
    if (image.mosaic.isEmpty()) {
        if (const auto keyword = fits_card_value(image.keywords, QStringLiteral("BAYERPAT"))) {
            image.mosaic = bayer_pattern_of(*keyword);
            image.mosaic_from_keyword = true;
        }
    }
    return image;
}

// The bytes of an item in the order of their significance, each item's
// first byte first, then each item's second byte, ..., then the bytes past
// the last whole item as they are: shuffled bytes put back in place.
void unshuffle(const std::uint8_t *from, std::uint8_t *to, std::size_t bytes, std::size_t item)
{
    // With 5 bytes and items of 2 there are two whole items: a0 b0 a1 b1 t becomes a0 a1 b0 b1 t.
    const std::size_t items = bytes / item;
    for (std::size_t byte = 0; byte < item; ++byte) {
        const std::uint8_t *plane = from + byte * items;
        for (std::size_t i = 0; i < items; ++i)
            to[i * item + byte] = plane[i];
    }
    std::memcpy(to + items * item, from + items * item, bytes - items * item);
}

// Decompresses the block into `to`, which holds exactly what the header
// claims; a block that gives any other amount is damaged.
void decompress(const XisfImage &image, const QByteArray &block, std::uint8_t *to, std::size_t bytes)
{
    bool whole = false;
    switch (image.codec) {
    case Codec::none:
        // Leaves without writing to the target and without the check at the end; read_image calls
        // this only where there is a codec.
        return;
    case Codec::zlib: {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK)
            throw out_of_memory_error();
        // The cast only satisfies zlib's type for its input pointer; inflate does not write there.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        stream.next_out = to;
        int result = Z_OK;
        std::size_t in_left = std::size_t(block.size());
        std::size_t out_left = bytes;
        // zlib counts in unsigned ints: a large block goes in steps.
        while (result == Z_OK) {
            const uInt in_step = uInt(std::min<std::size_t>(in_left, UINT_MAX));
            const uInt out_step = uInt(std::min<std::size_t>(out_left, UINT_MAX));
            stream.avail_in = in_step;
            stream.avail_out = out_step;
            result = inflate(&stream, Z_NO_FLUSH);
            // inflate lowers avail_in and avail_out by what it used, so the difference is this
            // step's progress; next_in and next_out move on by themselves.
            in_left -= in_step - stream.avail_in;
            out_left -= out_step - stream.avail_out;
            // No progress on either side means the input has run out or the output is full before
            // the stream's end; without this stop the loop would not end.
            if (result == Z_BUF_ERROR || (result == Z_OK && in_step == stream.avail_in && out_step == stream.avail_out))
                break;
        }
        inflateEnd(&stream);
        // Both are needed: a short stream leaves room in the output, and one that holds more than
        // the header claims fills it without reaching its end.
        whole = result == Z_STREAM_END && out_left == 0;
        break;
    }
    case Codec::lz4:
        // LZ4 counts in int, so both sizes are tested before the casts, and larger blocks are
        // refused. A negative result, its sign of an error, never equals the expected size.
        whole = block.size() <= INT_MAX && bytes <= std::size_t(INT_MAX)
            && LZ4_decompress_safe(block.constData(), reinterpret_cast<char *>(to), int(block.size()), int(bytes))
                == int(bytes);
        break;
    case Codec::zstd: {
        const std::size_t made = ZSTD_decompress(to, bytes, block.constData(), std::size_t(block.size()));
        // Sizes and error codes come back in the same unsigned number, so it must be tested for an
        // error before it is taken as a size.
        whole = !ZSTD_isError(made) && made == bytes;
        break;
    }
    }
    if (!whole)
        fail(image_data_damaged_reason());
}

// Reads one sample at any address: the copy through memcpy needs no alignment, and the bytes are
// turned round only where the file's order differs from the machine's.
template <class Sample>
Sample file_sample(const std::uint8_t *at, bool big_endian)
{
    Sample value;
    std::memcpy(&value, at, sizeof(Sample));
    if (big_endian != (std::endian::native == std::endian::big)) {
        std::uint8_t bytes[sizeof(Sample)];
        std::memcpy(bytes, &value, sizeof(Sample));
        std::reverse(bytes, bytes + sizeof(Sample));
        std::memcpy(&value, bytes, sizeof(Sample));
    }
    return value;
}

// The samples of the file's layout into the picture's rows: planar or
// interleaved, red first in the file, blue first in the picture.
template <class In, class Out>
void place_samples(const XisfImage &image, const std::uint8_t *data, Picture &picture)
{
    const qsizetype width = picture.width();
    const int channels = image.channels;
    const qsizetype plane_samples = width * picture.height();
    for (int y = 0; y < picture.height(); ++y) {
        // Out must be the type the picture holds; decoded_picture picks the pair to match.
        Out *row = reinterpret_cast<Out *>(picture.row(y));
        for (int c = 0; c < channels; ++c) {
            const int file_channel = channels == 3 ? 2 - c : 0;
            for (qsizetype x = 0; x < width; ++x) {
                // For an RGB image 4 wide and 2 high, the blue sample at x 1, y 1 has file channel
                // 2: planar it is sample 2 * 8 + 4 + 1 = 21, interleaved (4 + 1) * 3 + 2 = 17.
                // Both go to row[3] of the picture.
                const qsizetype index = image.planar ? file_channel * plane_samples + qsizetype(y) * width + x
                                                     : (qsizetype(y) * width + x) * channels + file_channel;
                // Values are converted, not rescaled: a UInt32 sample of 70000 becomes 70000.0,
                // and a Float64 sample is rounded to float.
                row[x * channels + c] =
                    static_cast<Out>(file_sample<In>(data + index * qsizetype(sizeof(In)), image.big_endian));
            }
        }
    }
}

// One sample of 65536 is enough to make the whole picture float; the scan stops at the first it
// finds. Only for UInt32 data, as it steps by 4 bytes.
bool all_within_16_bits(const XisfImage &image, const std::uint8_t *data)
{
    const qsizetype samples = image.width * image.height * image.channels;
    for (qsizetype i = 0; i < samples; ++i)
        if (file_sample<std::uint32_t>(data + i * 4, image.big_endian) > 65535)
            return false;
    return true;
}

// The type the picture will hold. Without data a UInt32 image counts as float32, the larger of its
// two possible types, so a limit checked with that answer also covers the uint16 case.
SampleType picture_type(const XisfImage &image, const std::uint8_t *data)
{
    if (image.sample_format == u"UInt8")
        return SampleType::uint8;
    if (image.sample_format == u"UInt16")
        return SampleType::uint16;
    if (image.sample_format == u"UInt32" && data && all_within_16_bits(image, data))
        return SampleType::uint16;
    return SampleType::float32;
}

Picture new_picture(const XisfImage &image, SampleType type)
{
    // Three-channel 8-bit pictures are held in a QImage, others in the picture's own storage. A
    // null QImage is taken as a failed allocation.
    if (type == SampleType::uint8 && image.channels == 3) {
        QImage bitmap(int(image.width), int(image.height), bitmap_format);
        if (bitmap.isNull())
            throw out_of_memory_error();
        return Picture(std::move(bitmap));
    }
    return Picture(int(image.width), int(image.height), image.channels, type);
}

// Expects raw_bytes() of data, already decompressed and unshuffled. It settles the type anew from
// the samples, so a UInt32 image may end as uint16 although read_image planned for float32.
Picture decoded_picture(const XisfImage &image, const std::uint8_t *data)
{
    Picture picture = new_picture(image, picture_type(image, data));
    const QString &format = image.sample_format;
    if (format == u"UInt8")
        place_samples<std::uint8_t, std::uint8_t>(image, data, picture);
    else if (format == u"UInt16")
        place_samples<std::uint16_t, std::uint16_t>(image, data, picture);
    else if (format == u"UInt32" && picture.sample_type() == SampleType::uint16)
        place_samples<std::uint32_t, std::uint16_t>(image, data, picture);
    else if (format == u"UInt32")
        place_samples<std::uint32_t, float>(image, data, picture);
    else if (format == u"Float32")
        place_samples<float, float>(image, data, picture);
    else
        place_samples<double, float>(image, data, picture);
    return picture;
}

PictureOrigin origin_of(const XisfImage &image)
{
    PictureOrigin origin;
    origin.kind = FileKind::xisf;
    origin.bayer_pattern = image.mosaic;
    // Our own cards of an earlier scaling are shown, not kept: an export
    // writes its own, as for a FITS file.
    origin.fits_cards = image.keywords;
    origin.fits_cards.removeIf([](const QString &card) {
        const QString keyword = card.left(8).trimmed();
        for (const char *own : {fits_scale_percent_key, fits_scale_key, fits_dark_file_key, fits_bias_file_key,
                                fits_pedestal_key, fits_dark_exposure_key, fits_output_pedestal_key,
                                fits_float_rule_key})
            if (keyword == QLatin1String(own))
                return true;
        return false;
    });
    // The mosaic the XISF header gives is the keyword a FITS export writes.
    if (!image.mosaic.isEmpty() && !image.mosaic_from_keyword) {
        // The old card goes first, so that an export does not hold two patterns that may disagree.
        origin.fits_cards.removeIf([](const QString &card) { return card.startsWith(u"BAYERPAT"); });
        origin.fits_cards << fits_card("BAYERPAT", fits_string_value(image.mosaic.toLatin1().constData()),
                                       QStringLiteral("colour filter array"));
    }
    // XISF rows run down; a FITS export writes them so and says so.
    origin.fits_cards << fits_card("ROWORDER", fits_string_value("TOP-DOWN"), QStringLiteral("order of the rows"));
    // Built from the unfiltered keywords, so the cards removed above can still be seen.
    origin.header_lines = image.header_lines + image.keywords;
    return origin;
}

// Works from the outside in, each size being checked before it is used to read or allocate. The
// room given is passed on to the limit check.
Picture read_image(const RegularFile &file, qint64 room)
{
    const qint64 file_bytes = file.size();
    char preamble[preamble_bytes];
    // The order matters: a file shorter than the preamble is turned away before the read, and the
    // buffer is compared only once it has been filled.
    if (file_bytes < preamble_bytes || !file.read(0, {iovec{preamble, sizeof preamble}})
        || std::memcmp(preamble, signature, 8) != 0)
        fail(not_xisf_reason());
    std::uint32_t header_length = 0;
    // Little-endian whatever the machine: bytes 34 12 00 00 in hex give 0x1234, or 4660.
    for (int i = 3; i >= 0; --i)
        header_length = header_length << 8 | std::uint8_t(preamble[8 + i]);
    if (header_length == 0 || qint64(header_length) > file_bytes - preamble_bytes)
        fail(header_length == 0 ? header_damaged_reason() : cut_short_before_image_reason());
    QByteArray header(header_length, Qt::Uninitialized);
    if (!file.read(preamble_bytes, {iovec{header.data(), std::size_t(header.size())}}))
        fail(file_cut_short_reason());
    // Padding after the XML is no part of it.
    while (!header.isEmpty() && (header.back() == '\0' || header.back() == ' ' || header.back() == '\n'))
        header.chop(1);

    const XisfImage image = read_header(header);
    // The limits first, for the file's samples and for the picture's.
    // The file's samples take at most twice the picture's (Float64 as
    // float), so the picture's limit bounds both.
    const SampleType likely = picture_type(image, nullptr);
    check_picture_bytes(image.width, image.height, image.channels, sample_bytes(likely),
                        sample_kind_text(likely, image.channels), room);
    const qint64 raw_bytes = image.raw_bytes();
    // Written as a subtraction so that two huge numbers from the header cannot overflow in a sum;
    // the first test keeps the difference from being negative.
    if (image.position > file_bytes || image.block_bytes > file_bytes - image.position)
        fail(cut_short_before_image_reason());
    // A plain block may be longer than the samples need, and the rest is ignored; the size claimed
    // for a compressed one must match exactly, as the output buffer is made from it.
    if (image.codec == Codec::none ? image.block_bytes < raw_bytes : image.uncompressed_bytes != raw_bytes)
        fail(image_data_damaged_reason());
    const PictureOrigin origin = origin_of(image);

    // Stored as the picture holds it: straight into the picture's rows.
    const bool as_held = image.codec == Codec::none && image.channels == 1 && image.checksum.isEmpty()
        && image.big_endian == (std::endian::native == std::endian::big)
        && (image.sample_format == u"UInt8" || image.sample_format == u"UInt16" || image.sample_format == u"Float32");
    // Skips the second buffer and the conversion. With several channels the order differs, UInt32
    // and Float64 change type, and a digest needs the whole block, so those take the longer way.
    if (as_held) {
        Picture picture = new_picture(image, likely);
        // One read fills all the rows from the first, which relies on a one-channel picture's rows
        // lying end to end without padding.
        if (!file.read(image.position, {iovec{picture.row(0), std::size_t(raw_bytes)}}))
            fail(file_cut_short_reason());
        picture.set_origin(origin);
        return picture;
    }

    // The whole block where its digest is checked or it is compressed.
    const qint64 stored = image.codec == Codec::none && image.checksum.isEmpty() ? raw_bytes : image.block_bytes;
    QByteArray block;
    try {
        block = QByteArray(stored, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        throw out_of_memory_error();
    }
    if (!file.read(image.position, {iovec{block.data(), std::size_t(block.size())}}))
        fail(file_cut_short_reason());
    // Checked before decompressing, since the digest is of the compressed bytes.
    if (!image.checksum.isEmpty() && QCryptographicHash::hash(block, image.checksum_algorithm) != image.checksum)
        fail(image_data_damaged_reason());
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> shuffled;
    const std::uint8_t *samples = reinterpret_cast<const std::uint8_t *>(block.constData());
    try {
        if (image.codec != Codec::none) {
            data.resize(std::size_t(raw_bytes));
            decompress(image, block, data.data(), data.size());
            // The compressed bytes are let go before another buffer is made, to keep the peak of
            // memory down. samples pointed into them and must be moved on at once.
            block = QByteArray();
            samples = data.data();
        }
        // Items of one byte are in their place already, so 1 needs no pass.
        if (image.shuffle_bytes > 1) {
            shuffled.resize(std::size_t(raw_bytes));
            unshuffle(samples, shuffled.data(), shuffled.size(), std::size_t(image.shuffle_bytes));
            // Only after unshuffle, as samples still points into data until then.
            data = std::vector<std::uint8_t>();
            samples = shuffled.data();
        }
    } catch (const std::bad_alloc &) {
        throw out_of_memory_error();
    }
    Picture picture = decoded_picture(image, samples);
    picture.set_origin(origin);
    return picture;
}

// A FITS card taken apart: its keyword, its value as written, its comment.
struct Keyword {
    // Without trailing blanks, at most 8 characters, since it comes from the first eight columns.
    QString name;
    // A string keeps its quotes, and quotes doubled inside it stay doubled; it is empty for
    // commentary cards.
    QString value;
    QString comment;
};

// The way back from cards_of. "OBJECT  = 'M 31 / b' / target" gives OBJECT, the value 'M 31 / b'
// with its quotes, and the comment target: the slash inside the quotes does not end the value.
Keyword keyword_of(const QString &card)
{
    Keyword keyword;
    keyword.name = card.left(8).trimmed();
    // Without "= " in columns 9 and 10 the card has no value, as with COMMENT and HISTORY, and
    // everything after the keyword is its text.
    if (card.mid(8, 2) != u"= ") {
        keyword.comment = card.mid(8).trimmed();
        return keyword;
    }
    const QString rest = card.mid(10);
    qsizetype at = 0;
    while (at < rest.size() && rest[at] == u' ')
        ++at;
    qsizetype end = at;
    if (at < rest.size() && rest[at] == u'\'') {
        // A string runs to the quote not doubled.
        for (end = at + 1; end < rest.size(); ++end) {
            if (rest[end] == u'\'') {
                // A doubled quote stands for one quote within the string, so both are stepped
                // over.
                if (end + 1 < rest.size() && rest[end + 1] == u'\'')
                    ++end;
                else
                    break;
            }
        }
        // Moves past the closing quote; a string never closed runs to the end of the card.
        end = std::min(end + 1, rest.size());
    } else {
        end = rest.indexOf(u'/', at);
        if (end < 0)
            end = rest.size();
    }
    keyword.value = rest.mid(at, end - at).trimmed();
    const qsizetype slash = rest.indexOf(u'/', end);
    if (slash >= 0)
        keyword.comment = rest.mid(slash + 1).trimmed();
    return keyword;
}

// Doubles the quotes inside, so that keyword_of and other readers find the right end of the
// string.
QString fits_string(const QString &text)
{
    QString value = text;
    value.replace(u'\'', QStringLiteral("''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The picture's keywords, with the note's set as a FITS export sets them.
QList<Keyword> keywords_of(const Picture &picture, const std::optional<ScaleNote> &note)
{
    QList<Keyword> keywords;
    for (const QString &card : picture.origin().fits_cards) {
        Keyword keyword = keyword_of(card);
        // XISF rows always run down; the header says nothing else of them.
        if (keyword.name != u"ROWORDER" && !is_layout_keyword(keyword.name))
            keywords << keyword;
    }
    // Without a note the picture is written with just the keywords it came with.
    if (!note)
        return keywords;
    // Changes the first keyword of that name where it stands, or adds one at the end, so writing a
    // scaled picture again does not pile up duplicates. HISTORY must not go this way: its lines
    // share one name, and each would overwrite the last.
    const auto set = [&](const QString &name, const QString &value, const QString &comment) {
        for (Keyword &keyword : keywords)
            if (keyword.name == name) {
                keyword.value = value;
                keyword.comment = comment;
                return;
            }
        keywords << Keyword{name, value, comment};
    };
    const auto history = [&](const QString &text) { keywords << Keyword{QStringLiteral("HISTORY"), QString(), text}; };
    set(QLatin1String(fits_scale_percent_key), QString::number(note->percent, 'f', 4),
        QStringLiteral("scale of the dark frame in percent"));
    set(QLatin1String(fits_scale_key), QString::number(note->k), QStringLiteral("scale of the dark frame, k of 255"));
    set(QLatin1String(fits_dark_file_key), fits_string(note->dark_file_name), QStringLiteral("the dark frame scaled"));
    history(scale_note_text(*note));
    // A bias file wins over a pedestal: the pedestal is recorded only where no file is named and
    // it is not zero.
    if (!note->bias_file_name.isEmpty()) {
        set(QLatin1String(fits_bias_file_key), fits_string(note->bias_file_name),
            QStringLiteral("bias frame kept out of the scaling, in the frame"));
        history(QStringLiteral("Quarnel: bias frame %1 kept out of the scaling").arg(note->bias_file_name));
    } else if (note->pedestal != 0.0) {
        set(QLatin1String(fits_pedestal_key), fits_real_value(note->pedestal),
            QStringLiteral("bias in ADU kept out of the scaling, in the frame"));
        history(QStringLiteral("Quarnel: pedestal of %1 ADU kept out of the scaling").arg(note->pedestal));
    }
    if (note->result == ScaleNote::Result::scaled_dark) {
        const QStringList &cards = picture.origin().fits_cards;
        const QString exposure_key = fits_card_value(cards, QStringLiteral("EXPTIME")) ? QStringLiteral("EXPTIME")
                                                                                       : QStringLiteral("EXPOSURE");
        // Taken from the picture's origin, which set() does not touch, so both values start from
        // the unscaled exposure. With 300 s and k of 51, the exposure becomes 300 * 51 / 255 = 60
        // s, and the original 300 s goes under its own key.
        if (const std::optional<double> exposure = frame_facts(picture.origin()).exposure_seconds) {
            set(exposure_key, fits_real_value(*exposure * note->k / 255.0),
                QStringLiteral("exposure whose dark current the frame holds"));
            set(QLatin1String(fits_dark_exposure_key), fits_real_value(*exposure),
                QStringLiteral("exposure of the dark frame scaled"));
        }
    }
    if (note->output_pedestal != 0.0)
        set(QLatin1String(fits_output_pedestal_key), fits_real_value(note->output_pedestal),
            QStringLiteral("[ADU] added to every corrected sample"));
    if (note->float_rule)
        set(QLatin1String(fits_float_rule_key), QStringLiteral("T"), QLatin1String(fits_float_rule_comment));
    return keywords;
}

// The lowest and highest finite sample of a float picture, as the header's
// bounds; 0 and 1 for a picture with none or all one value.
std::pair<float, float> float_bounds(const Picture &picture)
{
    // Starting at the two infinities makes the first finite sample replace both.
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (int y = 0; y < picture.height(); ++y) {
        const float *row = picture.row_of<float>(y);
        for (qsizetype i = 0; i < picture.row_samples(); ++i)
            if (std::isfinite(row[i])) {
                low = std::min(low, row[i]);
                high = std::max(high, row[i]);
            }
    }
    // Reached with no finite sample or with only one value. The first gives 0 and 1; a picture
    // that is 5 throughout gives 5 and 6, so the bounds never start out equal for ordinary values.
    if (!(low < high))
        return {std::isfinite(low) ? low : 0.0f, std::isfinite(low) ? low + 1.0f : 1.0f};
    return {low, high};
}

// Writes the whole XML for a data block said to be at position and bytes long. The numbers are
// taken as given, so xisf_header_bytes can call it again with another position.
QByteArray header_xml(const Picture &picture, const QList<Keyword> &keywords, qint64 position, qint64 bytes)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("xisf"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeDefaultNamespace(QStringLiteral("http://www.pixinsight.com/xisf"));
    writer.writeStartElement(QStringLiteral("Image"));
    writer.writeAttribute(QStringLiteral("geometry"),
                          QStringLiteral("%1:%2:%3").arg(picture.width()).arg(picture.height()).arg(picture.channels()));
    const SampleType type = picture.sample_type();
    writer.writeAttribute(QStringLiteral("sampleFormat"), type == SampleType::uint8    ? QStringLiteral("UInt8")
                                                          : type == SampleType::uint16 ? QStringLiteral("UInt16")
                                                                                       : QStringLiteral("Float32"));
    if (type == SampleType::float32) {
        const auto [low, high] = float_bounds(picture);
        // Nine significant digits are enough to get the same float back.
        writer.writeAttribute(QStringLiteral("bounds"),
                              QStringLiteral("%1:%2").arg(double(low), 0, 'g', 9).arg(double(high), 0, 'g', 9));
    }
    writer.writeAttribute(QStringLiteral("colorSpace"), picture.channels() == 3 ? QStringLiteral("RGB")
                                                                                : QStringLiteral("Gray"));
    writer.writeAttribute(QStringLiteral("location"), QStringLiteral("attachment:%1:%2").arg(position).arg(bytes));
    for (const Keyword &keyword : keywords) {
        writer.writeEmptyElement(QStringLiteral("FITSKeyword"));
        writer.writeAttribute(QStringLiteral("name"), keyword.name);
        writer.writeAttribute(QStringLiteral("value"), keyword.value);
        writer.writeAttribute(QStringLiteral("comment"), keyword.comment);
    }
    // Only for one channel, as a colour picture is no longer a mosaic. This element outranks a
    // BAYERPAT keyword when the file is read back.
    if (!picture.origin().bayer_pattern.isEmpty() && picture.channels() == 1) {
        writer.writeEmptyElement(QStringLiteral("ColorFilterArray"));
        writer.writeAttribute(QStringLiteral("pattern"), picture.origin().bayer_pattern);
        writer.writeAttribute(QStringLiteral("width"), QStringLiteral("2"));
        writer.writeAttribute(QStringLiteral("height"), QStringLiteral("2"));
    }
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("Metadata"));
    writer.writeEmptyElement(QStringLiteral("Property"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("XISF:CreationTime"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("TimePoint"));
    writer.writeAttribute(QStringLiteral("value"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    writer.writeEmptyElement(QStringLiteral("Property"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("XISF:CreatorApplication"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("String"));
    writer.writeAttribute(QStringLiteral("value"), QStringLiteral("Quarnel " QUARNEL_VERSION));
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// A plane's row as the file holds it: one channel of the picture's row,
// little-endian as the machine holds it.
template <class Sample>
void store_row(const Picture &picture, int y, int channel, std::uint8_t *to)
{
    const Sample *row = picture.row_of<Sample>(y);
    const int channels = picture.channels();
    // The target is aligned for the sample, as the part buffer is filled in whole rows of that
    // same sample size.
    Sample *out = reinterpret_cast<Sample *>(to);
    for (qsizetype x = 0; x < picture.width(); ++x)
        out[x] = row[x * channels + channel];
}

// The length the header promises, so it must stay equal to what write_xisf_data writes: each
// sample of each channel once, with no padding or compression.
qint64 data_bytes_of(const Picture &picture)
{
    return qint64(picture.row_samples()) * picture.height() * sample_bytes(picture.sample_type());
}

} // namespace

Picture read_xisf(const QString &path, const RegularFile &file, qint64 room)
{
    try {
        return read_image(file, room);
    } catch (const Failure &failure) {
        // Other exceptions, such as running out of memory, pass through unchanged.
        throw cannot_read_xisf_file(path, failure.reason);
    }
}

QByteArray xisf_header_bytes(const Picture &picture, const std::optional<ScaleNote> &note)
{
    // store_row copies samples as the machine holds them and the header names no byte order, so a
    // big-endian build would need both changed.
    static_assert(std::endian::native == std::endian::little, "XISF data blocks are written little-endian");
    const QList<Keyword> keywords = keywords_of(picture, note);
    // The data block follows the header, at a place the header names: the
    // place is taken again until the header's length no longer moves it.
    qint64 position = 0;
    QByteArray xml;
    for (int round = 0; round < 4; ++round) {
        xml = header_xml(picture, keywords, position, data_bytes_of(picture));
        // Rounds up to a multiple of 16: a preamble of 16 and 1000 bytes of XML end at 1016, so
        // the data starts at 1024. A position with more digits lengthens the XML, which is why the
        // result is fed back in.
        const qint64 after = (preamble_bytes + xml.size() + 15) / 16 * 16;
        if (after == position)
            break;
        position = after;
    }
    // Filled with blanks, so what the XML leaves free is already padding. Its size is the data's
    // position: the block must be written right behind these bytes.
    QByteArray bytes(position, ' ');
    std::memcpy(bytes.data(), signature, 8);
    // The header's length covers the blanks that pad it to the data.
    const std::uint32_t length = std::uint32_t(position - preamble_bytes);
    for (int i = 0; i < 4; ++i) {
        // Little-endian, lowest byte first, as read_image puts it together again; the four bytes
        // after it are the reserved word.
        bytes[8 + i] = char(length >> (8 * i) & 0xff);
        bytes[12 + i] = '\0';
    }
    std::memcpy(bytes.data() + preamble_bytes, xml.constData(), std::size_t(xml.size()));
    return bytes;
}

bool write_xisf_data(QIODevice &device, const Picture &picture)
{
    // Planar, red first (the picture holds blue first), in parts of about
    // 4 MiB as the rows are made, never whole in memory.
    const SampleType type = picture.sample_type();
    const std::size_t row_bytes = std::size_t(picture.width()) * std::size_t(sample_bytes(type));
    // Rows 12000 bytes long give 4194304 / 12000 = 349 rows to a part. The outer max keeps one row
    // where a row alone is over 4 MiB, the inner one avoids dividing by zero.
    const std::size_t rows_a_part = std::max<std::size_t>(1, (std::size_t{4} << 20) / std::max<std::size_t>(row_bytes, 1));
    std::vector<std::uint8_t> part(std::min(rows_a_part, std::size_t(picture.height())) * row_bytes);
    std::size_t filled = 0;
    // Writes what has gathered and starts the part anew. Nothing gathered counts as success, and a
    // write that takes fewer bytes than asked counts as failure.
    const auto flush = [&] {
        const bool ok = filled == 0 || device.write(reinterpret_cast<const char *>(part.data()), qint64(filled)) == qint64(filled);
        filled = 0;
        return ok;
    };
    for (int plane = 0; plane < picture.channels(); ++plane) {
        // Plane 0 of the file is red, which is channel 2 of the picture.
        const int channel = picture.channels() == 3 ? 2 - plane : 0;
        for (int y = 0; y < picture.height(); ++y) {
            std::uint8_t *to = part.data() + filled;
            switch (type) {
            case SampleType::uint8:
                store_row<std::uint8_t>(picture, y, channel, to);
                break;
            case SampleType::uint16:
                store_row<std::uint16_t>(picture, y, channel, to);
                break;
            case SampleType::float32:
                store_row<float>(picture, y, channel, to);
                break;
            }
            filled += row_bytes;
            // Flushing as soon as another row would not fit leaves room for a whole row at the top
            // of the loop. Parts take no notice of planes: one may hold the end of red and the
            // start of green.
            if (filled + row_bytes > part.size() && !flush())
                return false;
        }
    }
    // Writes the last part, which is often not full; without it the end of the file would be
    // missing.
    return flush();
}
