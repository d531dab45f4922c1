// FITS and TIFF files made here with cfitsio and libtiff themselves, read
// through the loading path, and the export's round trips.
#include "imaging/dark_correction.h"
#include "formats/fits_file.h"
#include "formats/picture_file.h"
#include "formats/tiff_file.h"
#include "imaging/frame_facts.h"
#include "file_fixtures.h"
#include "picture_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

// Checks the loading and export of pictures against files whose content is known: FITS and TIFF
// bytes are made with cfitsio and libtiff, written into one temporary folder, read with
// load_picture(), and in the later slots written again with save_picture() or
// write_fits_in_bands(). The slots work in pairs: the one ending in _data fills a table, and its
// partner runs once for each row, fetching the columns by name. The helpers in front of the class
// work out the expected samples without the reader's help, or patch sound files into lying ones of
// the same layout. The slots share the folder and reuse names in it, so each writes its input
// before it loads it.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();


// What a reader must give: the picture's samples, row 0 at the top and
// blue first, as bytes of the expected sample type.
struct Expected {
    // Sets how many bytes each value takes in `samples`: 1 for uint8, 2 for uint16, 4 for float32.
    SampleType type;
    int channels;
    QSize size;
    // Rows back to back with no padding between them, so the length is width x height x channels x
    // bytes a sample: 5 x 4 colour pixels of 16 bits make 120 bytes.
    QByteArray samples;
};

// Gives one sample as it lies in memory, in the machine's own byte order, so that the result can
// be compared byte for byte with a loaded picture. For the two integer types `v` must lie within
// the type's range, since C++ leaves converting a double beyond it undefined; a fraction is cut
// off, not rounded.
QByteArray sample_bytes_of(SampleType type, double v)
{
    QByteArray out;
    switch (type) {
    case SampleType::uint8: {
        const auto s = std::uint8_t(v);
        out.append(reinterpret_cast<const char *>(&s), 1);
        break;
    }
    case SampleType::uint16: {
        const auto s = std::uint16_t(v);
        out.append(reinterpret_cast<const char *>(&s), 2);
        break;
    }
    case SampleType::float32: {
        // Narrowing to float keeps NaN, the infinities and the sign of -0.0, and turns a value
        // such as 1e-40 into a float denormal. All of these show in the bytes, where comparing
        // numbers would take -0.0 for 0.0 and NaN for unequal to itself.
        const auto s = float(v);
        out.append(reinterpret_cast<const char *>(&s), 4);
        break;
    }
    }
    return out;
}

// FITS rows run upwards, TIFF rows downwards; both keep red first.
Expected expected_picture(SampleType type, int channels, QSize size, const Values &values, bool rows_upwards)
{
    Expected expected{type, channels, size, QByteArray()};
    // Walks the picture in its own order and asks `values` in the file's. With 4 rows running
    // upwards, picture row 0 comes from file row 3. With 3 channels, c = 0 (blue) comes from file
    // channel 2 and c = 2 (red) from channel 0; with any other count each sample comes from
    // channel 0.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < channels; ++c)
                expected.samples += sample_bytes_of(
                    type, values(x, rows_upwards ? size.height() - 1 - y : y, channels == 3 ? 2 - c : 0));
    return expected;
}

// What the program writes to the terminal (standard error) while it lives.
class TerminalOutput {
public:
    // Keeps a duplicate of descriptor 2, then points descriptor 2 at a temporary file. Redirecting
    // the descriptor and not the stdio stream also catches output that a library writes to it
    // directly.
    TerminalOutput()
        : saved_(::dup(2))
    {
        // Text still buffered at this moment belongs to the terminal; without the flush it would
        // end up in the file and count as output of the code being watched.
        std::fflush(stderr);
        ::dup2(::fileno(file_), 2);
    }
    // Puts standard error back even where text() was never called, as when a check returns from
    // the test early. After text() the restore does nothing and only the file is closed.
    ~TerminalOutput()
    {
        restore();
        std::fclose(file_);
    }
    // Ends the capture: whatever is written to standard error after this call goes to the terminal
    // again. A second call reads the same bytes once more.
    QByteArray text()
    {
        restore();
        // The redirected descriptor shares its position with file_, so the captured writes have
        // left it at the end. Reading has to start from byte 0 again.
        std::rewind(file_);
        QByteArray out;
        char buffer[256];
        // Reads until a read gives nothing: 600 captured bytes come as 256, 256 and 88, and the
        // fourth read ends the loop.
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, qsizetype(got));
        return out;
    }

private:
    // Runs from both text() and the destructor, so it must stand being called twice; saved_ tells
    // whether there is still something to put back.
    void restore()
    {
        if (saved_ < 0)
            return;
        // Flushes while descriptor 2 still leads to the file. Once it is switched back, buffered
        // text would go to the terminal and be missing from text().
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Marks the duplicate as spent. Without this a second call would copy a closed descriptor,
        // or an unrelated file that has been given its number since, over standard error.
        saved_ = -1;
    }
    // Open before the constructor's body runs, which needs its descriptor. A file from tmpfile()
    // has no name to clean up and is gone once it is closed.
    std::FILE *file_ = std::tmpfile();
    // The duplicate of the terminal's descriptor, or -1 once standard error has been put back.
    int saved_;
};

// Where the first tile of a tile-compressed file lies: its descriptor in
// the table (length, then heap offset, each 32 bits big-endian) and its
// compressed bytes in the heap.
struct FirstTile {
    // An offset from the start of the file, as `bytes` is too. The tests patch the tile's length
    // at this place and its heap offset 4 bytes further on.
    qsizetype descriptor;
    qsizetype bytes;
    // In bytes as compressed, not in pixels.
    qsizetype length;
};

// Lets cfitsio find the table and its descriptor, then turns the heap offset into an offset in the
// file, so that a test can overwrite exactly the bytes it means to. Stops the program if the
// layout is not the one that FirstTile describes.
FirstTile first_tile_of(const QByteArray &file)
{
    // cfitsio takes a pointer to writable memory even for reading. The file is opened READONLY and
    // without a function to grow the memory, and it is closed before `file` can go away.
    void *memory = const_cast<char *>(file.constData());
    std::size_t size = std::size_t(file.size());
    fitsfile *fits = nullptr;
    int status = 0, column = 0;
    fits_open_memfile(&fits, "fixture", READONLY, &memory, &size, 0, nullptr, &status);
    // A tile-compressed image is a binary table in an extension, and a primary header comes before
    // it: the table is the second header unit, counted from 1.
    fits_movabs_hdu(fits, 2, nullptr, &status);
    LONGLONG header_start = 0, data_start = 0, data_end = 0, length = 0, offset = 0;
    fits_get_hduaddrll(fits, &header_start, &data_start, &data_end, &status);
    long row_bytes = 0, rows = 0;
    // These are the table's own axes, not the picture's: NAXIS1 is the length of a table row in
    // bytes, NAXIS2 the number of rows, one for each tile.
    fits_read_key_lng(fits, "NAXIS1", &row_bytes, nullptr, &status);
    fits_read_key_lng(fits, "NAXIS2", &rows, nullptr, &status);
    fits_get_colnum(fits, CASEINSEN, const_cast<char *>("COMPRESSED_DATA"), &column, &status);
    fits_read_descriptll(fits, column, 1, &length, &offset, &status);
    fits_close_file(fits, &status);
    // cfitsio's functions do nothing once `status` is set, so one check covers all the calls
    // above. The column must be the first of the table, because only then does its descriptor for
    // tile 1 lie right at the start of the data.
    if (status || column != 1)
        qFatal("fixture: no first tile");
    // The heap follows the table's rows. With the data at byte 5760, 30 rows of 8 bytes and a heap
    // offset of 0, the tile's bytes start at 5760 + 240 = 6000.
    return {qsizetype(data_start), qsizetype(data_start + row_bytes * rows + offset), qsizetype(length)};
}

// Overwrites four bytes in a copy, so the caller's array stays sound for the next row and no
// offset in the file moves. FITS stores its integers big-endian; `at` and the three bytes after it
// must lie within the file.
QByteArray with_big_endian(QByteArray file, qsizetype at, quint32 value)
{
    qToBigEndian(value, file.data() + at);
    return file;
}

// A little-endian TIFF with the first directory's entry for `tag` made a
// LONG of `value`, as a lying file has it.
QByteArray with_directory_entry(QByteArray file, quint16 tag, quint32 value)
{
    // A TIFF header is 8 bytes long, and its last four give the place of the first directory. The
    // directory opens with a two-byte count of its entries.
    const qsizetype directory = qsizetype(qFromLittleEndian<quint32>(file.constData() + 4));
    const int entries = qFromLittleEndian<quint16>(file.constData() + directory);
    for (int i = 0; i < entries; ++i) {
        // Entries follow the count and take 12 bytes each: tag (2), type (2), count (4), value
        // (4). The third one, i = 2, starts 26 bytes into the directory.
        char *entry = file.data() + directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) != tag)
            continue;
        // The type has to change along with the value, since libtiff may have written the tag as a
        // SHORT, whose reader takes two bytes: 65536 would then read as 0. With type LONG and
        // count 1 the four value bytes hold the number itself.
        qToLittleEndian(quint16(TIFF_LONG), entry + 2);
        qToLittleEndian(quint32(1), entry + 4);
        qToLittleEndian(value, entry + 8);
        return file;
    }
    // A tag that is absent stops the run. Returning the file unpatched would let a test examine a
    // sound file while it believes it is looking at a lying one.
    qFatal("no tag %d", tag);
}

// The FITS file compressed by cfitsio in tiles of these sides (a plane a
// tile deep), Rice-coded.
QByteArray compressed_in_tiles(const QByteArray &plain, QList<long> tile)
{
    // cfitsio compresses from file to file here. The folder and both files go when the function
    // returns, so the result is read into memory before that.
    const QTemporaryDir folder;
    const QString in_path = folder.filePath(QStringLiteral("plain.fits"));
    const QString out_path = folder.filePath(QStringLiteral("tiled.fz"));
    write_file(in_path, plain);
    fitsfile *in = nullptr, *out = nullptr;
    int status = 0;
    fits_open_file(&in, in_path.toLocal8Bit().constData(), READONLY, &status);
    fits_create_file(&out, out_path.toLocal8Bit().constData(), &status);
    // The kind of compression and the tile's sides are settings of the output file. They must be
    // set before fits_img_compress(), which creates the compressed image from them.
    fits_set_compression_type(out, RICE_1, &status);
    fits_set_tile_dim(out, int(tile.size()), tile.data(), &status);
    fits_img_compress(in, out, &status);
    // The output is complete on disk only once it is closed, so the close comes before its bytes
    // are read back, and before the check of `status`, which also covers a failure to close.
    fits_close_file(out, &status);
    fits_close_file(in, &status);
    if (status)
        qFatal("fixture: compression failed with status %d", status);
    return content_of(out_path);
}

} // namespace

// Qt Test keeps the columns of a table by their Qt meta-type, so the enumeration must be known to
// that system before addColumn<SampleType>() and QFETCH can use it. The declaration has to stand
// outside any namespace.
Q_DECLARE_METATYPE(SampleType)

class TestPictureFiles : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

