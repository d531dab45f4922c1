/*
 * Tests the BMP reader and writer with files built in memory, a corpus on disk and the writer's
 * own output. The built files start from a small 24-bit bitmap whose header fields, palette and
 * pixel bytes a test changes, and the outcome is compared as rows of hex or as the text of the
 * error. Good corpus files are also decoded by Qt for comparison; bad ones must fail with a known
 * message unless they are listed as readable. Layouts and corpus files go through both the
 * in-memory reader and the file loader, which have to agree.
 */
#include "formats/bmp_file.h"
#include "platform/errors.h"
#include "formats/picture_file.h"
#include "picture_support.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QTemporaryDir>

namespace {

// A BMP file made field by field, so that each test can spoil one field.
struct BmpFields {
    // Picks the header's layout: 12 gives the short form with 16-bit sizes, 40 the usual fields,
    // and more than 40 the same fields filled up with zeros to that size.
    int info_size = 40;
    qint32 width = 2;
    // A negative height means that the rows are stored top row first.
    qint32 height = 2;
    int planes = 1;
    int bits = 24;
    quint32 compression = 0;
    // Written as it stands, whatever the palette holds, so that a test can make the two disagree.
    // The 12-byte header has no place for it.
    quint32 colours_used = 0;
    QList<quint32> masks;    // after a 40-byte header, or inside a longer one
    QList<quint32> palette;  // 0x00RRGGBB
    // Written as they are: row padding and run-length codes are up to the test.
    QByteArray pixels;

    // Puts headers, masks, palette and pixels one after another and works out the pixel offset and
    // the file size from their lengths. With the defaults and 16 pixel bytes, the pixels start at
    // 14 + 40 = 54 and the file has 70 bytes.
    QByteArray bytes() const
    {
        QByteArray file;
        // Least significant byte first, as BMP stores its numbers; a negative value comes out in
        // two's complement.
        const auto put16 = [&](int v) { file.append(char(v)).append(char(v >> 8)); };
        const auto put32 = [&](quint32 v) { put16(int(v & 0xFFFF)); put16(int(v >> 16)); };
        const bool core = info_size == 12;
        const int entry = core ? 3 : 4;
        // After a 40-byte header the masks take room of their own, and three of them move the
        // pixels from 54 to 66. In a longer header info_size covers them already.
        const int masks_after = info_size == 40 ? int(masks.size()) * 4 : 0;
        const int offset = 14 + info_size + masks_after + int(palette.size()) * entry;
        file.append("BM");
        put32(quint32(offset + pixels.size()));
        put32(0);
        put32(quint32(offset));
        put32(quint32(info_size));
        if (core) {
            put16(width);
            put16(height);
            put16(planes);
            put16(bits);
        } else {
            put32(quint32(width));
            put32(quint32(height));
            put16(planes);
            put16(bits);
            put32(compression);
            put32(quint32(pixels.size()));
            put32(2835);
            put32(2835);
            put32(colours_used);
            put32(0);
            for (int i = 0; i < masks.size() && info_size > 40; ++i)
                put32(masks[i]);
            // Fills the header up to info_size, so that the palette and pixels start where the
            // offset says. With 56 and three masks, 66 bytes are written and 4 are added; with 40
            // nothing is added.
            file.append(QByteArray(14 + info_size - file.size(), '\0'));
            for (int i = 0; i < masks.size() && info_size == 40; ++i)
                put32(masks[i]);
        }
        // The lowest byte is blue, so 0x112233 is stored as 33 22 11, followed by a zero byte
        // except after the 12-byte header.
        for (quint32 colour : palette) {
            file.append(char(colour)).append(char(colour >> 8)).append(char(colour >> 16));
            if (!core)
                file.append('\0');
        }
        return file + pixels;
    }
};

// QByteArray::fromHex skips characters that are not hex digits, so the blanks in the tests'
// strings merely group the bytes.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The picture as rows of "bbggrr" hex, top row first.
QStringList rows_of(const QImage &image)
{
    QStringList rows;
    // Takes width * 3 bytes of each line and leaves out the padding that QImage adds up to a
    // multiple of 4, which is no part of the picture.
    for (int y = 0; y < image.height(); ++y)
        rows << QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 3).toHex();
    return rows;
}

