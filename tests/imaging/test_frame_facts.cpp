#include "imaging/frame_facts.h"

#include <QTest>

class TestFrameFacts : public QObject {
    Q_OBJECT

private slots:
    void header_cards_are_read_data()
    {
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<double>("exposure"); // -1: not known
        QTest::addColumn<double>("celsius");  // -100: not known
        QTest::addColumn<QString>("taken");
        QTest::addColumn<double>("gain"); // -1: not known
        QTest::newRow("none") << QStringList() << -1.0 << -100.0 << QString() << -1.0;
        QTest::newRow("all, with comments")
            << QStringList{"EXPTIME =                 300. / [s] exposure", "CCD-TEMP=                -10.2 / sensor",
                           "DATE-OBS= '2024-09-01T22:14:03' / start", "GAIN    =                  120"}
            << 300.0 << -10.2 << "2024-09-01T22:14:03" << 120.0;
        // The exponent may be written with D, as in Fortran: 1.8D2 is 180.
        QTest::newRow("the second names") << QStringList{"EXPOSURE=               1.8D2", "SET-TEMP=                  -5."}
                                          << 180.0 << -5.0 << QString() << -1.0;
        // EXPTIME wins although EXPOSURE comes earlier in the list, so the name decides and not
        // the order of the cards.
        QTest::newRow("the first names first")
            << QStringList{"EXPOSURE=                 10.", "EXPTIME =                 20.", "SET-TEMP=  -5.",
                           "CCD-TEMP=  -4.8"}
            << 20.0 << -4.8 << QString() << -1.0;
        // A quoted text, an empty value and a logical T all count as unknown, and a keyword inside
        // a COMMENT card is not read.
        QTest::newRow("not numbers, or no value")
            << QStringList{"EXPTIME = 'long'", "CCD-TEMP=", "GAIN    = T", "COMMENT EXPTIME = 5"} << -1.0 << -100.0
            << QString() << -1.0;
    }
    void header_cards_are_read()
    {
        QFETCH(QStringList, cards);
        QFETCH(double, exposure);
        QFETCH(double, celsius);
        QFETCH(QString, taken);
        QFETCH(double, gain);
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        origin.fits_cards = cards;
        const FrameFacts facts = frame_facts(origin);
        QCOMPARE(facts.exposure_seconds.value_or(-1), exposure);
        QCOMPARE(facts.sensor_celsius.value_or(-100), celsius);
        QCOMPARE(facts.taken, taken);
        QCOMPARE(facts.gain.value_or(-1), gain);
    }
};

QTEST_GUILESS_MAIN(TestFrameFacts)
#include "test_frame_facts.moc"
