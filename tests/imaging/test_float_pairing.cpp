// Float masters with integer test images: the float rule on the test
// image's samples taken as float, and masters normalised to 0..1 read in ADU.
#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"
#include "imaging/float_pairing.h"
#include "picture_support.h"
#include "support.h"

#include <cmath>
#include <limits>
#include <random>

namespace {

// Float samples in `low`..`high`, a NaN now and then; integers of every value.
Picture random_picture(QSize size, int channels, SampleType type, unsigned seed, float low = 0.0f,
                       float high = 3000.0f)
{
    if (type == SampleType::uint8 && channels == 3)
        return Picture(noise_image(size.width(), size.height(), seed));
    Picture picture(size.width(), size.height(), channels, type);
    std::mt19937 random(seed);
    for (int y = 0; y < picture.height(); ++y)
        for (qsizetype i = 0; i < picture.row_samples(); ++i) {
            const std::uint32_t r = random();
            if (type == SampleType::uint8)
                picture.row(y)[i] = std::uint8_t(r);
            else if (type == SampleType::uint16)
                picture.row_of<std::uint16_t>(y)[i] = std::uint16_t(r);
            else
                picture.row_of<float>(y)[i] = r % 29 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                          : low + (high - low) * float(r % 100000) / 99999.0f;
        }
    return picture;
}

double sample_of(const Picture &picture, int y, qsizetype i)
{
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

bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The scaled and corrected pictures against the float rule, sample by
// sample: the dark frame's samples times `full` (1 for ADU), the test
// image's as float.
void verify_float_rule(const DarkCorrection &model, const Picture &dark, const Bias &bias, const Picture &test,
                       float full, float bias_full)
{
    const Picture &scaled = model.scaled_picture();
    const Picture &corrected = model.corrected_picture();
    QCOMPARE(scaled.sample_type(), SampleType::float32);
    QCOMPARE(corrected.sample_type(), SampleType::float32);
    QCOMPARE(corrected.size(), test.size());
    const QSize common = dark.size().boundedTo(test.size());
    QCOMPARE(scaled.size(), common);
    const std::uint8_t k = model.scale();
    for (int y = 0; y < test.height(); ++y)
        for (qsizetype i = 0; i < test.row_samples(); ++i) {
            const float t = float(sample_of(test, y, i));
            const float c = corrected.row_of<float>(y)[i];
            if (y >= common.height() || i >= qsizetype(common.width()) * test.channels()) {
                QCOMPARE(c, t);
                continue;
            }
            const float d = dark.row_of<float>(y)[i] * full;
            float s = scaled_sample(d, k);
            if (!bias.frame.is_null())
                s = scaled_sample_over_bias(d, bias.frame.row_of<float>(y)[i] * bias_full, k);
            else if (bias.pedestal != 0.0)
                s = scaled_sample_over_bias(d, float(bias.pedestal), k);
            QVERIFY2(same_float(scaled.row_of<float>(y)[i], s),
                     qPrintable(QStringLiteral("scaled (%1, %2): %3, not %4").arg(i).arg(y).arg(scaled.row_of<float>(y)[i]).arg(s)));
            QVERIFY2(same_float(c, corrected_sample(t, s)),
                     qPrintable(QStringLiteral("corrected (%1, %2): %3, not %4").arg(i).arg(y).arg(c).arg(corrected_sample(t, s))));
        }
}

} // namespace

class TestFloatPairing : public QObject {
    Q_OBJECT

private slots:
    void a_float_dark_with_integer_samples_uses_the_float_rule_data()
    {
        QTest::addColumn<SampleType>("test_type");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("bias");
        QTest::addColumn<QSize>("test_size");
        const QSize same(37, 9);
        for (const QString &bias : {QStringLiteral("none"), QStringLiteral("pedestal"), QStringLiteral("frame")}) {
            QTest::addRow("16-bit mono, %s", qPrintable(bias)) << SampleType::uint16 << 1 << bias << same;
            QTest::addRow("16-bit colour, %s", qPrintable(bias)) << SampleType::uint16 << 3 << bias << same;
            QTest::addRow("8-bit mono, %s", qPrintable(bias)) << SampleType::uint8 << 1 << bias << same;
            QTest::addRow("bitmap, %s", qPrintable(bias)) << SampleType::uint8 << 3 << bias << same;
        }
        QTest::addRow("larger test image") << SampleType::uint16 << 1 << QStringLiteral("pedestal") << QSize(41, 12);
        QTest::addRow("smaller test image") << SampleType::uint16 << 3 << QStringLiteral("frame") << QSize(20, 5);
    }

