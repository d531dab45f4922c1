// Masters made of files as cameras and capture programs write them: FITS
// (plain, tile-compressed, rows either way, colour, float with NaN), TIFF
// and camera raw, each master read back with cfitsio itself and compared
// with the direct reference of the frames' samples in the file's order.
#include "combine_reference.h"
#include "dng_fixture.h"
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "masters/master.h"
#include "support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <random>

using combine_reference::no_value;

namespace {

// A master as cfitsio reads it: the samples in the file's order (x, row,
// plane) and the header's cards.
struct MasterFile {
    int bitpix = 0;
    // Axis lengths with the fastest first: width, height and, for colour, 3. Sample (x, row,
    // plane) is therefore at x + width * (row + height * plane) in samples.
    std::vector<long> sizes;
    std::vector<float> samples;
    QStringList cards;
    QString value(const char *keyword) const
    {
        // The first matching card wins. What follows a slash is taken as the card's comment and
        // quotes are stripped, so IMAGETYP= 'Dark Frame' gives Dark Frame; values looked up here
        // must hold no slash. An absent keyword gives an empty string, which the cases use to
        // check that a card was not written.
        for (const QString &card : cards)
            if (card.left(8).trimmed() == QLatin1String(keyword) && card.mid(8, 2) == u"= ")
                return card.mid(10).section(u'/', 0, 0).trimmed().remove(u'\'').trimmed();
        return QString();
    }
    QStringList history() const
    {
        // Each line is trimmed, so a phrase that runs over two cards is found by joining the lines
        // with a space.
        QStringList lines;
        for (const QString &card : cards)
            if (card.startsWith(u"HISTORY "))
                lines << card.mid(8).trimmed();
        return lines;
    }
};

MasterFile read_master(const QString &path)
{
    MasterFile master;
    fitsfile *file = nullptr;
    // cfitsio calls do nothing once status is set, so the chain runs on unchecked after an error
    // and one test at the end is enough.
    int status = 0;
    // Opens at the first HDU that holds an image, which for a tile-compressed file is an extension
    // behind an empty primary; cfitsio then shows it as a plain image.
    fits_open_image(&file, path.toLocal8Bit().constData(), READONLY, &status);
    int naxis = 0, count = 0;
    fits_get_img_type(file, &master.bitpix, &status);
    fits_get_img_dim(file, &naxis, &status);
    // At least one element, set to 0: if the open failed, the product of the sides below is 0 and
    // nothing is allocated from a made-up size.
    master.sizes.assign(std::size_t(std::max(naxis, 1)), 0);
    fits_get_img_size(file, naxis, master.sizes.data(), &status);
    fits_get_hdrspace(file, &count, nullptr, &status);
    // Header records are numbered from 1, as are the samples in the read below.
    for (int i = 1; i <= count; ++i) {
        char card[FLEN_CARD] = {};
        fits_read_record(file, i, card, &status);
        master.cards << QString::fromLatin1(card);
    }
    long total = 1;
    for (long side : master.sizes)
        total *= side;
    master.samples.resize(std::size_t(total));
    // Undefined samples come back as this value, so a NaN in the master is still NaN here and
    // same_samples can match it with the reference's no_value. A null value of 0 would switch
    // cfitsio's check off.
    float null_value = no_value;
    int any = 0;
    fits_read_img(file, TFLOAT, 1, total, &null_value, master.samples.data(), &any, &status);
    fits_close_file(file, &status);
    // Ends the whole test program: QVERIFY returns from the function it stands in without a value,
    // so it cannot be used in one that returns a MasterFile.
    if (status)
        qFatal("the master does not read back: cfitsio status %d", status);
    return master;
}

// Samples of frame `frame` at (x, row, channel) in the file's order: noise
// about a level, a hot pixel, a cosmic ray in one frame, and in float
// frames NaN now and then and at every frame's (1, 1).
double sample_of(int frame, int x, int row, int channel, bool with_nan)
{
    // Seeded from the place alone, so a sample is the same however often and in whatever order it
    // is asked for: once for the file, once for the reference. Seeds differ as long as x < 131,
    // row < 977 and channel < 7; frame 1, x 4, row 5, channel 0 gives ((131 + 4) * 977 + 5) * 7 =
    // 923300.
    std::mt19937 random(unsigned(((frame * 131 + x) * 977 + row) * 7 + channel));
    // Whole numbers, so a 16-bit frame stores exactly the value the reference is given.
    double value = std::round(1000 + std::normal_distribution<double>(0, 15)(random));
    if (x == 3 && row == 2)
        value = 30000; // hot in every frame
    if (frame == 1 && x == 4 && row == 5)
        value = 60000; // a cosmic ray
    // Comes last, so NaN can also replace a hot sample; the mean of the hot samples left is still
    // 30000. At (1, 1) no frame has a value, which leads the reference to its empty case and a NaN
    // in the master.
    if (with_nan && ((x == 1 && row == 1) || random() % 17 == 0))
        value = std::numeric_limits<double>::quiet_NaN();
    return value;
}

// The reference master in the file's order, of frames in the file's order.
std::vector<float> reference_of(const std::vector<std::vector<float>> &frames, const CombineRule &rule)
{
    // Place i means the same sample in each frame, so the frames must be of one size and laid out
    // in the order read_master gives. The first frame sets the size of the result.
    std::vector<float> out(frames[0].size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::vector<float> at;
        for (const auto &frame : frames)
            at.push_back(frame[i]);
        // Only the value is kept; the count of rejected samples is not compared with the
        // reference.
        out[i] = combine_reference::reference(at, rule).value;
    }
    return out;
}

bool same_samples(const std::vector<float> &a, const std::vector<float> &b)
{
    // Compared without a tolerance, apart from NaN, which is unequal to itself and so has to be
    // matched by hand. Only the first difference is reported, since one wrong row or band would
    // otherwise flood the log.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
            qWarning("sample %zu: %g, the reference %g", i, double(a[i]), double(b[i]));
            return false;
        }
    return true;
}

