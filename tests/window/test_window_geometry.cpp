// Every window inside the screen's available area, on a small screen and at
// a scale factor of 2, with or without a place saved at the last close.
// Built once per screen: QUARNEL_SCREEN "width,height,scale factor".
#include "window/batch_window.h"
#include "window/header_window.h"
#include "window/inspect_window.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QScreen>

namespace {

QRect available_area()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The companion windows by their names in the menu, opened as a person
// opens them.
QWidget *open_window(QuarnelWindow &w, const QString &name)
{
    if (name == "main")
        return &w;
    if (name == "Inspect")
        ui(w).inspect_button->click();
    else if (name == "Scale analysis")
        ui(w).scale_analysis_button->click();
    else
        w.findChild<QAction *>(name == "Batch" ? "batch_action" : "header_action")->trigger();
    QWidget *opened = name == "Inspect"          ? static_cast<QWidget *>(w.findChild<InspectWindow *>())
                      : name == "Scale analysis" ? static_cast<QWidget *>(w.findChild<ScaleAnalysisWindow *>())
                      : name == "Batch"          ? static_cast<QWidget *>(w.findChild<BatchWindow *>())
                                                 : static_cast<QWidget *>(w.findChild<HeaderWindow *>());
    return opened && QTest::qWaitForWindowExposed(opened) ? opened : nullptr;
}

} // namespace

class TestWindowGeometry : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString folder() const { return dir.path() + QLatin1Char('/'); }

private slots:
    void init() { QFile::remove(folder() + "dark.ini"); }

    void windows_open_inside_the_screen_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QRect>("saved"); // the place stored at the last close; none when empty
        for (const char *name : {"main", "Inspect", "Scale analysis", "Batch", "Header"})
            QTest::newRow(name) << name << QRect();
        // On another, larger screen, or right of this one, or too large for it.
        const std::pair<const char *, QRect> saved[] = {
            {"Inspect", QRect(2400, 1300, 1240, 560)},
            {"Scale analysis", QRect(-900, 300, 680, 520)},
            {"Batch", QRect(100, 100, 2600, 1500)},
            {"Header", QRect(300, 900, 700, 520)},
        };
        for (const auto &[name, place] : saved)
            QTest::newRow(qPrintable(QStringLiteral("%1, saved off the screen").arg(name))) << name << place;
    }
    void windows_open_inside_the_screen()
    {
        QFETCH(QString, window);
        QFETCH(QRect, saved);
        if (!saved.isEmpty()) {
            // A place saved as Qt saves it, from a window that stood there.
            QWidget stood;
            stood.setGeometry(saved);
            const QString key = window == "Inspect"          ? "inspect_window_geometry"
                                : window == "Scale analysis" ? "scale_analysis_window_geometry"
                                : window == "Batch"          ? "batch_window_geometry"
                                                             : "header_window_geometry";
            write_file(folder() + "dark.ini",
                       "[main]\n" + key.toLatin1() + "=" + stood.saveGeometry().toBase64() + "\n");
        }
        // The main window keeps the size it was made with (817 x 390 points),
        // which no screen of fewer points can hold.
        if (window == "main" && (available_area().width() < 819 || available_area().height() < 400))
            QSKIP("The main window is of a fixed size larger than this screen");
        QuarnelWindow w(folder());
        // Pictures loaded, so that every window shows what fills it.
        set_pictures(w, noise_image(64, 48, 1), noise_image(64, 48, 2));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget *opened = open_window(w, window);
        QVERIFY(opened);
        const QRect area = available_area();
        QVERIFY2(area.contains(opened->frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2 at %3, %4 on a screen of %5 x %6")
                                .arg(opened->frameGeometry().width())
                                .arg(opened->frameGeometry().height())
                                .arg(opened->frameGeometry().x())
                                .arg(opened->frameGeometry().y())
                                .arg(area.width())
                                .arg(area.height())));
        // What the window shows at the bottom is on the screen too: nothing
        // is squeezed below its least size.
        QVERIFY(opened->width() >= opened->minimumSizeHint().width());
        QVERIFY(opened->height() >= opened->minimumSizeHint().height());
    }
};

int main(int argc, char *argv[])
{
    const QStringList screen = QStringLiteral(QUARNEL_SCREEN).split(u',');
    QTemporaryDir config_folder;
    const QString config = config_folder.filePath("screens.json");
    write_file(config, QStringLiteral("{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                      "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                           .arg(screen.value(0), screen.value(1))
                           .toUtf8());
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", screen.value(2).toLatin1());
    QApplication application(argc, argv);
    TestWindowGeometry test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_window_geometry.moc"