    void a_float_dark_with_integer_samples_uses_the_float_rule()
    {
        QFETCH(SampleType, test_type);
        QFETCH(int, channels);
        QFETCH(QString, bias);
        QFETCH(QSize, test_size);
        const Picture dark = random_picture(QSize(37, 9), channels, SampleType::float32, 1, 50.0f, 5000.0f);
        const Picture test = random_picture(test_size, channels, test_type, 2);
        DarkCorrection model;
        model.set_scale(153);
        if (bias == u"pedestal")
            model.set_pedestal(100.5);
        else if (bias == u"frame")
            model.set_bias(random_picture(dark.size(), channels, SampleType::float32, 3, 40.0f, 900.0f),
                           QStringLiteral("bias.fits"));
        model.set_dark(dark);
        model.set_test(test);
        verify_float_rule(model, dark, model.bias(), test, 1.0f, 1.0f);
        QCOMPARE(model.dark_full_scale(), 0.0f);
        // The test image as the correction takes it, and as loaded.
        QCOMPARE(model.test_picture().sample_type(), SampleType::float32);
        QCOMPARE(model.test_as_loaded().row(0), test.row(0));
        // Every scale, the same way.
        model.set_scale(7);
        verify_float_rule(model, dark, model.bias(), test, 1.0f, 1.0f);
    }

    void normalised_masters_are_read_in_adu_data()
    {
        QTest::addColumn<SampleType>("test_type");
        QTest::addColumn<float>("high");        // the dark frame's samples lie in 0..high
        QTest::addColumn<QStringList>("cards"); // the dark frame's
        QTest::addColumn<bool>("bias_frame");   // a 0..1 bias frame besides
        QTest::addColumn<float>("full");        // what the dark frame is read times
        QTest::addRow("16-bit test") << SampleType::uint16 << 1.0f << QStringList() << false << 65535.0f;
        QTest::addRow("8-bit test") << SampleType::uint8 << 1.0f << QStringList() << false << 255.0f;
        QTest::addRow("with a 0..1 bias frame") << SampleType::uint16 << 0.5f << QStringList() << true << 65535.0f;
        QTest::addRow("past 1: ADU") << SampleType::uint16 << 1.5f << QStringList() << false << 1.0f;
        QTest::addRow("BUNIT says ADU") << SampleType::uint16 << 1.0f
                                        << QStringList{QStringLiteral("BUNIT   = 'adu     '           / unit")}
                                        << false << 1.0f;
        QTest::addRow("BUNIT of another unit") << SampleType::uint16 << 1.0f
                                               << QStringList{QStringLiteral("BUNIT   = 'e-/s    '")} << false
                                               << 65535.0f;
    }

    void normalised_masters_are_read_in_adu()
    {
        QFETCH(SampleType, test_type);
        QFETCH(float, high);
        QFETCH(QStringList, cards);
        QFETCH(bool, bias_frame);
        QFETCH(float, full);
        Picture dark = random_picture(QSize(23, 7), 1, SampleType::float32, 4, 0.0f, high);
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        origin.fits_cards = cards;
        dark.set_origin(origin);
        const Picture test = random_picture(dark.size(), 1, test_type, 5);
        DarkCorrection model;
        model.set_scale(200);
        if (bias_frame)
            model.set_bias(random_picture(dark.size(), 1, SampleType::float32, 6, 0.0f, 0.01f),
                           QStringLiteral("bias.xisf"));
        model.set_dark(dark);
        QCOMPARE(model.dark_full_scale(), 0.0f); // nothing to read it by yet
        model.set_test(test);
        QCOMPARE(model.dark_full_scale(), full == 1.0f ? 0.0f : full);
        QCOMPARE(model.bias_full_scale(), bias_frame ? full : 0.0f);
        // The bias frame the model gives out is already in ADU.
        verify_float_rule(model, dark, model.bias(), test, full, 1.0f);
        // The dark frame as loaded is kept, and goes back to it alone.
        QCOMPARE(model.dark_as_loaded().row(0), dark.row(0));
        model.set_test(Picture());
        QCOMPARE(model.dark_full_scale(), 0.0f);
        QCOMPARE(model.dark_picture().row(0), dark.row(0));
    }

    void the_pair_follows_the_pictures_loaded()
    {
        const Picture float_dark = random_picture(QSize(16, 4), 1, SampleType::float32, 7, 0.0f, 1.0f);
        const Picture integer_dark = random_picture(QSize(16, 4), 1, SampleType::uint16, 8);
        const Picture test = random_picture(QSize(16, 4), 1, SampleType::uint16, 9);
        DarkCorrection model;
        model.set_dark(float_dark);
        model.set_test(test);
        const std::uint64_t dark_loads = model.dark_loads();
        const std::uint64_t test_loads = model.test_loads();
        QCOMPARE(model.test_picture().sample_type(), SampleType::float32);
        // A scale keeps the forms.
        model.set_scale(100);
        QCOMPARE(model.dark_loads(), dark_loads);
        QCOMPARE(model.test_loads(), test_loads);
        // An integer dark frame: the test image as loaded again, the integer rule.
        model.set_dark(integer_dark);
        QCOMPARE(model.test_picture().row(0), test.row(0));
        QVERIFY(model.test_loads() > test_loads);
        QCOMPARE(model.scaled_picture().sample_type(), SampleType::uint16);
        QCOMPARE(model.scaled_picture().row_of<std::uint16_t>(2)[5],
                 scaled_sample(integer_dark.row_of<std::uint16_t>(2)[5], std::uint8_t(100)));
        // And the float one once more.
        model.set_dark(float_dark);
        QCOMPARE(model.dark_full_scale(), 65535.0f);
        verify_float_rule(model, float_dark, Bias(), test, 65535.0f, 1.0f);
        // An integer bias frame does not fit a float dark frame; nothing changes.
        const QByteArray scaled = bytes_of(model.scaled_picture());
        QVERIFY(error_of([&] { model.set_bias(integer_dark, QStringLiteral("bias.fits")); }) != u"(no error)");
        QVERIFY(bytes_of(model.scaled_picture()) == scaled);
    }

