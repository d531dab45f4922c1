// XISF files made here byte by byte (and one by a small Python writer of
// their own), read back through the loading path; the export's round trip;
// headers that lie.
#include "formats/picture_limits.h"
#include "formats/picture_file.h"
#include "formats/xisf_file.h"
#include "imaging/frame_facts.h"
#include "platform/system_file.h"
#include "support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

namespace {

// An image as a file holds it: the samples in the file's channel order
// (red first), its layout, its compression.
struct XisfFixture {
    // With the defaults the samples take 5 * 3 * 2 = 30 bytes. The hostile headers below write 28,
    // 30 and 31 into their locations and sizes by hand, so a change of these defaults has to be
    // carried over to them.
    int width = 5;
    int height = 3;
    int channels = 1;
    QString format = QStringLiteral("UInt16");
    QString codec; // empty: stored as it is
    // Has an effect only together with a codec: the shuffle is declared within the compression
    // attribute, and a stored block has no such attribute.
    bool shuffled = false;
    // Planar and little-endian are written by leaving their attributes out, so these two settings
    // also test what the reader assumes when nothing is said.
    bool planar = true;
    bool big_endian = false;
    // Elements inside the Image element.
    QString children;
};

// The value of sample (x, y) of the file's channel c: whole numbers for
// integers, fractions (a NaN among them) for floats.
double fixture_value(const XisfFixture &f, int x, int y, int c)
{
    // The step of 3 per pixel holds for mono as well, so a mono image uses n = 0, 3, 6, ... and
    // the same pixel has the same first channel whatever the channel count.
    const int n = (y * f.width + x) * 3 + c;
    if (f.format == u"UInt8")
        return (n * 37 + 11) % 256;
    // The product wraps soon, which puts both bytes of a sample to use: n = 15 gives 61785, n = 16
    // gives 65884 - 65536 = 348. A swapped or misplaced byte then shows in the comparison.
    if (f.format == u"UInt16")
        return (n * 4099 + 300) % 65536;
    // One sample, n = 6 (x = 2 in the first row), is 70006 and does not fit 16 bits; the others
    // stay below 65536. A picture that contains that pixel cannot be held as 16-bit, one that
    // stops before it can.
    if (f.format == u"UInt32")
        return n == 6 ? 70000.0 + n : double((n * 4099) % 65536);
    // n = 7 is channel 1 of the pixel at x = 2 in the first row. Mono images use multiples of 3
    // alone, so the NaN occurs in three-channel float fixtures and not in mono ones.
    if (n == 7)
        return std::numeric_limits<double>::quiet_NaN();
    // Multiples of 1/8 this small are exact in single precision, so a Float64 sample narrowed to
    // float loses nothing and can be compared for equality. n = 0 gives -2.5, n = 1 gives -2.125.
    return n * 0.375 - 2.5;
}

// Bytes per sample. UInt32 and Float32 share the last branch, and so would a misspelt format. The
// result serves twice, as the step of the shuffle and as the item size declared in the header; the
// two must agree for the block to be readable.
int item_size(const QString &format)
{
    return format == u"UInt8" ? 1 : format == u"UInt16" ? 2 : format == u"Float64" ? 8 : 4;
}

// Takes the value's bytes in the machine's own order and turns them round for big-endian, so the
// plain branch counts on a little-endian machine. As UInt16, 300 (0x012c) becomes 2c 01, or 01 2c
// with big_endian set.
template <class T>
void put(QByteArray &bytes, T value, bool big_endian)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if (big_endian)
        std::reverse(raw, raw + sizeof(T));
    bytes.append(raw, sizeof(T));
}

// The uncompressed block: each fixture value is converted to the file's sample type before its
// bytes are written. A format that matches none of the four names is written as Float64, the
// double as it comes.
QByteArray raw_samples(const XisfFixture &f)
{
    QByteArray bytes;
    const auto one = [&](double v) {
        if (f.format == u"UInt8")
            put(bytes, std::uint8_t(v), f.big_endian);
        else if (f.format == u"UInt16")
            put(bytes, std::uint16_t(v), f.big_endian);
        else if (f.format == u"UInt32")
            put(bytes, std::uint32_t(v), f.big_endian);
        else if (f.format == u"Float32")
            put(bytes, float(v), f.big_endian);
        else
            put(bytes, v, f.big_endian);
    };
    // Both orders ask fixture_value for the same (x, y, c), so planar and interleaved files
    // describe one and the same picture. Planar holds a whole channel after the other; interleaved
    // holds the channels of a pixel side by side.
    if (f.planar) {
        for (int c = 0; c < f.channels; ++c)
            for (int y = 0; y < f.height; ++y)
                for (int x = 0; x < f.width; ++x)
                    one(fixture_value(f, x, y, c));
    } else {
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int c = 0; c < f.channels; ++c)
                    one(fixture_value(f, x, y, c));
    }
    return bytes;
}

