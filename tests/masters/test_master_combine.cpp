// The combine of a master, place by place, against a reference written
// here the direct way: each place's samples gathered and sorted, kept
// samples held in a list that rounds filter, as one would in numpy.
#include "combine_reference.h"
#include "masters/master_combine.h"

#include <QScopeGuard>
#include <QTest>
#include <numeric>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

// QTest stores column values by meta type, so the three types are declared before addColumn and
// QFETCH use them. The macro has to stand at global scope, hence outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(CombineMethod)
Q_DECLARE_METATYPE(Rejection)
Q_DECLARE_METATYPE(CombineKernels)

namespace {

using namespace combine_reference;

// Frames of `places` samples each: noise about a level, outliers now and
// then, samples from a few levels only where `coarse` (ties, sigma 0), and
// NaN at a share of the samples and at every sample of place 0 where
// `with_nan`.
std::vector<std::vector<float>> frames_of(int count, int places, bool coarse, bool with_nan, unsigned seed)
{
    // The engine is seeded by the caller, so the same arguments give the same frames again and a
    // failing place can be looked at in a second run.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(1000, 12);
    std::uniform_int_distribution<int> levels(0, 3), one_in(0, 19);
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(count), std::vector<float>(static_cast<std::size_t>(places)));
    for (auto &frame : frames)
        for (int i = 0; i < places; ++i) {
            // Noise is rounded to quarters, which a float holds exactly: 1003.37 * 4 is 4013.48,
            // rounded 4013, so the sample is 1003.25. Coarse samples are one of 100, 101, 102 and
            // 103, so that many frames agree at a place.
            float sample = coarse ? float(100 + levels(random)) : float(std::round(noise(random) * 4) / 4);
            // About one sample in twenty becomes an outlier between 20000 and 39000, far from both
            // kinds of level yet still within 16 bits, which every_count_of_frames relies on when
            // it converts.
            if (one_in(random) == 0)
                sample = float(20000 + one_in(random) * 1000);
            // This comes last so that NaN also overwrites an outlier. Place 0 gets NaN in every
            // frame, which leaves it without a single sample to combine.
            if (with_nan && (i == 0 || one_in(random) == 0))
                sample = no_value;
            frame[std::size_t(i)] = sample;
        }
    return frames;
}

// NaN is unequal even to itself, so two NaN results need their own test. Everything else must
// match exactly: the combine has no tolerance against the reference.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

