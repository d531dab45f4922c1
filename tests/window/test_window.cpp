#include "support.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

class TestWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString ini_path() const { return folder() + QStringLiteral("dark.ini"); }

private slots:
    void init() { QFile::remove(ini_path()); }

    void every_control_sits_where_the_layout_puts_it_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("main_panel") << "main_panel" << "window" << QRect(0, 0, 817, 368);
        QTest::newRow("main_scale_label") << "main_scale_label" << "main_panel" << QRect(16, 320, 76, 16);
        QTest::newRow("dark_frame_image_panel") << "dark_frame_image_panel" << "main_panel" << QRect(16, 48, 255, 255);
        QTest::newRow("dark_frame_image") << "dark_frame_image" << "dark_frame_image_panel" << QRect(2, 2, 251, 251);
        QTest::newRow("test_dark_frame_panel") << "test_dark_frame_panel" << "main_panel" << QRect(280, 48, 255, 255);
        QTest::newRow("test_dark_image") << "test_dark_image" << "test_dark_frame_panel" << QRect(0, 0, 255, 255);
        QTest::newRow("test_image_panel") << "test_image_panel" << "main_panel" << QRect(544, 48, 255, 255);
        QTest::newRow("test_image") << "test_image" << "test_image_panel" << QRect(1, 1, 253, 253);
        QTest::newRow("dark_frame_toolbar_panel") << "dark_frame_toolbar_panel" << "main_panel" << QRect(16, 0, 257, 41);
        QTest::newRow("load_dark_frame_button") << "load_dark_frame_button" << "dark_frame_toolbar_panel" << QRect(8, 8, 23, 22);
        QTest::newRow("SpeedButton1") << "SpeedButton1" << "dark_frame_toolbar_panel" << QRect(32, 8, 23, 22);
        QTest::newRow("test_image_frame_panel") << "test_image_frame_panel" << "main_panel" << QRect(544, 0, 257, 41);
        QTest::newRow("load_test_image_button") << "load_test_image_button" << "test_image_frame_panel" << QRect(8, 8, 23, 22);
        QTest::newRow("full_track") << "full_track" << "main_panel" << QRect(96, 320, 689, 45);
        QTest::newRow("dark_offset_edit") << "dark_offset_edit" << "main_panel" << QRect(296, 8, 225, 28);
    }
    void every_control_sits_where_the_layout_puts_it()
    {
        QFETCH(QString, control);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        Tquarnel w(folder());
        const QHash<QString, QWidget *> controls{
            {"window", &w},
            {"main_panel", w.main_panel},
            {"main_scale_label", w.main_scale_label},
            {"dark_frame_image_panel", w.dark_frame_image_panel},
            {"dark_frame_image", w.dark_frame_image},
            {"test_dark_frame_panel", w.test_dark_frame_panel},
            {"test_dark_image", w.test_dark_image},
            {"test_image_panel", w.test_image_panel},
            {"test_image", w.test_image},
            {"dark_frame_toolbar_panel", w.dark_frame_toolbar_panel},
            {"load_dark_frame_button", w.load_dark_frame_button},
            {"SpeedButton1", w.SpeedButton1},
            {"test_image_frame_panel", w.test_image_frame_panel},
            {"load_test_image_button", w.load_test_image_button},
            {"full_track", w.full_track},
            {"dark_offset_edit", w.dark_offset_edit},
        };
        QWidget *widget = controls.value(control);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget(), controls.value(parent));
        QCOMPARE(widget->geometry(), geometry);
    }

    void starts_as_designed_without_settings()
    {
        Tquarnel w(folder());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), "Quarnel");
        QCOMPARE(w.size(), QSize(817, 368));
        QCOMPARE(w.font().family(), "MS Sans Serif");
        QCOMPARE(w.font().pixelSize(), 11);
        QCOMPARE(w.main_scale_label->text(), "Main scale");
        QVERIFY(w.main_scale_label->font().bold());
        QCOMPARE(w.main_scale_label->font().pixelSize(), 13);
        QCOMPARE(w.dark_offset_edit->text(), "100");
        QVERIFY(w.dark_offset_edit->font().bold());
        QCOMPARE(w.dark_offset_edit->font().pixelSize(), 16);
        QCOMPARE(w.full_track->orientation(), Qt::Horizontal);
        QCOMPARE(w.full_track->minimum(), 0);
        QCOMPARE(w.full_track->maximum(), 255);
        QCOMPARE(w.full_track->value(), 0);
        for (ImageView *view : {w.dark_frame_image, w.test_dark_image, w.test_image})
            QVERIFY(view->bitmap().isNull());
        QCOMPARE(TquarnelTestAccess::dark_offset(w), 0);
        QVERIFY(!TquarnelTestAccess::dark_frame_loaded(w));
        QVERIFY(!TquarnelTestAccess::test_image_loaded(w));
        // A missing key leaves its dialog to start in the platform's default folder.
        QCOMPARE(TquarnelTestAccess::dark_frame_folder(w), QString());
    }

    void buttons_say_what_they_do_and_tab_skips_them()
    {
        Tquarnel w(folder());
        QCOMPARE(w.load_dark_frame_button->toolTip(), "Load dark frame");
        QCOMPARE(w.SpeedButton1->toolTip(), "Export scaled dark frame");
        QCOMPARE(w.load_test_image_button->toolTip(), "Load test image");
        QCOMPARE(w.SpeedButton1->accessibleName(), "Export scaled dark frame");
        QCOMPARE(w.SpeedButton1->iconSize(), QSize(20, 20));
        QCOMPARE(w.load_test_image_button->iconSize(), QSize(18, 18));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), w.full_track);
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.dark_offset_edit);
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.full_track);
    }

    void keeps_its_size()
    {
        Tquarnel w(folder());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(817, 368));
        w.resize(1000, 500);
        QCOMPARE(w.size(), QSize(817, 368));
    }

    void reads_its_settings_at_start()
    {
        write_file(ini_path(), "[Main]\ndark_frame_folder=/darks\ntest_image_folder = \"/lights \"\n"
                               "new_dark_frame_folder=/out\ndark_offset=$33\n");
        Tquarnel w(folder());
        QCOMPARE(TquarnelTestAccess::dark_frame_folder(w), "/darks");
        QCOMPARE(TquarnelTestAccess::test_image_folder(w), "/lights ");
        QCOMPARE(TquarnelTestAccess::new_dark_frame_folder(w), "/out");
        QCOMPARE(TquarnelTestAccess::dark_offset(w), 51);
    }

    void junk_scale_reads_as_zero()
    {
        write_file(ini_path(), "[main]\ndark_offset=lots\n");
        Tquarnel w(folder());
        QCOMPARE(TquarnelTestAccess::dark_offset(w), 0);
    }

    void huge_and_junk_settings_read_sanely_and_keep_other_lines()
    {
        const QByteArray junk("\x00\xff\xfe[[=]\x01", 9);
        write_file(ini_path(), "; mine\n" + junk + "\n[main]\ndark_frame_folder=" + QByteArray(100 << 20, 'x')
                                   + "\ndark_offset=\x80\x81\n[other]\nkeep=" + QByteArray(1 << 20, 'k') + "\n");
        QPointer<Tquarnel> w = new Tquarnel(folder());
        QCOMPARE(TquarnelTestAccess::dark_frame_folder(*w), QString(2047, u'x'));
        QCOMPARE(TquarnelTestAccess::dark_offset(*w), 0);
        w->show();
        QVERIFY(w->close());
        const QByteArray written = content_of(ini_path());
        QVERIFY(written.startsWith("; mine\n" + junk + "\n[main]\ndark_frame_folder=" + QByteArray(2047, 'x') + "\n"));
        QVERIFY(written.endsWith("[other]\nkeep=" + QByteArray(1 << 20, 'k') + "\n"));
    }

    void closing_writes_settings_and_frees_the_window()
    {
        QPointer<Tquarnel> w = new Tquarnel(folder());
        w->show();
        TquarnelTestAccess::dark_offset(*w) = 200;
        TquarnelTestAccess::dark_frame_folder(*w) = "/darks";
        QVERIFY(w->close());
        QCOMPARE(content_of(ini_path()), QByteArray("[main]\ndark_frame_folder=/darks\ntest_image_folder=\n"
                                                    "new_dark_frame_folder=\ndark_offset=200\n"));
        QTRY_VERIFY(w.isNull());
    }

    void failed_settings_write_is_shown_and_the_window_still_closes()
    {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dark.ini")));
        QPointer<Tquarnel> w = new Tquarnel(folder());
        w->show();
        MessageAnswer answer;
        QVERIFY(w->close());
        QVERIFY(answer.answered());
        QCOMPARE(answer.text, "Unable to write to " + ini_path());
        QTRY_VERIFY(w.isNull());
        QDir(dir.path()).rmdir(QStringLiteral("dark.ini"));
    }

    void ctrl_q_closes_and_writes_settings()
    {
        QPointer<Tquarnel> w = new Tquarnel(folder());
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->dark_offset_edit, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(w.isNull());
        QVERIFY(content_of(ini_path()).startsWith("[main]\n"));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