QString corpus(const char *set)
{
    return QStringLiteral(QUARNEL_BMPSUITE "/") + QLatin1String(set);
}

// The sizes are 64-bit because a height of -2^31 is reported as 2147483648, which no qint32 holds.
QString too_large(qint64 width, qint64 height)
{
    return QStringLiteral("Picture too large: %1 x %2 pixels. The limit is 1000000 pixels on a side "
                          "and 1024 MiB at 24 bits per pixel").arg(width).arg(height);
}

// What loading the picture gives: its rows, or the error's text.
template <class Load>
QStringList outcome_of(Load load)
{
    // Turns success and refusal into the same type, so that one check can compare two ways of
    // loading. Other exceptions pass through.
    try {
        return rows_of(load());
    } catch (const QuarnelError &error) {
        return {error.message()};
    }
}

} // namespace

class TestBmpFile : public QObject {
    Q_OBJECT

private slots:
    void decodes_every_layout_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        BmpFields f;
        f.pixels = hex("010203 040506 0000" "0a0b0c 0d0e0f 0000"); // bottom row first
        QTest::newRow("24 bits bottom-up") << f.bytes() << QStringList{"0a0b0c0d0e0f", "010203040506"};
        f.height = -2;
        QTest::newRow("24 bits top-down") << f.bytes() << QStringList{"010203040506", "0a0b0c0d0e0f"};
        f.height = 2;
        // Leaves 14 of 16 bytes: the last row's 6 bytes of colour are whole and just its filler is
        // gone, which must still load.
        f.pixels.chop(2);
        QTest::newRow("last padding missing") << f.bytes() << QStringList{"0a0b0c0d0e0f", "010203040506"};

        BmpFields p;
        p.bits = 1;
        p.width = 3;
        p.height = 1;
        p.palette = {0x112233, 0xAABBCC};
        p.pixels = hex("a0000000"); // 1 0 1
        QTest::newRow("1 bit") << p.bytes() << QStringList{"ccbbaa332211ccbbaa"};
        p.bits = 4;
        // The high four bits of a byte are the left pixel. The index past the palette comes out as
        // the first colour, 332211.
        p.pixels = hex("10200000"); // 1 0 2; index 2 lies past the palette
        QTest::newRow("4 bits, index past palette") << p.bytes() << QStringList{"ccbbaa332211332211"};
        p.bits = 8;
        p.pixels = hex("01000100");
        QTest::newRow("8 bits") << p.bytes() << QStringList{"ccbbaa332211ccbbaa"};
        p.info_size = 12;
        QTest::newRow("OS/2 1.x, 3-byte palette") << p.bytes() << QStringList{"ccbbaa332211ccbbaa"};
        p.info_size = 64;
        QTest::newRow("OS/2 2.x") << p.bytes() << QStringList{"ccbbaa332211ccbbaa"};

        BmpFields c;
        c.bits = 16;
        c.width = 2;
        c.height = 1;
        c.pixels = hex("ff7f 1000"); // 5-5-5 white, then blue 16 of 31
        // The words are 0x7FFF and 0x0010. Channels are scaled with rounding: 16 * 255 / 31 =
        // 131.6 gives 132, hex 84.
        QTest::newRow("16 bits default 5-5-5") << c.bytes() << QStringList{"ffffff840000"};
        c.compression = 3;
        c.masks = {0xF800, 0x07E0, 0x001F};
        c.pixels = hex("ffff 2000"); // 5-6-5 white, then green 1 of 63
        QTest::newRow("16 bits 5-6-5") << c.bytes() << QStringList{"ffffff000400"};
        c.info_size = 56;
        QTest::newRow("masks inside a 56-byte header") << c.bytes() << QStringList{"ffffff000400"};
        c.info_size = 124;
        QTest::newRow("masks inside a 124-byte header") << c.bytes() << QStringList{"ffffff000400"};
        c.info_size = 40;
        c.masks = {0xFF00, 0x00FF, 0};
        // The word 0x4080 has red 0x40 in its high byte and green 0x80 in its low one; blue has no
        // mask and stays 0.
        c.pixels = hex("8040 0000");
        QTest::newRow("channel without bits is 0") << c.bytes() << QStringList{"008040000000"};
        c.bits = 32;
        c.masks = {0x3FF00000, 0x000FFC00, 0x000003FF}; // 10 bits each
        c.pixels = hex("ffffff3f 00000800");              // white; green 512 of 1023
        // Green is 512 * 255 / 1023 = 127.6, which rounds to 128, hex 80.
        QTest::newRow("32 bits, 10-bit masks") << c.bytes() << QStringList{"ffffff008000"};
        c.compression = 0;
        c.masks.clear();
        c.pixels = hex("010203ff 040506ff");
        QTest::newRow("32 bits, unused byte") << c.bytes() << QStringList{"010203040506"};

