// Camera raw files, as DNG files made here with libtiff (no camera's file
// may be copied into the project), read through the loading path: the
// visible area's samples, the mosaic's pattern, the black level and what the
// camera recorded; a scale found on a pair; damaged files refused; the
// export of a raw dark frame as FITS.
#include "analysis/scale_analysis.h"
#include "formats/picture_file.h"
#include "imaging/dark_correction.h"
#include "dng_fixture.h"
#include "mosaic_check.h"
#include "picture_support.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <random>

namespace {

// A sample that tells where it came from: row and column of the sensor.
std::uint16_t where(int x, int y) { return std::uint16_t(1000 + y * 100 + x); }

QString written(const QTemporaryDir &folder, const QString &name, const DngLayout &layout,
                const std::function<std::uint16_t(int, int)> &sample = where)
{
    const QString path = folder.filePath(name);
    if (!write_dng(path, layout, sample))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The file with the IFD entry of `tag` in the first directory set to one
// LONG value, as a damaged or lying file has it.
QByteArray with_tag(QByteArray file, std::uint16_t tag, std::uint32_t value)
{
    const auto at = [&](qsizetype offset) { return reinterpret_cast<uchar *>(file.data()) + offset; };
    const qsizetype directory = qFromLittleEndian<std::uint32_t>(at(4));
    const int entries = qFromLittleEndian<std::uint16_t>(at(directory));
    for (int i = 0; i < entries; ++i) {
        uchar *entry = at(directory + 2 + 12 * i);
        if (qFromLittleEndian<std::uint16_t>(entry) == tag) {
            qToLittleEndian<std::uint16_t>(4, entry + 2);
            qToLittleEndian<std::uint32_t>(1, entry + 4);
            qToLittleEndian<std::uint32_t>(value, entry + 8);
            return file;
        }
    }
    qFatal("no tag %d", tag);
}

} // namespace

class TestRawFile : public QObject {
    Q_OBJECT

private slots:
    void mosaic_read_back_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<std::vector<float>>("black");
        QTest::addColumn<QList<std::uint32_t>>("active_area"); // top, left, bottom, right; empty for all
        QTest::addColumn<QRect>("visible");                    // in the sensor's area
        QTest::addColumn<QString>("read_pattern");
        QTest::addColumn<QList<int>>("read_black");
        QTest::newRow("RGGB, one black level, no margins")
            << "RGGB" << std::vector<float>{512} << QList<std::uint32_t>{} << QRect(0, 0, 40, 30) << "RGGB"
            << QList<int>{512, 512, 512, 512};
        QTest::newRow("BGGR, a level per position, masked margins")
            << "BGGR" << std::vector<float>{2048, 2050, 2047, 2049} << QList<std::uint32_t>{2, 4, 28, 36}
            << QRect(4, 2, 32, 26) << "BGGR" << QList<int>{2048, 2050, 2047, 2049};
        QTest::newRow("GRBG, masked margins") << "GRBG" << std::vector<float>{256} << QList<std::uint32_t>{4, 2, 30, 40}
                                              << QRect(2, 4, 38, 26) << "GRBG" << QList<int>{256, 256, 256, 256};
        // LibRaw starts a Bayer mosaic's visible area on an even row and
        // column: a margin of 3 rows loses the first visible row, and the
        // pattern is that of the next.
        QTest::newRow("GBRG, an odd margin") << "GBRG" << std::vector<float>{0} << QList<std::uint32_t>{3, 2, 29, 38}
                                             << QRect(2, 4, 36, 25) << "RGGB" << QList<int>{0, 0, 0, 0};
    }
    void mosaic_read_back()
    {
        QFETCH(QString, pattern);
        QFETCH(std::vector<float>, black);
        QFETCH(QList<std::uint32_t>, active_area);
        QFETCH(QRect, visible);
        QFETCH(QString, read_pattern);
        QFETCH(QList<int>, read_black);
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.pattern = pattern;
        layout.black_levels = black;
        if (!active_area.isEmpty())
            layout.active_area = std::array<std::uint32_t, 4>{active_area[0], active_area[1], active_area[2], active_area[3]};
        const Picture picture = load_picture(written(folder, "frame.dng", layout));
        QCOMPARE(picture.size(), visible.size());
        QCOMPARE(picture.sample_type(), SampleType::uint16);
        QCOMPARE(picture.channels(), 1);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                QCOMPARE(picture.row_of<std::uint16_t>(y)[x], where(visible.x() + x, visible.y() + y));
        QCOMPARE(picture.origin().kind, FileKind::raw);
        QCOMPARE(picture.origin().bayer_pattern, read_pattern);
        QCOMPARE(picture.origin().black_levels, read_black);
        QVERIFY(picture.origin().fits_cards.contains(
            QStringLiteral("BAYERPAT= '%1    '           / colour filter array of the sensor").arg(read_pattern).leftJustified(80)));
    }