// Qt Test runs each slot once for every row that the slot of the same name with _data adds. QFETCH
// finds a column by its name and type, so a change to a column has to be made in both slots.
class TestMasterCombine : public QObject {
    Q_OBJECT

private slots:
    // Every place of many frames against the reference, the share rejected
    // too.
    void equals_the_reference_data()
    {
        QTest::addColumn<CombineMethod>("method");
        QTest::addColumn<Rejection>("rejection");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("coarse");
        QTest::addColumn<bool>("with_nan");
        const auto median = CombineMethod::median, mean = CombineMethod::mean;
        QTest::newRow("median, odd count") << median << Rejection::none << 3.0 << 3.0 << 7 << false << false;
        QTest::newRow("median, even count") << median << Rejection::none << 3.0 << 3.0 << 8 << false << false;
        QTest::newRow("median with NaN") << median << Rejection::none << 3.0 << 3.0 << 9 << false << true;
        QTest::newRow("median of ties") << median << Rejection::none << 3.0 << 3.0 << 6 << true << false;
        QTest::newRow("mean") << mean << Rejection::none << 3.0 << 3.0 << 5 << false << true;
        QTest::newRow("sigma 3,3") << mean << Rejection::sigma << 3.0 << 3.0 << 20 << false << false;
        QTest::newRow("sigma 3,3, even count") << mean << Rejection::sigma << 3.0 << 3.0 << 10 << false << false;
        QTest::newRow("sigma 1,1.5: many rounds") << mean << Rejection::sigma << 1.0 << 1.5 << 15 << false << false;
        QTest::newRow("sigma with NaN") << mean << Rejection::sigma << 2.5 << 3.0 << 12 << false << true;
        QTest::newRow("sigma of ties: sigma 0") << mean << Rejection::sigma << 3.0 << 3.0 << 9 << true << false;
        // With an even count the median usually falls between the two middle samples, so bounds of
        // zero width leave nothing inside them. The row covers the fallback taken when no sample
        // is kept.
        QTest::newRow("sigma 0,0: all rejected") << mean << Rejection::sigma << 0.0 << 0.0 << 8 << false << false;
        // Two samples lie equally far from their median, so neither stands out as the outlier. The
        // row is held to the reference, but the last check of the test leaves it out.
        QTest::newRow("sigma, 2 frames") << mean << Rejection::sigma << 0.5 << 0.5 << 2 << false << false;
        QTest::newRow("sigma, 3 frames") << mean << Rejection::sigma << 1.0 << 1.0 << 3 << false << true;
        QTest::newRow("winsor 3,3") << mean << Rejection::winsor << 3.0 << 3.0 << 20 << false << false;
        QTest::newRow("winsor 1,2 with NaN") << mean << Rejection::winsor << 1.0 << 2.0 << 11 << false << true;
        QTest::newRow("winsor of ties") << mean << Rejection::winsor << 2.0 << 2.0 << 7 << true << false;
        QTest::newRow("winsor, 2 frames") << mean << Rejection::winsor << 0.1 << 0.1 << 2 << false << false;
    }
    void equals_the_reference()
    {
        QFETCH(CombineMethod, method);
        QFETCH(Rejection, rejection);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(int, frames);
        QFETCH(bool, coarse);
        QFETCH(bool, with_nan);
        const CombineRule rule{method, rejection, low, high};
        constexpr int places = 4000;
        // Frame count and rejection both enter the seed, so rows that differ in either draw
        // different samples.
        const auto samples = frames_of(frames, places, coarse, with_nan, unsigned(frames * 31 + int(rejection)));
        std::vector<const float *> pointers;
        for (const auto &frame : samples)
            pointers.push_back(frame.data());
        // The output starts at a value far from every sample, so a place that the combine leaves
        // unwritten shows up as a mismatch.
        std::vector<float> out(places, -1.0f);
        CombineCounts counts;
        combine_samples(pointers.data(), frames, places, rule, out.data(), counts);
        std::int64_t used = 0, rejected = 0;
        for (int i = 0; i < places; ++i) {
            std::vector<float> at;
            for (const auto &frame : samples)
                at.push_back(frame[std::size_t(i)]);
            // Samples are counted before any rejection and without NaN: 20 frames of 4000 places
            // without NaN must give 80000, however many of them are rejected afterwards.
            used += std::count_if(at.begin(), at.end(), [](float s) { return !std::isnan(s); });
            const Reference expected = reference(at, rule);
            rejected += expected.rejected;
            if (!same(out[std::size_t(i)], expected.value))
                QFAIL(qPrintable(QStringLiteral("place %1: %2, the reference %3").arg(i).arg(out[std::size_t(i)]).arg(expected.value)));
        }
        QCOMPARE(counts.samples, used);
        QCOMPARE(counts.rejected, rejected);
        // Guards against a combine and a reference that agree because neither rejects anything.
        // Even 3 frames of 4000 places hold 12000 samples, about 600 of them drawn as outliers
        // before NaN is put in.
        if (rejection != Rejection::none && frames > 2 && !coarse)
            QVERIFY(rejected > 0); // the outliers were found
    }