QStringList frame_cards(int frame, double exposure = 300, double celsius = -10, const QString &type = "Dark Frame")
{
    // An exposure of 0 or an empty type leaves its card out, which is how a case makes a frame
    // that does not record it. The number width of 20 after the ten columns of keyword and equals
    // sign ends the value in column 30, the FITS fixed format.
    QStringList cards;
    if (exposure > 0)
        cards << QStringLiteral("EXPTIME = %1").arg(exposure, 20, 'f', 3);
    cards << QStringLiteral("CCD-TEMP= %1").arg(celsius, 20, 'f', 2);
    if (!type.isEmpty())
        cards << QStringLiteral("IMAGETYP= '%1'").arg(type);
    // The minute is 10 + frame, so frame 0 is the earliest; frame must stay below 50 for a valid
    // time.
    cards << QStringLiteral("DATE-OBS= '2026-12-14T21:%1:00'").arg(10 + frame);
    cards << QStringLiteral("INSTRUME= 'Test CCD'");
    // Put in so that a case can check that a frame's history is not carried into the master.
    cards << QStringLiteral("HISTORY frame's own history");
    return cards;
}

MasterSummary make(const MasterSettings &settings, QStringList *warnings = nullptr, int threads = 3)
{
    // The order is fixed: construct, open the frames, then combine. Warnings are fetched in
    // between, so they are those known before any combining. The Master is destroyed on return, so
    // a caller that lists the folder afterwards sees what remains once it is gone.
    Master master(settings);
    const std::atomic<bool> never(false);
    master.open_frames(threads, never);
    if (warnings)
        *warnings = master.warnings();
    return master.combine_and_write(threads, never, {});
}

// Hidden entries are included, so a scratch file with a leading dot counts as well. QDir sorts by
// name, so two listings of an unchanged folder compare equal.
QStringList entries(const QString &folder) { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

} // namespace

// Qt Test runs each private slot as a case, once for each row its _data slot adds. A case writes
// its frames into a folder of its own, runs them through make() or a Master directly, and checks
// the result with read_master, or checks that the folder is as it was. One object serves all
// cases.
class TestMaster : public QObject {
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir folder_;
    // Counts on across cases and rows and is not reset, so no two rows share a folder and a
    // listing holds only what its own row made.
    int made_ = 0;