        BmpFields r;
        r.bits = 8;
        r.compression = 1;
        r.width = 4;
        r.height = 3;
        r.palette = {0x000000, 0x0000FF, 0x00FF00};
        // Bottom row: run of 2 ones, end of line. Middle: move right 1 and up
        // 1, so the middle row stays index 0. Top: 3 literal twos at x 1, end.
        r.pixels = hex("0201 0000 0002 0101 0003 020202 00 0001");
        // The palette's 0x0000FF shows as ff0000 here, since a row lists blue first. These rows go
        // from the top down, while the codes go from the bottom up.
        const QStringList rle8_rows{"00000000ff0000ff0000ff00", "000000000000000000000000",
                                    "ff0000ff0000000000000000"};
        QTest::newRow("RLE8, skipped pixels index 0") << r.bytes() << rle8_rows;
        // Without the final 00 01, the end of the data ends the picture.
        r.pixels = hex("0201 0000 0002 0101 0003 020202 00");
        QTest::newRow("RLE8 ending without end mark") << r.bytes() << rle8_rows;
        r.pixels.clear();
        QTest::newRow("RLE8 without a code") << r.bytes() << QStringList(3, "000000000000000000000000");
        r.bits = 4;
        r.compression = 2;
        // A run repeats its two indexes in turn, so 03 12 gives 1 2 1. The literal 00 03 12 10
        // gives the same three pixels, its last half byte being filler. The fourth pixel of both
        // rows is left at index 0.
        r.pixels = hex("0312 0000 0003 1210 0000 0001");
        QTest::newRow("RLE4 run and odd literal")
            << r.bytes() << QStringList{"000000000000000000000000", "ff000000ff00ff0000000000",
                                        "ff000000ff00ff0000000000"};
    }
    void decodes_every_layout()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        QCOMPARE(rows_of(read_bmp(file)), rows);
        // Loaded from a file, the header and the pixels are read apart, and
        // 24-bit rows straight into the bitmap.
        const QTemporaryDir dir;
        write_file(dir.filePath("layout.bmp"), file);
        QCOMPARE(rows_of(load_picture(dir.filePath("layout.bmp")).bitmap()), rows);
    }

    void rejects_every_fault_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Builds a 2 x 2 picture with the 16 bytes it needs and then applies the case's change, so
        // that a refusal is down to that change.
        const auto with = [](auto change) {
            BmpFields f;
            f.pixels = QByteArray(16, '\x7f');
            change(f);
            return f.bytes();
        };
        QTest::newRow("not BM") << ("XY" + with([](BmpFields &) {}).mid(2));
        QTest::newRow("only a file header") << with([](BmpFields &) {}).left(14);
        QTest::newRow("header size 66") << with([](BmpFields &f) { f.info_size = 66; });
        QTest::newRow("zero width") << with([](BmpFields &f) { f.width = 0; });
        QTest::newRow("negative width") << with([](BmpFields &f) { f.width = -2; });
        QTest::newRow("zero height") << with([](BmpFields &f) { f.height = 0; });
        QTest::newRow("two planes") << with([](BmpFields &f) { f.planes = 2; });
        QTest::newRow("30000 bits") << with([](BmpFields &f) { f.bits = 30000; });
        QTest::newRow("2 bits") << with([](BmpFields &f) { f.bits = 2; });
        QTest::newRow("JPEG inside") << with([](BmpFields &f) { f.compression = 4; });
        QTest::newRow("RLE8 at 24 bits") << with([](BmpFields &f) { f.compression = 1; });
        // Eleven bytes are left, so colour is missing and not just the last row's 2 bytes of
        // filler.
        QTest::newRow("truncated pixels") << with([](BmpFields &f) { f.pixels.chop(5); });
        // 0xF0F0 has clear bits between set ones, while a channel's bits have to be adjacent.
        QTest::newRow("mask with a gap") << with([](BmpFields &f) {
            f.bits = 32;
            f.compression = 3;
            f.masks = {0xF0F0, 0xFF0000, 0xFF};
        });
        QTest::newRow("no palette at 8 bits") << with([](BmpFields &f) { f.bits = 8; });
        QTest::newRow("300 colours at 8 bits") << with([](BmpFields &f) {
            f.bits = 8;
            f.palette = {0, 1};
            f.colours_used = 300;
        });
        // The picture stays 2 pixels wide, so three pixels in one row are already too many.
        const auto rle = [&](const char *codes, int height = 2) {
            return with([&](BmpFields &f) {
                f.bits = 8;
                f.compression = 1;
                f.height = height;
                f.palette = {0};
                f.pixels = hex(codes);
            });
        };
        QTest::newRow("RLE run past the row") << rle("0300 0001");
        QTest::newRow("RLE literal past the row") << rle("0003 000000 00 0001");
        QTest::newRow("RLE literal past the data") << rle("0002 00");
        // Two ends of line lead from row 0 to row 2 of a picture with rows 0 and 1, so the pixel
        // after them has no place.
        QTest::newRow("RLE row past the top") << rle("0000 0000 0100 0001");
        // Moves 5 to the right in a row of 2 and then writes one pixel there.
        QTest::newRow("RLE delta then a write") << rle("0002 0500 0100");
        // The codes hold the end mark alone, so the negative height is what gets the file refused.
        QTest::newRow("RLE top-down") << rle("0001", -2);

        QByteArray pixel_offset_past_end = with([](BmpFields &) {});
        // Byte 10 is the low byte of the pixel offset, normally 54 here. 200 lies past the file's
        // 70 bytes; the 20 used below lies inside the headers.
        pixel_offset_past_end[10] = char(200);
        QTest::newRow("pixel offset past the end") << pixel_offset_past_end;
        QByteArray pixel_offset_in_header = with([](BmpFields &) {});
        pixel_offset_in_header[10] = char(20);
        QTest::newRow("pixel offset inside the header") << pixel_offset_in_header;
    }
    void rejects_every_fault()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(error_of([&] { read_bmp(file); }), "Bitmap image is not valid");
    }

    void refuses_pictures_past_the_limits_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        const auto claiming = [](qint64 width, qint64 height) {
            BmpFields f;
            f.width = qint32(width);
            f.height = qint32(height);
            f.pixels = QByteArray(16, '\x7f');
            return f.bytes();
        };
        const QString not_valid = "Bitmap image is not valid";
        QTest::newRow("20000 x 20000") << claiming(20000, 20000) << too_large(20000, 20000);
        // A row takes 16384 * 3 = 49152 bytes. 21846 rows need 1073774592, just over the
        // 1073741824 of 1 GiB; the 21845 rows of the next case need 1073725440, so that file fails
        // for its missing pixels instead.
        QTest::newRow("24-bit form past 1 GiB") << claiming(16384, 21846) << too_large(16384, 21846);
        QTest::newRow("24-bit form within 1 GiB, pixels missing") << claiming(16384, 21845) << not_valid;
        QTest::newRow("too wide") << claiming(1'000'001, 1) << too_large(1'000'001, 1);
        QTest::newRow("too high") << claiming(1, 1'000'001) << too_large(1, 1'000'001);
        // A side of exactly 1000000 is within the limit, so the complaint is about the data.
        QTest::newRow("widest, pixels missing") << claiming(1'000'000, 1) << not_valid;
        // Negating the smallest qint32 overflows in 32 bits, so the number of rows has to be
        // worked out in a type that can hold 2^31.
        QTest::newRow("2^31 rows top-down")
            << claiming(2, std::numeric_limits<qint32>::min()) << too_large(2, qint64{1} << 31);
        // Past the width QImage itself can hold, which used to say "Out of memory".
        BmpFields rle;
        rle.bits = 8;
        rle.compression = 1;
        rle.width = 90'000'000;
        rle.height = 1;
        rle.palette = {0};
        rle.pixels = hex("0001");
        // Run lengths can describe a huge picture in a few bytes, so the file's length cannot rule
        // this one out and the limit has to.
        QTest::newRow("RLE8 claiming 90000000 x 1 in 60 bytes") << rle.bytes() << too_large(90'000'000, 1);
    }
    void refuses_pictures_past_the_limits()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QCOMPARE(error_of([&] { read_bmp(file); }), error);
    }

    void data_the_file_cannot_hold_is_refused_before_allocating()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer needs more address space than the limit this test sets");