    // Places are sorted side by side by a network built for the count:
    // every count up to 64, and past the most whose first round settles
    // side by side; blocks with and without NaN among them. Each of the
    // kernels that a processor may run gives the reference.
    void every_count_of_frames_data()
    {
        QTest::addColumn<CombineKernels>("kernels");
        QTest::addColumn<bool>("sixteen_bits");
        for (const bool sixteen_bits : {false, true}) {
            const char *samples = sixteen_bits ? ", 16-bit samples" : ", float samples";
            QTest::addRow("this processor's fastest%s", samples) << CombineKernels::best << sixteen_bits;
            // The AVX2 row is added where the processor running the test has those instructions,
            // so there are six rows with it and four without.
            if (__builtin_cpu_supports("avx2"))
                QTest::addRow("an older processor's%s", samples) << CombineKernels::avx2 << sixteen_bits;
            QTest::addRow("any processor's%s", samples) << CombineKernels::portable << sixteen_bits;
        }
    }
    void every_count_of_frames()
    {
        QFETCH(CombineKernels, kernels);
        QFETCH(bool, sixteen_bits);
        use_combine_kernels(kernels);
        // The choice of kernels outlasts this call, and a failing check returns from the slot at
        // once. The guard puts the default back on every way out, so that later rows and slots
        // don't inherit this row's kernels.
        const auto restore = qScopeGuard([] { use_combine_kernels(CombineKernels::best); });
        std::vector<int> counts(64);
        std::iota(counts.begin(), counts.end(), 1);
        counts.insert(counts.end(), {128, 129, 200});
        for (const int frames : counts) {
            constexpr int places = 100;
            // Every third count gets coarse samples, so ties are sorted too. NaN is not asked for
            // here, because it is placed by hand further down.
            auto samples = frames_of(frames, places, frames % 3 == 0, false, unsigned(frames));
            // 16-bit samples are whole numbers; float ones have NaN in one
            // block of places only, and an infinity in another.
            std::vector<std::vector<std::uint16_t>> wide;
            for (auto &frame : samples) {
                wide.emplace_back();
                for (float &sample : frame) {
                    // The rounding is written back into the float frame, so that the reference,
                    // which takes floats, sees the same number as the 16-bit frame: 1003.25
                    // becomes 1003 in both.
                    sample = sixteen_bits ? std::round(sample) : sample;
                    // The conversion needs a finite sample in the range of 16 bits. The largest
                    // drawn is 39000, and NaN and infinity are put in after this loop; keep that
                    // order.
                    wide.back().push_back(std::uint16_t(sample));
                }
            }
            if (!sixteen_bits) {
                // With a single frame this NaN is the whole of place 20, so the count of 1 also
                // covers a place without samples.
                samples[0][20] = no_value;
                samples[std::size_t(frames - 1)][40] = std::numeric_limits<float>::infinity();
            }
            std::vector<const float *> pointers;
            for (const auto &frame : samples)
                pointers.push_back(frame.data());
            // Pointers are taken once the frames are complete, since push_back may move a frame's
            // samples while it grows.
            std::vector<const std::uint16_t *> wide_pointers;
            for (const auto &frame : wide)
                wide_pointers.push_back(frame.data());
            // One rule for each path: the plain median, rejection with unequal bounds, and
            // replacement by the bounds. The float and the 16-bit overload both go through all
            // three.
            for (const CombineRule &rule : {CombineRule{CombineMethod::median, Rejection::none, 3, 3},
                                            CombineRule{CombineMethod::mean, Rejection::sigma, 2, 2.5},
                                            CombineRule{CombineMethod::mean, Rejection::winsor, 1.5, 1.5}}) {
                std::vector<float> out(places);
                CombineCounts counts;
                if (sixteen_bits)
                    combine_samples(wide_pointers.data(), frames, places, rule, out.data(), counts);
                else
                    combine_samples(pointers.data(), frames, places, rule, out.data(), counts);
                for (int i = 0; i < places; ++i) {
                    std::vector<float> at;
                    for (const auto &frame : samples)
                        at.push_back(frame[std::size_t(i)]);
                    const float expected = reference(at, rule).value;
                    if (!same(out[std::size_t(i)], expected))
                        QFAIL(qPrintable(QStringLiteral("%1 frames, rule %2, place %3: %4, the reference %5")
                                             .arg(frames)
                                             .arg(int(rule.rejection))
                                             .arg(i)
                                             .arg(out[std::size_t(i)])
                                             .arg(expected)));
                }
            }
        }
    }