// Each item's first bytes, then each item's second bytes, ..., then what is
// left over.
QByteArray shuffled_bytes(const QByteArray &bytes, int item)
{
    // Byte b of item i moves to b * items + i. With items of 2 bytes, a0 a1 b0 b1 c0 c1 becomes a0
    // b0 c0 a1 b1 c1: items is 3, so b1 (i = 1, b = 1) lands at 4.
    const qsizetype items = bytes.size() / item;
    QByteArray out(bytes.size(), '\0');
    for (qsizetype i = 0; i < items; ++i)
        for (int b = 0; b < item; ++b)
            out[b * items + i] = bytes[i * item + b];
    // Bytes past the last whole item keep their place. Blocks from raw_samples have none, as their
    // length is a multiple of the item size.
    for (qsizetype i = items * item; i < bytes.size(); ++i)
        out[i] = bytes[i];
    return out;
}

// Each branch makes room for the codec's worst case, compresses, then cuts the array to the length
// really used. That length goes into the location attribute, so the cut must not be left out. A
// codec name not listed here gives an empty block.
QByteArray compressed(const QString &codec, const QByteArray &bytes)
{
    QByteArray out;
    if (codec == u"zlib") {
        // zlib uses this variable both ways: it goes in as the room available and comes back as
        // the compressed length, which the resize after the call relies on.
        uLongf size = compressBound(uLong(bytes.size()));
        out.resize(qsizetype(size));
        compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
                  uLong(bytes.size()), 6);
        out.resize(qsizetype(size));
    } else if (codec == u"lz4" || codec == u"lz4hc") {
        out.resize(LZ4_compressBound(int(bytes.size())));
        // Both compressors produce the same LZ4 block format; lz4hc searches harder for matches.
        // The two names differ for the reader in the header's codec name, not in how the block is
        // decompressed.
        const int size = codec == u"lz4"
            ? LZ4_compress_default(bytes.constData(), out.data(), int(bytes.size()), int(out.size()))
            : LZ4_compress_HC(bytes.constData(), out.data(), int(bytes.size()), int(out.size()), 9);
        out.resize(size);
    } else if (codec == u"zstd") {
        out.resize(qsizetype(ZSTD_compressBound(std::size_t(bytes.size()))));
        // The compression runs first, as the argument of the resize, so out.size() inside it is
        // still the full bound.
        out.resize(qsizetype(ZSTD_compress(out.data(), std::size_t(out.size()), bytes.constData(),
                                           std::size_t(bytes.size()), 3)));
    }
    return out;
}

// The data is placed at 4096; the header is padded to it.
constexpr int data_position = 4096;

// Layout: 8 bytes of signature, 4 of header length, 4 of zeros, the XML, the block. The length is
// 4096 - 16 = 4080 and counts the padding too. Another signature can be passed to make a file that
// is not XISF from otherwise good contents.
QByteArray file_with(const QString &xml, const QByteArray &block, const char *signature = "XISF0100")
{
    QByteArray header = xml.toUtf8();
    QByteArray file(signature, 8);
    put(file, std::uint32_t(data_position - 16), false);
    put(file, std::uint32_t(0), false);
    // Spaces after the closing root tag are still well-formed XML. leftJustified pads but does not
    // cut: a header longer than 4080 bytes would push the block past 4096, where the location
    // attribute no longer finds it.
    file += header.leftJustified(data_position - 16, ' ');
    return file + block;
}

// The children land inside the Image element, while the Metadata property stands beside it. Both
// texts are filled in by one call of arg, so a percent sign followed by a digit in the attributes
// is not taken for a place to fill.
QString xml_with(const QString &image_attributes, const QString &children)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\n"
                          "<Image %1>%2</Image>\n"
                          "<Metadata><Property id=\"XISF:CreatorApplication\" type=\"String\" value=\"test\"/>"
                          "</Metadata>\n</xisf>\n")
        .arg(image_attributes, children);
}

// The location is left out on purpose: xisf_fixture adds the true one, and the hostile rows add
// one of their own. Any channel count other than 3 is declared as Gray.
QString geometry_attributes(const XisfFixture &f)
{
    return QStringLiteral("geometry=\"%1:%2:%3\" sampleFormat=\"%4\" colorSpace=\"%5\"%6%7")
        .arg(f.width)
        .arg(f.height)
        .arg(f.channels)
        .arg(f.format, f.channels == 3 ? QStringLiteral("RGB") : QStringLiteral("Gray"),
             f.planar ? QString() : QStringLiteral(" pixelStorage=\"Normal\""),
             f.big_endian ? QStringLiteral(" byteOrder=\"big\"") : QString());
}