#endif
        // 16384 x 16384 pixels would take 768 MiB; the process may have 512 MiB.
        BmpFields f;
        f.width = f.height = 16384;
        f.pixels = QByteArray(64, '\x01');
        rlimit before{};
        getrlimit(RLIMIT_DATA, &before);
        rlimit limit = before;
        // Lowers the soft limit alone; the hard one stays, so the process may raise it again
        // afterwards.
        limit.rlim_cur = rlim_t{512} << 20;
        setrlimit(RLIMIT_DATA, &limit);
        const QString message = error_of([&] { read_bmp(f.bytes()); });
        // Put back before the comparison, since a failing QCOMPARE returns at once and would leave
        // the limit on for the tests that follow.
        setrlimit(RLIMIT_DATA, &before);
        QCOMPARE(message, "Bitmap image is not valid");
    }

    void few_bytes_of_run_lengths_fill_a_large_picture()
    {
        // Found by fuzzing: a 76-byte file describes 50 million x 4 pixels.
        // Every pixel the stream leaves out takes the palette's first colour.
        BmpFields f;
        f.bits = 8;
        f.compression = 1;
        // A row takes 300009 bytes, no multiple of 4, so the image's lines end in padding as well.
        f.width = 100'003;
        f.height = 3;
        f.palette = {0x123456, 0xABCDEF};
        f.pixels = hex("0201 0000 0000 0001"); // bottom row: two pixels of index 1
        const QImage image = read_bmp(f.bytes());
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                // Row 2 is the bottom one, where the stream begins; its first two pixels have
                // index 1 and the rest of the picture index 0.
                const bool written = y == 2 && x < 2;
                const QByteArray pixel(reinterpret_cast<const char *>(row + x * 3), 3);
                if (pixel != (written ? hex("efcdab") : hex("563412")))
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2 is %3").arg(x).arg(y).arg(pixel.toHex())));
            }
        }
    }

    void empty_file_is_an_empty_bitmap()
    {
        // No bytes at all give a null image and no error, unlike a file cut short after its file
        // header.
        QVERIFY(read_bmp(QByteArrayView()).isNull());
    }

    void corpus_good_files_decode_as_qt_does_where_qt_is_right_data()
    {
        QTest::addColumn<QString>("path");
        if (!QDir(corpus("g")).exists())
            QSKIP("BMP corpus not found beside the project (../shared/bmpsuite/g)");
        for (const QString &name : QDir(corpus("g")).entryList({"*.bmp"}, QDir::Files))
            QTest::newRow(qPrintable(name)) << corpus("g") + "/" + name;
    }
    void corpus_good_files_decode_as_qt_does_where_qt_is_right()
    {
        QFETCH(QString, path);
        const QImage ours = read_bmp(content_of(path));
        QImage qt = QImage(path).convertToFormat(bitmap_format);
        // Two null images would pass the comparisons below, so a failure of both readers has to be
        // caught here.
        QVERIFY(!ours.isNull());
        QCOMPARE(load_picture(path).bitmap(), ours);
        QCOMPARE(ours.size(), qt.size());
        if (path.contains("rgb16")) {
            // Qt widens a 5-bit channel by shifting (31 becomes 248); this
            // reader scales exactly (31 becomes 255). Undo Qt's shift to compare.
            const bool six_bit_green = path.contains("565");
            for (int y = 0; y < qt.height(); ++y) {
                uchar *row = qt.scanLine(y);
                for (int i = 0; i < qt.width() * 3; ++i) {
                    // The bytes run blue, green, red, so the middle one of each three is green,
                    // which has 6 bits in 5-6-5.
                    const int bits = six_bit_green && i % 3 == 1 ? 6 : 5;
                    const int max = (1 << bits) - 1;
                    // Adding max / 2 rounds to the nearest value: Qt's 128 goes back to 16 of 31,
                    // and (16 * 255 + 15) / 31 gives 132.
                    row[i] = uchar(((row[i] >> (8 - bits)) * 255 + max / 2) / max);
                }
            }
        }
        QCOMPARE(rows_of(ours), rows_of(qt));
    }

    void corpus_bad_files_are_rejected_or_fully_decoded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("decoded");
        if (!QDir(corpus("b")).exists())
            QSKIP("BMP corpus not found beside the project (../shared/bmpsuite/b)");
        // Fields nothing depends on are ignored; every other fault is refused.
        const QStringList decoded{"badbitssize.bmp", "baddens1.bmp", "baddens2.bmp", "badfilesize.bmp",
                                  "pal8badindex.bmp", "rgb16-880.bmp"};
        for (const QString &name : QDir(corpus("b")).entryList({"*.bmp"}, QDir::Files))
            QTest::newRow(qPrintable(name)) << corpus("b") + "/" + name << decoded.contains(name);
    }
    void corpus_bad_files_are_rejected_or_fully_decoded()
    {
        QFETCH(QString, path);
        QFETCH(bool, decoded);
        try {
            const QImage image = read_bmp(content_of(path));
            QVERIFY2(decoded, "decoded a file that should be refused");
            QCOMPARE(image.size(), QSize(127, 64));
        } catch (const QuarnelError &error) {
            QVERIFY2(!decoded, qPrintable(error.message()));
            // A header may claim a picture past the limits, and is told so.
            if (path.endsWith("/reallybig.bmp"))
                QCOMPARE(error.message(), too_large(3'000'000, 2'000'000));
            else
                QCOMPARE(error.message(), "Bitmap image is not valid");
        }
        // Loading from the path must give the same rows, or the same message, as decoding the
        // bytes in memory.
        QCOMPARE(outcome_of([&] { return load_picture(path).bitmap(); }), outcome_of([&] { return read_bmp(content_of(path)); }));
    }

    void writes_a_24_bit_file_byte_for_byte()
    {
        QImage image(2, 2, bitmap_format);
        // The lines are filled one at a time, as each has 6 bytes of colour but takes 8 in the
        // image.
        std::memcpy(image.scanLine(0), hex("010203040506").constData(), 6);
        std::memcpy(image.scanLine(1), hex("0a0b0c0d0e0f").constData(), 6);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(write_bmp(buffer, image));
        // The file size 0x46 is 70 bytes, 54 of headers and two rows of 8; the size of the pixels
        // alone is 0x10, or 16.
        QCOMPARE(buffer.data().toHex(),
                 QByteArray("424d46000000" "00000000" "36000000" // file header
                            "28000000" "02000000" "02000000" "0100" "1800" "00000000" "10000000"
                            "00000000" "00000000" "00000000" "00000000"
                            "0a0b0c0d0e0f0000" "0102030405060000")); // bottom row first, padded
    }

    void written_files_read_back_unchanged_data()
    {
        QTest::addColumn<QSize>("size");
        // Widths 1 to 4 need 1, 2, 3 and 0 bytes of padding after a row, which covers each
        // possible amount; 1601 needs 1 after its 4803 bytes.
        for (int width : {1, 2, 3, 4, 5, 1601})
            QTest::newRow(qPrintable(QString::number(width))) << QSize(width, 3);
    }
    void written_files_read_back_unchanged()
    {
        QFETCH(QSize, size);
        const QImage image = noise_image(size.width(), size.height(), 11);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(write_bmp(buffer, image));
        QCOMPARE(read_bmp(buffer.data()), image);
        // Qt reads the file too, so that a mistake shared by write_bmp and read_bmp does not go
        // unnoticed.
        QCOMPARE(QImage::fromData(buffer.data(), "BMP").convertToFormat(bitmap_format), image);
    }
};

QTEST_GUILESS_MAIN(TestBmpFile)
#include "test_bmp_file.moc"