private slots:
    // Each row holds a file's bytes and what load_picture() must make of them. The file name
    // counts as well: both the row order expected here and the kind of file expected by
    // files_are_read() follow from whether it contains ".f".
    void files_are_read_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<QString>("bayer_pattern");

        // Gives every sample of a 5 x 4 picture its own value, so that swapped rows, columns or
        // channels show: x = 4, y = 3, c = 2 gives 4 + 21 + 106 = 131 steps. The largest step
        // count also sets which sample type a row can expect.
        const auto ramp = [](double base, double step) {
            return Values([=](int x, int y, int c) { return base + step * (x + 7 * y + 53 * c); });
        };
        // Takes the same `values` that made the file and turns them into the picture's order. The
        // rows are taken as running upwards for a name such as "a.fz" and downwards for "a.tiff",
        // which has no ".f" in it.
        const auto row = [&](const char *name, const QString &file, const QByteArray &content, SampleType type,
                             int channels, QSize size, const Values &values, const QString &pattern = QString()) {
            const Expected expected = expected_picture(type, channels, size, values, file.contains(u".f"));
            QTest::newRow(name) << file << content << type << channels << size << expected.samples << pattern;
        };
        // Width and height differ, so that mixing up the two axes cannot go unnoticed.
        const QSize small(5, 4);
        const QList<long> mono{5, 4}, colour{5, 4, 3};
        row("FITS BITPIX 8", "a.fits", fits_fixture(BYTE_IMG, mono, ramp(3, 1)), SampleType::uint8, 1, small, ramp(3, 1));
        // The values reach 25 x 2600 = 65000. In the file they are signed, less BZERO: 0 is stored
        // as -32768 and 65000 as 32232, so the reader has to add 32768 to get them back.
        row("FITS BITPIX 16 BZERO 32768", "a.fit", fits_fixture(SHORT_IMG, mono, ramp(0, 2600), 32768),
            SampleType::uint16, 1, small, ramp(0, 2600));
        // Signed 16-bit data without BZERO whose samples lie between 0 and 13100: the sample type
        // follows from the values found, so uint16 holds them.
        row("FITS BITPIX 16, within 16 bits unsigned", "a.fts", fits_fixture(SHORT_IMG, colour, ramp(0, 100)),
            SampleType::uint16, 3, small, ramp(0, 100));
        // Values from -20 to 5: a single negative sample is enough to make the whole picture
        // float, since uint16 cannot hold it.
        row("FITS BITPIX 16, negative", "a.fits", fits_fixture(SHORT_IMG, mono, ramp(-20, 1)), SampleType::float32, 1,
            small, ramp(-20, 1));
        row("FITS BITPIX 32, within 16 bits unsigned", "a.fits", fits_fixture(LONG_IMG, mono, ramp(0, 1000)),
            SampleType::uint16, 1, small, ramp(0, 1000));
        // The last sample is 25 x 3000 = 75000, past 65535, so the picture becomes float. The row
        // above stops at 25000 and stays 16-bit.
        row("FITS BITPIX 32, past 16 bits", "a.fits", fits_fixture(LONG_IMG, mono, ramp(0, 3000)),
            SampleType::float32, 1, small, ramp(0, 3000));
        // Seven awkward values in turn, chosen by position, so that each occurs in the 5 x 4
        // picture. The comparison is made on bytes, which lets NaN match NaN and tells -0.0 from
        // 0.0.
        const Values specials = [](int x, int y, int c) {
            const double v[] = {nan_value, inf_value, -inf_value, -0.0, 1e-3, 65535.5, 0.25};
            return v[(x + 5 * y + c) % 7];
        };
        row("FITS BITPIX -32 colour, NaN and infinity", "a.fits", fits_fixture(FLOAT_IMG, colour, specials),
            SampleType::float32, 3, small, specials);
        // Steps of a quarter up to 6.75 are exact in single precision, so narrowing the doubles
        // loses nothing and the bytes can be compared.
        row("FITS BITPIX -64", "a.fits", fits_fixture(DOUBLE_IMG, mono, ramp(0.5, 0.25)), SampleType::float32, 1,
            small, ramp(0.5, 0.25));
        row("FITS tile-compressed", "a.fz", fits_fixture(USHORT_IMG, QList<long>{40, 30}, ramp(1000, 11), 0, 1, true),
            SampleType::uint16, 1, QSize(40, 30), ramp(1000, 11));
        row("FITS image in an extension", "a.fits",
            fits_fixture(FLOAT_IMG, mono, ramp(1, 1), 0, 1, false, true), SampleType::float32, 1, small, ramp(1, 1));
        // The card's text is padded with blanks and followed by a comment; the pattern expected
        // from it is the bare "RGGB".
        row("FITS colour filter array", "a.fits",
            fits_fixture(USHORT_IMG, mono, ramp(500, 1), 0, 1, false, false,
                         {QStringLiteral("BAYERPAT= 'RGGB    '           / colour filter array")}),
            SampleType::uint16, 1, small, ramp(500, 1), QStringLiteral("RGGB"));
        // Axes of length 1 after the picture's own, as some programs write a
        // mono frame.
        row("FITS NAXIS 3, one plane", "a.fits", fits_fixture(USHORT_IMG, QList<long>{5, 4, 1}, ramp(9, 3)),
            SampleType::uint16, 1, small, ramp(9, 3));
        row("FITS NAXIS 4, mono", "a.fits", fits_fixture(USHORT_IMG, QList<long>{5, 4, 1, 1}, ramp(9, 3)),
            SampleType::uint16, 1, small, ramp(9, 3));
        // A last axis of length 1 adds nothing, so 5 x 4 x 3 x 1 is an ordinary colour picture.
        // The refused files further down include 4 x 4 x 1 x 2, where the extra axis does hold
        // more.
        row("FITS NAXIS 4, colour", "a.fits", fits_fixture(FLOAT_IMG, QList<long>{5, 4, 3, 1}, ramp(0.5, 2)),
            SampleType::float32, 3, small, ramp(0.5, 2));
        // Naming the order that holds without the card must change nothing: the expected samples
        // are worked out upwards, as for a file that has no ROWORDER.
        row("FITS ROWORDER BOTTOM-UP", "a.fits",
            fits_fixture(USHORT_IMG, mono, ramp(7, 5), 0, 1, false, false, {QStringLiteral("ROWORDER= 'BOTTOM-UP'")}),
            SampleType::uint16, 1, small, ramp(7, 5));
        // Samples read straight from the file into the picture, in bands
        // of rows (at most 512 a read): each row lands where the row order
        // puts it, each plane in its channel.
        const QList<long> tall_colour{3, 1100, 3};
        // With at most 512 rows a read, 1100 rows take at least three reads, the last one a short
        // one. The largest sample is 7801 x 8 = 62408, just within 16 bits.
        row("FITS BITPIX 16 BZERO 32768 colour, many bands", "a.fits",
            fits_fixture(SHORT_IMG, tall_colour, ramp(0, 8), 32768), SampleType::uint16, 3, QSize(3, 1100), ramp(0, 8));
        // The remainder keeps the values within a byte; over 1100 rows the plain ramp would go far
        // past 255.
        row("FITS BITPIX 8 colour, many bands", "a.fits",
            fits_fixture(BYTE_IMG, tall_colour, [](int x, int y, int c) { return (x + 7 * y + 53 * c) % 256; }),
            SampleType::uint8, 3, QSize(3, 1100), [](int x, int y, int c) { return (x + 7 * y + 53 * c) % 256; });
        // Written out without `row`, because that helper takes the rows of any FITS name as
        // running upwards. Here the picture's row 0 is the file's first row, hence the `false`.
        QTest::newRow("FITS BITPIX -32, many bands, ROWORDER TOP-DOWN")
            << "a.fits"
            << fits_fixture(FLOAT_IMG, QList<long>{5, 1500}, ramp(0.25, 0.5), 0, 1, false, false,
                            {QStringLiteral("ROWORDER= 'TOP-DOWN'")})
            << SampleType::float32 << 1 << QSize(5, 1500)
            << expected_picture(SampleType::float32, 1, QSize(5, 1500), ramp(0.25, 0.5), false).samples << QString();
        // The file's first row is the top one.
        for (const bool compressed : {false, true}) {
            // The compressed file gets a larger picture than the plain one. Both must put the
            // file's first row at the top, whichever way the samples are read.
            const QSize size = compressed ? QSize(40, 30) : small;
            const QByteArray content = fits_fixture(USHORT_IMG, QList<long>{size.width(), size.height()}, ramp(7, 5), 0,
                                                    1, compressed, false, {QStringLiteral("ROWORDER= 'TOP-DOWN'")});
            QTest::newRow(compressed ? "FITS ROWORDER TOP-DOWN, tile-compressed" : "FITS ROWORDER TOP-DOWN")
                << (compressed ? "a.fits.fz" : "a.fits") << content << SampleType::uint16 << 1 << size
                << expected_picture(SampleType::uint16, 1, size, ramp(7, 5), false).samples << QString();
        }

        // Tiles of many rows, cut at the picture's edges, and one tile of
        // the whole picture: each read a row of tiles at a time.
        const QList<long> odd_mono{37, 23}, odd_colour{37, 23, 3};
        // The tiles do not divide the picture: 37 columns make tiles of 16, 16 and 5, and 23 rows
        // make 8, 8 and 7. That is 9 tiles a plane and 27 for the three planes, those at the edges
        // cut short.
        row("FITS tile-compressed colour, tiles of 16 x 8", "a.fz",
            compressed_in_tiles(fits_fixture(USHORT_IMG, odd_colour, ramp(900, 13)), {16, 8, 1}), SampleType::uint16,
            3, QSize(37, 23), ramp(900, 13));
        // 16-bit mono tiles of whole rows are decoded into the picture's
        // own rows: several rows a tile, the last cut short, or one tile.
        row("FITS tile-compressed 16-bit, tiles of 37 x 8", "a.fz",
            compressed_in_tiles(fits_fixture(USHORT_IMG, odd_mono, ramp(900, 13)), {37, 8}), SampleType::uint16, 1,
            QSize(37, 23), ramp(900, 13));
        // The ramp falls from 60000 to 41570, so every sample lies past 32767 and would come out
        // wrong if it were taken as signed.
        row("FITS tile-compressed 16-bit, one tile", "a.fz",
            compressed_in_tiles(fits_fixture(USHORT_IMG, odd_mono, ramp(60000, -97)), {37, 23}), SampleType::uint16, 1,
            QSize(37, 23), ramp(60000, -97));
        // Samples from -300 to 1030 need a float picture, so these tiles cannot be decoded
        // straight into rows of 16-bit samples.
        row("FITS tile-compressed, one tile", "a.fz",
            compressed_in_tiles(fits_fixture(SHORT_IMG, odd_mono, ramp(-300, 7)), {37, 23}), SampleType::float32, 1,
            QSize(37, 23), ramp(-300, 7));
        // BLANK marks undefined samples of integer data: they become NaN in
        // a float picture. A BLANK that no sample holds changes nothing.
        const Values with_blanks = [](int x, int y, int) { return (x + y) % 4 == 0 ? -32768.0 : 10.0 * x + y; };
        // The same condition as in `with_blanks`, so that NaN is expected exactly where the
        // undefined value was written: at x = 1, y = 3 both take the special case, at x = 2, y = 1
        // both give 21.
        const Values undefined = [](int x, int y, int) { return (x + y) % 4 == 0 ? nan_value : 10.0 * x + y; };
        // BLANK is compared with the number stored in the file, before BZERO is added, which is
        // what the next rows turn on.
        const QStringList blank{QStringLiteral("BLANK   =               -32768")};
        row("FITS BITPIX 16 with BLANK samples", "a.fits", fits_fixture(SHORT_IMG, mono, with_blanks, 0, 1, false, false, blank),
            SampleType::float32, 1, small, undefined);
        // With BZERO 32768 a sample of 0 is stored as -32768, the BLANK value. The other samples
        // cannot be 0 by chance, because the only place where 10 x + y is 0 is x = y = 0, itself a
        // blank.
        row("FITS BITPIX 16 BZERO 32768 with BLANK samples", "a.fits",
            fits_fixture(USHORT_IMG, mono, [](int x, int y, int) { return (x + y) % 4 == 0 ? 0.0 : 10.0 * x + y; }, 0, 1,
                         false, false, blank),
            SampleType::float32, 1, small, undefined);
        // The samples run from 1 to 26 and are stored from -32767 upwards, so none equals BLANK.
        // The card alone must not turn the picture into float.
        row("FITS BITPIX 16 BZERO 32768, BLANK that no sample holds", "a.fits",
            fits_fixture(USHORT_IMG, mono, ramp(1, 1), 0, 1, false, false, blank), SampleType::uint16, 1, small,
            ramp(1, 1));
        // 23 rows in tiles of 5 make five tiles, the last of 3 rows, and undefined samples occur
        // in all of them.
        row("FITS tile-compressed with BLANK samples", "a.fz",
            compressed_in_tiles(fits_fixture(SHORT_IMG, odd_mono, with_blanks, 0, 1, false, false, blank), {37, 5}),
            SampleType::float32, 1, QSize(37, 23), undefined);
        // BSCALE and BZERO as the standard applies them, denormals
        // included: 1E-320 is no normal double, and cfitsio drops it.
        // (cfitsio would scale the fixture's own samples by cards it
        // writes: they take the place of placeholders in the bytes.)
        const auto with_cards = [&](const QStringList &cards) {
            // The placeholders fill a whole 80-byte card, and so does each replacement, so every
            // later card and the data stay where they were.
            const QByteArray first = QByteArray("PLACEHL1= 0").leftJustified(80, ' ');
            const QByteArray second = QByteArray("PLACEHL2= 0").leftJustified(80, ' ');
            // Samples of 1 to 26 go in unscaled, and the cards are exchanged in the finished
            // bytes. Where only one card is given, cards.value(1) is empty and the second
            // placeholder becomes a blank card.
            return fits_fixture(SHORT_IMG, mono, ramp(1, 1), 0, 1, false, false,
                                {QString::fromLatin1(first), QString::fromLatin1(second)})
                .replace(first, cards.value(0).toLatin1().leftJustified(80, ' '))
                .replace(second, cards.value(1).toLatin1().leftJustified(80, ' '));
        };
        // 26 x 1E-320 is far below the smallest float, so every sample rounds to 0. A reader that
        // ignored the card would give 1 to 26.
        row("FITS BSCALE 1E-320", "a.fits", with_cards({QStringLiteral("BSCALE  =               1E-320")}),
            SampleType::float32, 1, small, [](int, int, int) { return 0.0; });
        // FITS allows D as well as E before the exponent. The scaled samples vanish beside BZERO,
        // which leaves 0.5 everywhere.
        row("FITS BSCALE 1D-320, BZERO 0.5", "a.fits",
            with_cards({QStringLiteral("BSCALE  =               1D-320"), QStringLiteral("BZERO   =                  0.5")}),
            SampleType::float32, 1, small, [](int, int, int) { return 0.5; });
        // 1e-40 is below the smallest normal float, about 1.2e-38, yet a denormal float can still
        // hold it. The samples must come out as these small numbers, not as zeros.
        row("FITS BSCALE 1E-40, float denormals", "a.fits", with_cards({QStringLiteral("BSCALE  =                1E-40")}),
            SampleType::float32, 1, small, [=](int x, int y, int c) { return ramp(1, 1)(x, y, c) * 1e-40; });

        // A scratch file that each TIFF row writes over. The fixture returns the file's bytes, so
        // rows already in the table keep their own.
        const QString tiff = folder_.filePath(QStringLiteral("fixture.tif"));
        // Fills the expected channels and mosaic pattern from the layout that made the file, so
        // the two cannot drift apart. The braces in the calls below follow the order of
        // TiffLayout's fields: bits, format, channels, compression, tile, planar, cfa.
        const auto tiff_row = [&](const char *name, const TiffLayout &layout, SampleType type, QSize size,
                                  const Values &values) {
            row(name, QStringLiteral("a.tiff"), tiff_fixture(tiff, size, layout, values), type, layout.channels, size,
                values, layout.cfa);
        };
        tiff_row("TIFF 8-bit mono", {8, SAMPLEFORMAT_UINT, 1}, SampleType::uint8, small, ramp(2, 1));
        // The fixture puts 3 rows in a strip, so 10 rows end with a strip of a single row.
        tiff_row("TIFF 16-bit colour, LZW", {16, SAMPLEFORMAT_UINT, 3, COMPRESSION_LZW}, SampleType::uint16,
                 QSize(33, 10), ramp(7, 97));
        // A planar file holds all of one colour before the next, so the reader has to bring three
        // separate runs of samples together in each pixel.
        tiff_row("TIFF 16-bit colour, deflate, planar", {16, SAMPLEFORMAT_UINT, 3, COMPRESSION_ADOBE_DEFLATE, 0, true},
                 SampleType::uint16, QSize(9, 7), ramp(7, 301));
        // 37 x 20 pixels need three tiles across and two down. The last column of tiles has 5
        // columns of picture and the last row 4 rows; the rest of those tiles is filling that must
        // not show.
        tiff_row("TIFF 16-bit mono, tiles cut at the edges", {16, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, 16},
                 SampleType::uint16, QSize(37, 20), ramp(0, 13));
        // TIFF/EP's colour filter array tags name the mosaic as BAYERPAT does.
        tiff_row("TIFF 16-bit colour filter array, RGGB", {16, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, 0, false, "RGGB"},
                 SampleType::uint16, small, ramp(500, 1));
        // The tag holds numbers, not letters: the fixture writes G, B, R, G as 1, 2, 0, 1, and the
        // loaded picture has to name them as letters again.
        tiff_row("TIFF 16-bit colour filter array, GBRG", {16, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, 0, false, "GBRG"},
                 SampleType::uint16, small, ramp(500, 1));
        tiff_row("TIFF float mono, NaN and infinity", {32, SAMPLEFORMAT_IEEEFP, 1}, SampleType::float32, small,
                 specials);
        // The only tile is 64 x 64 for a picture of 20 x 17, so the rows in the tile are longer
        // than those of the picture and cannot be copied as one block.
        tiff_row("TIFF 8-bit mono, one tile larger than the picture", {8, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, 64},
                 SampleType::uint8, QSize(20, 17), ramp(1, 1));
        tiff_row("TIFF float colour, tiled", {32, SAMPLEFORMAT_IEEEFP, 3, COMPRESSION_NONE, 16},
                 SampleType::float32, QSize(20, 17), ramp(0.5, 0.125));
    }
    // Runs once for each row of the table. The type, channels and size are compared before the
    // samples, so that a failure names the simplest difference first.
    void files_are_read()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, size);
        QFETCH(QByteArray, samples);
        QFETCH(QString, bayer_pattern);
        const QString path = folder_.filePath(name);
        write_file(path, content);
        const Picture picture = load_picture(path);
        QCOMPARE(picture.sample_type(), type);
        QCOMPARE(picture.channels(), channels);
        QCOMPARE(picture.size(), size);
        // Compared as hexadecimal text with blanks between the bytes, so that a failure shows
        // readable samples.
        QCOMPARE(bytes_of(picture).toHex(' '), samples.toHex(' '));
        QCOMPARE(picture.origin().bayer_pattern, bayer_pattern);
        QCOMPARE(picture.origin().kind, name.contains(u".f") ? FileKind::fits : FileKind::tiff);
    }

    // Most rows patch one card or tag in a sound file, so that a single thing is wrong and the
    // message expected is the one for it. The reader's order of checks matters too: several of
    // these files break more than one rule and must give the message listed.
    void faulty_files_are_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // %1 is the path; ending in ". " the library's own reason follows;
        // empty where the file is sound.

        const Values flat = [](int, int, int) { return 100.0; };
        // The sound file that many rows start from: a header of 2880 bytes, then 64 x 48 x 2 =
        // 6144 bytes of samples, padded to three blocks of 2880, 11520 bytes in all.
        const QByteArray fits = fits_fixture(USHORT_IMG, QList<long>{64, 48}, flat);
        // One byte less than the header and the samples need. The next row has that byte and only
        // lacks the padding, which is no reason to refuse it.
        QTest::newRow("FITS cut short") << "a.fits" << fits.left(2880 + 64 * 48 * 2 - 1)
                                        << "Cannot read FITS file \"%1\". The file is cut short: it ends before its image";
        QTest::newRow("FITS without its padding") << "a.fits" << fits.left(2880 + 64 * 48 * 2) << "";
        // 200 times 18 bytes is 3600, more than one header block, so the length alone does not
        // give the file away.
        QTest::newRow("FITS not FITS") << "a.fits" << QByteArray("BM not a FITS file").repeated(200)
                                       << "Cannot read FITS file \"%1\". It is not a FITS file";
        // Only the side breaks a limit here: 2000000 x 48 samples of 2 bytes are about 183 MiB,
        // well within 1024 MiB.
        QTest::newRow("FITS side past the limit")
            << "a.fits" << with_card_value(fits, "NAXIS1", "2000000")
            << "Picture too large: 2000000 x 48 pixels, 16-bit mono. The limit is 1000000 pixels on a side and 1024 MiB of samples";
        // Both sides are allowed, but 40000 x 40000 x 2 bytes is about 3052 MiB. The file is also
        // far too short for that, so the limit has to be checked before the length.
        QTest::newRow("FITS area past the limit")
            << "a.fits" << with_card_value(with_card_value(fits, "NAXIS1", "40000"), "NAXIS2", "40000")
            << "Picture too large: 40000 x 40000 pixels, 16-bit mono. The limit is 1000000 pixels on a side and 1024 MiB of samples";
        // Headers cfitsio trusts: each is refused from its bytes before
        // cfitsio opens the file or anything is allocated for it.
        const QByteArray extension = fits_fixture(USHORT_IMG, QList<long>{64, 48}, flat, 0, 1, false, true);
        // The message gives byte 2880, as the extension's header follows an empty primary header
        // of one block.
        QTest::newRow("FITS image with PCOUNT 1")
            << "a.fits" << with_card_value(extension, "PCOUNT", "1")
            << "Cannot read FITS file \"%1\". The header at byte 2880 gives an image PCOUNT = 1 and GCOUNT = 1, where an image has PCOUNT = 0 and GCOUNT = 1";
        QTest::newRow("FITS image with PCOUNT 2880")
            << "a.fits" << with_card_value(extension, "PCOUNT", "2880")
            << "Cannot read FITS file \"%1\". The header at byte 2880 gives an image PCOUNT = 2880 and GCOUNT = 1, where an image has PCOUNT = 0 and GCOUNT = 1";
        QTest::newRow("FITS image with GCOUNT 2")
            << "a.fits" << with_card_value(extension, "GCOUNT", "2")
            << "Cannot read FITS file \"%1\". The header at byte 2880 gives an image PCOUNT = 0 and GCOUNT = 2, where an image has PCOUNT = 0 and GCOUNT = 1";
        // A primary header needs no PCOUNT, so the card is added by way of the fixture. The header
        // named is then the one at byte 0.
        QTest::newRow("FITS primary image with PCOUNT 1000000")
            << "a.fits" << fits_fixture(USHORT_IMG, QList<long>{64, 48}, flat, 0, 1, false, false, {"PCOUNT  = 1000000"})
            << "Cannot read FITS file \"%1\". The header at byte 0 gives an image PCOUNT = 1000000 and GCOUNT = 1, where an image has PCOUNT = 0 and GCOUNT = 1";
        QTest::newRow("FITS 104 axes")
            << "a.fits" << with_card_value(fits, "NAXIS", "104")
            << "Cannot read FITS file \"%1\". An image of 104 axes is not a picture: 2 axes are read as mono, 3 with 3 planes as colour";
        // An extension of a kind cfitsio does not know, which it reads as
        // an image, before the image.
        QByteArray foreign = fits_fixture(BYTE_IMG, QList<long>{4, 4}, flat, 0, 1, false, true);
        // Both texts have the same length, so nothing behind the card moves.
        foreign.replace("XTENSION= 'IMAGE   '", "XTENSION= 'FOREIGN '");
        QTest::newRow("FITS extension of an unknown kind with 104 axes")
            << "a.fits" << with_card_value(foreign, "NAXIS", "104")
            << "Cannot read FITS file \"%1\". An image of 104 axes is not a picture: 2 axes are read as mono, 3 with 3 planes as colour";
        // One more than a header may have, so the header itself is refused. The 104 axes above are
        // within that range and are refused as a picture.
        QTest::newRow("FITS 1000 axes")
            << "a.fits" << with_card_value(fits, "NAXIS", "1000")
            << "Cannot read FITS file \"%1\". The header at byte 0 has no valid NAXIS: a header has 0 to 999 axes";
        // The card is there, but 12 is not one of the six values that it can take.
        QTest::newRow("FITS no BITPIX")
            << "a.fits" << with_card_value(fits, "BITPIX", "12")
            << "Cannot read FITS file \"%1\". The header at byte 0 has no valid BITPIX: it is 8, 16, 32, 64, -32 or -64";
        QTest::newRow("FITS empty") << "a.fits" << QByteArray() << "Cannot read FITS file \"%1\". The file is empty";
        // Renaming END in place keeps the length of the file, and leaves the search for the end of
        // the header nothing to find.
        QTest::newRow("FITS without END") << "a.fits" << QByteArray(fits).replace("END     ", "ENDE    ")
                                          << "Cannot read FITS file \"%1\". The header at byte 0 has no END card";
        // 20000 x 20000 x 2 bytes is about 763 MiB, which passes the limit of 1024 MiB, so it is
        // the comparison with the file's real length that refuses it.
        QTest::newRow("FITS sparse: far larger than its image, far too short for its header's image")
            << "a.fits" << with_card_value(with_card_value(fits, "NAXIS1", "20000"), "NAXIS2", "20000")
            << "Cannot read FITS file \"%1\". The file is cut short: it ends before its image";
        QTest::newRow("FITS negative side") << "a.fits" << with_card_value(fits, "NAXIS2", "-5")
                                            << "Cannot read FITS file \"%1\". The header at byte 0 lacks the length of an axis, or gives a negative one";
        QTest::newRow("FITS four axes") << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{4, 4, 3, 2}, flat)
                                        << "Cannot read FITS file \"%1\". Its image has 4 axes: a picture has 2 axes (mono), or 3 with 3 planes (colour)";
        QTest::newRow("FITS one axis") << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{16}, flat)
                                       << "Cannot read FITS file \"%1\". Its image has 1 axis: a picture has 2 axes (mono), or 3 with 3 planes (colour)";
        QTest::newRow("FITS two planes") << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{4, 4, 2}, flat)
                                         << "Cannot read FITS file \"%1\". Its image has 2 planes: a picture has 2 axes (mono), or 3 with 3 planes (colour)";
        QTest::newRow("FITS four planes") << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{4, 4, 4}, flat)
                                          << "Cannot read FITS file \"%1\". Its image has 4 planes: a picture has 2 axes (mono), or 3 with 3 planes (colour)";
        // The third axis has length 1, but the fourth has 2, so there is more than one plane after
        // all and the file cannot pass as mono.
        QTest::newRow("FITS mono plane before a second one")
            << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{4, 4, 1, 2}, flat)
            << "Cannot read FITS file \"%1\". Its image has 4 axes: a picture has 2 axes (mono), or 3 with 3 planes (colour)";
        // No axes at all: the fixture then writes a header and no samples.
        QTest::newRow("FITS no image") << "a.fits" << fits_fixture(BYTE_IMG, QList<long>{}, flat)
                                       << "Cannot read FITS file \"%1\". The file holds no image";

        // A damaged tile-compressed file must be refused before cfitsio's
        // Rice decoder reads past the tile's bytes.
        const Values slope = [](int x, int y, int) { return 1000.0 + 37 * x + 11 * y; };
        // Without tile sides of its own, cfitsio makes each row of the image a tile: 30 tiles of
        // 40 pixels, the 40 that the messages below speak of. The slope gives the tiles
        // differences to code.
        const QByteArray rice = fits_fixture(USHORT_IMG, QList<long>{40, 30}, slope, 0, 1, true);
        const FirstTile tile = first_tile_of(rice);
        // The patches below replace the tile's bytes from the fourth one on, which needs a tile
        // longer than 3 bytes.
        QVERIFY(tile.length > 3);
        // The second half of the descriptor is the heap offset. This one points almost 2 GiB
        // ahead, while the length stays as it was.
        QTest::newRow("FITS tile past the heap")
            << "a.fz" << with_big_endian(rice, tile.descriptor + 4, 0x7fff0000)
            << "Cannot read FITS file \"%1\". Tile 1 lies outside the file's data";
        QTest::newRow("FITS tile of no bytes")
            << "a.fz" << with_big_endian(rice, tile.descriptor, 0)
            << "Cannot read FITS file \"%1\". Tile 1 holds no data";
        // Two bytes have room for one 16-bit value and nothing more, so the remaining 39 pixels
        // have no data.
        QTest::newRow("FITS tile shorter than its first value")
            << "a.fz" << with_big_endian(rice, tile.descriptor, 2)
            << "Cannot read FITS file \"%1\". The compressed data of tile 1 ends before its 40 pixels";
        QTest::newRow("FITS table with a negative row length")
            << "a.fz" << with_card_value(rice, "NAXIS1", "-8")
            << "Cannot read FITS file \"%1\". The header at byte 2880 lacks the length of an axis, or gives a negative one";
        // The heap counts in the data's size: a table whose heap the file
        // cannot hold is cut short.
        QTest::newRow("FITS tile-compressed, heap past the file's end")
            << "a.fz" << with_card_value(rice, "PCOUNT", "100000000")
            << "Cannot read FITS file \"%1\". The file is cut short: it ends before its image";
        // 30000 x 30000 x 2 bytes is about 1717 MiB. The ZNAXIS cards give the size of the
        // picture, while NAXIS1 and NAXIS2 are those of the table, so it is the former that must
        // be held against the limit.
        QTest::newRow("FITS tile-compressed picture past the limit, refused before decompression")
            << "a.fz" << with_card_value(with_card_value(rice, "ZNAXIS1", "30000"), "ZNAXIS2", "30000")
            << "Picture too large: 30000 x 30000 pixels, 16-bit mono. The limit is 1000000 pixels on a side and 1024 MiB of samples";
        QTest::newRow("FITS table of more than 999 columns")
            << "a.fz" << with_card_value(rice, "TFIELDS", "1000000000")
            << "Cannot read FITS file \"%1\". The header at byte 2880 is damaged";
        QTest::newRow("FITS tiles of no pixels") << "a.fz" << with_card_value(rice, "ZTILE1", "0")
                                                 << "Cannot read FITS file \"%1\". The header at byte 2880 is damaged";
        QTest::newRow("FITS Rice blocks of no pixels") << "a.fz" << with_card_value(rice, "ZVAL1", "0")
                                                       << "Cannot read FITS file \"%1\". The header at byte 2880 is damaged";
        // cfitsio's message for an integer it cannot read overflows on a
        // value this long.
        QByteArray long_value = rice;
        // The value field starts 10 bytes into the card and runs to its end, 70 bytes on. Filling
        // exactly those 70 keeps the cards that follow in place.
        long_value.replace(long_value.indexOf("ZVAL2   = ") + 10, 70,
                           QByteArray("'not a number, and more than thirty characters'").leftJustified(70, ' '));
        QTest::newRow("FITS integer card holding a long text")
            << "a.fz" << long_value << "Cannot read FITS file \"%1\". The header at byte 2880 is damaged";
        // cfitsio copies a column's name into 70 bytes.
        QByteArray long_name = rice;
        // 70 letters with no quote take up the whole value field, so the text has no end within
        // its card.
        long_name.replace(long_name.indexOf("TTYPE1  = ") + 10, 70, QByteArray(70, 'x'));
        QTest::newRow("FITS column name filling its card")
            << "a.fz" << long_name << "Cannot read FITS file \"%1\". The header at byte 2880 is damaged";
        QTest::newRow("FITS tiles compressed with HCOMPRESS_1")
            << "a.fz" << with_card_value(rice, "ZCMPTYPE", "'HCOMPRESS_1'")
            << "Cannot read FITS file \"%1\". Its tiles are compressed with HCOMPRESS_1, which is not read: tiles compressed with RICE_1, GZIP_1 or GZIP_2 load";
        QTest::newRow("FITS float tiles dithered from before cfitsio's random numbers")
            << "a.fz" << with_card_value(fits_fixture(FLOAT_IMG, QList<long>{40, 30}, slope, 0, 1, true), "ZDITHER0", "-5000")
            << "Cannot read FITS file \"%1\". The dither seed -5000 is out of range";
        // After the first value, a block coded with 0 low bits and then only
        // zero bits: the decoder looks for a one beyond the tile's end.
        QByteArray zero_run = rice;
        // The tile opens with its first value in two bytes, so this is the first byte of the coded
        // block. Its upper four bits, 0001, hold the number of low bits plus one, which makes that
        // number 0.
        zero_run[tile.bytes + 2] = char(0x10);
        // The zeros replace as many bytes as they take up, so the length in the descriptor still
        // holds and the tile can only be refused for what its bits say.
        zero_run.replace(tile.bytes + 3, tile.length - 3, QByteArray(tile.length - 3, '\0'));
        QTest::newRow("FITS tile whose bits run out")
            << "a.fz" << zero_run
            << "Cannot read FITS file \"%1\". The compressed data of tile 1 ends before its 40 pixels";

        const QString tiff = folder_.filePath(QStringLiteral("fixture.tif"));
        const QByteArray tiff16 = tiff_fixture(tiff, QSize(64, 48), {16, SAMPLEFORMAT_UINT, 1}, flat);
        // The samples start at byte 8 and take 6144 bytes, and the directory is written after
        // them. A cut at byte 3000 therefore leaves a header that points past the end of the file.
        QTest::newRow("TIFF cut short") << "a.tif" << tiff16.left(3000) << "Cannot read TIFF file \"%1\". Its header is damaged";
        QTest::newRow("TIFF not TIFF") << "a.tif" << QByteArray("not a TIFF file") << "Cannot read TIFF file \"%1\". It is not a TIFF file";
        QTest::newRow("TIFF 32-bit integers")
            << "a.tif" << tiff_fixture(tiff, QSize(4, 4), {32, SAMPLEFORMAT_UINT, 1}, flat)
            << "Cannot read TIFF file \"%1\". Its samples are 32-bit unsigned, which are not read: 8-bit and 16-bit unsigned and 32-bit float samples load";
        QTest::newRow("TIFF with alpha")
            << "a.tif" << tiff_fixture(tiff, QSize(4, 4), {8, SAMPLEFORMAT_UINT, 4}, flat)
            << "Cannot read TIFF file \"%1\". Its pixels are neither grey (1 sample, black at zero) nor RGB (3 samples), the two kinds that load";
        // The width is the first entry of the first directory, right after
        // the header: a long, patched in place.
        QByteArray wide = tiff16;
        const quint32 huge = 2000000;
        const qsizetype directory = qsizetype(qFromLittleEndian<quint32>(wide.constData() + 4));
        // Makes sure of the assumption that the patch rests on: entries are sorted by tag, and the
        // width comes first as long as no lower tag is written.
        QCOMPARE(qFromLittleEndian<quint16>(wide.constData() + directory + 2), quint16(TIFFTAG_IMAGEWIDTH));
        // Only the low byte of the two-byte type is set; the high byte is 0 already, as type
        // numbers are small. The value goes 8 bytes into the entry, behind tag, type and count.
        wide[directory + 2 + 2] = char(TIFF_LONG);
        std::memcpy(wide.data() + directory + 2 + 8, &huge, 4);
        QTest::newRow("TIFF side past the limit")
            << "a.tif" << wide
            << "Picture too large: 2000000 x 48 pixels, 16-bit mono. The limit is 1000000 pixels on a side and 1024 MiB of samples";
        // 18900 x 18900 x 3 is 1,071,630,000 samples, just under 1024 x 1024 x 1024. Counting
        // samples would let the picture through; at 4 bytes each they come to about 4088 MiB, and
        // that refuses it.
        QTest::newRow("TIFF float colour past the limit in bytes")
            << "a.tif"
            << with_directory_entry(with_directory_entry(tiff_fixture(tiff, QSize(16, 16), {32, SAMPLEFORMAT_IEEEFP, 3, COMPRESSION_ADOBE_DEFLATE}, flat),
                                                         TIFFTAG_IMAGEWIDTH, 18900), TIFFTAG_IMAGELENGTH, 18900)
            << "Picture too large: 18900 x 18900 pixels, 32-bit float colour. The limit is 1000000 pixels on a side and 1024 MiB of samples";
        // 658 bytes claiming tiles of 8 GiB each: refused before any buffer.
        const QByteArray tiled = tiff_fixture(tiff, QSize(16, 16), {16, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, 16}, flat);
        QTest::newRow("TIFF tiles far larger than the picture")
            << "a.tif" << with_directory_entry(with_directory_entry(tiled, TIFFTAG_TILEWIDTH, 65536), TIFFTAG_TILELENGTH, 65536)
            << "Cannot read TIFF file \"%1\". Its tiles of 65536 x 65536 pixels do not fit its picture of 16 x 16 pixels";
    }
    // Loads each file with standard error captured and compares the message word for word. Rows
    // with an empty error are sound files, and must load.
    void faulty_files_are_refused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString path = folder_.filePath(name);
        write_file(path, content);
        // Starts the capture after the input is written, so that only the loading can add to it.
        // text() below ends it before the messages are compared.
        TerminalOutput terminal;
        const QString message = error_of([&] { load_picture(path); });
        // Neither library writes to the terminal.
        QCOMPARE(terminal.text(), QByteArray());
        // The path is put in only where there is a place for it: QString::arg() on a text without
        // %1 prints a warning of its own.
        const QString expected = error.contains(u"%1") ? error.arg(path) : error;
        if (expected.isEmpty()) {
            // Not faulty after all.
            QCOMPARE(message, QStringLiteral("(no error)"));
            return;
        }
        // Asks for more than three characters after the fixed part, so that a bare full stop or an
        // empty reason does not pass.
        if (expected.endsWith(u". "))
            // The library's own reason, whatever its words: there is one.
            QVERIFY2(message.startsWith(expected) && message.size() > expected.size() + 3, qPrintable(message));
        else
            QCOMPARE(message, expected);
    }

    // Beside the other picture of a pair, a picture gets what the limit for
    // both leaves, and is refused from its header (here before any tile is
    // decompressed) with both figures.
    void a_picture_past_what_the_pair_leaves_is_refused()
    {
        const Values flat = [](int, int, int) { return 100.0; };
        const QByteArray rice = fits_fixture(USHORT_IMG, QList<long>{40, 30}, flat, 0, 1, true);
        const QString path = folder_.filePath(QStringLiteral("pair.fz"));
        // 20000 x 20000 x 2 bytes is about 763 MiB, within the limit for a single picture, so only
        // the smaller room passed to load_picture() can refuse it.
        write_file(path, with_card_value(with_card_value(rice, "ZNAXIS1", "20000"), "ZNAXIS2", "20000"));
        QCOMPARE(error_of([&] { load_picture(path, qint64{512} << 20); }),
                 "Picture too large: 20000 x 20000 pixels, 16-bit mono (763 MiB). Both pictures together may take "
                 "1536 MiB of samples: the other picture leaves 512 MiB");
        const QString small = folder_.filePath(QStringLiteral("small.fits"));
        write_file(small, fits_fixture(USHORT_IMG, QList<long>{40, 30}, flat));
        // The room counts bytes of samples and its edge is allowed: 40 x 30 x 2 = 2400 bytes fit
        // in 2400, and the next check leaves one byte less and is refused.
        QCOMPARE(load_picture(small, 40 * 30 * 2).size(), QSize(40, 30));
        QVERIFY(error_of([&] { load_picture(small, 40 * 30 * 2 - 1); }).startsWith("Picture too large: 40 x 30 pixels"));
        QCOMPARE(room_beside(Picture()), qint64{1} << 30);
        // This picture takes 4 MiB, which leaves 1532 of the 1536 MiB for both. The room stays at
        // 1 GiB all the same, because no single picture may take more.
        QCOMPARE(room_beside(Picture(1024, 1024, 1, SampleType::float32)), qint64{1} << 30);
    }

    // The scaling cards read alike in a locale whose decimal mark is a comma.
    // The header view shows a FITS file's header as the file holds it,
    // layout cards included: the image's own header, in an extension or
    // tile-compressed as its table.
    void fits_headers_are_kept_as_written_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("in_extension");
        QTest::newRow("primary image") << false << false;
        QTest::newRow("image extension after an empty primary") << false << true;
        QTest::newRow("tile-compressed") << true << false;
    }
    void fits_headers_are_kept_as_written()
    {
        QFETCH(bool, compressed);
        QFETCH(bool, in_extension);
        const QString path = folder_.filePath(QStringLiteral("header.fits"));
        // The cards use spacing that cfitsio would not choose itself, such as two blanks before
        // "300.", so lines built anew from parsed values would differ from the file's.
        const QByteArray file = fits_fixture(USHORT_IMG, {6, 4}, [](int x, int y, int) { return x + 10 * y; }, 32768, 1,
                                             compressed, in_extension, {"OBSERVER= 'Ann'", "EXPTIME =  300."});
        write_file(path, file);
        // The image's header in the file: the first one, or the one of the
        // extension, each card without its trailing blanks, up to END.
        QStringList written;
        // In a plain file the first header is the image's. In the two other cases an empty primary
        // header comes first and has to be passed over.
        bool in_image = !(in_extension || compressed);
        // A block of 2880 bytes is 36 cards of 80, and both headers and data fill whole blocks, so
        // steps of 80 bytes land on the start of a card in every header.
        for (qsizetype at = 0; at + 80 <= file.size(); at += 80) {
            const QByteArray card = file.mid(at, 80);
            if (!in_image) {
                // The XTENSION card opens the extension's header and is itself the first line
                // wanted, so the loop goes on to store it.
                in_image = card.startsWith("XTENSION");
                if (!in_image)
                    continue;
            }
            if (card.startsWith("END     "))
                break;
            written << QString::fromLatin1(card).trimmed();
        }
        const QStringList lines = load_picture(path).origin().header_lines;
        QCOMPARE(lines, written);
        // Makes sure that the list holds cards of the image's layout at all, as two equally
        // incomplete lists would also compare equal. ZBITPIX is there for the compressed file.
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^(BITPIX|NAXIS1|ZBITPIX) "))).size() >= 1);
        QVERIFY(lines.contains(QStringLiteral("OBSERVER= 'Ann'")));
    }

    // What a TIFF file's tags say of how the frame was taken: EXIF's exposure
    // and time, else the file's DateTime for the time, as the FITS cards the
    // analysis reads and a FITS export writes; EXIF's ambient temperature is
    // shown, never taken for the sensor's.
    void tiff_tags_say_how_the_frame_was_taken_data()
    {
        QTest::addColumn<QString>("date_time");
        QTest::addColumn<double>("exposure");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<double>("temperature"); // NaN: none
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QStringList>("exif_lines");
        // The value is set to the right in 20 columns behind the 10 of "EXPTIME = ", so it ends in
        // column 30, where the fixed format of FITS has it.
        const QString exptime = QStringLiteral("EXPTIME = %1 / [s] exposure time, from EXIF");
        QTest::newRow("EXIF exposure and time, and the file's date")
            << "2026:11:03 08:00:00" << 0.5 << "2026:11:02 21:14:03" << nan_value
            << QStringList{exptime.arg("0.5", 20),
                           "DATE-OBS= '2026-11-02T21:14:03' / camera's clock, time zone not recorded"}
            << QStringList{"EXIF exposure time: 0.5 s", "EXIF date time original: 2026:11:02 21:14:03"};
        // The blank date counts as absent for DATE-OBS, yet the header view still shows the tag as
        // it is, only without the blanks around it.
        QTest::newRow("a blank EXIF date gives way to the file's")
            << "2026:11:03 08:00:00" << 300.0 << "    :  :     :  :  " << nan_value
            << QStringList{exptime.arg("300.", 20),
                           "DATE-OBS= '2026-11-03T08:00:00' / the file's DateTime, time zone not recorded"}
            << QStringList{"EXIF exposure time: 300 s", "EXIF date time original: :  :     :  :"};
        // With no exposure, time or temperature the fixture writes no EXIF directory, so this row
        // also covers a file that has none.
        QTest::newRow("the file's date alone")
            << "2026:11:03 08:00:00" << 0.0 << QString() << nan_value
            << QStringList{"DATE-OBS= '2026-11-03T08:00:00' / the file's DateTime, time zone not recorded"}
            << QStringList{};
        QTest::newRow("an ambient temperature is not the sensor's")
            << QString() << 0.0 << QString() << -4.5 << QStringList{}
            << QStringList{"EXIF temperature (ambient, not the sensor's): -4.5 \u00b0C"};
        // Month 13 is no date, so no DATE-OBS card may come of it. The header view shows the text
        // nevertheless, which the test adds to the expected lines because the tag is not empty.
        QTest::newRow("nothing") << "2026:13:40 08:00:00" << 0.0 << QString() << nan_value << QStringList{}
                                 << QStringList{};
    }
    void tiff_tags_say_how_the_frame_was_taken()
    {
        QFETCH(QString, date_time);
        QFETCH(double, exposure);
        QFETCH(QString, taken);
        QFETCH(double, temperature);
        QFETCH(QStringList, cards);
        QFETCH(QStringList, exif_lines);
        const QString path = folder_.filePath(QStringLiteral("taken.tif"));
        TiffLayout layout{16, SAMPLEFORMAT_UINT, 1, COMPRESSION_LZW, 16, false, "RGGB"};
        layout.date_time = date_time;
        layout.exif_exposure = exposure;
        layout.exif_taken = taken;
        // NaN stands for "no tag" in the table. The optional then stays empty and the fixture
        // leaves the tag out.
        if (!std::isnan(temperature))
            layout.exif_temperature = temperature;
        tiff_fixture(path, QSize(20, 12), layout, [](int x, int y, int) { return 100 * x + y; });
        const Picture picture = load_picture(path);
        // The picture keeps its cards at their full width of 80 characters, so the shorter texts
        // of the table are padded before they are compared.
        for (QString &card : cards)
            card = card.leftJustified(80);
        QCOMPARE(picture.origin().fits_cards, cards);
        QStringList lines{"Size: 20 x 12 pixels", "Bits per sample: 16", "Samples per pixel: 1",
                          "Sample format: unsigned integer", "Photometric interpretation: colour filter array",
                          "Compression: LZW", "Planar configuration: contiguous", "Tiles: 16 x 16 pixels",
                          "CFA pattern: RGGB"};
        if (!date_time.isEmpty())
            lines << "Date time: " + date_time;
        QCOMPARE(picture.origin().header_lines, lines + exif_lines);
        // No row gives the sensor's temperature or a gain, so both must stay empty, above all in
        // the row with an ambient temperature.
        const FrameFacts facts = frame_facts(picture.origin());
        QCOMPARE(facts.sensor_celsius, std::nullopt);
        QCOMPARE(facts.gain, std::nullopt);

        // A FITS export carries them: the exposure as the scaled frame's.
        const QString exported = folder_.filePath(QStringLiteral("taken-scaled.fits"));
        // 153 of 255 is 60 %. The file read back must therefore give 0.6 of the exposure: 300 s
        // become 180 s, and 0.5 s become 0.3 s. The time at which the frame was taken does not
        // change.
        save_picture(exported, picture, ScaleNote{60, 153, QStringLiteral("taken.tif")});
        const FrameFacts read_back = frame_facts(load_picture(exported).origin());
        QCOMPARE(read_back.taken, facts.taken);
        if (exposure > 0) {
            QCOMPARE(facts.exposure_seconds, exposure);
            QCOMPARE(read_back.exposure_seconds, exposure * 153 / 255);
        } else {
            QCOMPARE(read_back.exposure_seconds, std::nullopt);
        }
    }

    // An EXIF directory that cannot be read adds nothing and fails nothing:
    // the picture is whole, the file's DateTime stands for the time.
    void a_damaged_exif_directory_leaves_the_picture_whole_data()
    {
        QTest::addColumn<quint32>("offset");
        QTest::newRow("past the file's end") << quint32(0x7ffffff0);
        // The samples begin right after the 8-byte header, so the first of them, 1000, would be
        // read as a count of directory entries.
        QTest::newRow("in the image's samples") << quint32(8);
        // TIFF directories start at an even offset. This one is odd and falls inside the file's
        // own header.
        QTest::newRow("odd, in the header") << quint32(3);
    }
    void a_damaged_exif_directory_leaves_the_picture_whole()
    {
        QFETCH(quint32, offset);
        const QString path = folder_.filePath(QStringLiteral("exif.tif"));
        TiffLayout layout{16, SAMPLEFORMAT_UINT, 1};
        layout.date_time = QStringLiteral("2026:11:03 08:00:00");
        layout.exif_exposure = 300;
        const Values values = [](int x, int y, int) { return 1000 + 100 * x + y; };
        const QByteArray file = tiff_fixture(path, QSize(8, 6), layout, values);
        // Reads the sound file first. Only because its exposure arrives does the absence below
        // show that the damaged offset is what took it away.
        QCOMPARE(frame_facts(load_picture(path).origin()).exposure_seconds, 300.0);
        write_file(path, with_directory_entry(file, TIFFTAG_EXIFIFD, offset));
        const Picture picture = load_picture(path);
        QCOMPARE(bytes_of(picture), expected_picture(SampleType::uint16, 1, QSize(8, 6), values, false).samples);
        // The one card left is the time from the image's own directory. The exposure is gone with
        // the EXIF directory, and no EXPTIME may be made up for it.
        QCOMPARE(picture.origin().fits_cards,
                 QStringList{QStringLiteral("DATE-OBS= '2026-11-03T08:00:00' / the file's DateTime, time zone not "
                                            "recorded").leftJustified(80)});
    }

    void scaling_reads_alike_in_any_locale()
    {
        const QByteArray first = QByteArray("PLACEHL1= 0").leftJustified(80, ' ');
        const QByteArray second = QByteArray("PLACEHL2= 0").leftJustified(80, ' ');
        // The samples are 0 and 1, which the tiny BSCALE reduces to nothing beside BZERO. Each
        // pixel must be 0.5; a reader that follows the locale would stop at the point in "0.5" and
        // give 0.
        const QByteArray file = fits_fixture(SHORT_IMG, QList<long>{2, 2}, [](int x, int, int) { return x; }, 0, 1, false,
                                             false, {QString::fromLatin1(first), QString::fromLatin1(second)})
                                    .replace(first, QByteArray("BSCALE  =               1E-320").leftJustified(80, ' '))
                                    .replace(second, QByteArray("BZERO   =                  0.5").leftJustified(80, ' '));
        const QString path = folder_.filePath(QStringLiteral("scaled.fits"));
        write_file(path, file);
        // Copied into an array, because the text that setlocale() returns may be overwritten by
        // the next call to it.
        const QByteArray saved = std::setlocale(LC_NUMERIC, nullptr);
        // A null result leaves the locale as it was, so the test can be skipped here without
        // putting anything back.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            QSKIP("the de_DE.UTF-8 locale is not installed (tools/install-packages adds it)");
        const Picture picture = load_picture(path);
        // Put back before the checks, since a QCOMPARE that fails returns from the slot at once
        // and would leave the comma locale to the tests after it.
        std::setlocale(LC_NUMERIC, saved.constData());
        QCOMPARE(picture.sample_type(), SampleType::float32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                QCOMPARE(picture.row_of<float>(y)[x], 0.5f);
    }

    void exports_read_back_unchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        // 0 marks the files that are not FITS. exports_read_back_unchanged() ends before its FITS
        // checks for them.
        QTest::addColumn<int>("bitpix"); // FITS only
        QTest::addColumn<QString>("dark_card"); // one more card of the dark frame, or blank
        QTest::newRow("FITS 16-bit mono") << "out.fits" << SampleType::uint16 << 1 << 16 << QString();
        QTest::newRow("FITS 16-bit colour") << "out.fit" << SampleType::uint16 << 3 << 16 << QString();
        QTest::newRow("FITS float mono") << "out.fts" << SampleType::float32 << 1 << -32 << QString();
        QTest::newRow("FITS 8-bit mono") << "out.fits" << SampleType::uint8 << 1 << 8 << QString();
        // cfitsio reads these, or writes them back, as BZERO or BSCALE;
        // kept, they would scale the float data written, or fail the export.
        QTest::newRow("FITS float mono, BZERO with a control character")
            << "out.fits" << SampleType::float32 << 1 << -32 << QStringLiteral("BZERO  \x1b=                1000");
        QTest::newRow("FITS float mono, BZERO with its = early")
            << "out.fits" << SampleType::float32 << 1 << -32 << QStringLiteral("BZERO  =                 1000");
        QTest::newRow("FITS float mono, BSCALE with bytes past ASCII")
            << "out.fits" << SampleType::float32 << 1 << -32 << QStringLiteral("BSCALE\u00e4\u00df        2");
        QTest::newRow("FITS float mono, a blank inside a card's name")
            << "out.fits" << SampleType::float32 << 1 << -32 << QStringLiteral("OB JECT = 'M 31'");
        QTest::newRow("TIFF 16-bit colour") << "out.tif" << SampleType::uint16 << 3 << 0 << QString();
        QTest::newRow("TIFF float colour") << "out.tiff" << SampleType::float32 << 3 << 0 << QString();
        QTest::newRow("TIFF float mono") << "out.tif" << SampleType::float32 << 1 << 0 << QString();
        QTest::newRow("BMP 8-bit mono, as grey") << "out.bmp" << SampleType::uint8 << 1 << 0 << QString();
    }
    void exports_read_back_unchanged()
    {
        QFETCH(QString, name);
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(int, bitpix);
        QFETCH(QString, dark_card);
        // Multiples of large primes, cut to 16 bits, scatter the values so that a shifted row or
        // channel shows. Bytes take the remainder by 256. Floats are thirds less 100, which brings
        // in fractions and negative values, with NaN at column 3 of file row 1.
        const Values values = [type](int x, int y, int c) {
            const double v = (x * 7919 + y * 104729 + c * 15485863) % 65536;
            return type == SampleType::uint8 ? std::fmod(v, 256)
                : type == SampleType::uint16 ? v
                : x == 3 && y == 1          ? nan_value
                                            : v / 3 - 100;
        };
        const QSize size(13, 9);
        // The picture as a FITS file of the dark frame would give it, with
        // cards of its own that the export keeps.
        const QString dark_path = folder_.filePath(QStringLiteral("dark.fits"));
        // cfitsio writes well-formed cards only: the extra card takes the
        // place of one in the bytes.
        const QByteArray placeholder = QByteArray("PLACEHLD= 0").leftJustified(80, ' ');
        // The dark frame is loaded from a real file, so its cards reach the picture the way a
        // user's would. An empty dark_card turns the placeholder into a blank card; the others
        // keep their odd bytes, which writing through cfitsio would refuse or change.
        write_file(dark_path, fits_fixture(type == SampleType::uint8 ? BYTE_IMG : type == SampleType::uint16 ? USHORT_IMG : FLOAT_IMG,
                                           channels == 3 ? QList<long>{13, 9, 3} : QList<long>{13, 9}, values, 0, 1,
                                           false, false,
                                           {QStringLiteral("OBJECT  = 'M 31'"), QStringLiteral("BAYERPAT= 'GRBG'"),
                                            QString::fromLatin1(placeholder)})
                                  .replace(placeholder, dark_card.toLatin1().leftJustified(80, ' ')));
        const Picture picture = load_picture(dark_path);
        const QString path = folder_.filePath(name);
        // The note is only recorded: save_picture() writes the samples as they stand, which is why
        // the picture read back can be compared with the one handed in.
        save_picture(path, picture, ScaleNote{60.0, 153, QStringLiteral("dark.fits")});
        const Picture back = load_picture(path);
        if (name.endsWith(u".bmp")) {
            // Grey: each sample three times.
            QCOMPARE(back.channels(), 3);
            // Each pixel of the BMP has three equal samples, so sample x of the picture is looked
            // for at 3 x, 3 x + 1 and 3 x + 2.
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    for (int c = 0; c < 3; ++c)
                        QCOMPARE(back.row(y)[3 * x + c], picture.row(y)[x]);
            // The checks below expect the type and channels of the dark frame and the texts of the
            // other formats, none of which fits a grey BMP.
            return;
        }
        QCOMPARE(back.sample_type(), type);
        QCOMPARE(back.channels(), channels);
        QCOMPARE(back.size(), size);
        // Compared as bytes, so that the NaN sample has to come back as the same NaN.
        QVERIFY(bytes_of(back) == bytes_of(picture));
        if (name.contains(u".tif")) {
            // The scale and the dark frame's name in the description, the
            // program in Software.
            TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
            QVERIFY(tiff);
            // Both pointers lead into memory that belongs to the open TIFF, so the texts are
            // copied into strings before TIFFClose().
            const char *description = nullptr, *software = nullptr;
            TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description);
            TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software);
            const QString read_description = QString::fromUtf8(description), read_software = QString::fromUtf8(software);
            TIFFClose(tiff);
            QCOMPARE(read_description, QStringLiteral("Quarnel: dark frame dark.fits scaled to 60 % (k = 153 of 255)"));
            // The name and its blank are 8 characters, so at least two more must follow them.
            QVERIFY2(read_software.startsWith(u"Quarnel ") && read_software.size() > 9, qPrintable(read_software));
        }
        if (bitpix == 0)
            return;
        // The layout the issue of each depth asks for, the dark frame's own
        // cards, and ours.
        fitsfile *file = nullptr;
        int status = 0;
        fits_open_file(&file, path.toLocal8Bit().constData(), READONLY, &status);
        int read_bitpix = 0;
        fits_get_img_type(file, &read_bitpix, &status);
        // fits_get_img_type() gives the type as stored, whatever BZERO says. Unsigned 16-bit
        // samples are stored as signed ones with BZERO 32768, hence SHORT_IMG.
        QCOMPARE(read_bitpix, bitpix == 16 ? SHORT_IMG : bitpix);
        // Uses a status of its own, because an absent card is an answer here. In the shared
        // `status` it would make every later cfitsio call do nothing.
        const auto text_of = [&](const char *keyword) {
            char value[FLEN_VALUE] = {};
            int missing = 0;
            fits_read_key(file, TSTRING, keyword, value, nullptr, &missing);
            return missing ? QStringLiteral("(missing)") : QString::fromLatin1(value);
        };
        // For the float rows this is the point of the odd cards: none of them may have become a
        // BZERO in the export.
        QCOMPARE(text_of("BZERO"), bitpix == 16 ? QStringLiteral("32768") : QStringLiteral("(missing)"));
        QCOMPARE(text_of("OBJECT"), QStringLiteral("M 31"));
        QCOMPARE(text_of("BAYERPAT"), QStringLiteral("GRBG"));
        QCOMPARE(text_of("DARKSCAL"), QStringLiteral("60.0000"));
        QCOMPARE(text_of("DARKK"), QStringLiteral("153"));
        QCOMPARE(text_of("DARKFILE"), QStringLiteral("dark.fits"));
        int cards = 0;
        fits_get_hdrspace(file, &cards, nullptr, &status);
        QStringList history;
        // cfitsio counts the cards of a header from 1, and fits_get_hdrspace() does not count END.
        for (int i = 1; i <= cards; ++i) {
            char card[FLEN_CARD];
            fits_read_record(file, i, card, &status);
            if (QByteArray(card).startsWith("HISTORY"))
                history += QString::fromLatin1(card).mid(8).trimmed();
        }
        QCOMPARE(history, QStringList{QStringLiteral("Quarnel: dark frame dark.fits scaled to 60 % (k = 153 of 255)")});
        fits_close_file(file, &status);
        // Covers all the calls above that share `status`, closing the file included.
        QCOMPARE(status, 0);
        QCOMPARE(back.origin().bayer_pattern, QStringLiteral("GRBG"));
    }

    // An export's data is written in parts of a few MiB as its rows are
    // made: a picture of several parts, its rows of any length, reads back
    // sample for sample in either row order, and the file ends at its last
    // whole block.
    void large_fits_exports_read_back_unchanged_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("top_down");
        // 1103 x 997 x 3 samples of 2 bytes are about 6.3 MiB, enough for several parts, and the
        // odd sides keep the rows from lining up with the parts or the blocks.
        QTest::newRow("16-bit colour, bottom-up") << SampleType::uint16 << 3 << QSize(1103, 997) << false;
        QTest::newRow("float mono, TOP-DOWN") << SampleType::float32 << 1 << QSize(1501, 1003) << true;
        QTest::newRow("8-bit mono, rows of the longest side")
            << SampleType::uint8 << 1 << QSize(1'000'000, 5) << false;
    }
    void large_fits_exports_read_back_unchanged()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, size);
        QFETCH(bool, top_down);
        Picture picture(size.width(), size.height(), channels, type);
        // A fixed start for a xorshift sequence: the bytes look random but are the same on every
        // run. The state must not be 0, since the sequence would then stay at 0.
        std::uint32_t state = 2463534242u;
        for (int y = 0; y < picture.height(); ++y) {
            std::uint8_t *row = picture.row(y);
            // Fills the row byte by byte, whatever the sample type, so for 16-bit samples every
            // pair of bytes is as likely as any other.
            for (qsizetype i = 0; i < picture.row_samples() * sample_bytes(type); ++i) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                row[i] = std::uint8_t(state);
            }
        }
        // Random bytes would make many NaNs and infinities, so float rows are filled anew. Sample
        // 980 of row 3, for instance, is 980 % 977 - 3 / 3 = 2.
        if (type == SampleType::float32) // finite samples, and one NaN, which stays NaN
            for (int y = 0; y < picture.height(); ++y)
                for (qsizetype i = 0; i < picture.row_samples(); ++i)
                    picture.row_of<float>(y)[i] = y == 1 && i == 7 ? std::numeric_limits<float>::quiet_NaN()
                                                                   : float(i % 977) - float(y) / 3;
        // The export takes its row order from the cards of the picture's origin, so adding the
        // ROWORDER card is all that is needed to ask for a top-down file.
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        if (top_down)
            origin.fits_cards = {QStringLiteral("ROWORDER= 'TOP-DOWN'")};
        picture.set_origin(origin);
        const QString path = folder_.filePath(QStringLiteral("large.fits"));
        save_picture(path, picture, ScaleNote{60.0, 153, QStringLiteral("dark.fits")});
        const Picture back = load_picture(path);
        QCOMPARE(back.size(), size);
        QCOMPARE(back.channels(), channels);
        QVERIFY(bytes_of(back) == bytes_of(picture));
        // The width is widened first, so that the whole product is worked out in 64 bits.
        const qint64 data = qint64(size.width()) * size.height() * channels * sample_bytes(type);
        const qint64 file_size = QFileInfo(path).size();
        QCOMPARE(file_size % 2880, 0);
        // Beyond the samples there may be only the header and less than one block of padding. The
        // 16-bit colour picture has 6598146 bytes of data, which need 2814 more to fill their last
        // block; with a header of one or two blocks that stays below 8640.
        QVERIFY(file_size >= data && file_size - data < 3 * 2880);
    }

    // A float FITS file written band by band, the bands out of order and
    // from several threads, is byte for byte the file save_picture() writes
    // of the whole picture, with the cards known only at the end; a failure
    // on the way keeps the file that was there and leaves nothing beside it.
    void fits_written_in_bands_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("top_down");
        QTest::newRow("mono, bottom-up") << 1 << false;
        QTest::newRow("mono, TOP-DOWN") << 1 << true;
        QTest::newRow("colour, bottom-up") << 3 << false;
    }
    void fits_written_in_bands()
    {
        QFETCH(int, channels);
        QFETCH(bool, top_down);
        // 97 rows in bands of 10 make ten bands, the last of 7 rows, so the short band is covered
        // as well.
        constexpr int width = 301, height = 97, band = 10;
        Picture picture(width, height, channels, SampleType::float32);
        // A row has at most 903 samples, fewer than the 1000 between two rows, so no two samples
        // are alike and a band in the wrong place shows.
        for (int y = 0; y < height; ++y)
            for (qsizetype i = 0; i < picture.row_samples(); ++i)
                picture.row_of<float>(y)[i] = float(y * 1000 + i) / 7;
        // Stands for a card whose value is known only at the end: the writer starts with a SHARE
        // of 0 and gets 0.25 when the bands are done, the same as in the file it is compared with.
        const auto origin_with = [&](const QString &share) {
            PictureOrigin origin;
            origin.kind = FileKind::fits;
            origin.fits_cards = {QStringLiteral("SHARE   = %1").arg(share)};
            if (top_down)
                origin.fits_cards << QStringLiteral("ROWORDER= 'TOP-DOWN'");
            return origin;
        };
        picture.set_origin(origin_with(QStringLiteral("0.25")));
        const QString whole = folder_.filePath(QStringLiteral("whole.fits"));
        save_picture(whole, picture, std::nullopt);

        const QString folder = folder_.filePath(QStringLiteral("bands"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("bands.fits"));
        write_file(path, "the file that was there");
        const auto write_bands = [&](bool fail_midway) {
            write_fits_in_bands(path, width, height, channels, origin_with(QStringLiteral("0")),
                                [&](const FitsRowsWriter &write_rows) {
                                    std::vector<std::thread> threads;
                                    // The threads share this counter and each takes the next
                                    // number from it, so every band is written once, whichever
                                    // thread gets there first.
                                    std::atomic<int> next{0};
                                    // An exception that leaves a thread's function ends the
                                    // program. The failure is therefore noted here and thrown by
                                    // the calling thread once all the others have finished.
                                    std::atomic<bool> failed{false};
                                    // Rounded up so that the rest of the rows gets a band: (97 +
                                    // 9) / 10 = 10.
                                    const int bands = (height + band - 1) / band;
                                    for (int t = 0; t < 3; ++t)
                                        threads.emplace_back([&] {
                                            // The last band first, then the others.
                                            for (int b = next++; b < bands; b = next++) {
                                                // b = 0 gives row 90 and b = 9 gives row 0, so the
                                                // bands start from the bottom. From row 90 only 97 -
                                                // 90 = 7 rows are left to write.
                                                const int top = (bands - 1 - b) * band;
                                                if (fail_midway && b == bands / 2) {
                                                    failed = true;
                                                    continue;
                                                }
                                                write_rows(top, std::min(band, height - top), picture.row_of<float>(top));
                                            }
                                        });
                                    // All threads are joined before anything is thrown: destroying
                                    // a thread that still runs ends the program, and the threads
                                    // use the variables of this block.
                                    for (std::thread &thread : threads)
                                        thread.join();
                                    if (failed)
                                        throw std::runtime_error("a band failed");
                                    // The cards returned at the end take the place of those given
                                    // at the start. The file can match the whole one only if SHARE
                                    // now reads 0.25.
                                    return origin_with(QStringLiteral("0.25"));
                                });
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_bands(true));
        QCOMPARE(content_of(path), QByteArray("the file that was there"));
        // Hidden entries are counted too, so a temporary file left beside the target would be
        // found under any name.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
        write_bands(false);
        // Runs after the failed attempt and over the same path, which also shows that the failure
        // left nothing in the way.
        QCOMPARE(content_of(path), content_of(whole));
    }

    // A FITS dark frame's export keeps its layout: its row order, and its
    // tile compression, without loss, under its own kind of name; the plain
    // kind is offered too.
    void fits_exports_keep_the_layout_data()
    {
        // `typed` is the name a user enters and `written` the one the export must give it. The
        // suffix comes from the dark frame's kind where the typed name does not settle it.
        QTest::addColumn<QString>("dark_name");
        QTest::addColumn<int>("bitpix");
        QTest::addColumn<int>("planes");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("top_down");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("compression"); // ZCMPTYPE, or empty for plain data
        QTest::newRow("plain, bottom-up") << "dark.fits" << USHORT_IMG << 1 << false << false << "night" << "night.fits" << "";
        QTest::newRow("plain, TOP-DOWN") << "dark.fits" << FLOAT_IMG << 3 << false << true << "night" << "night.fits" << "";
        QTest::newRow("16-bit .fz") << "dark.fz" << USHORT_IMG << 1 << true << false << "night" << "night.fz" << "RICE_1";
        QTest::newRow("8-bit colour .fz, TOP-DOWN")
            << "dark.fz" << BYTE_IMG << 3 << true << true << "night" << "night.fz" << "RICE_1";
        QTest::newRow("float .fits.fz") << "dark.fits.fz" << FLOAT_IMG << 1 << true << false << "night" << "night.fits.fz"
                                        << "GZIP_2";
        // The plain suffix does not hold for a compressed dark frame: .fz is added to it. In the
        // row below, .fz alone is already a compressed name and stays.
        QTest::newRow("float .fits.fz, typed .fits")
            << "dark.fits.fz" << FLOAT_IMG << 1 << true << false << "night.fits" << "night.fits.fz" << "GZIP_2";
        QTest::newRow("16-bit .fz, typed .fz") << "dark.fits.fz" << USHORT_IMG << 1 << true << false << "night.fz"
                                               << "night.fz" << "RICE_1";
    }
    void fits_exports_keep_the_layout()
    {
        QFETCH(QString, dark_name);
        QFETCH(int, bitpix);
        QFETCH(int, planes);
        QFETCH(bool, compressed);
        QFETCH(bool, top_down);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QString, compression);
        // Float values that no quantising keeps.
        const Values values = [bitpix](int x, int y, int c) {
            const double v = (x * 7919 + y * 104729 + c * 15485863) % 65536;
            return bitpix == BYTE_IMG ? std::fmod(v, 256) : bitpix == USHORT_IMG ? v : v / 3.0 + 0.001 * y;
        };
        const QList<long> sizes = planes == 3 ? QList<long>{37, 21, 3} : QList<long>{37, 21};
        const QStringList cards = top_down ? QStringList{QStringLiteral("ROWORDER= 'TOP-DOWN'")} : QStringList{};
        const QString dark_path = folder_.filePath(dark_name);
        // The fixture's Rice setting quantises float samples, so the picture loaded from it
        // already holds quantised values. From there on the export must lose nothing more.
        write_file(dark_path, fits_fixture(bitpix, sizes, values, 0, 1, compressed, false, cards));
        const Picture dark = load_picture(dark_path);
        QCOMPARE(dark.origin().tile_compressed, compressed);

        // The first filter is the one for the dark frame's own kind, with its own suffix in front.
        // The plain one must be in the list whatever the dark frame is.
        const QStringList filters = export_file_filters(dark);
        QCOMPARE(filters.first(), !compressed                         ? QStringLiteral("FITS (*.fits *.fit *.fts)")
                                  : dark_name.endsWith(u".fits.fz") ? QStringLiteral("FITS, tile-compressed (*.fits.fz *.fz)")
                                                                    : QStringLiteral("FITS, tile-compressed (*.fz *.fits.fz)"));
        QVERIFY(filters.contains(QStringLiteral("FITS (*.fits *.fit *.fts)")));
        const QString path = folder_.filePath(export_file_name(typed, export_file_suffix(dark)));
        QCOMPARE(QFileInfo(path).fileName(), written);
        save_picture(path, dark, ScaleNote{100, 255, dark_name});

        // The data as the files hold them, row for row, and the cards that
        // say how.
        struct Read {
            // In the order of the file, not of the picture, so that a change of row order between
            // the two files would show.
            std::vector<double> data;
            QString roworder;
            QString compression;
        };
        // Reads with cfitsio and not with load_picture(), so that a mistake made alike in loading
        // and saving cannot cancel out.
        const auto read = [](const QString &file_path) {
            fitsfile *file = nullptr;
            int status = 0, missing = 0;
            // An axis that the file lacks stays at 1, so the product also holds for mono: 37 x 21
            // x 1 = 777 samples.
            long sizes[3] = {1, 1, 1};
            // fits_open_image() moves on to the first header unit that holds an image, which for a
            // compressed file is the table in its extension.
            fits_open_image(&file, file_path.toLocal8Bit().constData(), READONLY, &status);
            fits_get_img_size(file, 3, sizes, &status);
            Read read;
            read.data.resize(std::size_t(sizes[0] * sizes[1] * sizes[2]));
            fits_read_img(file, TDOUBLE, 1, LONGLONG(read.data.size()), nullptr, read.data.data(), nullptr, &status);
            char value[FLEN_VALUE] = {};
            if (fits_read_key(file, TSTRING, "ROWORDER", value, nullptr, &missing) == 0)
                read.roworder = QString::fromLatin1(value);
            // An absent ROWORDER leaves `missing` set, and cfitsio does nothing while a status is
            // set. Without the reset, ZCMPTYPE would seem to be absent too.
            missing = 0;
            if (fits_read_key(file, TSTRING, "ZCMPTYPE", value, nullptr, &missing) == 0)
                read.compression = QString::fromLatin1(value);
            fits_close_file(file, &status);
            if (status)
                qFatal("cannot read %s", qPrintable(file_path));
            return read;
        };
        // The dark frame's float samples as the picture holds them, in single
        // precision (the fixture's quantised ones come out in double).
        Read from = read(dark_path);
        for (double &v : from.data)
            v = double(float(v));
        const Read to = read(path);
        // Exact equality, with no tolerance: the compression of an export must give back each
        // sample as it was, float ones included.
        QVERIFY(to.data == from.data);
        QCOMPARE(to.roworder, top_down ? QStringLiteral("TOP-DOWN") : QString());
        QCOMPARE(to.compression, compression);
        const Picture back = load_picture(path);
        QVERIFY(bytes_of(back) == bytes_of(dark));
        QCOMPARE(back.origin().tile_compressed, !compression.isEmpty());
    }

    // A dark frame with a long name: the HISTORY text in cards of whole
    // words, the name in one long string; exported again under another
    // name, the first export's long string leaves nothing behind.
    void long_texts_read_whole_in_the_cards()
    {
        const QString dark_path = folder_.filePath(QStringLiteral("dark.fits"));
        write_file(dark_path, fits_fixture(USHORT_IMG, QList<long>{6, 4}, [](int x, int y, int) { return 40.0 * x + y; }));
        // Longer than the 68 characters that fit between the quotes of a single card, so the name
        // has to run on into further cards.
        const QString long_name =
            QStringLiteral("master dark 300s gain 120 offset 30 at -10C, 2026-12-14, stacked from 50 frames.fits");
        const QString first = folder_.filePath(QStringLiteral("first.fits"));
        save_picture(first, load_picture(dark_path), ScaleNote{67.0588, 171, long_name});
        const QString second = folder_.filePath(QStringLiteral("second.fits"));
        // Exports the first export, whose cards now include a long string, its CONTINUE cards and
        // a history. 51 of 255 is 20 %.
        save_picture(second, load_picture(first), ScaleNote{20, 51, QStringLiteral("first.fits")});

        // Gives all the cards of the header and, as one more entry at the end, the whole value of
        // DARKFILE. last() is therefore the name and not a card.
        const auto cards_of = [](const QString &path) {
            fitsfile *file = nullptr;
            int status = 0, count = 0;
            fits_open_file(&file, path.toLocal8Bit().constData(), READONLY, &status);
            fits_get_hdrspace(file, &count, nullptr, &status);
            QStringList cards;
            for (int i = 1; i <= count; ++i) {
                char card[FLEN_CARD] = {};
                fits_read_record(file, i, card, &status);
                cards += QString::fromLatin1(card);
            }
            // cfitsio allocates the text of a long string itself. It is copied into the list first
            // and then given back with fits_free_memory().
            char *value = nullptr;
            fits_read_key_longstr(file, "DARKFILE", &value, nullptr, &status);
            cards += QString::fromLatin1(value);
            fits_free_memory(value, &status);
            fits_close_file(file, &status);
            if (status)
                qFatal("cannot read %s", qPrintable(path));
            return cards;
        };
        const auto history_of = [](const QStringList &cards) {
            QStringList history;
            for (const QString &card : cards)
                if (card.startsWith(u"HISTORY "))
                    history += card.mid(8).trimmed();
            return history;
        };
        const QStringList first_cards = cards_of(first);
        QCOMPARE(first_cards.last(), long_name);
        // The card that announces long strings must stand there once, however many of them the
        // header holds.
        QVERIFY(first_cards.filter(QRegularExpression(QStringLiteral("^LONGSTRN= "))).size() == 1);
        const QString text = QStringLiteral("Quarnel: dark frame %1 scaled to 67.0588 % (k = 171 of 255)").arg(long_name);
        const QStringList history = history_of(first_cards);
        // Cut between words only: joined by blanks, the cards give the text.
        QVERIFY(history.size() > 1);
        QCOMPARE(history.join(u' '), text);

        const QStringList second_cards = cards_of(second);
        QCOMPARE(second_cards.last(), QStringLiteral("first.fits"));
        // The new name fits in one card. A CONTINUE left over from the old one would be joined to
        // whatever card came before it.
        QCOMPARE(second_cards.filter(QRegularExpression(QStringLiteral("^CONTINUE"))), QStringList());
        // The history grows: the lines of the first export stay in their order and the second adds
        // its own after them.
        QCOMPARE(history_of(second_cards),
                 history + QStringList{QStringLiteral("Quarnel: dark frame first.fits scaled to 20 % (k = 51 of 255)")});
        QCOMPARE(bytes_of(load_picture(second)), bytes_of(load_picture(dark_path)));
    }

    // The bias kept out of the scaling is named on the export; an exported
    // frame exported again says only what its own export says.
    void exports_name_the_bias_data()
    {
        // "(missing)" in a column is what text_of() gives for a card that must not be there.
        QTest::addColumn<QString>("bias_file");
        QTest::addColumn<double>("pedestal");
        QTest::addColumn<QString>("file_card");
        QTest::addColumn<QString>("pedestal_card");
        QTest::addColumn<QString>("history");
        QTest::newRow("bias frame") << "master-bias.fits" << 0.0 << "master-bias.fits"
                                    << "(missing)"
                                    << "Quarnel: bias frame master-bias.fits kept out of the scaling";
        QTest::newRow("pedestal") << QString() << 1000.0 << "(missing)" << "1000."
                                  << "Quarnel: pedestal of 1000 ADU kept out of the scaling";
        QTest::newRow("no bias") << QString() << 0.0 << "(missing)" << "(missing)" << QString();
    }
    void exports_name_the_bias()
    {
        QFETCH(QString, bias_file);
        QFETCH(double, pedestal);
        QFETCH(QString, file_card);
        QFETCH(QString, pedestal_card);
        QFETCH(QString, history);
        Picture picture(5, 4, 1, SampleType::uint16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(1000 + 7 * x + y);
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        origin.fits_cards = {QStringLiteral("EXPTIME =                 300. / seconds")};
        picture.set_origin(origin);
        const QString first = folder_.filePath(QStringLiteral("first.fits"));
        const QString again = folder_.filePath(QStringLiteral("again.fits"));
        // The first export carries a bias, the second (of the first) none.
        save_picture(first, picture, ScaleNote{60.0, 153, QStringLiteral("dark.fits"), QStringLiteral("old-bias.fits")});
        // The file exported again already names old-bias.fits. In the rows without a bias frame
        // that card must go, although the new note has nothing to put in its place.
        save_picture(again, load_picture(first), ScaleNote{60.0, 153, QStringLiteral("first.fits"), bias_file, pedestal});
        const Picture back = load_picture(again);
        QVERIFY(bytes_of(back) == bytes_of(picture));
        fitsfile *file = nullptr;
        int status = 0;
        fits_open_file(&file, again.toLocal8Bit().constData(), READONLY, &status);
        const auto text_of = [&](const char *keyword) {
            char value[FLEN_VALUE] = {};
            int missing = 0;
            fits_read_key(file, TSTRING, keyword, value, nullptr, &missing);
            return missing ? QStringLiteral("(missing)") : QString::fromLatin1(value);
        };
        QCOMPARE(text_of("BIASFILE"), file_card);
        QCOMPARE(text_of("BIASPED"), pedestal_card);
        QCOMPARE(text_of("DARKFILE"), QStringLiteral("first.fits"));
        // Each export holds 60 % of the exposure it scaled, and names that.
        QCOMPARE(text_of("EXPTIME"), QStringLiteral("108."));
        // The exposure shrinks with each export: 300 s become 180 s in the first and 180 x 0.6 =
        // 108 s in the second. DARKEXP gives the exposure the second one started from, not the
        // original 300 s.
        QCOMPARE(text_of("DARKEXP"), QStringLiteral("180."));
        int cards = 0;
        fits_get_hdrspace(file, &cards, nullptr, &status);
        QStringList bias_history;
        for (int i = 1; i <= cards; ++i) {
            char card[FLEN_CARD];
            fits_read_record(file, i, card, &status);
            // The history also holds the lines about the scaling, so only those about a bias or
            // pedestal are picked out, by the words they share.
            if (QByteArray(card).startsWith("HISTORY") && QByteArray(card).contains("kept out"))
                bias_history += QString::fromLatin1(card).mid(8).trimmed();
        }
        // The first export's line is among the dark frame's own history.
        QStringList expected{QStringLiteral("Quarnel: bias frame old-bias.fits kept out of the scaling")};
        if (!history.isEmpty())
            expected += history;
        QCOMPARE(bias_history, expected);
        fits_close_file(file, &status);
        QCOMPARE(status, 0);
    }

    // The refusal has to come before the target is touched, so a file already there under that
    // name must keep its content.
    void samples_a_bmp_cannot_hold_are_refused_for_it()
    {
        const QString path = folder_.filePath(QStringLiteral("out.bmp"));
        write_file(path, "the file that was there");
        const Picture picture(4, 4, 1, SampleType::uint16);
        QCOMPARE(error_of([&] { save_picture(path, picture, ScaleNote{100, 255, QString()}); }),
                 "A 16-bit mono picture cannot be written as a BMP file");
        QCOMPARE(content_of(path), QByteArray("the file that was there"));
    }

    // An exported scaled dark frame holds the dark current of k/255 of its
    // exposure: EXPTIME and EXPOSURE both say so, alike, and DARKEXP keeps
    // the dark frame's own; a frame with one of them gets only that one.
    void an_export_s_exposure_cards_agree_data()
    {
        // `cards` is what the dark frame has, `scaled` the names of those that the export must
        // carry with the new value.
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QStringList>("scaled");
        QTest::newRow("both") << QStringList{"EXPTIME =                 300.", "EXPOSURE=                 300."}
                              << QStringList{"EXPTIME", "EXPOSURE"};
        QTest::newRow("EXPOSURE alone") << QStringList{"EXPOSURE=                 300."} << QStringList{"EXPOSURE"};
        QTest::newRow("EXPTIME alone") << QStringList{"EXPTIME =                 300."} << QStringList{"EXPTIME"};
    }
    void an_export_s_exposure_cards_agree()
    {
        QFETCH(QStringList, cards);
        QFETCH(QStringList, scaled);
        Picture picture(5, 4, 1, SampleType::uint16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(1000 + x);
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        origin.fits_cards = cards;
        picture.set_origin(origin);
        const QString path = folder_.filePath(QStringLiteral("exposures.fits"));
        save_picture(path, picture, ScaleNote{60.0, 153, QStringLiteral("dark.fits")});
        const QStringList written = load_picture(path).origin().header_lines;
        for (const char *key : {"EXPTIME", "EXPOSURE"}) {
            const std::optional<QString> value = fits_card_value(written, QString::fromLatin1(key));
            // Checks absence as well as presence: a card that the dark frame did not have must not
            // appear in the export.
            QCOMPARE(value.has_value(), scaled.contains(QLatin1String(key)));
            if (value)
                QCOMPARE(value->toDouble(), 180.0);
        }
        // An absent card gives an empty text, which reads as 0 and fails the comparison with 300.
        QCOMPARE(fits_card_value(written, QStringLiteral("DARKEXP")).value_or(QString()).toDouble(), 300.0);
        // A TIFF file of it says the same in EXIF.
        const QString tiff = folder_.filePath(QStringLiteral("exposures.tif"));
        save_picture(tiff, picture, ScaleNote{60.0, 153, QStringLiteral("dark.fits")});
        // The TIFF file has no cards, so its exposure can only come back by way of the EXIF tag:
        // 300 x 153 / 255 = 180 s.
        QCOMPARE(frame_facts(load_picture(tiff).origin()).exposure_seconds, std::optional<double>(180.0));
    }
};

// Makes a main() that needs no display. The class with Q_OBJECT stands in this source file and not
// in a header, so the code that moc generates for it is included below, after the class.
QTEST_GUILESS_MAIN(TestPictureFiles)
#include "test_picture_files.moc"
