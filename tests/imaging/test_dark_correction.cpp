/*
 * Checks dark-frame subtraction, where a dark sample d scaled by k becomes s = d * k / 255 and the
 * corrected sample is t - s, held at zero. The tests climb from the sample functions through the
 * row kernels to the DarkCorrection model and correct_in_place. The integer sample functions are
 * first compared with plain arithmetic and the float ones with a table of cases. The plain_*
 * helpers then use them to build the expected output of whole pictures. Inputs are pseudo-random
 * but fixed by their seeds, so a picture can be made again instead of being kept.
 */
#include "imaging/clipped_share.h"
#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"
#include "picture_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Qt Test carries the values of addColumn and QFETCH in a QVariant, which needs the type declared
// to the meta-type system. The macro specialises a Qt template, so it has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(SampleType)

namespace {

// A picture of varied samples, the same for the same seed: 16-bit over the
// whole range, float with every value that behaves apart (zero of both
// signs, tiny, huge, infinite, NaN) among ordinary ones.
Picture noise_picture(int width, int height, int channels, SampleType type, unsigned seed)
{
    Picture picture(width, height, channels, type);
    // The C++ standard fixes the output sequence of mt19937 for a given seed, so a failure seen on
    // one platform can be repeated on another.
    std::mt19937 random(seed);
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, 3e38f, inf, -inf,
                             std::numeric_limits<float>::quiet_NaN(), 65535.0f};
    for (int y = 0; y < height; ++y) {
        // Samples are written row by row through the row pointer, so nothing here assumes that one
        // row follows directly on the last. A picture of zero width or height passes through the
        // loops untouched.
        for (qsizetype i = 0; i < picture.row_samples(); ++i) {
            const std::uint32_t r = random();
            switch (type) {
            case SampleType::uint8:
                picture.row(y)[i] = std::uint8_t(r);
                break;
            case SampleType::uint16:
                picture.row_of<std::uint16_t>(y)[i] = std::uint16_t(r);
                break;
            case SampleType::float32:
                // One draw in eight takes a special value. The low three bits decide that and the
                // bits above them pick the entry, so the choice does not depend on the test just
                // made: r = 16 gives entry 2, which is 1.0f. Other draws give 0 to about 9999.9 in
                // steps of a seventh. The 10 has to match the length of the table.
                picture.row_of<float>(y)[i] = r % 8 == 0 ? special[(r >> 3) % 10] : float(r % 70000) / 7.0f;
                break;
            }
        }
    }
    return picture;
}

// The rule of dark_kernel.h one sample at a time, as bytes, for a
// comparison that holds for NaN too.
template <class Sample>
QByteArray plain_rows(const Picture &dark, const Picture &test, int k, bool scaled)
{
    // The scaled result covers the common area alone, while the corrected one has the full size of
    // the test picture. With a mono dark of 33 x 17 and a test of 80 x 60, the first is 17 rows of
    // 33 samples and the second 60 rows of 80.
    const QSize common = dark.size().boundedTo(test.size());
    const qsizetype common_samples = qsizetype(common.width()) * test.channels();
    const int height = scaled ? common.height() : test.height();
    const qsizetype samples = scaled ? common_samples : test.row_samples();
    std::vector<Sample> out;
    out.reserve(std::size_t(height * samples));
    for (int y = 0; y < height; ++y) {
        for (qsizetype i = 0; i < samples; ++i) {
            Sample v = test.row_of<Sample>(y)[i];
            // Outside the common area there is no dark sample to read, so the raw test sample goes
            // through unchanged. This branch is also what keeps the reads of the dark picture
            // inside its bounds.
            if (y < common.height() && i < common_samples) {
                const Sample s = scaled_sample(dark.row_of<Sample>(y)[i], std::uint8_t(k));
                v = scaled ? s : corrected_sample(test.row_of<Sample>(y)[i], s);
            }
            out.push_back(v);
        }
    }
    // This QByteArray constructor copies the bytes, so the result outlives the local vector.
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() * sizeof(Sample)));
}

// The samples of the common area clipped at zero by the rule, counted
// pixel by pixel and channel by channel.
template <class Sample>
std::uint64_t plain_clipped_count(const Picture &dark, const Picture &test, int k)
{
    const QSize common = dark.size().boundedTo(test.size());
    // The test picture's channel count is used to index both pictures, so the two must have the
    // same number of channels.
    const int channels = test.channels();
    std::uint64_t clipped = 0;
    for (int y = 0; y < common.height(); ++y)
        for (int x = 0; x < common.width(); ++x)
            for (int c = 0; c < channels; ++c) {
                const Sample d = dark.row_of<Sample>(y)[x * channels + c];
                const Sample t = test.row_of<Sample>(y)[x * channels + c];
                // The bool adds 1 for a clipped sample and 0 otherwise. What is counted is t < s,
                // so a sample that lands exactly on zero does not count.
                clipped += clipped_at_zero(t, scaled_sample(d, std::uint8_t(k)));
            }
    return clipped;
}

// The processing written out plainly, one sample at a time.
struct Expected {
    // Null when the common area is empty; otherwise it has the size of the common area, while the
    // corrected image keeps the size of the test image.
    QImage scaled;
    QImage corrected;
};

// Builds the reference for 8-bit colour images that the model's bitmaps are compared with. A null
// image has width and height 0, so it leads to an empty common area: no scaled image, and a
// corrected image equal to the test image.
Expected plain_processing(const QImage &dark, const QImage &test, int k)
{
    const int width = std::min(dark.width(), test.width());
    const int height = std::min(dark.height(), test.height());
    // The copy is deep, so the writes below leave the caller's test image alone, and pixels
    // outside the common area already hold their final value.
    Expected out{width > 0 && height > 0 ? QImage(width, height, bitmap_format) : QImage(), test.copy()};
    for (int y = 0; y < height; ++y) {
        // The loop runs over the three bytes of each pixel and stops at the pixel data, so padding
        // at the end of a scan line is neither read nor written.
        for (int i = 0; i < width * 3; ++i) {
            const uchar s = scaled_sample(dark.constScanLine(y)[i], uchar(k));
            out.scaled.scanLine(y)[i] = s;
            out.corrected.scanLine(y)[i] = corrected_sample(test.constScanLine(y)[i], s);
        }
    }
    return out;
}