// The order is the writer's: samples, shuffle, compression. The compression attribute gives the
// size before compression, the location the size after it. For the default image, shuffled under
// zlib, it reads "zlib+sh:30:2", for 30 bytes in items of 2.
QByteArray xisf_fixture(const XisfFixture &f)
{
    const QByteArray raw = raw_samples(f);
    QByteArray block = raw;
    QString compression;
    if (!f.codec.isEmpty()) {
        const int item = item_size(f.format);
        block = compressed(f.codec, f.shuffled ? shuffled_bytes(raw, item) : raw);
        compression = f.shuffled ? QStringLiteral(" compression=\"%1+sh:%2:%3\"").arg(f.codec).arg(raw.size()).arg(item)
                                 : QStringLiteral(" compression=\"%1:%2\"").arg(f.codec).arg(raw.size());
    }
    const QString attributes = geometry_attributes(f)
        + QStringLiteral(" location=\"attachment:%1:%2\"").arg(data_position).arg(block.size()) + compression;
    return file_with(xml_with(attributes, f.children), block);
}

// A sample of the picture as a double, whatever its type.
double sample_at(const Picture &picture, int x, int y, int c)
{
    // A picture's row is interleaved whatever the file's layout was, so channel c of pixel x is
    // found at x * channels + c.
    const qsizetype i = qsizetype(x) * picture.channels() + c;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return picture.row(y)[i];
    case SampleType::uint16:
        return picture.row_of<std::uint16_t>(y)[i];
    case SampleType::float32:
        return picture.row_of<float>(y)[i];
    }
    return 0;
}

// Every sample as the fixture made it, blue first in the picture, NaN
// where the file has one.
void verify_samples(const Picture &picture, const XisfFixture &f)
{
    // The size is checked before the loops, which would otherwise read outside the picture. A
    // failed check returns from this helper alone: the test is marked as failed, but the caller
    // goes on with its next line.
    QCOMPARE(picture.width(), f.width);
    QCOMPARE(picture.height(), f.height);
    QCOMPARE(picture.channels(), f.channels);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < f.channels; ++c) {
                // With three channels, 2 - c turns the order round: the picture's channel 0 (blue)
                // is the file's channel 2. Mono has nothing to turn.
                const double want = fixture_value(f, x, y, f.channels == 3 ? 2 - c : c);
                const double got = sample_at(picture, x, y, c);
                // A NaN is unequal to itself, so it needs a check of its own. The other samples
                // must be equal without tolerance, compared as floats because that is the widest
                // type a picture holds.
                if (std::isnan(want))
                    QVERIFY2(std::isnan(got), qPrintable(QStringLiteral("(%1, %2, %3)").arg(x).arg(y).arg(c)));
                else
                    QVERIFY2(float(want) == float(got),
                             qPrintable(QStringLiteral("(%1, %2, %3): %4, not %5").arg(x).arg(y).arg(c).arg(got).arg(want)));
            }
}

} // namespace

// The tests share one temporary folder, which is deleted together with the test object. Rows of a
// table write to the same name again, so a file holds what the current row put there.
class TestXisfFile : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

    QString written(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        write_file(path, bytes);
        return path;
    }