    // A stacking program's float master bias with the camera's own 16-bit
    // dark frame and test image: both taken as float, the bias read in ADU
    // where it is 0..1, the float rule over it.
    void a_float_bias_frame_with_integer_frames_uses_the_float_rule_data()
    {
        QTest::addColumn<float>("high"); // the bias frame's samples lie in 0..high
        QTest::addColumn<float>("full"); // what it is read times
        QTest::addRow("in ADU") << 900.0f << 1.0f;
        QTest::addRow("of 0..1") << 0.02f << 65535.0f;
    }

    void a_float_bias_frame_with_integer_frames_uses_the_float_rule()
    {
        QFETCH(float, high);
        QFETCH(float, full);
        const QSize size(29, 7);
        const Picture dark = random_picture(size, 1, SampleType::uint16, 20);
        const Picture bias = random_picture(size, 1, SampleType::float32, 21, 0.0f, high);
        const Picture test = random_picture(size, 1, SampleType::uint16, 22);
        DarkCorrection model;
        model.set_scale(90);
        model.set_dark(dark);
        model.set_bias(bias, QStringLiteral("bias.xisf"));
        model.set_test(test);
        QCOMPARE(model.bias_full_scale(), full == 1.0f ? 0.0f : full);
        QCOMPARE(model.dark_picture().sample_type(), SampleType::float32);
        const Picture dark_as_float = taken_as_float(dark);
        const Bias held_bias{bias, QStringLiteral("bias.xisf")};
        verify_float_rule(model, dark_as_float, held_bias, test, 1.0f, full);
        // A new scale reuses the forms; a new test image the dark frame's.
        const std::uint64_t dark_loads = model.dark_loads();
        model.set_scale(30);
        model.set_test(random_picture(size, 1, SampleType::uint16, 23));
        QCOMPARE(model.dark_loads(), dark_loads);
        // Without the float bias the integer rule is back.
        model.clear_bias();
        QCOMPARE(model.scaled_picture().sample_type(), SampleType::uint16);
        QCOMPARE(model.dark_picture().row(0), dark.row(0));
    }

    // The buffers a load makes ahead for the first pair are the float
    // rule's where a float dark frame meets integer samples, and are used.
    void spare_buffers_for_a_float_pair_are_taken()
    {
        const Picture dark = random_picture(QSize(16, 4), 1, SampleType::float32, 30);
        const Picture test = random_picture(QSize(16, 4), 1, SampleType::uint16, 31);
        SpareBuffers spare = spare_buffers_for_pair(test, false, SampleType::float32, 1);
        QCOMPARE(spare.corrected.sample_type(), SampleType::float32);
        const std::uint8_t *corrected = spare.corrected.row(0);
        DarkCorrection model;
        model.set_dark(dark);
        model.set_test(test, std::move(spare));
        QCOMPARE(model.corrected_picture().row(0), corrected);
        // The other way round, and none for two that cannot pair.
        QCOMPARE(spare_buffers_for_pair(dark, true, SampleType::uint8, 1).scaled.sample_type(), SampleType::float32);
        QCOMPARE(spare_buffers_for_pair(test, true, SampleType::uint16, 1).scaled.sample_type(), SampleType::uint16);
        QVERIFY(spare_buffers_for_pair(test, true, SampleType::float32, 1).scaled.is_null());
        QVERIFY(spare_buffers_for_pair(test, false, SampleType::float32, 3).scaled.is_null());
    }

    void a_batch_light_pairs_the_same_way()
    {
        // What a batch does with each light: the pair's forms, then the
        // subtraction over the light taken as float.
        const Picture dark = random_picture(QSize(19, 6), 3, SampleType::float32, 10, 0.0f, 1.0f);
        const Picture light = random_picture(dark.size(), 3, SampleType::uint16, 11);
        Bias bias;
        bias.pedestal = 3.0;
        WorkingPair pair = working_pair(dark, bias, light);
        QVERIFY(pair.test_taken_as_float);
        QCOMPARE(pair.dark_full_scale, 65535.0f);
        Picture calibrated = std::move(pair.test);
        subtract_in_place(pair.dark, pair.bias, calibrated, 77);
        DarkCorrection model;
        model.set_scale(77);
        model.set_pedestal(3.0);
        model.set_dark(dark);
        model.set_test(light);
        QVERIFY(bytes_of(calibrated) == bytes_of(model.corrected_picture()));
        QCOMPARE(calibrated.origin().kind, light.origin().kind);
    }
};

QTEST_GUILESS_MAIN(TestFloatPairing)
#include "test_float_pairing.moc"