    // Lossless JPEG raw data as DNG writers store it, in one strip or in
    // tiles (the edge tiles padded), one component a frame or two columns
    // side by side: every sample where the camera put it.
    void lossless_read_back_data()
    {
        QTest::addColumn<int>("tile_side");
        QTest::addColumn<int>("components");
        QTest::newRow("one strip") << 0 << 1;
        QTest::newRow("one strip, two columns a sample") << 0 << 2;
        QTest::newRow("tiles") << 16 << 1;
        QTest::newRow("tiles, two columns a sample") << 16 << 2;
    }
    void lossless_read_back()
    {
        QFETCH(int, tile_side);
        QFETCH(int, components);
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.lossless_jpeg = true;
        layout.tile_side = tile_side;
        layout.frame_components = components;
        const Picture picture = load_picture(written(folder, "frame.dng", layout));
        QCOMPARE(picture.size(), QSize(40, 30));
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                QCOMPARE(picture.row_of<std::uint16_t>(y)[x], where(x, y));
    }

    // What the camera recorded, as the FITS cards the header view shows and
    // the export writes.
    void camera_cards()
    {
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 24;
        layout.height = 24;
        layout.model = QStringLiteral("Model 'X'");
        layout.exposure_seconds = 0.25;
        layout.iso = 1600;
        layout.black_levels = {600, 601, 602, 603};
        const PictureOrigin origin = load_picture(written(folder, "frame.dng", layout)).origin();
        const QStringList &cards = origin.fits_cards;
        const QStringList expected = {
            "BAYERPAT= 'RGGB    '           / colour filter array of the sensor",
            "INSTRUME= 'Quarnel Model ''X''' / camera",
            "EXPTIME =                 0.25 / [s] exposure time",
            "ISOSPEED=                 1600 / ISO speed",
            "DATE-OBS= '2026-12-14T21:30:05' / camera's clock, time zone not recorded",
            "BLKLEV00=                  600 / [ADU] black level, row 0 column 0 of BAYERPAT",
            "BLKLEV01=                  601 / [ADU] black level, row 0 column 1 of BAYERPAT",
            "BLKLEV10=                  602 / [ADU] black level, row 1 column 0 of BAYERPAT",
            "BLKLEV11=                  603 / [ADU] black level, row 1 column 1 of BAYERPAT",
        };
        QStringList padded;
        for (const QString &card : expected)
            padded << card.leftJustified(80);
        QCOMPARE(cards, padded);
        QCOMPARE(origin.header_lines, cards);
    }