// Both pictures loaded, at the scale k.
void load(DarkCorrection &model, const QImage &dark, const QImage &test, int k)
{
    // On a fresh model the scale and the dark frame go in first, so that set_test completes the
    // pair and the outputs are those for k when this returns.
    model.set_scale(std::uint8_t(k));
    model.set_dark(dark);
    model.set_test(test);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot named before that ending. The tests build their own pictures and models, so none
// relies on another having run.
class TestDarkCorrection : public QObject {
    Q_OBJECT

private slots:
    // The rule against its plain arithmetic, for every pair of values; every
    // other test takes the rule from these functions.
    void sample_rule_is_exact_for_every_pair()
    {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                // The division truncates: 10 * 85 / 255 is 850 / 255, which gives 3. Both operands
                // promote to int, and the largest product, 65025, fits easily.
                QCOMPARE(int(scaled_sample(uchar(a), uchar(b))), a * b / 255);
                QCOMPARE(int(corrected_sample(uchar(a), uchar(b))), std::max(0, a - b));
                // The comparison is strict: with a = b the corrected sample is 0, yet nothing was
                // cut off and the pair is not reported as clipped.
                QCOMPARE(clipped_at_zero(uchar(a), uchar(b)), a < b);
            }
        }
    }

    void scaled_16_bit_sample_is_exact_for_every_pair()
    {
        // Mismatches are added up and compared once, because a QCOMPARE for each of the 16.7
        // million pairs would be far slower. The largest product, 65535 * 255 = 16711425, fits in
        // 32 bits, so the reference itself cannot wrap.
        int wrong = 0;
        for (std::uint32_t d = 0; d < 65536; ++d)
            for (std::uint32_t k = 0; k < 256; ++k)
                wrong += scaled_sample(std::uint16_t(d), std::uint8_t(k)) != d * k / 255;
        QCOMPARE(wrong, 0);
    }

    void float_rule_data()
    {
        constexpr float inf = std::numeric_limits<float>::infinity();
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::addColumn<float>("d");
        QTest::addColumn<float>("t");
        QTest::addColumn<int>("k");
        QTest::addColumn<float>("s");
        QTest::addColumn<float>("c");
        // Each row gives the dark sample, the test sample and k, then the expected scaled and
        // corrected values. Here 1000 * 255 / 255 stays 1000 and leaves 1500 - 1000 = 500.
        QTest::newRow("full scale") << 1000.0f << 1500.0f << 255 << 1000.0f << 500.0f;
        QTest::newRow("no dark") << 1000.0f << 1500.0f << 0 << 0.0f << 1500.0f;
        QTest::newRow("clipped") << 510.0f << 100.0f << 255 << 510.0f << 0.0f;
        // (d * k) / 255, not d * (k / 255): 0.1f * 3 / 255 differs in the last bit.
        QTest::newRow("product first") << 0.1f << 1.0f << 3 << 0.1f * 3.0f / 255.0f << 1.0f - 0.1f * 3.0f / 255.0f;
        // A NaN has to come through as NaN in both outputs. Clipping written so that a failed
        // comparison yields zero would hide it.
        QTest::newRow("NaN dark") << nan << 100.0f << 128 << nan << nan;
        // The scaled value depends on the dark sample and k alone, so a NaN in the test picture
        // leaves it an ordinary number.
        QTest::newRow("NaN test") << 100.0f << nan << 128 << 100.0f * 128.0f / 255.0f << nan;
        // 100 minus infinity is negative infinity, which clips to zero like any other negative
        // result.
        QTest::newRow("infinite dark") << inf << 100.0f << 128 << inf << 0.0f;
        // Infinity times zero is NaN under IEEE arithmetic, so a scale of 0 does not amount to
        // having no dark frame when a dark sample is infinite.
        QTest::newRow("infinite dark at no scale") << inf << 100.0f << 0 << nan << nan;
        // A test sample already below zero is clipped even though nothing is subtracted from it.
        QTest::newRow("negative test") << 0.0f << -5.0f << 255 << 0.0f << 0.0f;
    }
    void float_rule()
    {
        QFETCH(float, d);
        QFETCH(float, t);
        QFETCH(int, k);
        QFETCH(float, s);
        QFETCH(float, c);
        // NaN compares unequal to itself, so a plain == would fail the rows that expect it. Zeros
        // of either sign count as the same here.
        const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        const float scaled = scaled_sample(d, std::uint8_t(k));
        QVERIFY2(same(scaled, s), qPrintable(QString::number(scaled)));
        QVERIFY2(same(corrected_sample(t, scaled), c), qPrintable(QString::number(corrected_sample(t, scaled))));
        // A comparison with NaN on either side is false, so these rows also require that a NaN is
        // not counted as clipped.
        QCOMPARE(clipped_at_zero(t, scaled), t < s);
    }

    void wide_kernels_follow_the_rule_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("scaled_offset"); // bytes from a 64-byte boundary
        QTest::addColumn<int>("corrected_offset");
        for (const SampleType type : {SampleType::uint16, SampleType::float32}) {
            const char *name = type == SampleType::uint16 ? "16-bit" : "float";
            // The threshold is divided by the size of a sample, so the row length follows the
            // number of bytes written rather than the number of samples. The 37 more samples take
            // the row beyond it.
            const int past_caches = int(bypass_cache_samples) / sample_bytes(type) + 37;
            QTest::addRow("%s, one sample", name) << type << 1 << 0 << 0;
            // 31 samples are one short of two blocks of 16. The offset of 4 bytes is a multiple of
            // both sample sizes, so the output pointers stay validly aligned for their type.
            QTest::addRow("%s, tail", name) << type << 16 + 15 << 4 << 4;
            // 65539 is three more than a power of two, so any block length of 4, 8, 16 or a higher
            // power of two up to 65536 leaves three samples over.
            QTest::addRow("%s, every 16-bit value", name) << type << 65536 + 3 << 0 << 0;
            QTest::addRow("%s, past the caches", name) << type << past_caches << 0 << 0;
            QTest::addRow("%s, past the caches, 4 bytes in", name) << type << past_caches << 4 << 4;
            // With one output on the boundary and the other 4 bytes past it, no number of leading
            // samples brings both to a 16-byte boundary at once. A kernel that aligned itself by
            // one output and assumed the same of the other would show up here.
            QTest::addRow("%s, outputs lying apart", name) << type << past_caches << 0 << 4;
        }
    }
    void wide_kernels_follow_the_rule()
    {
        QFETCH(SampleType, type);
        QFETCH(int, samples);
        QFETCH(int, scaled_offset);
        QFETCH(int, corrected_offset);
                // The 16 extra samples leave room for the inputs to start 1 and 3 samples in, and
                // for the outputs to start up to 4 bytes in, which is two 16-bit samples or one
                // float.
                const Picture dark = noise_picture(samples + 16, 1, 1, type, 5);
        const Picture raw = noise_picture(samples + 16, 1, 1, type, 6);
        Picture scaled(samples + 16, 1, 1, type), corrected(samples + 16, 1, 1, type);
        if (type == SampleType::uint16) {
            for (int i = 0; i < samples; ++i) // every 16-bit value as a dark sample
                const_cast<Picture &>(dark).row_of<std::uint16_t>(0)[i + 1] = std::uint16_t(i);
        }
        // Both ends of the scale, their neighbours and the middle. At 0 finite dark samples scale
        // to zero, and at 255 integer samples come back as they were.
        for (const int k : {0, 1, 128, 254, 255}) {
            // The dark row starts one sample in and the raw row three, so the two inputs are
            // aligned differently from each other and from the start of their buffers.
            if (type == SampleType::uint16)
                scale_and_subtract_row(dark.row_of<std::uint16_t>(0) + 1, raw.row_of<std::uint16_t>(0) + 3,
                                       reinterpret_cast<std::uint16_t *>(scaled.row(0) + scaled_offset),
                                       reinterpret_cast<std::uint16_t *>(corrected.row(0) + corrected_offset),
                                       std::size_t(samples), std::uint8_t(k));
            else
                scale_and_subtract_row(dark.row_of<float>(0) + 1, raw.row_of<float>(0) + 3,
                                       reinterpret_cast<float *>(scaled.row(0) + scaled_offset),
                                       reinterpret_cast<float *>(corrected.row(0) + corrected_offset),
                                       std::size_t(samples), std::uint8_t(k));
            // The argument serves only to name the sample type, so one body handles both kinds. It
            // compares bit patterns, which is stricter than ==: a zero of the wrong sign counts as
            // an error.
            const auto wrong = [&](auto sample) {
                using Sample = decltype(sample);
                const Sample *d = dark.row_of<Sample>(0) + 1;
                const Sample *t = raw.row_of<Sample>(0) + 3;
                const auto *s = reinterpret_cast<const Sample *>(scaled.row(0) + scaled_offset);
                const auto *c = reinterpret_cast<const Sample *>(corrected.row(0) + corrected_offset);
                int count = 0;
                for (int i = 0; i < samples; ++i) {
                    const Sample want_s = scaled_sample(d[i], std::uint8_t(k));
                    const Sample want_c = corrected_sample(t[i], want_s);
                    // Bytes, so that a NaN equals a NaN.
                    count += std::memcmp(&s[i], &want_s, sizeof(Sample)) != 0
                        || std::memcmp(&c[i], &want_c, sizeof(Sample)) != 0;
                }
                return count;
            };
            const int wrong_samples = type == SampleType::uint16 ? wrong(std::uint16_t()) : wrong(float());
            // The whole row is counted before the check, so a failure tells how many samples
            // differ and at which scale instead of stopping at the first.
            QVERIFY2(wrong_samples == 0, qPrintable(QStringLiteral("%1 samples wrong at k = %2").arg(wrong_samples).arg(k)));
        }
    }

    void deep_pictures_are_processed_over_the_common_area_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        QTest::newRow("16-bit mono, one size") << SampleType::uint16 << 1 << QSize(64, 48) << QSize(64, 48);
        QTest::newRow("16-bit colour, dark larger") << SampleType::uint16 << 3 << QSize(80, 60) << QSize(33, 17);
        QTest::newRow("float mono, test larger") << SampleType::float32 << 1 << QSize(33, 17) << QSize(80, 60);
        QTest::newRow("float colour, one size") << SampleType::float32 << 3 << QSize(40, 30) << QSize(40, 30);
        // Neither picture contains the other: 90 x 10 and 30 x 40 share 30 x 10, so the width
        // comes from the test picture and the height from the dark one.
        QTest::newRow("8-bit mono, dark wider") << SampleType::uint8 << 1 << QSize(90, 10) << QSize(30, 40);
        // An empty dark frame still counts as processed: the scaled picture has no samples and the
        // corrected one holds the test samples unchanged.
        QTest::newRow("float mono, empty dark") << SampleType::float32 << 1 << QSize(0, 0) << QSize(20, 10);
    }
    void deep_pictures_are_processed_over_the_common_area()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        const Picture dark_picture = noise_picture(dark.width(), dark.height(), channels, type, 11);
        const Picture test_picture = noise_picture(test.width(), test.height(), channels, type, 12);
        DarkCorrection model;
        model.set_dark(dark_picture);
        model.set_test(test_picture);
        // One model goes through the scales in turn, so the second and third results also show
        // that nothing of the run before is left in the outputs.
        for (const int k : {255, 153, 0}) {
            model.set_scale(std::uint8_t(k));
            // Turns the sample type known at run time into a template argument. Float leaves the
            // switch and returns below it, so control cannot reach the end of the lambda without a
            // value.
            const auto rule = [&](bool scaled) {
                switch (type) {
                case SampleType::uint8:
                    return plain_rows<std::uint8_t>(dark_picture, test_picture, k, scaled);
                case SampleType::uint16:
                    return plain_rows<std::uint16_t>(dark_picture, test_picture, k, scaled);
                case SampleType::float32:
                    break;
                }
                return plain_rows<float>(dark_picture, test_picture, k, scaled);
            };
            QCOMPARE(model.scaled_picture().size(), dark.boundedTo(test));
            QVERIFY(bytes_of(model.scaled_picture()) == rule(true));
            QVERIFY(bytes_of(model.corrected_picture()) == rule(false));
            QVERIFY(model.scaled().isNull()); // no bitmap for other samples
        }
        // The loaded pictures are left as they were, and reruns write into
        // the same buffers.
        QVERIFY(bytes_of(model.test_picture()) == bytes_of(test_picture));
        // The loop ended at k = 0, so a scale of 1 is a real change that makes the model process
        // again. The address of the first row then shows whether it kept its buffer.
        const std::uint8_t *corrected_buffer = model.corrected_picture().row(0);
        model.set_scale(1);
        QCOMPARE(model.corrected_picture().row(0), corrected_buffer);
    }

    // Buffers made ahead for the first processing of a pair give the same
    // pictures; they are written in place where they fit, and left where the
    // model's own fit already.
    void spare_buffers_give_the_same_pictures_data() { deep_pictures_are_processed_over_the_common_area_data(); }
    void spare_buffers_give_the_same_pictures()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        const Picture dark_picture = noise_picture(dark.width(), dark.height(), channels, type, 11);
        const Picture test_picture = noise_picture(test.width(), test.height(), channels, type, 12);
        // This model gets no spare buffers and serves as the reference. Both models receive the
        // same pictures and scale, so any difference comes from the spares.
        DarkCorrection plain;
        plain.set_scale(153);
        plain.set_dark(dark_picture);
        plain.set_test(test_picture);
        DarkCorrection model;
        model.set_scale(153);
        model.set_dark(dark_picture);
        SpareBuffers spare = spare_buffers_like(test_picture);
        QCOMPARE(spare.corrected.size(), test_picture.size());
        // The addresses are noted before the move, since the spares belong to the model
        // afterwards. A null picture has no first row to ask for.
        const std::uint8_t *spare_scaled = spare.scaled.is_null() ? nullptr : spare.scaled.row(0);
        const std::uint8_t *spare_corrected = spare.corrected.is_null() ? nullptr : spare.corrected.row(0);
        model.set_test(test_picture, std::move(spare));
        QVERIFY(bytes_of(model.scaled_picture()) == bytes_of(plain.scaled_picture()));
        QVERIFY(bytes_of(model.corrected_picture()) == bytes_of(plain.corrected_picture()));
        // The corrected picture has the size of the test picture in every row of the table, and
        // the spare was made in that size, so it has to be the buffer in use.
        QCOMPARE(model.corrected_picture().row(0), spare_corrected);
        // The scaled picture has the size of the common area, so the spare fits only when the dark
        // frame covers the whole test picture. A dark of 80 x 60 over a test of 33 x 17 qualifies;
        // a dark of 33 x 17 under a test of 80 x 60 does not, and no address is checked.
        if (dark.boundedTo(test) == test && !test.isEmpty())
            QCOMPARE(model.scaled_picture().row(0), spare_scaled);
        // A second test image of the same kind and size: the model's own
        // buffers fit, and the spares are not taken.
        const std::uint8_t *corrected_buffer = model.corrected_picture().row(0);
        // The model still holds its corrected buffer while these spares are made, so they lie at
        // other addresses and taking one would change the address compared below.
        model.set_test(noise_picture(test.width(), test.height(), channels, type, 13),
                       spare_buffers_like(test_picture));
        QCOMPARE(model.corrected_picture().row(0), corrected_buffer);
    }

    void clipped_share_is_a_plain_count_by_the_rule_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        // 8-bit colour is a bitmap, its rows padded to whole words.
        QTest::newRow("8-bit colour, unequal sizes") << SampleType::uint8 << 3 << QSize(37, 29) << QSize(31, 41);
        QTest::newRow("8-bit mono") << SampleType::uint8 << 1 << QSize(30, 20) << QSize(30, 20);
        QTest::newRow("16-bit mono, dark larger") << SampleType::uint16 << 1 << QSize(80, 60) << QSize(33, 17);
        QTest::newRow("16-bit colour, test larger") << SampleType::uint16 << 3 << QSize(33, 17) << QSize(80, 60);
        // Among the float samples: NaN, infinities and negatives.
        QTest::newRow("float mono") << SampleType::float32 << 1 << QSize(64, 48) << QSize(64, 48);
        QTest::newRow("float colour, dark wider") << SampleType::float32 << 3 << QSize(90, 10) << QSize(30, 40);
        // With no common area there are no samples to divide by; the share is expected to be 0
        // rather than the NaN of 0 / 0.
        QTest::newRow("16-bit mono, empty dark") << SampleType::uint16 << 1 << QSize(0, 0) << QSize(20, 10);
    }
    void clipped_share_is_a_plain_count_by_the_rule()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        // 8-bit colour is made from a QImage so that its padded rows are part of the test: 31
        // pixels take 93 bytes in a row of 96. A count that ran over whole rows would take in the
        // padding.
        const auto picture_of = [&](QSize size, unsigned seed) {
            return type == SampleType::uint8 && channels == 3
                ? Picture(noise_image(size.width(), size.height(), seed))
                : noise_picture(size.width(), size.height(), channels, type, seed);
        };
        const Picture dark_picture = picture_of(dark, 21);
        const Picture test_picture = picture_of(test, 22);
        const QSize common = dark.boundedTo(test);
        // The first factor is converted to double, so the whole product is worked out in floating
        // point and cannot overflow an int.
        const double samples = double(common.width()) * common.height() * channels;
        // At k = 0 unsigned samples cannot clip, so the share has to be 0, while negative float
        // samples still do wherever the scaled dark is not NaN.
        for (const int k : {255, 153, 1, 0}) {
            std::uint64_t clipped = 0;
            switch (type) {
            case SampleType::uint8:
                clipped = plain_clipped_count<std::uint8_t>(dark_picture, test_picture, k);
                break;
            case SampleType::uint16:
                clipped = plain_clipped_count<std::uint16_t>(dark_picture, test_picture, k);
                break;
            case SampleType::float32:
                clipped = plain_clipped_count<float>(dark_picture, test_picture, k);
                break;
            }
            // Guards the test data: if no sample clipped, or all did, a function that returned a
            // constant could pass.
            if (k == 255 && !common.isEmpty()) // some samples clip, some do not
                QVERIFY(clipped > 0 && double(clipped) < samples);
            QCOMPARE(clipped_share_of_pictures(dark_picture, test_picture, std::uint8_t(k)),
                     common.isEmpty() ? 0.0 : double(clipped) / samples);
        }
    }

    void a_picture_of_another_kind_closes_the_other_data()
    {
        QTest::addColumn<SampleType>("dark_type");
        QTest::addColumn<int>("dark_channels");
        QTest::addColumn<SampleType>("test_type");
        QTest::addColumn<int>("test_channels");
        // Tells which of the two pictures arrives second and so displaces the other, as either
        // side may be the one that closes.
        QTest::addColumn<bool>("dark_second");
        QTest::newRow("16-bit mono dark, bitmap test")
            << SampleType::uint16 << 1 << SampleType::uint8 << 3 << false;
        QTest::newRow("16-bit colour dark after a float colour test")
            << SampleType::uint16 << 3 << SampleType::float32 << 3 << true;
        QTest::newRow("8-bit mono dark, 16-bit mono test")
            << SampleType::uint8 << 1 << SampleType::uint16 << 1 << false;
        QTest::newRow("float mono dark, 16-bit colour test")
            << SampleType::float32 << 1 << SampleType::uint16 << 3 << false;
        // The sample type alone does not make a pair; the channel counts have to agree as well.
        QTest::newRow("mono and colour of one depth")
            << SampleType::float32 << 1 << SampleType::float32 << 3 << false;
        QTest::newRow("8-bit mono and bitmap")
            << SampleType::uint8 << 1 << SampleType::uint8 << 3 << true;
    }
    void a_picture_of_another_kind_closes_the_other()
    {
        QFETCH(SampleType, dark_type);
        QFETCH(int, dark_channels);
        QFETCH(SampleType, test_type);
        QFETCH(int, test_channels);
        QFETCH(bool, dark_second);
        const auto picture = [](SampleType type, int channels, unsigned seed) {
            return type == SampleType::uint8 && channels == 3 ? Picture(noise_image(16, 8, seed))
                                                              : noise_picture(16, 8, channels, type, seed);
        };
        const Picture dark = picture(dark_type, dark_channels, 1);
        const Picture test = picture(test_type, test_channels, 2);
        // A pair of the kind loaded first, at work.
        const Picture &first = dark_second ? test : dark;
        DarkCorrection model;
        model.set_scale(100);
        model.set_dark(first);
        model.set_test(first);
        // The rows make sense only for kinds that cannot pair. Without this check, a wrong row
        // would fail further down with a less telling message.
        QVERIFY(!can_pair(dark, test));
        // The new picture is loaded; the other, of the kind it cannot pair
        // with, is closed and said to be, and nothing is computed.
        const std::uint64_t dark_loads = model.dark_loads();
        const std::uint64_t test_loads = model.test_loads();
        const Displaced displaced = dark_second ? model.set_dark(dark) : model.set_test(test);
        // The same row address means that the closed picture is handed back in its own buffer, not
        // as a copy.
        QCOMPARE(displaced.closed.row(0), first.row(0));
        QVERIFY(!displaced.dropped_bias.in_force());
        const Picture &loaded = dark_second ? dark : test;
        QCOMPARE((dark_second ? model.dark_picture() : model.test_picture()).row(0), loaded.row(0));
        QCOMPARE(model.dark_loaded(), dark_second);
        QCOMPARE(model.test_loaded(), !dark_second);
        QVERIFY((dark_second ? model.test_picture() : model.dark_picture()).is_null());
        QVERIFY(model.scaled_picture().is_null());
        QVERIFY(model.corrected_picture().is_null());
        // Both counters go up, for the picture that came in and for the one that was closed, so
        // code watching either of them notices that its side has changed.
        QVERIFY(model.dark_loads() > dark_loads && model.test_loads() > test_loads);
        // A picture of the new one's kind in the other's place makes a pair again.
        const Picture partner = dark_second ? picture(dark_type, dark_channels, 3) : picture(test_type, test_channels, 3);
        // The place left empty takes the partner, and since the two are now of one kind nothing is
        // displaced.
        QVERIFY((dark_second ? model.set_test(partner) : model.set_dark(partner)).closed.is_null());
        QVERIFY(model.both_loaded());
        QVERIFY(!model.corrected_picture().is_null());
        // An empty picture, such as an icon, goes with any.
        QVERIFY(model.set_dark(Picture()).closed.is_null());
        // The dark place is empty by now, so a test picture of the first kind goes in although the
        // picture it replaces was of the other.
        QVERIFY(model.set_test(dark_second ? test : dark).closed.is_null());
    }

    void row_kernel_is_exact_for_every_pair_and_length()
    {
        // Each row holds every dark value, against raw values that fall on
        // both sides of the scaled one; odd lengths reach the scalar tail.
        for (std::size_t samples : {std::size_t(1), std::size_t(15), std::size_t(256), std::size_t(259)}) {
            std::vector<uchar> dark(samples), raw(samples), scaled(samples), corrected(samples);
            for (int k = 0; k < 256; ++k) {
                for (std::size_t i = 0; i < samples; ++i) {
                    // 151 is odd and so shares no factor with 256: over 256 steps, uchar(i * 151)
                    // takes each value once, and adding k merely moves the start. At the lengths
                    // 256 and 259 each scale therefore meets every dark value. The raw row steps
                    // by 37, which is odd too.
                    dark[i] = uchar(i * 151 + k);
                    raw[i] = uchar(i * 37 + 3 * k);
                }
                scale_and_subtract_row(dark.data(), raw.data(), scaled.data(), corrected.data(), samples,
                                       uchar(k));
                for (std::size_t i = 0; i < samples; ++i) {
                    const uchar s = scaled_sample(dark[i], uchar(k));
                    QCOMPARE(scaled[i], s);
                    QCOMPARE(corrected[i], corrected_sample(raw[i], s));
                }
            }
        }
    }

    void writing_past_the_caches_is_exact_for_every_pair_data()
    {
        QTest::addColumn<int>("offset"); // of the outputs from a 32-byte boundary
        QTest::addColumn<int>("samples");
        QTest::newRow("aligned") << 0 << 4096 + 53;
        QTest::newRow("16 bytes in") << 16 << 4096 + 53;
        // From 16 bytes past a 32-byte boundary there are 16 bytes to the next one. A row of 7
        // samples ends before it, so a kernel that first steps up to the boundary must stop at the
        // row's length.
        QTest::newRow("shorter than the head") << 16 << 7;
    }
    void writing_past_the_caches_is_exact_for_every_pair()
    {
        QFETCH(int, offset);
        QFETCH(int, samples);
        // The alignment makes the offsets count from a true 32-byte boundary; std::vector honours
        // it from C++17 on. At most 16 + 4149 = 4165 of the 4224 bytes are used.
        struct alignas(32) Buffer {
            uchar bytes[4096 + 128];
        };
        std::vector<Buffer> buffers(4);
        const uchar *dark = buffers[0].bytes + 3; // the inputs need no alignment
        const uchar *raw = buffers[1].bytes + 9;
        // Both outputs get the same offset, so they reach a 32-byte boundary after the same number
        // of samples.
        uchar *scaled = buffers[2].bytes + offset;
        uchar *corrected = buffers[3].bytes + offset;
        for (int i = 0; i < samples; ++i) {
            buffers[0].bytes[i + 3] = uchar(i * 151);
            buffers[1].bytes[i + 9] = uchar(i * 37);
        }
        for (int k = 0; k < 256; ++k) {
            scale_and_subtract_bypassing_cache(dark, raw, scaled, corrected, std::size_t(samples), uchar(k));
            for (int i = 0; i < samples; ++i) {
                const uchar s = scaled_sample(dark[i], uchar(k));
                QCOMPARE(scaled[i], s);
                QCOMPARE(corrected[i], corrected_sample(raw[i], s));
            }
        }
    }

    void pictures_larger_than_the_caches_are_exact()
    {
        // 2048 x 1500 pixels pass the size from which writes bypass the caches.
        const QImage dark = noise_image(2048, 1500, 21);
        const QImage test = noise_image(2048, 1500, 22);
        // The images hold 2048 * 3 * 1500 = 9216000 bytes each. Should the threshold ever be
        // raised above that, this fails instead of letting the test quietly take the ordinary
        // path.
        QVERIFY(std::size_t(dark.sizeInBytes()) >= bypass_cache_samples);
        DarkCorrection model;
        load(model, dark, test, 153);
        const Expected expected = plain_processing(dark, test, 153);
        QCOMPARE(model.scaled(), expected.scaled);
        QCOMPARE(model.corrected(), expected.corrected);
    }

    void processes_the_common_area_data()
    {
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        QTest::addColumn<int>("k");
        QTest::newRow("full dark frame") << QSize(64, 48) << QSize(64, 48) << 255;
        QTest::newRow("no dark frame") << QSize(64, 48) << QSize(64, 48) << 0;
        // 85 is exactly a third of 255, so the scaled sample is d / 3 rounded down.
        QTest::newRow("a third") << QSize(64, 48) << QSize(64, 48) << 85;
        QTest::newRow("dark larger") << QSize(80, 60) << QSize(33, 17) << 128;
        QTest::newRow("test larger") << QSize(33, 17) << QSize(80, 60) << 128;
        QTest::newRow("dark wider, test taller") << QSize(90, 10) << QSize(30, 40) << 200;
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(1, 1) << 254;
        QTest::newRow("wider than 1600") << QSize(1601, 2) << QSize(1601, 2) << 77;
        // The common width is 4000 pixels, but the rows of the two images differ in length: 12000
        // bytes of pixels against 12003. Code that used one image's stride for the other would
        // drift from the second row on.
        QTest::newRow("4000 wide") << QSize(4000, 3) << QSize(4001, 4) << 190;
        QTest::newRow("empty dark frame") << QSize(0, 0) << QSize(20, 10) << 255;
        QTest::newRow("empty test image") << QSize(20, 10) << QSize(0, 0) << 255;
    }
    void processes_the_common_area()
    {
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        QFETCH(int, k);
        // An empty size gives a null QImage, whose width and height are 0, so the model and
        // plain_processing both see an empty common area.
        const auto image = [](QSize size, unsigned seed) {
            return size.isEmpty() ? QImage() : noise_image(size.width(), size.height(), seed);
        };
        const QImage dark_image = image(dark, 1);
        const QImage test_image = image(test, 2);
        DarkCorrection model;
        load(model, dark_image, test_image, k);

        const Expected expected = plain_processing(dark_image, test_image, k);
        QCOMPARE(model.common_size(), QSize(std::min(dark.width(), test.width()), std::min(dark.height(), test.height())));
        QCOMPARE(model.scaled(), expected.scaled);
        QCOMPARE(model.corrected(), expected.corrected);
        // The loaded pictures are left as they were.
        QCOMPARE(model.raw_test(), test_image);
        QCOMPARE(model.dark(), dark_image);
    }

    void known_samples()
    {
        QImage dark(2, 1, bitmap_format);
        QImage test(2, 1, bitmap_format);
        // At k = 85 the dark bytes become 49, 85, 51, 0, 85 and 3, where 155 / 3 = 51.67 is cut to
        // 51. Subtracting gives 200 - 49 = 151, 255 - 85 = 170, 0, 7, 0 and 255 - 3 = 252. The
        // expected bytes below are these numbers in hexadecimal, so this test does not lean on the
        // sample functions.
        const uchar dark_bytes[] = {147, 255, 155, 0, 255, 10};
        const uchar test_bytes[] = {200, 255, 20, 7, 10, 255};
        std::copy_n(dark_bytes, 6, dark.scanLine(0));
        std::copy_n(test_bytes, 6, test.scanLine(0));
        DarkCorrection model;
        load(model, dark, test, 85);
        const uchar *scaled = model.scaled().constScanLine(0);
        const uchar *corrected = model.corrected().constScanLine(0);
        // The length is passed explicitly because the data contains zero bytes, at which a plain C
        // string would end.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(scaled), 6), QByteArray("\x31\x55\x33\x00\x55\x03", 6));
        // 20 - 51 and 10 - 85 clip at zero rather than wrap.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(corrected), 6), QByteArray("\x97\xaa\x00\x07\x00\xfc", 6));
    }

    void reruns_start_again_from_the_loaded_test_image()
    {
        const QImage dark = noise_image(50, 40, 3);
        const QImage test = noise_image(60, 30, 4);
        DarkCorrection model;
        load(model, dark, test, 255);
        // The copies are deep because reruns write into the model's own buffers; a QImage that
        // shared its data would not be an independent record.
        const QImage first_scaled = model.scaled().copy();
        const QImage first_corrected = model.corrected().copy();
        const uchar *scaled_buffer = model.scaled().constBits();
        QCOMPARE(model.scaled(), first_scaled);
        QCOMPARE(model.corrected(), first_corrected);
        // Going to another scale and back shows that runs do not build on one another. With t =
        // 200 and d = 100, k = 255 gives 100, k = 10 gives 197 and k = 255 gives 100 again;
        // subtracting from the previous result would end at 0.
        model.set_scale(10);
        model.set_scale(255);
        QCOMPARE(model.scaled(), first_scaled);
        QCOMPARE(model.corrected(), first_corrected);
        // Reruns write into the same buffers.
        QCOMPARE(model.scaled().constBits(), scaled_buffer);
    }

    void nothing_is_computed_until_both_pictures_are_loaded()
    {
        DarkCorrection dark_only;
        dark_only.set_dark(noise_image(8, 8, 7));
        // Changing the scale with just one picture loaded must not start the processing, which
        // would have nothing to work with on the other side.
        dark_only.set_scale(100);
        DarkCorrection test_only;
        test_only.set_test(noise_image(8, 8, 5));
        test_only.set_scale(100);
        for (const DarkCorrection *model : {&dark_only, &test_only}) {
            QVERIFY(model->scaled().isNull());
            QVERIFY(model->corrected().isNull());
        }
    }

    void every_change_keeps_the_pictures_current()
    {
        // After each change the outputs are those of the current pair at the
        // current scale, whatever changed and in whatever order.
        const QImage darks[] = {noise_image(40, 30, 41), noise_image(25, 35, 42)};
        // The sizes are chosen so that each load after the first pair changes the common area: 30
        // x 30, then 25 x 30, 25 x 20 and 40 x 20. An output kept at its old size would be
        // noticed.
        const QImage tests[] = {noise_image(30, 30, 43), noise_image(50, 20, 44)};
        DarkCorrection model;
        model.set_scale(200);
        model.set_dark(darks[0]);
        QVERIFY(model.scaled().isNull());
        // The expected result is worked out from the pictures and the scale that the model itself
        // reports, so the check holds at any point. It needs both pictures loaded.
        const auto check = [&](const char *after) {
            const Expected expected = plain_processing(model.dark(), model.raw_test(), model.scale());
            QVERIFY2(model.scaled() == expected.scaled && model.corrected() == expected.corrected, after);
        };
        model.set_test(tests[0]);
        check("test loaded");
        model.set_dark(darks[1]);
        check("another dark frame");
        model.set_scale(17);
        check("new scale");
        model.set_test(tests[1]);
        check("another test image");
        model.set_dark(darks[0]);
        check("the first dark frame again");
    }

    void a_change_that_runs_out_of_memory_changes_nothing()
    {
        if (address_sanitizer)
            QSKIP("the address sanitizer reserves more address space than the limit allows");
        DarkCorrection model;
        load(model, noise_image(8, 8, 51), noise_image(8, 8, 52), 100);
        const QImage big_dark = noise_image(4000, 4000, 53); // 48 MB each
        const QImage big_test = noise_image(4000, 4000, 54);
        // The large dark frame is loaded before the limit applies, so under the limit the new
        // outputs are what runs short, not the input.
        model.set_dark(big_dark); // the common area is still 8 x 8
        const QImage scaled = model.scaled().copy();
        const QImage corrected = model.corrected().copy();
        {
            // Room for the new scaled dark frame, not also for the corrected image.
            const AddressSpaceLimit limit(60 << 20);
            // 60 << 20 is 62914560 bytes. One output of 4000 * 4000 * 3 = 48000000 bytes fits and
            // a second does not, so the change fails halfway, with one new buffer already made.
            // The limit ends with this block, before the pictures below are made.
            QCOMPARE(error_of([&] { model.set_test(big_test); }), "Out of memory");
        }
        // After the failure the test image, both outputs and the scale must still belong together,
        // so new buffers may replace the old ones only once all of them have been obtained.
        QCOMPARE(model.raw_test(), noise_image(8, 8, 52));
        QCOMPARE(model.scaled(), scaled);
        QCOMPARE(model.corrected(), corrected);
        QCOMPARE(int(model.scale()), 100);
        // With memory back, the same change goes through.
        model.set_test(big_test);
        QCOMPARE(model.scaled().size(), QSize(4000, 4000));
    }

    // A batch's correction in place, for scales past 100 % (up to 300 %), an
    // output pedestal and float samples left unclipped: against the rule's
    // plain arithmetic over varied samples, extremes among them (16-bit
    // 65535 at k 765 overflows neither S nor C), with a bias frame, a
    // pedestal or none; at k <= 255 without a pedestal it is exactly the
    // correction the model makes.
    void correction_in_place_follows_the_rule_past_full_scale_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("k");
        QTest::addColumn<double>("output_pedestal");
        QTest::addColumn<bool>("clip");
        QTest::addColumn<int>("bias"); // 0 none, 1 a pedestal of 40, 2 a bias frame
        for (const auto &[name, type] : {std::pair{"8-bit", SampleType::uint8}, std::pair{"16-bit", SampleType::uint16},
                                         std::pair{"float", SampleType::float32}}) {
            // 765, 306 and 153 are 300 %, 120 % and 60 % of 255. Each is run with every form of
            // bias, because the bias changes what gets scaled: the part of the dark above the
            // bias, not the whole dark.
            for (const int bias : {0, 1, 2}) {
                const QByteArray tag = QByteArray(name) + (bias == 0 ? "" : bias == 1 ? ", pedestal" : ", bias frame");
                QTest::newRow(tag + ", 300 %") << type << 765 << 0.0 << true << bias;
                QTest::newRow(tag + ", 120 % on 100 ADU") << type << 306 << 100.0 << true << bias;
                QTest::newRow(tag + ", 60 %") << type << 153 << 0.0 << true << bias;
                QTest::newRow(tag + ", 60 % on 7 ADU") << type << 153 << 7.0 << true << bias;
            }
        }
        // Only float is run unclipped, since the unsigned types have no way to hold a negative
        // result.
        QTest::newRow("float, 120 %, unclipped") << SampleType::float32 << 306 << 0.0 << false << 2;
        QTest::newRow("float, 60 % on 7 ADU, unclipped") << SampleType::float32 << 153 << 7.0 << false << 0;
    }
    void correction_in_place_follows_the_rule_past_full_scale()
    {
        QFETCH(SampleType, type);
        QFETCH(int, k);
        QFETCH(double, output_pedestal);
        QFETCH(bool, clip);
        QFETCH(int, bias);
        const Picture dark = noise_picture(37, 5, 1, type, 1);
        const Picture light = noise_picture(37, 5, 1, type, 2);
        Bias in_force;
        if (bias == 1)
            in_force.pedestal = 40;
        if (bias == 2)
            in_force.frame = noise_picture(37, 5, 1, type, 3);
        Picture corrected = noise_picture(37, 5, 1, type, 2); // the light's samples, its own buffer
        const CorrectionRule rule{k, output_pedestal, clip};
        const std::optional<std::uint64_t> clipped = correct_in_place(dark, in_force, corrected, rule);
        // A count comes back only when the rule goes beyond the model's own: k above 255, an
        // output pedestal, or no clipping. At k = 153 with clipping and no output pedestal there
        // is none, whether or not a bias is in force.
        QCOMPARE(clipped.has_value(), k > 255 || output_pedestal != 0 || !clip);
        std::uint64_t counted = 0;
        for (int y = 0; y < dark.height(); ++y)
            for (int x = 0; x < dark.width(); ++x) {
                // Gives the bias at this position in the type of its argument, whose value is
                // ignored: 0 without a bias, 40 for the pedestal, otherwise the sample of the bias
                // frame.
                const auto b_at = [&](auto sample) -> decltype(sample) {
                    using Sample = decltype(sample);
                    return bias == 0 ? Sample(0) : bias == 1 ? Sample(40) : in_force.frame.row_of<Sample>(y)[x];
                };
                if (type == SampleType::float32) {
                    const float d = dark.row_of<float>(y)[x], t = light.row_of<float>(y)[x], b = b_at(0.0f);
                    // Float results are compared bit for bit, so the order of operations is part
                    // of the rule: multiply before dividing, and subtract s before adding the
                    // output pedestal. Regrouping could change the last bit.
                    const float s = b + (d - b) * float(k) / 255.0f;
                    const float c = (t - s) + float(output_pedestal);
                    // Written with 0 > c so that a NaN fails the test and is kept.
                    const float expected = clip && 0.0f > c ? 0.0f : c;
                    // Values below zero are counted whether or not clipping is on, so in the
                    // unclipped rows the count covers negatives that stay in the picture.
                    counted += 0.0f > c;
                    const float got = corrected.row_of<float>(y)[x];
                    // Two NaNs are accepted as equal whatever their bits, as the sign and payload
                    // of a NaN can depend on how the operation was carried out.
                    QVERIFY2(std::memcmp(&got, &expected, 4) == 0 || (std::isnan(got) && std::isnan(expected)),
                             qPrintable(QStringLiteral("%1 for %2 at (%3, %4)").arg(got).arg(expected).arg(x).arg(y)));
                } else {
                    const bool eight = type == SampleType::uint8;
                    const std::int64_t d = eight ? dark.row(y)[x] : dark.row_of<std::uint16_t>(y)[x];
                    const std::int64_t t = eight ? light.row(y)[x] : light.row_of<std::uint16_t>(y)[x];
                    const std::int64_t b = eight ? b_at(std::uint8_t()) : b_at(std::uint16_t());
                    // For integers a dark sample below the bias counts as no dark at all, so s
                    // never falls below b: d = 30 on b = 40 gives s = 40. With d = 50 and k = 306
                    // it is 40 + 10 * 306 / 255 = 52. The float branch has no such floor.
                    const std::int64_t s = b + std::max<std::int64_t>(0, d - b) * k / 255;
                    // The output pedestal is added before clipping, which saves samples that would
                    // otherwise be lost: t = 45 with s = 52 and a pedestal of 100 gives 93, not 0
                    // or 100.
                    const std::int64_t c = t + std::int64_t(output_pedestal) - s;
                    counted += c < 0;
                    // The upper bound matters because the pedestal can lift a sample out of range:
                    // 250 + 100 with s = 0 is held at 255 for 8 bits. Such samples are not
                    // counted, as the count covers only those below zero.
                    const std::int64_t expected = std::clamp<std::int64_t>(c, 0, eight ? 255 : 65535);
                    const std::int64_t got = eight ? corrected.row(y)[x] : corrected.row_of<std::uint16_t>(y)[x];
                    QCOMPARE(got, expected);
                }
            }
        if (clipped)
            QCOMPARE(*clipped, counted);
    }
};

// This main function creates a QCoreApplication, so the tests run without a display. The class
// with Q_OBJECT is defined in a source file, so its generated moc code has to be included here,
// after the class is complete.
QTEST_GUILESS_MAIN(TestDarkCorrection)
#include "test_dark_correction.moc"
