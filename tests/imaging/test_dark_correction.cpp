#include "imaging/dark_correction.h"
#include "imaging/dark_kernel.h"
#include "picture_support.h"

#include <vector>

namespace {

// The processing written out plainly, one sample at a time.
struct Expected {
    QImage scaled;
    QImage corrected;
};

Expected plain_processing(const QImage &dark, const QImage &test, int k)
{
    const int width = std::min(dark.width(), test.width());
    const int height = std::min(dark.height(), test.height());
    Expected out{width > 0 && height > 0 ? QImage(width, height, bitmap_format) : QImage(), test.copy()};
    for (int y = 0; y < height; ++y) {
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
    model.set_scale(std::uint8_t(k));
    model.set_dark(dark);
    model.set_test(test);
}

} // namespace

class TestDarkCorrection : public QObject {
    Q_OBJECT

private slots:
    // The rule against its plain arithmetic, for every pair of values; every
    // other test takes the rule from these functions.
    void sample_rule_is_exact_for_every_pair()
    {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                QCOMPARE(int(scaled_sample(uchar(a), uchar(b))), a * b / 255);
                QCOMPARE(int(corrected_sample(uchar(a), uchar(b))), std::max(0, a - b));
                QCOMPARE(clipped_at_zero(uchar(a), uchar(b)), a < b);
            }
        }
    }

    void row_kernel_is_exact_for_every_pair_and_length()
    {
        // Each row holds every dark value, against raw values that fall on
        // both sides of the scaled one; odd lengths reach the scalar tail.
        for (std::size_t samples : {std::size_t(1), std::size_t(15), std::size_t(256), std::size_t(259)}) {
            std::vector<uchar> dark(samples), raw(samples), scaled(samples), corrected(samples);
            for (int k = 0; k < 256; ++k) {
                for (std::size_t i = 0; i < samples; ++i) {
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
        QTest::newRow("shorter than the head") << 16 << 7;
    }
    void writing_past_the_caches_is_exact_for_every_pair()
    {
        QFETCH(int, offset);
        QFETCH(int, samples);
        struct alignas(32) Buffer {
            uchar bytes[4096 + 128];
        };
        std::vector<Buffer> buffers(4);
        const uchar *dark = buffers[0].bytes + 3; // the inputs need no alignment
        const uchar *raw = buffers[1].bytes + 9;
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
        QTest::newRow("a third") << QSize(64, 48) << QSize(64, 48) << 85;
        QTest::newRow("dark larger") << QSize(80, 60) << QSize(33, 17) << 128;
        QTest::newRow("test larger") << QSize(33, 17) << QSize(80, 60) << 128;
        QTest::newRow("dark wider, test taller") << QSize(90, 10) << QSize(30, 40) << 200;
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(1, 1) << 254;
        QTest::newRow("wider than 1600") << QSize(1601, 2) << QSize(1601, 2) << 77;
        QTest::newRow("4000 wide") << QSize(4000, 3) << QSize(4001, 4) << 190;
        QTest::newRow("empty dark frame") << QSize(0, 0) << QSize(20, 10) << 255;
        QTest::newRow("empty test image") << QSize(20, 10) << QSize(0, 0) << 255;
    }
    void processes_the_common_area()
    {
        QFETCH(QSize, dark);
        QFETCH(QSize, test);
        QFETCH(int, k);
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
        const uchar dark_bytes[] = {147, 255, 155, 0, 255, 10};
        const uchar test_bytes[] = {200, 255, 20, 7, 10, 255};
        std::copy_n(dark_bytes, 6, dark.scanLine(0));
        std::copy_n(test_bytes, 6, test.scanLine(0));
        DarkCorrection model;
        load(model, dark, test, 85);
        const uchar *scaled = model.scaled().constScanLine(0);
        const uchar *corrected = model.corrected().constScanLine(0);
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
        const QImage first_scaled = model.scaled().copy();
        const QImage first_corrected = model.corrected().copy();
        const uchar *scaled_buffer = model.scaled().constBits();
        QCOMPARE(model.scaled(), first_scaled);
        QCOMPARE(model.corrected(), first_corrected);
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
        const QImage tests[] = {noise_image(30, 30, 43), noise_image(50, 20, 44)};
        DarkCorrection model;
        model.set_scale(200);
        model.set_dark(darks[0]);
        QVERIFY(model.scaled().isNull());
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
        model.set_dark(big_dark); // the common area is still 8 x 8
        const QImage scaled = model.scaled().copy();
        const QImage corrected = model.corrected().copy();
        {
            // Room for the new scaled dark frame, not also for the corrected image.
            const AddressSpaceLimit limit(60 << 20);
            QCOMPARE(error_of([&] { model.set_test(big_test); }), "Out of memory");
        }
        QCOMPARE(model.raw_test(), noise_image(8, 8, 52));
        QCOMPARE(model.scaled(), scaled);
        QCOMPARE(model.corrected(), corrected);
        QCOMPARE(int(model.scale()), 100);
        // With memory back, the same change goes through.
        model.set_test(big_test);
        QCOMPARE(model.scaled().size(), QSize(4000, 4000));
    }
};

QTEST_GUILESS_MAIN(TestDarkCorrection)
#include "test_dark_correction.moc"