    // Raw files go by their extensions in either case; LibRaw tells the
    // kind from the content.
    void raw_extensions_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"a.dng", "b.DNG", "c.Nef", "d.CR2", "e.cr3", "f.arw", "g.RAF", "h.orf", "i.rw2", "j.PEF"})
            QTest::newRow(name) << name;
    }
    void raw_extensions()
    {
        QFETCH(QString, name);
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 24;
        layout.height = 22;
        QCOMPARE(load_picture(written(folder, name, layout)).size(), QSize(24, 22));
    }

    void damaged_files_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        const QByteArray dng = content_of(written(folder, "good.dng", layout));
        QTest::newRow("not a raw file") << "a.cr2" << QByteArray(4096, 'x') << "It is not a camera raw file that LibRaw knows";
        QTest::newRow("a TIFF header alone") << "a.nef" << QByteArray("II*\0\x08\0\0\0", 8)
                                             << "Its header is damaged or cut short";
        QTest::newRow("empty") << "a.arw" << QByteArray() << "The file is empty";
        // libtiff writes the samples before the directory; a strip that
        // starts near the end runs past it, as a cut raw file's samples do.
        QTest::newRow("cut short in its samples") << "a.dng" << with_tag(dng, TIFFTAG_STRIPOFFSETS, std::uint32_t(dng.size() - 100))
                                                  << "The file is cut short: it ends before its raw data";
        QTest::newRow("larger than the limit")
            << "a.dng" << with_tag(with_tag(dng, TIFFTAG_IMAGEWIDTH, 60000), TIFFTAG_IMAGELENGTH, 60000)
            << "Picture too large: 60000 x 60000 pixels, 16-bit mono. The limit is 1000000 pixels on a side and 1024 MiB of "
               "samples";
        QTest::newRow("lossy compressed") << "a.dng" << with_tag(dng, TIFFTAG_COMPRESSION, 34892)
                                          << "Lossy (JPEG) compressed raw data is not read: its samples are not the "
                                             "sensor's own";
        QTest::newRow("demosaiced (linear raw)")
            << "a.dng" << with_tag(dng, TIFFTAG_PHOTOMETRIC, 34892)
            << "It holds no colour filter array mosaic, or one whose pattern does not repeat every 2 x 2 pixels: only "
               "such mosaics are read";
        DngLayout xtrans = layout;
        xtrans.pattern = QStringLiteral("GGRGGBGGBGGRBRGRBGGGBGGRGGRGGBRBGBRG");
        const QString xtrans_refused = "X-Trans sensors (a 6 x 6 colour filter pattern) are not read: the scale "
                                       "analysis pairs samples of one colour within a 2 x 2 pattern";
        const QByteArray xtrans_dng = content_of(written(folder, "xtrans.dng", xtrans));
        QTest::newRow("X-Trans") << "a.raf" << xtrans_dng << xtrans_refused;
        // A 6 x 6 pattern after a repeat of 2 x 2: LibRaw 0.20 would write
        // it past its array (found by fuzzing).
        QTest::newRow("6 x 6 pattern declared as 2 x 2")
            << "a.dng" << with_tag(xtrans_dng, TIFFTAG_CFAREPEATPATTERNDIM, 0x00020002) << xtrans_refused;

        // Lossless JPEG frames whose decode would run for minutes, or leave
        // samples unwritten: refused before LibRaw decodes anything (the
        // first, decoded, kept LibRaw busy for 110 s).
        const auto lossless = [&](int tile_side, const std::function<QByteArray(int, QByteArray)> &edit) {
            DngLayout damaged = layout;
            damaged.lossless_jpeg = true;
            damaged.tile_side = tile_side;
            damaged.edit_frame = edit;
            return content_of(written(folder, "lossless.dng", damaged));
        };
        const auto claim = [](const FrameClaim &claim) {
            return [claim](int, const QByteArray &frame) { return claiming(frame, claim); };
        };
        const auto sized = [&](int width, int height) {
            FrameClaim size;
            size.width = width;
            size.height = height;
            return claim(size);
        };
        const auto of_bits = [&](int bits) {
            FrameClaim depth;
            depth.bits = bits;
            return claim(depth);
        };
        const QString damaged = QStringLiteral("Its raw data is damaged: ");
        QTest::newRow("lossless: each tile's frame claims 65535 x 65535")
            << "a.dng" << lossless(16, sized(65535, 65535))
            << damaged + "the lossless JPEG frame of tile 1 claims 65535 x 65535 samples of 1 component(s) where the tile "
                         "has 16 x 16 pixels";
        QTest::newRow("lossless: one strip's frame claims 65535 x 65535")
            << "a.dng" << lossless(0, sized(65535, 65535))
            << damaged + "the lossless JPEG frame of the picture claims 65535 x 65535 samples of 1 component(s) where it "
                         "has 64 x 48 pixels";
        QTest::newRow("lossless: an empty stream")
            << "a.dng" << lossless(16, [](int, const QByteArray &) { return QByteArray("\xff\xd8\xff\xd9", 4); })
            << damaged + "tile 1 holds no lossless JPEG stream";
        QTest::newRow("lossless: the third tile's stream empty")
            << "a.dng" << lossless(16, [](int index, const QByteArray &frame) {
                   return index == 2 ? QByteArray("\xff\xd8\xff\xd9", 4) : frame;
               })
            << damaged + "tile 3 holds no lossless JPEG stream";
        QTest::newRow("lossless: a frame of 0 x 0")
            << "a.dng" << lossless(16, sized(0, 0))
            << damaged + "the lossless JPEG frame of tile 1 claims 0 x 0 samples of 1 component(s) where the tile has 16 "
                         "x 16 pixels";
        QTest::newRow("lossless: 4 components")
            << "a.dng" << lossless(16, [](int, const QByteArray &frame) {
                   FrameClaim four;
                   four.components = 4;
                   return claiming(frame, four);
               })
            << damaged + "the lossless JPEG frame of tile 1 claims 16 x 16 samples of 4 component(s) where the tile has "
                         "16 x 16 pixels";
        QTest::newRow("lossless: half the tile's rows")
            << "a.dng" << lossless(16, sized(16, 8))
            << damaged + "the lossless JPEG frame of tile 1 claims 16 x 8 samples of 1 component(s) where the tile has 16 "
                         "x 16 pixels";
        QTest::newRow("lossless: 0 bits") << "a.dng" << lossless(16, of_bits(0))
                                          << damaged + "the lossless JPEG frame of tile 1 has 0 bits a sample";
        QTest::newRow("lossless: 20 bits") << "a.dng" << lossless(16, of_bits(20))
                                           << damaged + "the lossless JPEG frame of tile 1 has 20 bits a sample";
        QTest::newRow("lossless: a lossy frame")
            << "a.dng" << lossless(16, [](int, QByteArray frame) { return frame.replace(2, 2, "\xff\xc1"); })
            << "Lossy (JPEG) compressed raw data is not read: its samples are not the sensor's own";

        // A black level the samples cannot hold is no bias: the file is
        // refused whole, as a dark frame or a light.
        DngLayout black = layout;
        black.black_levels = {70000};
        QTest::newRow("black level of 70000") << "a.dng" << content_of(written(folder, "black.dng", black))
                                              << "Its black level of 70000 ADU does not fit its 16-bit samples";
        DngLayout black_per_position = layout;
        black_per_position.black_levels = {512, 512, 512, 66000};
        QTest::newRow("one position's black level of 66000")
            << "a.dng" << content_of(written(folder, "black4.dng", black_per_position))
            << "Its black level of 66000 ADU does not fit its 16-bit samples";
        // DNG files LibRaw does not read, said as such.
        DngLayout tiled = layout;
        tiled.tile_side = 16;
        QTest::newRow("uncompressed tiles")
            << "a.dng" << content_of(written(folder, "tiled.dng", tiled))
            << "LibRaw could not read it: its uncompressed raw data lies in tiles, which LibRaw does not read";
        DngLayout tiny = layout;
        tiny.width = tiny.height = 1;
        QTest::newRow("1 x 1") << "a.dng" << content_of(written(folder, "tiny.dng", tiny))
                               << "It is too small: 1 x 1 pixels, and LibRaw reads pictures of at least 22 x 22 pixels";
    }
    void damaged_files_refused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QTemporaryDir folder;
        const QString path = folder.filePath(name);
        write_file(path, content);
        const QString message = error_of([&] { load_picture(path); });
        // The same refusal on every run: nothing of it depends on memory
        // LibRaw left as it found it.
        QCOMPARE(error_of([&] { load_picture(path); }), message);
        if (reason.startsWith(u"Picture too large"))
            QCOMPARE(message, reason);
        else
            QCOMPARE(message, QStringLiteral("Cannot read raw file \"%1\". %2").arg(path, reason));
    }

    // Filters other than red, green and blue, which BAYERPAT cannot name,
    // are refused (LibRaw gives their letters in an order of its own).
    void other_filters_refused_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const char *letters : {"GMGM", "MMMG", "CYGM", "RGBW"})
            QTest::newRow(letters) << QString::fromLatin1(letters);
    }
    void other_filters_refused()
    {
        QFETCH(QString, pattern);
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.pattern = pattern;
        const QString path = written(folder, "frame.dng", layout);
        const QString message = error_of([&] { load_picture(path); });
        const QRegularExpression refusal(QStringLiteral("^Cannot read raw file \"%1\". Its colour filters \\(([A-Z]{4})\\) are "
                                                        "not red, green and blue alone: only such mosaics are read$")
                                             .arg(QRegularExpression::escape(path)));
        const QRegularExpressionMatch match = refusal.match(message);
        QVERIFY2(match.hasMatch(), qPrintable(message));
        QVERIFY(match.captured(1).contains(QRegularExpression(QStringLiteral("[^RGB]"))));
    }

    // A raw frame is a 16-bit picture like any other: what the pair's other
    // picture leaves is its room too.
    void held_to_the_pair_room()
    {
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 64;
        layout.height = 48;
        const QString path = written(folder, "frame.dng", layout);
        QCOMPARE(load_picture(path, 64 * 48 * 2).size(), QSize(64, 48));
        QCOMPARE(error_of([&] { load_picture(path, 64 * 48 * 2 - 1); }),
                 QStringLiteral("Picture too large: 64 x 48 pixels, 16-bit mono (1 MiB). Both pictures together may take "
                                "1536 MiB of samples: the other picture leaves 0 MiB"));
    }

    // A pair made as a camera makes it: the light frame holds the dark frame
    // at 60 % (k = 153), on a sky of its own level per colour.
    void scale_found_on_a_pair()
    {
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 324;
        layout.height = 244;
        layout.active_area = std::array<std::uint32_t, 4>{2, 4, 242, 324};
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 1);
        std::vector<std::uint16_t> dark(std::size_t(layout.width * layout.height));
        for (auto &d : dark)
            d = std::uint16_t(512 + 300 + 40 * noise(random));
        for (int hot = 0; hot < 400; ++hot)
            dark[random() % dark.size()] = std::uint16_t(8000 + random() % 50000);
        const auto at = [&](int x, int y) { return dark[std::size_t(y * layout.width + x)]; };
        const QString dark_path = written(folder, "dark.dng", layout, at);
        const QString light_path = written(folder, "light.dng", layout, [&](int x, int y) {
            const double sky = (x % 2 == 0 && y % 2 == 0) ? 2400 : (x + y) % 2 ? 3600 : 1800;
            return std::uint16_t(std::lround(sky + at(x, y) * 153 / 255 + 20 * noise(random)));
        });
        const Picture dark_frame = load_picture(dark_path);
        const Picture light_frame = load_picture(light_path);
        const ScaleCurves curves = scale_curves(dark_frame, Bias(), light_frame);
        QVERIFY(curves.mosaic);
        const ScaleAdvice advice = scale_advice(curves);
        QVERIFY2(advice.good_from <= 153 && 153 <= advice.good_to,
                 qPrintable(QStringLiteral("%1 to %2").arg(advice.good_from).arg(advice.good_to)));
        QVERIFY(std::abs(int(advice.best) - 153) <= 2);
    }

    // A raw file cannot be written: the scaled dark frame goes out as 16-bit
    // FITS (or TIFF, if asked), with the camera's cards and its pattern.
    void export_of_a_raw_dark_frame()
    {
        const QTemporaryDir folder;
        DngLayout layout;
        layout.width = 30;
        layout.height = 24;
        layout.pattern = QStringLiteral("GBRG");
        DarkCorrection model;
        model.set_dark(load_picture(written(folder, "dark.dng", layout)));
        model.set_test(load_picture(written(folder, "test.dng", layout)));
        model.set_scale(128);
        const Picture scaled = model.scaled_picture();
        QCOMPARE(export_file_suffix(scaled), "fits");
        QVERIFY(export_file_filters(scaled).first().startsWith(u"FITS"));
        const QString path = export_file_name(folder.filePath("scaled-dark"), export_file_suffix(scaled));
        save_picture(path, scaled, ScaleNote{50.2, 128, QStringLiteral("dark.dng")});
        const Picture fits = load_picture(path);
        QCOMPARE(fits.origin().kind, FileKind::fits);
        QCOMPARE(fits.sample_type(), SampleType::uint16);
        QCOMPARE(bytes_of(fits), bytes_of(scaled));
        QCOMPARE(fits.origin().bayer_pattern, "GBRG");
        for (const char *key : {"INSTRUME", "EXPTIME ", "ISOSPEED", "DATE-OBS", "BLKLEVEL"})
            QVERIFY2(fits.origin().fits_cards.filter(QRegularExpression(QStringLiteral("^") + key + "=")).size() == 1, key);
        save_picture(folder.filePath("scaled-dark.tif"), scaled, std::nullopt);
        QCOMPARE(bytes_of(load_picture(folder.filePath("scaled-dark.tif"))), bytes_of(scaled));
    }

    // The export of a raw dark frame: stored top row first with ROWORDER =
    // 'TOP-DOWN', so that BAYERPAT names the colours of the first stored
    // 2 x 2 samples, by cfitsio's reading and by astropy's.
    void a_raw_dark_export_keeps_the_mosaic_phase_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const char *pattern : {"RGGB", "GBRG", "BGGR", "GRBG"})
            QTest::newRow(pattern) << QString::fromLatin1(pattern);
    }
    void a_raw_dark_export_keeps_the_mosaic_phase()
    {
        QFETCH(QString, pattern);
        QTemporaryDir folder;
        DngLayout layout;
        layout.width = 32;
        layout.height = 24;
        layout.pattern = pattern;
        const std::map<char, int> levels = {{'R', 1600}, {'G', 1700}, {'B', 1800}};
        const QString dark = written(folder, QStringLiteral("dark.dng"), layout, [&](int x, int y) {
            return std::uint16_t(levels.at(char(pattern[(y % 2) * 2 + x % 2].toLatin1())));
        });
        const QString exported = folder.filePath(QStringLiteral("dark.fits"));
        save_picture(exported, load_picture(dark), ScaleNote{100.0, 255, QStringLiteral("dark.dng")});
        const Picture back = load_picture(exported);
        QCOMPARE(bytes_of(back), bytes_of(load_picture(dark)));
        QVERIFY(back.origin().fits_cards.contains(
            QStringLiteral("ROWORDER= 'TOP-DOWN'           / first row stored is the top row")));
        const QString fault = first_block_fault(exported, levels);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QString astropy = first_block_fault_astropy(exported, levels);
        if (astropy.startsWith(QStringLiteral("skip:")))
            QSKIP(qPrintable(astropy));
        QVERIFY2(astropy.isEmpty(), qPrintable(astropy));
    }
};

QTEST_GUILESS_MAIN(TestRawFile)
#include "test_raw_file.moc"
