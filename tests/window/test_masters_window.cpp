// The Masters window through its real controls: opened from the View menu,
// frames added, a master made and loaded in one click as the dark frame or
// the bias frame; a cancel and a refusal that write nothing.
#include "file_fixtures.h"
#include "formats/picture_file.h"
#include "window/masters_window.h"
#include "window_support.h"

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The frames of a camera: a level, a pattern, and frame `f`'s own offset.
QStringList make_frames(const QString &folder, int count, int width, int height, const QString &type = "Dark Frame")
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int f = 0; f < count; ++f) {
        paths << QDir(folder).filePath(QStringLiteral("frame_%1.fits").arg(f, 3, 10, QLatin1Char('0')));
        write_file(paths.last(), fits_fixture(16, {width, height}, [f](int x, int y, int) { return 1000 + (x * 3 + y) % 50 + f; },
                                              32768, 1, false, false,
                                              {QStringLiteral("IMAGETYP= '%1'").arg(type), "EXPTIME =                 60.0"}));
    }
    return paths;
}

} // namespace

class TestMastersWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString folder() const { return dir_.path() + QLatin1Char('/'); }

    // The Masters window, opened as a person opens it: View, Masters.
    MastersWindow *open_masters(QuarnelWindow &w)
    {
        w.show();
        if (!QTest::qWaitForWindowActive(&w))
            qFatal("no active window");
        QAction *masters = nullptr;
        for (QAction *menu : w.findChild<QMenuBar *>()->actions())
            if (menu->menu() && menu->text() == u"&View")
                for (QAction *action : menu->menu()->actions())
                    if (action->text() == QStringLiteral("Ma&sters\u2026"))
                        masters = action;
        if (!masters)
            qFatal("no Masters in the View menu");
        masters->trigger();
        auto *window = w.findChild<MastersWindow *>();
        if (!window || !window->isVisible())
            qFatal("no Masters window");
        return window;
    }

private slots:
    // Made, then loaded in one click as what it is for; the main window
    // takes it as a float picture of the frames' size.
    void makes_a_master_and_loads_it_data()
    {
        QTest::addColumn<bool>("as_bias");
        QTest::newRow("as the dark frame") << false;
        QTest::newRow("as the bias frame") << true;
    }
    void makes_a_master_and_loads_it()
    {
        QFETCH(bool, as_bias);
        QuarnelWindow w(folder());
        MastersWindow *masters = open_masters(w);
        const QString name = as_bias ? "bias" : "dark";
        const QStringList frames = make_frames(folder() + name, 5, 40, 30, as_bias ? "Bias Frame" : "Dark Frame");
        masters->add_frames(frames);
        masters->add_frames({frames[0]}); // once only
        QCOMPARE(masters->frames_list->count(), 5);
        QCOMPARE(masters->output_edit->text(), folder() + name + "/master.fits");
        QVERIFY(!masters->load_dark_button->isEnabled());
        masters->combine_box->setCurrentIndex(masters->combine_box->findText("Median"));
        QVERIFY(!masters->low_box->isEnabled()); // a median rejects nothing
        masters->start_button->click();
        QVERIFY(!masters->start_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(masters->load_dark_button->isEnabled(), 60000);
        QVERIFY2(masters->status_label->text().contains("master.fits written: median of 5 frames"),
                 qPrintable(masters->status_label->text()));
        const Picture master = load_picture(masters->output_edit->text());
        QCOMPARE(master.sample_type(), SampleType::float32);
        QCOMPARE(master.size(), QSize(40, 30));
        QCOMPARE(master.row_of<float>(0)[0], 1000.0f + (3 * 0 + 29) % 50 + 2); // the median of offsets 0 to 4

        (as_bias ? masters->load_bias_button : masters->load_dark_button)->click();
        QVERIFY(wait_for_work(w));
        if (as_bias)
            QCOMPARE(child<QLabel>(w, "bias_label")->text(), QStringLiteral("Bias: master.fits"));
        else
            QVERIFY2(w.windowTitle().startsWith("master.fits"), qPrintable(w.windowTitle()));
    }

    // Cancel stops the run and nothing is written; the window is ready again.
    void cancel_writes_nothing()
    {
        QuarnelWindow w(folder());
        MastersWindow *masters = open_masters(w);
        const QStringList frames = make_frames(folder() + "many", 40, 1200, 900);
        masters->add_frames(frames);
        masters->start_button->click();
        QVERIFY(masters->cancel_button->isEnabled());
        masters->cancel_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(masters->start_button->isEnabled(), 60000);
        QCOMPARE(masters->status_label->text(), "Nothing written: " + master_cancelled().message());
        QVERIFY(!QFileInfo::exists(masters->output_edit->text()));
        QCOMPARE(QDir(folder() + "many").entryList(QDir::Files | QDir::Hidden).size(), 40);
        QVERIFY(!masters->load_dark_button->isEnabled());
    }

    // Frames that do not go together are said in the window; what is missing
    // before the start, in the error box.
    void refusals_are_said()
    {
        QuarnelWindow w(folder());
        MastersWindow *masters = open_masters(w);
        QString said;
        {
            ModalAnswer<QMessageBox> box([&](QMessageBox *shown) {
                said = shown->text();
                shown->accept();
            });
            masters->start_button->click();
            QTRY_VERIFY(box.answered());
        }
        QCOMPARE(said, masters_need_frames().message());
        QStringList frames = make_frames(folder() + "odd", 3, 40, 30);
        frames << make_frames(folder() + "odd/other", 1, 40, 31);
        masters->add_frames(frames);
        masters->start_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(masters->start_button->isEnabled(), 60000);
        QVERIFY2(masters->status_label->text().startsWith("Nothing written: The frame"), qPrintable(masters->status_label->text()));
        QVERIFY(masters->status_label->text().contains("is 40 x 31 pixels"));
        QVERIFY(!QFileInfo::exists(masters->output_edit->text()));
    }
};

QTEST_MAIN(TestMastersWindow)
#include "test_masters_window.moc"