    // A few places worked by hand, so that the reference itself is checked.
    void worked_by_hand_data()
    {
        QTest::addColumn<CombineMethod>("method");
        QTest::addColumn<Rejection>("rejection");
        QTest::addColumn<double>("bound");
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<float>("expected");
        QTest::addColumn<int>("rejected");
        const auto median = CombineMethod::median, mean = CombineMethod::mean;
        // Sorted, the samples are 1, 2, 3 and 10, and the median is the mean of the middle two, (2
        // + 3) / 2 = 2.5.
        QTest::newRow("median of an even count") << median << Rejection::none << 3.0 << QList<float>{10, 1, 3, 2} << 2.5f << 0;
        // 100 goes in the first round (median 3, sigma 1.4826); the second
        // (median 2.5, sigma 1.4826) keeps 1 to 4.
        QTest::newRow("sigma drops an outlier")
            << mean << Rejection::sigma << 3.0 << QList<float>{1, 2, 3, 4, 100} << 2.5f << 1;
        // The distances from the median 5 are 0, 4, 0, 2 and 0. Their median is 0, so sigma is 0
        // and the bounds close on 5: 9 and 7 go, and the three fives stay.
        QTest::newRow("sigma 0 keeps the median's equals")
            << mean << Rejection::sigma << 3.0 << QList<float>{5, 9, 5, 7, 5} << 5.0f << 2;
        // The median 2.5 equals none of the samples, so bounds of zero width reject all four. The
        // value falls back to the median, while the count still says 4.
        QTest::newRow("all rejected: the median")
            << mean << Rejection::sigma << 0.0 << QList<float>{1, 2, 3, 4} << 2.5f << 4;
        // Round 1: median 3, sigma 1.4826, bounds 3 -+ 1.4826: 1 and 100
        // become 1.5174 and 4.4826; round 2 replaces nothing more.
        QTest::newRow("winsor replaces by the bounds")
            << mean << Rejection::winsor << 1.0 << QList<float>{1, 2, 3, 4, 100} << float((1.5174 + 2 + 3 + 4 + 4.4826) / 5) << 2;
        // A NaN is not a rejected sample, so the count stays 0. The remaining 1 and 3 have median
        // 2 and sigma 1.4826, lie well within three sigma, and average 2.
        QTest::newRow("NaN left out") << mean << Rejection::sigma << 3.0 << QList<float>{no_value, 1, 3} << 2.0f << 0;
        QTest::newRow("nothing but NaN") << median << Rejection::none << 3.0 << QList<float>{no_value, no_value} << no_value << 0;
    }
    void worked_by_hand()
    {
        QFETCH(CombineMethod, method);
        QFETCH(Rejection, rejection);
        QFETCH(double, bound);
        QFETCH(QList<float>, samples);
        QFETCH(float, expected);
        QFETCH(int, rejected);
        std::vector<const float *> pointers;
        // Each sample acts as a frame of one place. The loop variable is a reference, so its
        // address is that of the element in the list, which must stay unchanged until the combine
        // has run.
        for (const float &sample : samples)
            pointers.push_back(&sample);
        float out = -1;
        CombineCounts counts;
        combine_samples(pointers.data(), int(pointers.size()), 1, {method, rejection, bound, bound}, &out, counts);
        // The expected values are worked out with sigma rounded to a few digits, hence the small
        // tolerance. same() is asked first because a difference of NaN fails every comparison.
        QVERIFY2(same(out, expected) || std::abs(out - expected) < 1e-4f, qPrintable(QString::number(out)));
        QCOMPARE(counts.rejected, rejected);
        const Reference direct = reference(std::vector<float>(samples.begin(), samples.end()), {method, rejection, bound, bound});
        // Between the reference and the combine no tolerance is allowed, as in the tests above.
        QVERIFY(same(direct.value, out));
        QCOMPARE(direct.rejected, rejected);
    }
};

QTEST_GUILESS_MAIN(TestMasterCombine)
#include "test_master_combine.moc"