private slots:
    // The nested loops give 2 formats * 2 channel counts * (1 stored + 4 codecs * 2) = 36 rows;
    // four more follow for the sample formats outside the loops.
    void every_layout_reads_back_exactly_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("shuffled");
        QTest::addColumn<SampleType>("type");
        for (const QString &format : {QStringLiteral("UInt16"), QStringLiteral("Float32")})
            for (const int channels : {1, 3})
                for (const QString &codec : {QString(), QStringLiteral("zlib"), QStringLiteral("lz4"),
                                            QStringLiteral("lz4hc"), QStringLiteral("zstd")})
                    for (const bool shuffled : {false, true}) {
                        // Without a codec the header cannot declare a shuffle, so this row would
                        // repeat the stored one.
                        if (codec.isEmpty() && shuffled)
                            continue;
                        QTest::addRow("%s %d %s%s", qPrintable(format), channels,
                                      codec.isEmpty() ? "stored" : qPrintable(codec), shuffled ? "+sh" : "")
                            << format << channels << codec << shuffled
                            << (format == u"UInt16" ? SampleType::uint16 : SampleType::float32);
                    }
        // The other sample formats, as the picture holds them.
        QTest::addRow("UInt8 mono") << QStringLiteral("UInt8") << 1 << QStringLiteral("zlib") << true << SampleType::uint8;
        // Stored RGB bytes are the one kind expected to come back as a bitmap; see the is_bitmap
        // check in the test.
        QTest::addRow("UInt8 RGB") << QStringLiteral("UInt8") << 3 << QString() << false << SampleType::uint8;
        // The image contains 70006, so the samples must come back as floats. Floats hold whole
        // numbers of this size exactly.
        QTest::addRow("UInt32 past 16 bits") << QStringLiteral("UInt32") << 1 << QStringLiteral("zstd") << true
                                             << SampleType::float32;
        // Doubles are narrowed to the picture's single precision. This row also shuffles items of
        // 8 bytes, the longest here.
        QTest::addRow("Float64 RGB") << QStringLiteral("Float64") << 3 << QStringLiteral("lz4") << true
                                     << SampleType::float32;
    }

    // Writes the row's fixture, loads it through the general loading path and compares each
    // sample. The names given to QFETCH must match the column names of the data function.
    void every_layout_reads_back_exactly()
    {
        QFETCH(QString, format);
        QFETCH(int, channels);
        QFETCH(QString, codec);
        QFETCH(bool, shuffled);
        QFETCH(SampleType, type);
        XisfFixture f;
        f.format = format;
        f.channels = channels;
        f.codec = codec;
        f.shuffled = shuffled;
        const Picture picture = load_picture(written(QStringLiteral("image.xisf"), xisf_fixture(f)));
        QCOMPARE(picture.sample_type(), type);
        QCOMPARE(picture.origin().kind, FileKind::xisf);
        // Of the kinds loaded here, 8-bit colour is the one that counts as a bitmap; 8-bit mono
        // does not.
        QCOMPARE(picture.is_bitmap(), type == SampleType::uint8 && channels == 3);
        verify_samples(picture, f);
    }

    // Covers the two settings the table above leaves at their defaults, pixelStorage and
    // byteOrder, and the case where UInt32 narrows instead of becoming float.
    void interleaved_big_endian_and_16_bit_wide_integers_read()
    {
        XisfFixture interleaved;
        interleaved.channels = 3;
        interleaved.planar = false;
        interleaved.big_endian = true;
        // Compressed as well, so that the byte order and the interleaving have to be undone on the
        // decompressed bytes.
        interleaved.codec = QStringLiteral("zlib");
        verify_samples(load_picture(written(QStringLiteral("normal.xisf"), xisf_fixture(interleaved))), interleaved);

        // UInt32 samples that all fit 16 bits are 16-bit, as FITS's are.
        XisfFixture narrow;
        // Two mono pixels use n = 0 and n = 3, the values 0 and 12297. Both fit 16 bits, so the
        // expected type is uint16, where the wider UInt32 image of the first test gives floats.
        narrow.format = QStringLiteral("UInt32");
        narrow.width = 2; // sample 4, the one past 16 bits, is not in the picture
        narrow.height = 1;
        const Picture picture = load_picture(written(QStringLiteral("narrow.xisf"), xisf_fixture(narrow)));
        QCOMPARE(picture.sample_type(), SampleType::uint16);
        verify_samples(picture, narrow);
    }

    // One set of keywords goes with each place a mosaic can be named in. The pattern differs from
    // row to row, so a constant answer could not pass.
    void keywords_and_mosaic_are_the_pictures_data()
    {
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("pattern");
        // Each keyword has its check in the test: a number with a bare point, a text in quotes, a
        // layout keyword that must be dropped because it describes another file, and a HISTORY
        // whose text stands in the comment while its value is empty.
        const QString keywords = QStringLiteral(
            "<FITSKeyword name=\"EXPTIME\" value=\"300.\" comment=\"Exposure time\"/>"
            "<FITSKeyword name=\"IMAGETYP\" value=\"'Dark Frame'\" comment=\"\"/>"
            "<FITSKeyword name=\"NAXIS1\" value=\"99\" comment=\"layout of another file\"/>"
            "<FITSKeyword name=\"HISTORY\" value=\"\" comment=\"stacked\"/>");
        QTest::addRow("element") << keywords + QStringLiteral("<ColorFilterArray pattern=\"GBRG\" width=\"2\" height=\"2\"/>")
                                 << QStringLiteral("GBRG");
        QTest::addRow("property") << keywords
                + QStringLiteral("<Property id=\"PCL:CFASourcePattern\" type=\"String\" value=\"BGGR\"/>")
                                  << QStringLiteral("BGGR");
        QTest::addRow("property as text") << keywords
                + QStringLiteral("<Property id=\"PCL:CFASourcePattern\" type=\"String\">GRBG</Property>")
                                          << QStringLiteral("GRBG");
        // No element or property names the mosaic here, so the pattern has to come from the
        // keyword, with the quotes taken off.
        QTest::addRow("keyword") << keywords + QStringLiteral("<FITSKeyword name=\"BAYERPAT\" value=\"'RGGB'\" comment=\"\"/>")
                                 << QStringLiteral("RGGB");
        QTest::addRow("none") << keywords << QString();
        // A 6 x 6 pattern of 36 letters cannot be told as a 2 x 2 mosaic. The file must still
        // load, with no pattern rather than with the first four letters.
        QTest::addRow("not 2 x 2") << keywords
                + QStringLiteral("<ColorFilterArray pattern=\"GGRGGBGGBGGRBRGRBGGGBGGRGGRGGBRBGBRG\" width=\"6\" height=\"6\"/>")
                                   << QString();
    }

    // Checks what the origin takes from the header: the mosaic, the exposure and the FITS cards.
    // The samples are left to the other tests.
    void keywords_and_mosaic_are_the_pictures()
    {
        QFETCH(QString, children);
        QFETCH(QString, pattern);
        XisfFixture f;
        f.children = children;
        const Picture picture = load_picture(written(QStringLiteral("cards.xisf"), xisf_fixture(f)));
        const PictureOrigin &origin = picture.origin();
        QCOMPARE(origin.bayer_pattern, pattern);
        QCOMPARE(frame_facts(origin).exposure_seconds, std::optional<double>(300.0));
        QCOMPARE(fits_card_value(origin.fits_cards, QStringLiteral("IMAGETYP")), std::optional<QString>(QStringLiteral("Dark Frame")));
        // The fixture is 5 wide and the keyword says 99. Kept among the cards, it would contradict
        // the picture.
        QVERIFY(!fits_card_value(origin.fits_cards, QStringLiteral("NAXIS1")));
        QVERIFY(origin.fits_cards.contains(QStringLiteral("HISTORY stacked").leftJustified(80, u' ')));
        // A FITS export keeps the rows' order, and the mosaic named.
        QCOMPARE(fits_card_value(origin.fits_cards, QStringLiteral("ROWORDER")), std::optional<QString>(QStringLiteral("TOP-DOWN")));
        // Without a mosaic the card must be missing, which value_or turns into the empty pattern
        // the row expects.
        QCOMPARE(fits_card_value(origin.fits_cards, QStringLiteral("BAYERPAT")).value_or(QString()), pattern);
        QVERIFY(origin.header_lines.contains(QStringLiteral("sampleFormat: UInt16")));
        // FITS fixes a card at 80 characters, padded with spaces, so a shorter or longer one would
        // shift those after it in an export.
        for (const QString &card : origin.fits_cards)
            QCOMPARE(card.size(), 80);
    }

    // Starts from a header and block that would load and spoils one thing in each row, together
    // with the reason expected for it. Where a row breaks two rules at once, the expected reason
    // also fixes which check comes first.
    void hostile_headers_are_refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        XisfFixture f;
        const QByteArray raw = raw_samples(f); // 5 x 3 UInt16: 30 bytes
        const QString image = geometry_attributes(f);
        // For rows whose fault lies in the location, compression or checksum: the geometry stays
        // good and the given attributes follow it.
        const auto at = [&](const QString &more, const QByteArray &block) {
            return file_with(xml_with(image + u' ' + more, QString()), block);
        };
        const QString attached = QStringLiteral("location=\"attachment:4096:30\"");
        QTest::addRow("signature") << file_with(xml_with(image + u' ' + attached, QString()), raw, "XISF0200")
                                   << not_xisf_reason();
        // Sixteen bytes in all: a right signature and a header length of 0.
        QByteArray short_file = QByteArray("XISF0100") + QByteArray(8, '\0');
        QTest::addRow("no header") << short_file << header_damaged_reason();
        QByteArray long_header = at(attached, raw);
        // The header length stands at byte 8, after the signature. It now claims 2147483647 bytes
        // in a file of 4126.
        qToLittleEndian<std::uint32_t>(0x7fffffff, long_header.data() + 8);
        QTest::addRow("header past the end") << long_header << cut_short_before_image_reason();
        QTest::addRow("broken XML") << file_with(QStringLiteral("<?xml version=\"1.0\"?><xisf><Image geometry=\"5:3:1\""), raw)
                                    << header_damaged_reason();
        // Well-formed XML with a root other than xisf is reported as not being XISF, not as a
        // damaged header.
        QTest::addRow("another root") << file_with(QStringLiteral("<?xml version=\"1.0\"?><svg/>"), raw) << not_xisf_reason();
        QTest::addRow("no image") << file_with(QStringLiteral("<?xml version=\"1.0\"?><xisf version=\"1.0\"><Metadata/></xisf>"), raw)
                                  << no_image_reason();
        QTest::addRow("no pixels") << file_with(xml_with(QStringLiteral("geometry=\"0:3:1\" sampleFormat=\"UInt16\" ") + attached, QString()), raw)
                                   << no_pixels_reason();
        QTest::addRow("not a number") << file_with(xml_with(QStringLiteral("geometry=\"5:x:1\" sampleFormat=\"UInt16\" ") + attached, QString()), raw)
                                      << header_damaged_reason();
        // A negative side counts as a damaged header, whereas the side of 0 above is a valid
        // number that leaves no pixels.
        QTest::addRow("negative") << file_with(xml_with(QStringLiteral("geometry=\"5:-3:1\" sampleFormat=\"UInt16\" ") + attached, QString()), raw)
                                  << header_damaged_reason();
        // The last number is the channel count, so 5:3:2:1 means three axes, 5, 3 and 2, with one
        // channel.
        QTest::addRow("three axes") << file_with(xml_with(QStringLiteral("geometry=\"5:3:2:1\" sampleFormat=\"UInt16\" ") + attached, QString()), raw)
                                    << xisf_dimensions_reason(3);
        QTest::addRow("complex") << file_with(xml_with(QStringLiteral("geometry=\"5:3:1\" sampleFormat=\"Complex32\" ") + attached, QString()), raw)
                                 << xisf_sample_format_reason(QStringLiteral("Complex32"));
        QTest::addRow("RGB of one channel") << file_with(xml_with(QStringLiteral("geometry=\"5:3:1\" sampleFormat=\"UInt16\" colorSpace=\"RGB\" ") + attached, QString()), raw)
                                            << xisf_colour_space_reason(QStringLiteral("RGB"), 1);
        // No colorSpace is given, and the message names Gray as the one assumed. The location
        // still says 30 bytes where two channels need 60, so the colour space has to be checked
        // before the block's size.
        QTest::addRow("Gray of two") << file_with(xml_with(QStringLiteral("geometry=\"5:3:2\" sampleFormat=\"UInt16\" ") + attached, QString()), raw + raw)
                                     << xisf_colour_space_reason(QStringLiteral("Gray"), 2);
        QTest::addRow("inline") << at(QStringLiteral("location=\"inline:base64\""), QByteArray()) << xisf_location_reason();
        // The file ends at 4096 + 30 = 4126, so a block of 31 bytes goes one byte past it.
        QTest::addRow("block past the end") << at(QStringLiteral("location=\"attachment:4096:31\""), raw)
                                            << cut_short_before_image_reason();
        // This position is 807 below the largest signed 64-bit number. The end of the block must
        // be compared with the file's size without the sum running over.
        QTest::addRow("block far past the end") << at(QStringLiteral("location=\"attachment:9223372036854775000:30\""), raw)
                                                << cut_short_before_image_reason();
        // The 28 bytes are there, but the image needs 30. That is damaged data, not a file cut
        // short.
        QTest::addRow("block too short") << at(QStringLiteral("location=\"attachment:4096:28\""), raw)
                                         << image_data_damaged_reason();
        const QByteArray zlib_block = compressed(QStringLiteral("zlib"), raw);
        const QString zlib_at = QStringLiteral("location=\"attachment:4096:%1\" ").arg(zlib_block.size());
        // The claim of 3000000000 bytes disagrees with the 30 the geometry gives, and has to be
        // refused for that.
        QTest::addRow("claims a larger size") << at(zlib_at + QStringLiteral("compression=\"zlib:3000000000\""), zlib_block)
                                              << image_data_damaged_reason();
        // The claim is the image's size, the data less: decompressed, it
        // comes up short.
        const QByteArray short_block = compressed(QStringLiteral("lz4"), raw.first(20));
        QTest::addRow("decompresses short") << at(QStringLiteral("location=\"attachment:4096:%1\" compression=\"lz4:30\"").arg(short_block.size()), short_block)
                                            << image_data_damaged_reason();
        // Decompresses to 60 bytes where 30 are claimed and needed. The surplus must lead to a
        // refusal, not be dropped in silence or written past the buffer.
        const QByteArray long_block = compressed(QStringLiteral("zstd"), raw + raw);
        QTest::addRow("decompresses long") << at(QStringLiteral("location=\"attachment:4096:%1\" compression=\"zstd:30\"").arg(long_block.size()), long_block)
                                           << image_data_damaged_reason();
        // Bytes 4 and 5 lie behind zlib's 2-byte header, so the stream still begins like a good
        // one and the damage is met while decompressing. The length stays the same, so zlib_at
        // still fits.
        QByteArray garbage = zlib_block;
        garbage[4] = char(garbage[4] ^ 0x5a);
        garbage[5] = char(garbage[5] ^ 0xa5);
        QTest::addRow("damaged zlib") << at(zlib_at + QStringLiteral("compression=\"zlib:30\""), garbage)
                                      << image_data_damaged_reason();
        QTest::addRow("unknown codec") << at(zlib_at + QStringLiteral("compression=\"bzip2:30\""), zlib_block)
                                       << xisf_compression_reason(QStringLiteral("bzip2"));
        QTest::addRow("sub-blocks") << at(zlib_at + QStringLiteral("compression=\"zlib:30\" subblocks=\"1,2\""), zlib_block)
                                    << xisf_compression_reason(QStringLiteral("sub-blocks"));
        // An item size of 0 would be a divisor in undoing the shuffle, as it is in shuffled_bytes,
        // so the header must be refused before that.
        QTest::addRow("shuffle item") << at(zlib_at + QStringLiteral("compression=\"zlib+sh:30:0\""), zlib_block)
                                      << header_damaged_reason();
        // Twenty bytes make 40 hex digits, the right length for SHA-1. The digest is well formed
        // and simply does not match the block.
        QTest::addRow("wrong digest") << at(attached + QStringLiteral(" checksum=\"sha1:%1\"").arg(QString(QByteArray(20, 'x').toHex())), raw)
                                      << image_data_damaged_reason();
    }

    // Compares the whole message, path and reason both, so a file refused for another reason than
    // the row's fails the test.
    void hostile_headers_are_refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const QString path = written(QStringLiteral("hostile.xisf"), file);
        QCOMPARE(error_of([&] { load_picture(path); }), cannot_read_xisf_file(path, reason).message());
    }

    void sizes_past_the_limits_are_refused_before_reading()
    {
        // A header that claims a picture past the limits, with no data
        // behind it: refused as too large, not as cut short.
        const QString path = written(QStringLiteral("huge.xisf"),
                                     file_with(xml_with(QStringLiteral("geometry=\"2000000:3:1\" sampleFormat=\"UInt16\" "
                                                                       "location=\"attachment:4096:12000000\""),
                                                        QString()),
                                               QByteArray()));
        // 2000000 * 3 * 2 = 12000000 bytes, just what the location claims: the header agrees with
        // itself and breaks the limits alone. As no block follows, the size must be checked before
        // the location is held against the file.
        QCOMPARE(error_of([&] { load_picture(path); }),
                 picture_samples_too_large(2000000, 3, QStringLiteral("16-bit mono"), max_picture_side, max_picture_bytes)
                     .message());
        // 40000 * 40000 * 3 * 8 = 38400000000, so the claimed size fits the geometry, and the 12
        // bytes of the block are really there. The message speaks of 32-bit floats because that is
        // how a picture would hold Float64 samples.
        const QString wide = written(QStringLiteral("wide.xisf"),
                                     file_with(xml_with(QStringLiteral("geometry=\"40000:40000:3\" sampleFormat=\"Float64\" colorSpace=\"RGB\" "
                                                                       "location=\"attachment:4096:12\" compression=\"zstd:38400000000\""),
                                                        QString()),
                                               QByteArray(12, '\0')));
        QCOMPARE(error_of([&] { load_picture(wide); }),
                 picture_samples_too_large(40000, 40000, QStringLiteral("32-bit float colour"), max_picture_side,
                                           max_picture_bytes)
                     .message());
    }

    // The three sample types a picture can hold, each with one and three channels.
    void the_export_round_trips_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("channels");
        QTest::addRow("8-bit mono") << QStringLiteral("UInt8") << 1;
        QTest::addRow("8-bit colour") << QStringLiteral("UInt8") << 3;
        QTest::addRow("16-bit mono") << QStringLiteral("UInt16") << 1;
        QTest::addRow("16-bit colour") << QStringLiteral("UInt16") << 3;
        QTest::addRow("float mono") << QStringLiteral("Float32") << 1;
        QTest::addRow("float colour") << QStringLiteral("Float32") << 3;
    }

    // Loads a dark frame, exports it with a note on its scaling, loads the export and compares
    // both the samples and the header. A last export with a different note checks the exposure of
    // a corrected image.
    void the_export_round_trips()
    {
        QFETCH(QString, format);
        QFETCH(int, channels);
        XisfFixture f;
        f.format = format;
        f.channels = channels;
        f.codec = QStringLiteral("zstd");
        f.shuffled = true;
        // The object's name holds an ampersand and angle brackets, escaped here for XML. The
        // export has to escape them again, or its header could not be read back. The mosaic is
        // given to mono frames alone.
        f.children = QStringLiteral("<FITSKeyword name=\"EXPTIME\" value=\"120.\" comment=\"seconds\"/>"
                                    "<FITSKeyword name=\"OBJECT\" value=\"'M 31 &amp; &lt;friends&gt;'\" comment=\"\"/>")
            + (channels == 1 ? QStringLiteral("<ColorFilterArray pattern=\"RGGB\" width=\"2\" height=\"2\"/>") : QString());
        const Picture dark = load_picture(written(QStringLiteral("dark.xisf"), xisf_fixture(f)));
        const QString path = folder.filePath(QStringLiteral("scaled.xisf"));
        // The export dialog offers the dark frame's own kind first.
        QCOMPARE(export_file_suffix(dark), QStringLiteral("xisf"));
        // The note says 60 %, which is k = 153 of 255, with a pedestal of 12. It only describes
        // the picture: save_picture writes the samples as they are, so they are compared with the
        // fixture's below.
        save_picture(path, dark, ScaleNote{60.0, 153, QStringLiteral("dark.xisf"), QString(), 12.0});
        const Picture back = load_picture(path);
        QCOMPARE(back.origin().kind, FileKind::xisf);
        QCOMPARE(back.sample_type(), dark.sample_type());
        verify_samples(back, f);
        const QStringList &cards = back.origin().fits_cards;
        QCOMPARE(back.origin().bayer_pattern, channels == 1 ? QStringLiteral("RGGB") : QString());
        QCOMPARE(fits_card_value(cards, QStringLiteral("OBJECT")), std::optional<QString>(QStringLiteral("M 31 & <friends>")));
        // Our own cards are shown with the header, not kept as the picture's.
        const QStringList &shown = back.origin().header_lines;
        // The same key must be missing from the cards and present in the header lines, where the
        // next checks read it.
        QVERIFY(!fits_card_value(cards, QLatin1String(fits_scale_key)));
        QCOMPARE(fits_card_value(shown, QLatin1String(fits_scale_key)), std::optional<QString>(QStringLiteral("153")));
        QCOMPARE(fits_card_value(shown, QLatin1String(fits_dark_file_key)), std::optional<QString>(QStringLiteral("dark.xisf")));
        QCOMPARE(fits_card_value(shown, QLatin1String(fits_pedestal_key)), std::optional<QString>(QStringLiteral("12.")));
        // The exposure whose dark current the frame holds, and the dark's own.
        QCOMPARE(frame_facts(back.origin()).exposure_seconds, std::optional<double>(72.0));
        // The fixture's exposure is 120 s, and 60 % of it makes the 72 s checked above. The dark
        // frame's own time is kept under a separate key.
        QCOMPARE(fits_card_value(shown, QLatin1String(fits_dark_exposure_key)), std::optional<QString>(QStringLiteral("120.")));
        // Loading adds a ROWORDER card to a picture's cards, as the mosaic test shows. After an
        // export and a second load there must still be one, not two.
        QCOMPARE(cards.filter(QStringLiteral("ROWORDER")).size(), 1);
        QVERIFY(cards.filter(QStringLiteral("HISTORY Quarnel: dark frame dark.xisf scaled to 60 %")).size() == 1);

        // A calibrated light keeps its exposure.
        const QString light = folder.filePath(QStringLiteral("light.xisf"));
        // The note differs in its result, corrected_image, and in its pedestal of 0. The exposure
        // then stays at 120 s instead of becoming 72 s.
        save_picture(light, dark,
                     ScaleNote{60.0, 153, QStringLiteral("dark.xisf"), QString(), 0.0, ScaleNote::Result::corrected_image});
        QCOMPARE(frame_facts(load_picture(light).origin()).exposure_seconds, std::optional<double>(120.0));
    }

    // The fixtures above and the reader could share one misunderstanding of the format; files from
    // a separate writer guard against that. The two pictures are 9 x 7, and their samples follow
    // formulas repeated here, which must stay the same as the script's.
    void a_file_of_another_writer_reads()
    {
        // A writer of its own in Python (xisf_writer.py): 16-bit mono, zlib
        // over shuffled bytes, keywords and a mosaic; RGB floats as stored.
        const QString mono = folder.filePath(QStringLiteral("other-mono.xisf"));
        const QString colour = folder.filePath(QStringLiteral("other-colour.xisf"));
        QProcess python;
        // XISF_WRITER must be defined by the build as a string literal, the script's path. The
        // script gets the word "examples" and the two files to write.
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XISF_WRITER), QStringLiteral("examples"), mono, colour});
        if (!python.waitForStarted())
            QSKIP("/usr/bin/python3 is not there");
        // Waits up to 60 seconds. A Python that is missing skips the test, but one that starts and
        // then hangs or fails is a failure, shown with what it wrote to its error output.
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        const Picture picture = load_picture(mono);
        QCOMPARE(picture.size(), QSize(9, 7));
        QCOMPARE(picture.sample_type(), SampleType::uint16);
        QCOMPARE(picture.origin().bayer_pattern, QStringLiteral("GRBG"));
        QCOMPARE(frame_facts(picture.origin()).exposure_seconds, std::optional<double>(30.0));
        // The largest value is 8 * 1000 + 6 * 37 + 5 = 8227, well within 16 bits.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                QCOMPARE(picture.row_of<std::uint16_t>(y)[x], std::uint16_t(x * 1000 + y * 37 + 5));

        const Picture rgb = load_picture(colour);
        QCOMPARE(rgb.channels(), 3);
        QCOMPARE(rgb.sample_type(), SampleType::float32);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const float *pixel = rgb.row_of<float>(y) + 3 * x;
                // Blue first in the picture.
                QCOMPARE(pixel[2], x * 0.5f);
                QCOMPARE(pixel[1], y * 0.25f);
                // Runs from -6 to 8, so negative samples have to come through unchanged, neither
                // clipped nor rescaled.
                QCOMPARE(pixel[0], float(x - y));
            }
    }
};

// The tests need no window system, so a plain QCoreApplication is enough. The .moc file is
// included after the class because a Q_OBJECT class defined in a .cpp file has its generated code
// compiled along with it.
QTEST_GUILESS_MAIN(TestXisfFile)
#include "test_xisf_file.moc"