    QString path(const QString &name) const { return folder_.filePath(name); }
    // A folder of its own for each case.
    QString new_folder()
    {
        const QString name = QStringLiteral("case%1").arg(++made_);
        QDir(folder_.path()).mkdir(name);
        return path(name);
    }

private slots:
    // Runs before the other cases; if it fails, Qt Test runs none of them.
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // Each kind of FITS frame, and TIFF frames, combined in bands by three
    // threads, equal the reference sample for sample, in the frames' own
    // order of rows, and the header says what was done.
    void a_master_equals_the_reference_data()
    {
        // The types here must be those the QFETCH lines name, and the values of a row must follow
        // the order of the columns. Here compressed means tile compression for FITS, and LZW or
        // deflate for TIFF. For FITS, top_down adds a ROWORDER card; for TIFF it only states what
        // the master should say.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bitpix");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("top_down");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("rejection");
        QTest::newRow("16-bit, rows up") << "fits" << 16 << 1 << false << false << "master.fits" << int(Rejection::sigma);
        QTest::newRow("16-bit, rows down") << "fits" << 16 << 1 << false << true << "master.fits" << int(Rejection::sigma);
        QTest::newRow("tile-compressed") << "fits" << 16 << 1 << true << false << "master.fits" << int(Rejection::winsor);
        QTest::newRow("colour") << "fits" << 16 << 3 << false << false << "master.fits" << int(Rejection::sigma);
        QTest::newRow("float with NaN") << "fits" << -32 << 1 << false << false << "master.fits" << int(Rejection::sigma);
        // Undefined integer samples (BLANK) are left out as NaN are.
        QTest::newRow("16-bit with BLANK") << "blank" << 16 << 1 << false << false << "master.fits" << int(Rejection::sigma);
        // The same exact comparison applies to a compressed master, so the compression must not
        // change a sample.
        QTest::newRow("written tile-compressed") << "fits" << 16 << 1 << false << false << "master.fz" << int(Rejection::none);
        QTest::newRow("TIFF mosaic") << "tiff" << 16 << 1 << false << true << "master.fits" << int(Rejection::sigma);
        // Compressed TIFF: in tiles of 16 x 16 pixels, each band's rows from
        // tiles decoded for it.
        QTest::newRow("TIFF tiles, deflate") << "tiff" << 16 << 1 << true << true << "master.fits" << int(Rejection::winsor);
        QTest::newRow("TIFF colour planes, LZW") << "tiff" << 16 << 3 << true << true << "master.fits" << int(Rejection::sigma);
        QTest::newRow("TIFF float") << "tiff" << -32 << 1 << false << true << "master.fits" << int(Rejection::sigma);
    }
    void a_master_equals_the_reference()
    {
        QFETCH(QString, kind);
        QFETCH(int, bitpix);
        QFETCH(int, channels);
        QFETCH(bool, compressed);
        QFETCH(bool, top_down);
        QFETCH(QString, output);
        QFETCH(int, rejection);
        const QString folder = new_folder();
        // Neither side is a multiple of 16, so tiles at the right and lower edges are partly
        // filled (23 = 16 + 7, 37 = 32 + 5), and the sides differ, so swapping them shows. Five
        // frames leave enough samples for rejection, which needs three.
        constexpr int width = 23, height = 37, count = 5;
        const bool blank = kind == u"blank";
        // Float FITS, float TIFF and the BLANK row have undefined samples; plain integer frames
        // have no way to store them.
        const bool with_nan = bitpix < 0 || blank;
        MasterSettings settings;
        settings.output = QDir(folder).filePath(output);
        settings.rule.rejection = Rejection(rejection);
        std::vector<std::vector<float>> frames;
        for (int f = 0; f < count; ++f) {
            const Values values = [=](int x, int row, int c) { return sample_of(f, x, row, c, with_nan); };
            // BLANK = -32768 stored: 0 as read.
            const Values stored = [=](int x, int row, int c) {
                // Noise of 15 about a level of 1000 stays far from 0, so no real sample is
                // mistaken for an undefined one.
                const double value = values(x, row, c);
                return blank && std::isnan(value) ? 0.0 : value;
            };
            std::vector<float> samples;
            // Plane, row, x with x fastest, the order of samples in MasterFile. The reference is
            // given values, not stored, so an undefined sample reaches it as NaN and is left out.
            for (int c = 0; c < channels; ++c)
                for (int row = 0; row < height; ++row)
                    for (int x = 0; x < width; ++x)
                        samples.push_back(float(values(x, row, c)));
            frames.push_back(samples);
            if (kind == u"tiff") {
                TiffLayout layout;
                // The pattern differs from the RGGB of the FITS frames, so the BAYERPAT expected
                // below has to come from the frame itself.
                if (channels == 1)
                    layout.cfa = QStringLiteral("GBRG");
                layout.channels = channels;
                layout.planar = channels == 3;
                if (bitpix < 0) {
                    layout.bits = 32;
                    layout.format = SAMPLEFORMAT_IEEEFP;
                }
                if (compressed) {
                    layout.compression = channels == 3 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE;
                    layout.tile = channels == 3 ? 0 : 16;
                }
                settings.frames << QDir(folder).filePath(QStringLiteral("dark%1.tif").arg(f));
                tiff_fixture(settings.frames.last(), QSize(width, height), layout, values);
                // TIFF frames get none of the cards below, which is why exposure, temperature and
                // date are checked for the other kinds only.
                continue;
            }
            QStringList cards = frame_cards(f);
            if (blank)
                cards << QStringLiteral("BLANK   =               -32768");
            if (channels == 1)
                cards << QStringLiteral("BAYERPAT= 'RGGB'");
            if (top_down)
                cards << QStringLiteral("ROWORDER= 'TOP-DOWN'");
            QList<long> sizes{width, height};
            if (channels == 3)
                sizes << 3;
            settings.frames << QDir(folder).filePath(QStringLiteral("dark%1.%2").arg(f).arg(compressed ? "fits.fz" : "fits"));
            // With an offset of 32768 a signed 16-bit sample covers 0 to 65535: the cosmic ray of
            // 60000 is stored as 27232. Float samples need no offset.
            write_file(settings.frames.last(),
                       fits_fixture(bitpix, sizes, stored, bitpix == 16 ? 32768 : 0, 1, compressed, false, cards));
        }
        const MasterSummary summary = make(settings);
        const MasterFile master = read_master(settings.output);
        // Float also for 16-bit frames: a mean is seldom a whole number, and NaN needs a place.
        QCOMPARE(master.bitpix, FLOAT_IMG);
        QCOMPARE(master.sizes.at(0), long(width));
        QCOMPARE(master.sizes.at(1), long(height));
        QCOMPARE(master.sizes.size(), std::size_t(channels == 3 ? 3 : 2));
        QVERIFY(same_samples(master.samples, reference_of(frames, settings.rule)));
        // The hot pixel stays, the cosmic ray goes.
        QCOMPARE(master.samples[std::size_t(2 * width + 3)], 30000.0f);
        // Without rejection the ray stays in the mean, about (4 * 1000 + 60000) / 5 = 12800, so
        // the limit of 2000 holds for the rejecting rows only.
        if (rejection != int(Rejection::none))
            QVERIFY(master.samples[std::size_t(5 * width + 4)] < 2000);
        QCOMPARE(master.value("NCOMBINE"), QStringLiteral("5"));
        QCOMPARE(master.value("COMBINE"), QStringLiteral("mean"));
        // Indexed by the enum's number, so the list must stay in the order none, sigma, winsor.
        QCOMPARE(master.value("REJECT"), QStringList({"none", "sigma", "winsor"})[rejection]);
        // The cosmic ray alone makes the share greater than 0 wherever rejection is on.
        QVERIFY(summary.rejected_share > 0 || rejection == int(Rejection::none));
        // The header holds the share as decimal text, so a small rounding difference is allowed.
        QVERIFY(std::abs(master.value("REJSHARE").toDouble() - summary.rejected_share) < 1e-7);
        // An empty string means that no card is written for rows that go up.
        QCOMPARE(master.value("ROWORDER"), top_down ? QStringLiteral("TOP-DOWN") : QString());
        QCOMPARE(master.value("BAYERPAT"), channels == 3 ? QString() : kind == u"tiff" ? QStringLiteral("GBRG") : QStringLiteral("RGGB"));
        for (int f = 0; f < count; ++f)
            QVERIFY(master.history().contains(QStringLiteral("frame ") + QFileInfo(settings.frames[f]).fileName()));
        QVERIFY(!master.history().contains(QStringLiteral("frame's own history")));
        if (kind != u"tiff") {
            QCOMPARE(master.value("EXPTIME").toDouble(), 300.0);
            QCOMPARE(master.value("EXPSPRD").toDouble(), 0.0);
            QCOMPARE(master.value("CCD-TEMP").toDouble(), -10.0);
            // The date of frame 0, the earliest of the five.
            QCOMPARE(master.value("DATE-OBS"), QStringLiteral("2026-12-14T21:10:00"));
            QCOMPARE(master.value("IMAGETYP"), QStringLiteral("Dark Frame"));
            QCOMPARE(master.value("INSTRUME"), QStringLiteral("Test CCD"));
        }
        // It loads as what it is, and no scratch file is left behind.
        const Picture loaded = load_picture(settings.output);
        QCOMPARE(loaded.sample_type(), SampleType::float32);
        QCOMPARE(loaded.origin().bayer_pattern, master.value("BAYERPAT"));
        // The five frames and the master, six in all; a scratch file left behind would make seven.
        QCOMPARE(entries(folder).size(), count + 1);
    }

