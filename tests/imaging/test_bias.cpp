/*
 * Checks how a bias, either a frame or one pedestal for the whole picture, is taken out of a dark
 * frame before scaling and subtracting. The tests build on each other: the rule for one sample is
 * held against plain arithmetic, the row kernels against that rule, and DarkCorrection's pictures
 * against plain_rows, which applies the rule one sample at a time. When several fail, the first is
 * the one to look at. The later tests follow which bias is in force as dark frames and test images
 * are set, refused and closed.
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

// Lets SampleType be a column of the data tables below. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(SampleType)

namespace {

// Samples spread over the type's range, so that d < b, d > b, t < S and
// t > S all occur; float with NaN, infinities and zeros of both signs.
Picture noise_picture(QSize size, int channels, SampleType type, unsigned seed)
{
    // 8-bit colour comes from an image, whose rows may be padded. The other kinds are filled
    // sample by sample below.
    if (type == SampleType::uint8 && channels == 3)
        return Picture(noise_image(size.width(), size.height(), seed));
    Picture picture(size.width(), size.height(), channels, type);
    // The standard fixes the sequence of this generator, so a seed gives the same picture on each
    // run and a failure can be repeated.
    std::mt19937 random(seed);
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1000.0f};
    for (int y = 0; y < picture.height(); ++y)
        for (qsizetype i = 0; i < picture.row_samples(); ++i) {
            // For floats, about one sample in eight is special: the low three bits of r decide
            // whether, the next three which one. r = 24 has low bits 0 and 24 >> 3 = 3, so it
            // gives -1. The others run from 0 to just under 10000 in steps of a seventh.
            const std::uint32_t r = random();
            if (type == SampleType::uint8)
                picture.row(y)[i] = std::uint8_t(r);
            else if (type == SampleType::uint16)
                picture.row_of<std::uint16_t>(y)[i] = std::uint16_t(r);
            else
                picture.row_of<float>(y)[i] = r % 8 == 0 ? special[(r >> 3) % 8] : float(r % 70000) / 7.0f;
        }
    return picture;
}

// The model's pictures by the rule over a bias, one sample at a time, as
// bytes (a NaN then equals a NaN): the scaled dark frame over the common
// area, or the whole corrected image.
template <class Sample>
QByteArray plain_rows(const Picture &dark, const Bias &bias, const Picture &test, int k, bool scaled)
{
    // The smaller width and the smaller height, each on its own: 80 x 60 and 33 x 17 share 33 x
    // 17. Scaled pictures have this size, corrected ones the size of the test image.
    const QSize common = dark.size().boundedTo(test.size());
    const qsizetype common_samples = qsizetype(common.width()) * test.channels();
    const int height = scaled ? common.height() : test.height();
    const qsizetype samples = scaled ? common_samples : test.row_samples();
    std::vector<Sample> out;
    for (int y = 0; y < height; ++y)
        for (qsizetype i = 0; i < samples; ++i) {
            Sample v = test.row_of<Sample>(y)[i];
            // Outside the common area there is no dark sample to subtract, so the corrected image
            // keeps the test sample read above.
            if (y < common.height() && i < common_samples) {
                // A null frame means that the pedestal stands for each bias sample. The cast loses
                // nothing as long as the pedestal fits the sample type, which set_pedestal
                // enforces for the models tested here.
                const Sample b = bias.frame.is_null() ? Sample(bias.pedestal) : bias.frame.row_of<Sample>(y)[i];
                const Sample s = scaled_sample_over_bias(dark.row_of<Sample>(y)[i], b, std::uint8_t(k));
                v = scaled ? s : corrected_sample(test.row_of<Sample>(y)[i], s);
            }
            out.push_back(v);
        }
    // The samples lie packed, without the padding a bitmap's rows may have. The test of the model
    // relies on that when it computes positions in these bytes.
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() * sizeof(Sample)));
}

// The test picture's type picks the sample type for all three pictures; the dark frame and the
// bias must be of the same type, or their rows would be misread.
QByteArray plain_picture(const Picture &dark, const Bias &bias, const Picture &test, int k, bool scaled)
{
    switch (test.sample_type()) {
    case SampleType::uint8:
        return plain_rows<std::uint8_t>(dark, bias, test, k, scaled);
    case SampleType::uint16:
        return plain_rows<std::uint16_t>(dark, bias, test, k, scaled);
    case SampleType::float32:
        break;
    }
    return plain_rows<float>(dark, bias, test, k, scaled);
}

// Stricter than ==: it tells 0 from -0, and it takes a NaN as equal to one with the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

class TestBias : public QObject {
    Q_OBJECT

private slots:
    // The integer rule against its plain arithmetic: every 8-bit triple, and
    // for 16 bits every k over the values where the arithmetic turns.
    void integer_rule_is_exact()
    {
        // The rule in 64 bits, where 65535 * 255 cannot overflow. The difference is held at 0
        // before it is scaled, and the division drops the fraction. d = 1600, b = 1000, k = 153
        // gives 1000 + 600 * 153 / 255 = 1360; d = 900 gives the bias itself, 1000.
        const auto plain = [](std::int64_t d, std::int64_t b, std::int64_t k) {
            return b + std::max<std::int64_t>(0, d - b) * k / 255;
        };
        // The misses are counted and checked once at the end: the first loop alone makes 16777216
        // comparisons, too many for a QCOMPARE each.
        int wrong = 0;
        for (int d = 0; d < 256; ++d)
            for (int b = 0; b < 256; ++b)
                for (int k = 0; k < 256; ++k)
                    wrong += scaled_sample_over_bias(std::uint8_t(d), std::uint8_t(b), std::uint8_t(k))
                        != plain(d, b, k);
        // Nineteen values for d and for b with 256 for k make 92416 cases instead of 2 to the
        // power of 40. They lie around the ends of the range, the powers of two and 65280 = 255 *
        // 256, where rounding or a carry is most likely to go wrong.
        const int turning[] = {0, 1, 2, 127, 128, 254, 255, 256, 257, 999, 1000, 1001, 4095, 32767, 32768, 65279,
                               65280, 65534, 65535};
        for (const int d : turning)
            for (const int b : turning)
                for (int k = 0; k < 256; ++k)
                    wrong += scaled_sample_over_bias(std::uint16_t(d), std::uint16_t(b), std::uint8_t(k))
                        != plain(d, b, k);
        // With b = 0, the rule without a bias, for every 16-bit value.
        for (int d = 0; d < 65536; ++d)
            for (int k = 0; k < 256; ++k)
                wrong += scaled_sample_over_bias(std::uint16_t(d), std::uint16_t(0), std::uint8_t(k))
                    != scaled_sample(std::uint16_t(d), std::uint8_t(k));
        QCOMPARE(wrong, 0);
        // C below a bias the test sample does not reach is 0, never wrapped.
        QCOMPARE(int(corrected_sample(std::uint16_t(900), scaled_sample_over_bias(std::uint16_t(5000),
                                                                                  std::uint16_t(1000), 153))),
                 0);
    }

    // Results worked out by hand for the float rule, which, unlike the integer one, does not hold
    // d - b at 0.
    void float_rule_data()
    {
        constexpr float inf = std::numeric_limits<float>::infinity();
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::addColumn<float>("d");
        QTest::addColumn<float>("b");
        QTest::addColumn<int>("k");
        QTest::addColumn<float>("s");
        QTest::newRow("dark current scaled") << 1600.0f << 1000.0f << 153 << 1360.0f;
        QTest::newRow("full scale") << 1600.0f << 1000.0f << 255 << 1600.0f;
        // With k = 0 no dark current is left and the bias remains, not 0: the corrected image then
        // still has the bias subtracted.
        QTest::newRow("no dark") << 1600.0f << 1000.0f << 0 << 1000.0f;
        // The difference of -100 is scaled like any other: 1000 - 100 * 51 / 255 = 980. The
        // integer rule would give 1000 here.
        QTest::newRow("dark below the bias") << 900.0f << 1000.0f << 51 << 980.0f;
        // b + ((d - b) * k) / 255 in single precision, in that order.
        QTest::newRow("in order") << 0.3f << 0.1f << 3 << 0.1f + (0.3f - 0.1f) * 3.0f / 255.0f;
        // A NaN in either input has to reach the result. A maximum or a clamp slipped into the
        // float path could swallow it.
        QTest::newRow("NaN bias") << 100.0f << nan << 128 << nan;
        QTest::newRow("NaN dark") << nan << 100.0f << 128 << nan;
        QTest::newRow("infinite dark") << inf << 100.0f << 128 << inf;
    }
    void float_rule()
    {
        QFETCH(float, d);
        QFETCH(float, b);
        QFETCH(int, k);
        QFETCH(float, s);
        const float scaled = scaled_sample_over_bias(d, b, std::uint8_t(k));
        // A NaN is accepted for a NaN whatever its bits, since these may depend on how it came
        // about. Any other result must match to the last bit.
        QVERIFY2(same_bits(scaled, s) || (std::isnan(scaled) && std::isnan(s)), qPrintable(QString::number(scaled)));
    }

    // The row kernels against the rule, sample by sample: vector loops,
    // their tails, and runs large enough to write past the caches.
    void kernels_follow_the_rule_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("samples");
        // The same four lengths for each type, as each has kernels of its own.
        for (const SampleType type : {SampleType::uint8, SampleType::uint16, SampleType::float32}) {
            const QString name = sample_kind_text(type, 1);
            QTest::addRow("%s, one sample", qPrintable(name)) << type << 1;
            // 63 samples: steps of 32, 16 and 8 each find work once and 7 samples are left over,
            // so a mistake in handing over from one step to the next shows.
            QTest::addRow("%s, tails", qPrintable(name)) << type << 32 + 16 + 8 + 7;
            QTest::addRow("%s, long row", qPrintable(name)) << type << 70001;
            // The threshold is divided by the bytes in a sample, so the number of samples differs
            // by type. The 37 more put the row past the threshold and leave an uneven end.
            QTest::addRow("%s, past the caches", qPrintable(name))
                << type << int(bypass_cache_samples) / sample_bytes(type) + 37;
        }
    }
    void kernels_follow_the_rule()
    {
        QFETCH(SampleType, type);
        QFETCH(int, samples);
        // One sample more than is tested, because the inputs are read from their second sample on.
        const QSize size(samples + 1, 1);
        const Picture dark = noise_picture(size, 1, type, 1);
        const Picture bias = noise_picture(size, 1, type, 2);
        const Picture raw = noise_picture(size, 1, type, 3);
        // Outputs of exactly the tested length, starting at the row's beginning, while the inputs
        // start one sample in. Inputs and outputs are thus aligned differently.
        Picture scaled(samples, 1, 1, type), corrected(samples, 1, 1, type);
        // The first argument only carries the sample type. The second picks the kernel by its
        // type: a pointer means the bias frame, a value means that pedestal. The pointer itself is
        // not read, which is why the callers pass a null one.
        const auto check = [&](auto sample, auto b, int k) {
            using Sample = decltype(sample);
            // The inputs one sample off their alignment, as rows of any picture may be.
            const Sample *d = dark.row_of<Sample>(0) + 1;
            const Sample *t = raw.row_of<Sample>(0) + 1;
            const Sample *bias_row = bias.row_of<Sample>(0) + 1;
            const auto n = std::size_t(samples);
            if constexpr (std::is_pointer_v<decltype(b)>)
                scale_and_subtract_row_over_bias(d, bias_row, t, scaled.row_of<Sample>(0), corrected.row_of<Sample>(0),
                                                 n, std::uint8_t(k));
            else
                scale_and_subtract_row_over_pedestal(d, b, t, scaled.row_of<Sample>(0), corrected.row_of<Sample>(0),
                                                     n, std::uint8_t(k));
            int wrong = 0;
            for (int i = 0; i < samples; ++i) {
                Sample bi;
                if constexpr (std::is_pointer_v<decltype(b)>)
                    bi = bias_row[i];
                else
                    bi = b;
                const Sample want_s = scaled_sample_over_bias(d[i], bi, std::uint8_t(k));
                const Sample want_c = corrected_sample(t[i], want_s);
                // Both outputs are compared as bytes: a NaN then passes if its bits agree, and 0
                // differs from -0. The kernels must therefore give exactly what the rule for one
                // sample gives.
                wrong += std::memcmp(&scaled.row_of<Sample>(0)[i], &want_s, sizeof(Sample)) != 0
                    || std::memcmp(&corrected.row_of<Sample>(0)[i], &want_c, sizeof(Sample)) != 0;
            }
            // Inside a lambda a failed check returns from the lambda only. The loop below asks
            // currentTestFailed for that reason and stops, instead of reporting each further k.
            QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 samples wrong at k = %2").arg(wrong).arg(k)));
        };
        // Both ends of k with their neighbours, a value near the middle, and 153, which is 60 %.
        for (const int k : {0, 1, 128, 153, 254, 255}) {
            switch (type) {
            case SampleType::uint8:
                check(std::uint8_t(), static_cast<const std::uint8_t *>(nullptr), k);
                // The ends of the type's range and values between them; at 255 no dark sample lies
                // above the pedestal.
                for (const int p : {0, 1, 100, 255})
                    check(std::uint8_t(), std::uint8_t(p), k);
                break;
            case SampleType::uint16:
                check(std::uint16_t(), static_cast<const std::uint16_t *>(nullptr), k);
                for (const int p : {0, 1, 1000, 65535})
                    check(std::uint16_t(), std::uint16_t(p), k);
                break;
            case SampleType::float32:
                check(float(), static_cast<const float *>(nullptr), k);
                // Floats also allow a fraction, a negative pedestal and a zero of either sign; the
                // signs can show in the bytes compared.
                for (const float p : {0.0f, -0.0f, 0.25f, 1000.0f, -3.0f})
                    check(float(), p, k);
                break;
            }
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The model with a bias frame or a pedestal over pictures of every kind,
    // of one size and of two; cleared, it is the model without a bias again.
    void model_takes_the_bias_out_data()
    {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("dark");
        QTest::addColumn<QSize>("test");
        QTest::addColumn<bool>("frame");
        // Seven pairs of pictures, each once with a frame and once with a pedestal: 14 rows. The
        // kind of bias is part of the row's name, which keeps the names apart.
        for (const bool frame : {true, false}) {
            const char *bias = frame ? "bias frame" : "pedestal";
            // 8-bit colour is a bitmap, its rows padded to whole words.
            QTest::addRow("8-bit colour, one size, %s", bias) << SampleType::uint8 << 3 << QSize(37, 29)
                                                              << QSize(37, 29) << frame;
            // The common area is 37 x 29 and the corrected picture 41 x 31; the strip at the right
            // and at the bottom must keep the test image's samples. The two row lengths, 111 and
            // 123 bytes, are both padded, to 112 and 124.
            QTest::addRow("8-bit colour, test larger, %s", bias) << SampleType::uint8 << 3 << QSize(37, 29)
                                                                 << QSize(41, 31) << frame;
            QTest::addRow("8-bit mono, %s", bias) << SampleType::uint8 << 1 << QSize(30, 20) << QSize(30, 20)
                                                  << frame;
            QTest::addRow("16-bit colour, one size, %s", bias) << SampleType::uint16 << 3 << QSize(64, 48)
                                                               << QSize(64, 48) << frame;
            // The dark frame sticks out on both sides, so both results are 33 x 17. The row below
            // turns the sizes round.
            QTest::addRow("16-bit mono, dark larger, %s", bias) << SampleType::uint16 << 1 << QSize(80, 60)
                                                                << QSize(33, 17) << frame;
            QTest::addRow("float mono, test larger, %s", bias) << SampleType::float32 << 1 << QSize(33, 17)
                                                               << QSize(80, 60) << frame;
            QTest::addRow("float colour, %s", bias) << SampleType::float32 << 3 << QSize(40, 30) << QSize(40, 30)
                                                    << frame;
        }
    }
    // Compares the model's pictures with plain_picture at three scales, checks the clipped share,
    // then takes the bias away and compares with a model that never had one.
    void model_takes_the_bias_out()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        QFETCH(bool, frame);
        const Picture dark_picture = noise_picture(dark, channels, type, 11);
        const Picture test_picture = noise_picture(test, channels, type, 12);
        // The dark frame is set before the bias, because a bias is checked against the dark
        // frame's kind and size. The bias frame is made in the size of the dark frame for the same
        // reason, even where the test image differs.
        DarkCorrection model;
        model.set_dark(dark_picture);
        model.set_test(test_picture);
        if (frame)
            model.set_bias(noise_picture(dark, channels, type, 13), QStringLiteral("/night/bias.fits"));
        else
            model.set_pedestal(type == SampleType::uint8 ? 100 : 1000);
        QVERIFY(model.bias().in_force());
        // The same model goes through the three scales, so each step also shows that nothing is
        // left from the one before. At k = 0 the scaled picture is the bias alone.
        for (const int k : {255, 153, 0}) {
            model.set_scale(std::uint8_t(k));
            QCOMPARE(model.scaled_picture().size(), dark.boundedTo(test));
            QVERIFY(bytes_of(model.scaled_picture()) == plain_picture(dark_picture, model.bias(), test_picture, k, true));
            QVERIFY(bytes_of(model.corrected_picture())
                    == plain_picture(dark_picture, model.bias(), test_picture, k, false));
            // The tooltip's clipped share counts the samples the corrected
            // image clips, by the same rule.
            const QSize common = dark.boundedTo(test);
            std::uint64_t clipped = 0;
            const QByteArray scaled = plain_picture(dark_picture, model.bias(), test_picture, k, true);
            for (int y = 0; y < common.height(); ++y)
                for (qsizetype i = 0; i < qsizetype(common.width()) * channels; ++i) {
                    // Position in the packed rows of plain_picture, counted in samples of the
                    // type. The test picture is read through its rows instead, since these may be
                    // padded.
                    const qsizetype at = y * qsizetype(common.width()) * channels + i;
                    if (type == SampleType::uint8)
                        clipped += clipped_at_zero(test_picture.row(y)[i], std::uint8_t(scaled[at]));
                    else if (type == SampleType::uint16)
                        clipped += clipped_at_zero(test_picture.row_of<std::uint16_t>(y)[i],
                                                   reinterpret_cast<const std::uint16_t *>(scaled.data())[at]);
                    else
                        clipped += clipped_at_zero(test_picture.row_of<float>(y)[i],
                                                   reinterpret_cast<const float *>(scaled.data())[at]);
                }
            // The share is taken over the samples of the common area, not of the whole test image:
            // for 37 x 29 in colour that is 37 * 29 * 3 = 3219.
            QCOMPARE(clipped_share_of_pictures(dark_picture, model.bias(), test_picture, std::uint8_t(k)),
                     double(clipped) / (double(common.width()) * common.height() * channels));
            // 8-bit colour stays a bitmap for the views.
            QCOMPARE(!model.scaled().isNull(), dark_picture.is_bitmap());
        }
        // Reruns write into the same buffers.
        const std::uint8_t *corrected_buffer = model.corrected_picture().row(0);
        model.set_scale(1);
        // Compares addresses, not samples: a new scale must not allocate the picture anew.
        QCOMPARE(model.corrected_picture().row(0), corrected_buffer);

        // The reference gets the same k = 1, but before its pictures, whereas the model was
        // rescaled afterwards. The results must not depend on that order.
        DarkCorrection plain;
        plain.set_scale(1);
        plain.set_dark(dark_picture);
        plain.set_test(test_picture);
        model.clear_bias();
        QVERIFY(!model.bias().in_force());
        QVERIFY(bytes_of(model.scaled_picture()) == bytes_of(plain.scaled_picture()));
        QVERIFY(bytes_of(model.corrected_picture()) == bytes_of(plain.corrected_picture()));
        // A pedestal of 0 is no bias at all.
        model.set_pedestal(0);
        QVERIFY(!model.bias().in_force());
        QVERIFY(bytes_of(model.corrected_picture()) == bytes_of(plain.corrected_picture()));
    }

    // A bias that does not fit the dark frame is refused with both named,
    // and the model keeps its pictures and the bias it had.
    void a_bias_that_does_not_fit_changes_nothing_data()
    {
        // A row tests either a frame or a pedestal. The default QSize() is invalid and marks the
        // pedestal rows; in the frame rows the pedestal column is not used.
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("pedestal");
        QTest::addColumn<QString>("message");
        const QString frame_message = QStringLiteral(
            "This bias frame is %1, the dark frame is 16-bit colour 40 x 30: the bias frame must be of the "
            "dark frame's kind and size");
        QTest::newRow("mono bias frame") << SampleType::uint16 << 1 << QSize(40, 30) << 0.0
                                         << frame_message.arg("16-bit mono 40 x 30");
        QTest::newRow("float mono bias frame") << SampleType::float32 << 1 << QSize(40, 30) << 0.0
                                               << frame_message.arg("32-bit float mono 40 x 30");
        // Wrong in both type and size: the message names both, so the user need not find out one
        // after the other.
        QTest::newRow("float bias frame of another size") << SampleType::float32 << 3 << QSize(41, 30) << 0.0
                                                          << frame_message.arg("32-bit float colour 41 x 30");
        QTest::newRow("smaller bias frame") << SampleType::uint16 << 3 << QSize(40, 29) << 0.0
                                            << frame_message.arg("16-bit colour 40 x 29");
        // The first value past the 16-bit range. In the rows after it, 10.5 and -1 lie near the
        // range but are no 16-bit samples either; the message repeats the number as it was given.
        QTest::newRow("pedestal above the samples")
            << SampleType::uint16 << 3 << QSize() << 65536.0
            << "A pedestal of 65536 ADU does not fit the dark frame's samples (16-bit colour)";
        QTest::newRow("fraction of an ADU")
            << SampleType::uint16 << 3 << QSize() << 10.5
            << "A pedestal of 10.5 ADU does not fit the dark frame's samples (16-bit colour)";
        QTest::newRow("negative pedestal")
            << SampleType::uint16 << 3 << QSize() << -1.0
            << "A pedestal of -1 ADU does not fit the dark frame's samples (16-bit colour)";
    }
    void a_bias_that_does_not_fit_changes_nothing()
    {
        QFETCH(SampleType, type);
        QFETCH(int, channels);
        QFETCH(QSize, size);
        QFETCH(double, pedestal);
        QFETCH(QString, message);
        const QSize dark_size(40, 30);
        DarkCorrection model;
        model.set_scale(100);
        model.set_dark(noise_picture(dark_size, 3, SampleType::uint16, 1));
        model.set_test(noise_picture(dark_size, 3, SampleType::uint16, 2));
        // A bias is put in force before the one to be refused, so the test can tell a kept bias
        // from one reset to none.
        model.set_pedestal(500);
        // Taken as bytes before the attempt: a model that began to change before it refused would
        // differ afterwards.
        const QByteArray scaled = bytes_of(model.scaled_picture());
        const QByteArray corrected = bytes_of(model.corrected_picture());
        if (size.isValid())
            QCOMPARE(error_of([&] { model.set_bias(noise_picture(size, channels, type, 3), "bias.fits"); }), message);
        else
            QCOMPARE(error_of([&] { model.set_pedestal(pedestal); }), message);
        // The old pedestal is still there, and no part of the refused frame was kept.
        QCOMPARE(model.bias().pedestal, 500.0);
        QVERIFY(model.bias().frame.is_null());
        QVERIFY(bytes_of(model.scaled_picture()) == scaled);
        QVERIFY(bytes_of(model.corrected_picture()) == corrected);
    }

    // A new dark frame that the bias frame in force does not fit drops it,
    // and says so; a pedestal that fits stays.
    void a_bias_that_does_not_fit_a_new_dark_frame_is_dropped()
    {
        DarkCorrection model;
        const Picture dark = noise_picture(QSize(40, 30), 1, SampleType::uint16, 1);
        model.set_dark(dark);
        const Picture bias = noise_picture(QSize(40, 30), 1, SampleType::uint16, 2);
        model.set_bias(bias, "bias.fits");
        const Picture other = noise_picture(QSize(41, 30), 1, SampleType::uint16, 3);
        // A counter of the changes to the bias; the test asks that dropping one raises it, not by
        // how much.
        const std::uint64_t changes = model.bias_changes();
        const Displaced displaced = model.set_dark(other);
        // The addresses are compared: the dropped bias handed back holds the very samples that
        // were given, not a copy. The file name comes along with it.
        QCOMPARE(displaced.dropped_bias.frame.row(0), bias.row(0));
        QCOMPARE(displaced.dropped_bias.frame_file, QStringLiteral("bias.fits"));
        QVERIFY(!model.bias().in_force());
        QVERIFY(model.bias_changes() > changes);
        QCOMPARE(model.dark_picture().row(0), other.row(0));
        // 255 is the largest 8-bit sample, so this pedestal stays when an 8-bit dark frame
        // replaces the 16-bit one.
        model.set_pedestal(255);
        QVERIFY(!model.set_dark(noise_image(4, 4, 1)).dropped_bias.in_force());
        QCOMPARE(model.bias().pedestal, 255.0);
        model.set_pedestal(200);
        // With an 8-bit dark frame 256 is one too many. The refusal leaves the 200 set just before
        // in force.
        QCOMPARE(error_of([&] { model.set_pedestal(256); }),
                 QStringLiteral("A pedestal of 256 ADU does not fit the dark frame's samples (8-bit colour)"));
        QCOMPARE(model.bias().pedestal, 200.0);
        // A typed pedestal the new dark frame's samples cannot hold goes too.
        model.set_dark(noise_picture(QSize(4, 4), 1, SampleType::float32, 4));
        model.set_pedestal(10.5);
        // 10.5 was fine for the float dark frame, but 16-bit samples hold whole numbers only. The
        // pedestal is dropped and handed back, so the caller can tell the user.
        QCOMPARE(model.set_dark(other).dropped_bias.pedestal, 10.5);
        QVERIFY(!model.bias().in_force());
    }

    // A camera raw dark frame's black level is its bias while no other is
    // given, and leaves with it; a typed pedestal or a bias frame stays.
    void a_black_level_leaves_with_its_dark_frame()
    {
        // A made-up camera raw frame: its kind and four black levels, such as 512, 514, 512 and
        // 513, are what matter here. The pedestal expected is the given black, which is both the
        // first and the lowest of the four.
        const auto raw_dark = [](int black, unsigned seed) {
            Picture picture = noise_picture(QSize(8, 6), 1, SampleType::uint16, seed);
            PictureOrigin origin;
            origin.kind = FileKind::raw;
            origin.bayer_pattern = QStringLiteral("RGGB");
            origin.black_levels = {black, black + 2, black, black + 1};
            picture.set_origin(origin);
            return picture;
        };
        DarkCorrection model;
        model.set_dark(raw_dark(512, 1));
        QCOMPARE(model.bias().pedestal, 512.0);
        // The flag tells a black level that came with the dark frame from a pedestal someone
        // typed. The rest of the test turns on this difference.
        QVERIFY(model.bias().black_level);
        // Another camera's raw dark frame: its own black level.
        model.set_dark(raw_dark(1024, 2));
        QCOMPARE(model.bias().pedestal, 1024.0);
        // A FITS dark frame has none: the black level leaves.
        const Picture fits_dark = noise_picture(QSize(8, 6), 1, SampleType::uint16, 3);
        // A black level that leaves with its own frame is not reported as a dropped bias, unlike
        // the frame and the pedestal of the test before.
        QVERIFY(!model.set_dark(fits_dark).dropped_bias.in_force());
        QVERIFY(!model.bias().in_force());
        // Closing the raw dark frame takes its black level along.
        model.set_dark(raw_dark(256, 4));
        model.set_test(noise_picture(QSize(8, 6), 1, SampleType::uint16, 5));
        // The test image is loaded as well, so closing the dark frame has a scaled picture to take
        // away.
        model.close_dark();
        QVERIFY(!model.dark_loaded());
        QVERIFY(!model.bias().in_force());
        QVERIFY(model.scaled_picture().is_null());
        // So does a test image of another kind, which closes it.
        model.set_dark(raw_dark(256, 4));
        // An 8-bit colour image cannot be paired with a 16-bit mono dark frame. The dark frame is
        // closed and handed back, recognised here by its raw origin.
        QCOMPARE(model.set_test(Picture(noise_image(8, 6, 6))).closed.origin().kind, FileKind::raw);
        QVERIFY(!model.bias().in_force());
        // A typed pedestal is no black level: it stays with the next dark frame.
        model.set_test(noise_picture(QSize(8, 6), 1, SampleType::uint16, 5));
        model.set_dark(raw_dark(256, 4));
        // Typed over the black level of 256 that the dark frame brought. From here on the pedestal
        // counts as the user's.
        model.set_pedestal(300);
        model.set_dark(fits_dark);
        QCOMPARE(model.bias().pedestal, 300.0);
        QVERIFY(!model.bias().black_level);
        // This frame has a black level of its own, 128, which must not replace the typed 300.
        model.set_dark(raw_dark(128, 7));
        QCOMPARE(model.bias().pedestal, 300.0);
        // The test image closed: the pair's pictures go, the dark frame stays.
        model.close_test();
        QVERIFY(!model.test_loaded());
        QVERIFY(model.dark_loaded());
        // A corrected image needs both pictures of the pair, so it has to go with the test image
        // although the dark frame stays loaded.
        QVERIFY(model.corrected_picture().is_null());
    }
};

// The pictures here need no display, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestBias)
#include "test_bias.moc"
