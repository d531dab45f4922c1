// The Header window through the real window: opened by its key from any
// control, a FITS file's cards as written, a TIFF file's tags and a BMP
// file's fields for each picture, following every new load.
#include "file_fixtures.h"
#include "window/header_window.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>

class TestHeaderWindow : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    QString path(const QString &name) const { return folder_.filePath(name); }

    static QStringList shown_lines(const HeaderWindow *header)
    {
        return header->header_text->toPlainText().split(QLatin1Char('\n'));
    }

private slots:
    void shows_each_pictures_header_and_follows_loads()
    {
        const auto values = [](int x, int y, int) { return 1000 + 10 * x + y; };
        write_file(path("dark.fits"), fits_fixture(USHORT_IMG, {6, 4}, values, 0, 1, false, false,
                                                   {"OBSERVER= 'Ann'", "EXPTIME =                 300."}));
        TiffLayout layout{16, SAMPLEFORMAT_UINT, 1, COMPRESSION_ADOBE_DEFLATE};
        layout.date_time = QStringLiteral("2026:11:02 23:40:00");
        layout.exif_exposure = 180;
        tiff_fixture(path("light.tif"), QSize(6, 4), layout, values);
        tiff_fixture(path("other-dark.tif"), QSize(6, 4), TiffLayout{}, values);
        write_file(path("bias.fits"), fits_fixture(USHORT_IMG, {6, 4}, [](int, int, int) { return 900; }));

        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.open_files({path("dark.fits"), path("light.tif")});
        QVERIFY(wait_for_work(w));
        // Ctrl+M from a line edit that leaves no key to the menu: it takes
        // Ctrl+M for nothing of its own.
        auto *pedestal = child<QLineEdit>(w, "pedestal_edit");
        pedestal->setFocus();
        QTest::keyClick(pedestal, Qt::Key_M, Qt::ControlModifier);
        auto *header = w.findChild<HeaderWindow *>();
        QVERIFY(header);
        QTRY_VERIFY(header->isVisible());
        QCOMPARE(header->windowTitle(), "Header \u2014 dark.fits + light.tif \u2014 Quarnel");

        // The dark frame: its header as the file holds it, layout included.
        QCOMPARE(header->picture_tabs->currentIndex(), int(HeaderWindow::dark_frame_tab));
        const QStringList cards = shown_lines(header);
        QCOMPARE(cards.value(0), "SIMPLE  =                    T / file does conform to FITS standard");
        for (const char *card : {"BITPIX  =                   16 / number of bits per data pixel",
                                 "NAXIS1  =                    6 / length of data axis 1",
                                 "OBSERVER= 'Ann'",
                                 "EXPTIME =                 300."})
            QVERIFY2(cards.contains(QLatin1String(card)), card);
        QCOMPARE(cards.filter(QRegularExpression(QStringLiteral("^BZERO   = +32768"))).size(), 1);
        QCOMPARE(header->source_label->text(),
                 QStringLiteral("dark.fits: the FITS header as read at the load, %1 cards").arg(cards.size()));

        // The test image: the TIFF tags that matter.
        header->picture_tabs->setCurrentIndex(HeaderWindow::test_image_tab);
        QCOMPARE(shown_lines(header),
                 QStringList({"Size: 6 x 4 pixels", "Bits per sample: 16", "Samples per pixel: 1",
                              "Sample format: unsigned integer", "Photometric interpretation: min-is-black",
                              "Compression: Deflate", "Planar configuration: contiguous", "Strips: 3 rows each",
                              "Date time: 2026:11:02 23:40:00", "EXIF exposure time: 180 s"}));
        QCOMPARE(header->source_label->text(), "light.tif: the TIFF tags that matter, as read at the load");

        // A selection stays while the scale moves.
        header->header_text->selectAll();
        set_scale(w, 100);
        QVERIFY(header->header_text->textCursor().hasSelection());

        // The bias: none, a pedestal, a frame.
        header->picture_tabs->setCurrentIndex(HeaderWindow::bias_frame_tab);
        QCOMPARE(header->source_label->text(), "No bias frame loaded.");
        QCOMPARE(header->header_text->toPlainText(), QString());
        w.set_pedestal(QStringLiteral("800"));
        QCOMPARE(header->source_label->text(), "No bias frame: a pedestal of 800 ADU is in force.");
        w.load_file(Tquarnel::Role::bias_frame, path("bias.fits"));
        QVERIFY(wait_for_work(w));
        QVERIFY(header->source_label->text().startsWith("bias.fits: the FITS header"));
        QCOMPARE(shown_lines(header).value(0), "SIMPLE  =                    T / file does conform to FITS standard");

        // A new dark frame is shown at once, the title follows.
        header->picture_tabs->setCurrentIndex(HeaderWindow::dark_frame_tab);
        w.load_file(Tquarnel::Role::dark_frame, path("other-dark.tif"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(shown_lines(header).value(0), "Size: 6 x 4 pixels");
        QVERIFY(!shown_lines(header).contains("EXIF exposure time: 180 s"));
        QCOMPARE(header->windowTitle(), "Header \u2014 other-dark.tif + light.tif \u2014 Quarnel");

        // Ctrl+A in the text selects it all, as in every text view, and
        // Ctrl+G opens the analysis from it, as from every control.
        header->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(header));
        header->header_text->setFocus();
        header->header_text->moveCursor(QTextCursor::Start);
        QTest::keyClick(header->header_text, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(header->header_text->textCursor().selectedText().replace(QChar(0x2029), u'\n'),
                 header->header_text->toPlainText());
        QVERIFY(!w.findChild<ScaleAnalysisWindow *>());
        QTest::keyClick(header->header_text, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(w.findChild<ScaleAnalysisWindow *>() && w.findChild<ScaleAnalysisWindow *>()->isVisible());
    }

    // A BMP file's header fields, and the empty file that loads as no picture.
    void a_bitmap_shows_its_header_fields()
    {
        write_file(path("dark.bmp"), bmp_bytes(noise_image(5, 3, 1)));
        QuarnelWindow w(folder_.path() + QLatin1Char('/'));
        w.show();
        w.load_file(Tquarnel::Role::dark_frame, path("dark.bmp"));
        QVERIFY(wait_for_work(w));
        w.findChild<QAction *>("header_action")->trigger();
        auto *header = w.findChild<HeaderWindow *>();
        QVERIFY(header);
        QCOMPARE(shown_lines(header), QStringList({"Size: 5 x 3 pixels", "Bits per pixel: 24", "Compression: none",
                                                   "Rows: bottom-up"}));
        QCOMPARE(header->source_label->text(), "dark.bmp: the BMP header's fields, as read at the load");
        header->picture_tabs->setCurrentIndex(HeaderWindow::test_image_tab);
        QCOMPARE(header->source_label->text(), "No test image loaded.");
        write_file(path("empty.bmp"), QByteArray());
        w.load_file(Tquarnel::Role::test_image, path("empty.bmp"));
        QVERIFY(wait_for_work(w));
        QCOMPARE(header->source_label->text(), "empty.bmp: its header holds nothing to show");
        QCOMPARE(header->header_text->toPlainText(), QString());
    }
};

QTEST_MAIN(TestHeaderWindow)
#include "test_header_window.moc"