    // Raw frames: the sensor's mosaic in its own order of rows, the black
    // level in the data and in the header; the pattern named is that of the
    // first stored 2 x 2 block.
    void a_raw_master_keeps_the_mosaic_and_the_black_level()
    {
        const QString folder = new_folder();
        DngLayout layout;
        layout.width = 40; // LibRaw reads nothing smaller than 22 x 22
        layout.height = 30;
        // DNG gives the active area as top, left, bottom, right: rows 2 to 27 and columns 1 to 38,
        // that is 38 x 26 pixels.
        layout.active_area = std::array<std::uint32_t, 4>{2, 1, 28, 39}; // a visible area starting on an odd column
        layout.pattern = QStringLiteral("RGGB");
        layout.black_levels = {512};
        MasterSettings settings;
        settings.output = QDir(folder).filePath(QStringLiteral("bias.fits"));
        // The median is taken without rejection, whatever the rule's rejection says, hence the
        // REJECT of none expected below.
        settings.rule.method = CombineMethod::median;
        settings.kind = MasterKind::bias;
        std::vector<std::vector<float>> frames;
        QString pattern;
        QSize size;
        for (int f = 0; f < 4; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("bias%1.dng").arg(f));
            QVERIFY(write_dng(settings.frames.last(), layout, [f](int x, int y) {
                // Values run from 512 to 551 and differ between frames. With four frames the
                // median can fall on a half: at x = 1, y = 2 they hold 525, 532, 539 and 546,
                // which gives 535.5.
                return std::uint16_t(512 + (x * 3 + y * 5 + f * 7) % 40);
            }));
            // The reference is taken from the frame as load_picture gives it, not from the formula
            // above, because the loader cuts to the visible area.
            const Picture picture = load_picture(settings.frames.last());
            pattern = picture.origin().bayer_pattern;
            size = picture.size();
            std::vector<float> samples;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    samples.push_back(picture.row_of<std::uint16_t>(y)[x]);
            frames.push_back(samples);
        }
        // The visible area starts at row 2, column 1 of the stored pattern: G R in its first row,
        // B G in the next.
        QCOMPARE(pattern, QStringLiteral("GRBG")); // RGGB moved one column
        QStringList warnings;
        make(settings, &warnings);
        const MasterFile master = read_master(settings.output);
        QCOMPARE(master.sizes, std::vector<long>({size.width(), size.height()}));
        // The file's first row is the sensor's top row.
        QVERIFY(same_samples(master.samples, reference_of(frames, settings.rule)));
        QCOMPARE(master.value("ROWORDER"), QStringLiteral("TOP-DOWN"));
        QCOMPARE(master.value("BAYERPAT"), pattern);
        QCOMPARE(master.value("BLKLEVEL"), QStringLiteral("512"));
        // Had the black level of 512 been taken off, the samples would lie between 0 and 39.
        QVERIFY(*std::min_element(master.samples.begin(), master.samples.end()) >= 512);
        QCOMPARE(master.value("IMAGETYP"), QStringLiteral("Bias Frame"));
        QCOMPARE(master.value("COMBINE"), QStringLiteral("median"));
        QCOMPARE(master.value("REJECT"), QStringLiteral("none"));
        QCOMPARE(master.value("EXPTIME").toDouble(), 30.0);
        // Joined because a sentence this long can run over more than one HISTORY card.
        QVERIFY(master.history().join(u' ').contains(QStringLiteral("black level is kept in the data")));
        QVERIFY(warnings.isEmpty());
        // Four frames and the master.
        QCOMPARE(entries(folder).size(), 5); // the scratch files went with the frames
    }

    // Frames of another size, colour, mosaic or order of rows are refused
    // before anything is written, the odd one named.
    void frames_that_do_not_go_together_are_refused_data()
    {
        // A row describes frame f2 only; the others are 12 x 10 RGGB darks. Each message begins
        // with f2's name, so the right frame has to be blamed.
        QTest::addColumn<QList<long>>("sizes");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("message");
        const QStringList rggb{"BAYERPAT= 'RGGB'"};
        QTest::newRow("another pattern") << QList<long>{12, 10} << QStringList{"BAYERPAT= 'GRBG'"}
                                         << "f2.fits\" is a mosaic GRBG with rows bottom up, where the first frame";
        QTest::newRow("no pattern") << QList<long>{12, 10} << QStringList{} << "f2.fits\" is not a mosaic";
        QTest::newRow("rows the other way") << QList<long>{12, 10} << QStringList{"BAYERPAT= 'RGGB'", "ROWORDER= 'TOP-DOWN'"}
                                            << "f2.fits\" is a mosaic RGGB with rows top down";
        QTest::newRow("another size") << QList<long>{12, 11} << rggb << "f2.fits\" is 12 x 11 pixels, where the first frame";
        QTest::newRow("colour") << QList<long>{12, 10, 3} << rggb << "f2.fits\" is colour";
        // No kind is set in this case, so the frames themselves must agree on what they are.
        QTest::newRow("a bias among darks") << QList<long>{12, 10} << QStringList{"BAYERPAT= 'RGGB'", "IMAGETYP= 'Bias Frame'"}
                                            << "f2.fits\" is a bias frame by its IMAGETYP, where the first frame";
    }
    void frames_that_do_not_go_together_are_refused()
    {
        QFETCH(QList<long>, sizes);
        QFETCH(QStringList, cards);
        QFETCH(QString, message);
        const QString folder = new_folder();
        MasterSettings settings;
        settings.output = QDir(folder).filePath(QStringLiteral("master.fits"));
        const Values level = [](int, int, int) { return 1000; };
        for (int f = 0; f < 4; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            // Neither the first, which the others are measured against, nor the last, so a good
            // frame also follows the odd one.
            const bool odd = f == 2;
            QStringList own = odd ? cards : QStringList{"BAYERPAT= 'RGGB'"};
            // Gives each frame the same type unless its row sets one, so that the intended
            // difference is the only one.
            if (!own.join(u' ').contains(u"IMAGETYP"))
                own << QStringLiteral("IMAGETYP= 'Dark Frame'");
            write_file(settings.frames.last(), fits_fixture(16, odd ? sizes : QList<long>{12, 10}, level, 32768, 1, false, false, own));
        }
        // Taken after the frames are written, so the comparison at the end shows that neither a
        // master nor a scratch file was added.
        const QStringList before = entries(folder);
        const QString error = error_of([&] { make(settings); });
        // The message must name both sides: the odd frame at its start, and f0 as the one it is
        // compared with.
        QVERIFY2(error.startsWith(QStringLiteral("The frame \"")) && error.contains(message) && error.contains(u"f0.fits\" is"),
                 qPrintable(error));
        QCOMPARE(entries(folder), before);
    }

    // What is doubtful but allowed is said before the work.
    void doubtful_frames_are_warned_of_data()
    {
        // Each list needs three entries, one for each frame. An exposure of 0 or an empty type
        // means the card is left out, as frame_cards does it.
        QTest::addColumn<QList<double>>("exposures");
        QTest::addColumn<QList<double>>("temperatures");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<int>("kind"); // -1 none given, else MasterKind
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::addColumn<QString>("imagetyp");
        const QStringList darks{"Dark Frame", "Dark Frame", "DARK"};
        // Small differences pass in silence: 300 to 300.5 s is under 0.2 %, -10.5 to -9.5 is one
        // degree, and DARK counts as Dark Frame.
        QTest::newRow("all alike") << QList<double>{300, 300, 300.5} << QList<double>{-10, -10.5, -9.5} << darks << -1 << ""
                                   << "Dark Frame";
        QTest::newRow("mixed exposures") << QList<double>{300, 300, 600} << QList<double>{-10, -10, -10} << darks << -1
                                         << "EXPTIME runs from 300 s (\"f0.fits\") to 600 s (\"f2.fits\"), more than 1 % apart"
                                         << "Dark Frame";
        QTest::newRow("mixed temperatures") << QList<double>{300, 300, 300} << QList<double>{-10, -5, -10} << darks << -1
                                            << "CCD-TEMP runs from -10 \u00b0C (\"f0.fits\") to -5 \u00b0C (\"f1.fits\")"
                                            << "Dark Frame";
        QTest::newRow("an exposure not recorded") << QList<double>{300, 0, 300} << QList<double>{-10, -10, -10} << darks << -1
                                                  << "EXPTIME is recorded in 2 of the 3 frames" << "Dark Frame";
        QTest::newRow("no IMAGETYP") << QList<double>{300, 300, 300} << QList<double>{-10, -10, -10} << QStringList{"", "", ""}
                                     << -1 << "IMAGETYP is not written" << "";
        QTest::newRow("IMAGETYP given") << QList<double>{300, 300, 300} << QList<double>{-10, -10, -10} << QStringList{"", "", ""}
                                        << int(MasterKind::bias) << "" << "Bias Frame";
        // Without a given kind, a bias among darks is refused. With one, the given kind is written
        // to the master and the frames that disagree are only warned of.
        QTest::newRow("IMAGETYP given against the frames")
            << QList<double>{300, 300, 300} << QList<double>{-10, -10, -10} << QStringList{"Bias Frame", "", "Dark Frame"}
            << int(MasterKind::dark) << "these are not dark frames: \"f0.fits\"" << "Dark Frame";
        // A light frame, unlike a bias, does not stop darks from being combined, and the master is
        // still named a dark.
        QTest::newRow("a light frame") << QList<double>{300, 300, 300} << QList<double>{-10, -10, -10}
                                       << QStringList{"Dark Frame", "Light Frame", "Dark Frame"} << -1
                                       << "neither darks nor biases: \"f1.fits\" ('Light Frame')" << "Dark Frame";
    }
    void doubtful_frames_are_warned_of()
    {
        QFETCH(QList<double>, exposures);
        QFETCH(QList<double>, temperatures);
        QFETCH(QStringList, types);
        QFETCH(int, kind);
        QFETCH(QString, warning);
        QFETCH(QString, imagetyp);
        const QString folder = new_folder();
        MasterSettings settings;
        settings.output = QDir(folder).filePath(QStringLiteral("master.fits"));
        // For -1 the setting keeps its default, so the kind is left to the frames.
        if (kind >= 0)
            settings.kind = MasterKind(kind);
        for (int f = 0; f < 3; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            write_file(settings.frames.last(),
                       fits_fixture(16, {8, 6}, [f](int x, int y, int) { return 100 + x + y + f; }, 32768, 1, false, false,
                                    frame_cards(f, exposures[f], temperatures[f], types[f])));
        }
        QStringList warnings;
        make(settings, &warnings);
        // A row with no warning demands complete silence; the others look for their text among
        // whatever else is said.
        if (warning.isEmpty())
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
        else
            QVERIFY2(warnings.join(u'\n').contains(warning), qPrintable(warnings.join(u'\n')));
        QCOMPARE(read_master(settings.output).value("IMAGETYP"), imagetyp);
    }

    // Two frames can only be averaged, and it says so.
    void two_frames_are_their_mean()
    {
        const QString folder = new_folder();
        MasterSettings settings;
        settings.output = QDir(folder).filePath(QStringLiteral("master.fits"));
        // Samples do not depend on the row, so checking the first eight below covers each distinct
        // value: at x = 3, (103 + 200) / 2 = 151.5.
        for (int f = 0; f < 2; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            write_file(settings.frames.last(),
                       fits_fixture(16, {8, 6}, [f](int x, int, int) { return f == 0 ? 100 + x : 200; }, 32768, 1, false,
                                    false, frame_cards(f)));
        }
        QStringList warnings;
        const MasterSummary summary = make(settings, &warnings);
        QVERIFY(warnings.join(u'\n').contains(QStringLiteral("Rejection is not possible with 2 frames")));
        const MasterFile master = read_master(settings.output);
        QCOMPARE(master.value("REJECT"), QStringLiteral("none"));
        // Even the 100 samples' distance from 200 rejects nothing, as the reference also takes the
        // plain mean below three samples.
        QCOMPARE(summary.rejected_share, 0.0);
        for (int x = 0; x < 8; ++x)
            QCOMPARE(master.samples[std::size_t(x)], float((100 + x + 200) / 2.0));
    }

    // An output that would replace something it should not is refused
    // before any frame is read.
    void outputs_refused_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("message");
        // The only row without overwrite. The others allow it, so their refusal must have another
        // cause than an existing file.
        QTest::newRow("exists") << "old.fits" << false << "old.fits\" exists already: --overwrite replaces it";
        QTest::newRow("one of the frames") << "f1.fits" << true << "The master would replace one of its own frames";
        QTest::newRow("not FITS") << "master.tif" << true << "A master is written as a FITS file";
        QTest::newRow("no folder") << "missing/master.fits" << true << "Cannot create file";
        QTest::newRow("a folder") << "folder.fits" << true << "Not a regular file";
    }
    void outputs_refused()
    {
        QFETCH(QString, output);
        QFETCH(bool, overwrite);
        QFETCH(QString, message);
        const QString folder = new_folder();
        MasterSettings settings;
        settings.overwrite = overwrite;
        settings.output = QDir(folder).filePath(output);
        // The old file and the folder named like a FITS file are made for each row, though only
        // one row aims at each.
        write_file(QDir(folder).filePath(QStringLiteral("old.fits")), "old");
        QDir(folder).mkdir(QStringLiteral("folder.fits"));
        for (int f = 0; f < 3; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            write_file(settings.frames.last(), fits_fixture(16, {8, 6}, [](int, int, int) { return 7; }, 32768));
        }
        const QByteArray frame = content_of(settings.frames[1]);
        // Only the constructor runs: the refusal has to come before open_frames reads a frame.
        const QString error = error_of([&] { Master master(settings); });
        QVERIFY2(error.contains(message), qPrintable(error));
        // Checked in each row, so a refused output leaves both the older file and the frame that
        // could have been replaced byte for byte as they were.
        QCOMPARE(content_of(QDir(folder).filePath(QStringLiteral("old.fits"))), QByteArray("old"));
        QCOMPARE(content_of(settings.frames[1]), frame);
    }

    // A frame that cannot be read, or a cancel, writes nothing.
    void a_failure_midway_writes_nothing()
    {
        const QString folder = new_folder();
        MasterSettings settings;
        settings.output = QDir(folder).filePath(QStringLiteral("master.fits"));
        for (int f = 0; f < 3; ++f) {
            settings.frames << QDir(folder).filePath(QStringLiteral("f%1.fits").arg(f));
            write_file(settings.frames.last(), fits_fixture(16, {8, 6}, [](int, int, int) { return 7; }, 32768));
        }
        // Replaces a good frame with one cfitsio cannot open, while f0 and f2 remain readable.
        write_file(QDir(folder).filePath(QStringLiteral("f1.fits")), "SIMPLE  = broken");
        QVERIFY(error_of([&] { make(settings); }).startsWith(QStringLiteral("Cannot read FITS file")));
        QVERIFY(!QFileInfo::exists(settings.output));

        // Mends the frame, so the second half can fail by the cancel alone.
        write_file(settings.frames[1], fits_fixture(16, {8, 6}, [](int, int, int) { return 7; }, 32768));
        Master master(settings);
        std::atomic<bool> cancel(false);
        master.open_frames(2, cancel);
        // Set after opening and before combining, so the combine starts already cancelled and the
        // outcome does not depend on timing.
        cancel = true;
        QCOMPARE(error_of([&] { master.combine_and_write(2, cancel, {}); }), master_cancelled().message());
        QVERIFY(!QFileInfo::exists(settings.output));
        // Just the three frames, although the Master is still alive here: the cancelled combine
        // must have cleared its scratch files itself.
        QCOMPARE(entries(folder).size(), 3);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestMaster)
#include "test_master.moc"
