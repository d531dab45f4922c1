/*
 * Drives the picture window through its file dialogs as a user would, and checks what loading and
 * exporting do to the model, the views, the message boxes and the files on disk. A test prepares
 * files and often a dark.ini in a temporary folder, then builds a window on that folder, arms an
 * answer for the modal dialog and clicks a button. The answer has to exist before the click,
 * because the dialog runs inside the click. Results are read after the window's work has finished.
 * A replacement of preadv() lets one test shorten a file in the middle of a load.
 */
#include "formats/bmp_file.h"
#include "imaging/dark_kernel.h"
#include "scale/number_text.h"
#include "window_support.h"

#include <QBuffer>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>

namespace {


// A file cut short while it loads, as one on a network share or one that
// capture software rewrites can be. The loader reads through preadv(); this
// program's own preadv() cuts the file to the given size when the first read
// past the header comes, then reads on as the system does.
struct FileCut {
    // Holds the name already encoded for the file system, since it goes to truncate() as plain
    // bytes.
    QByteArray path;
    off_t size = 0;
};
// Set by a test to arm one cut and emptied by preadv() once the cut is made. A value still present
// after a load therefore means that no read went past offset 0.
std::optional<FileCut> cut_on_first_pixel_read;

} // namespace

// A definition in the program itself is found before the C library's when symbols are resolved, so
// the loader's calls land here. It needs C linkage and the exact system signature, or the name
// would not match and the loader would go on using the system's function.
extern "C" ssize_t preadv(int descriptor, const iovec *buffers, int count, off_t offset)
{
    using Preadv = ssize_t (*)(int, const iovec *, int, off_t);
    // RTLD_NEXT finds the next preadv() after this one. Looking the name up in the default order
    // would give this function again, and it would call itself without end. The static keeps the
    // result, so the lookup is done once.
    static const auto system_preadv = reinterpret_cast<Preadv>(dlsym(RTLD_NEXT, "preadv"));
    // A read at offset 0 goes through with the file still whole, so the header is read with its
    // full claim of pixels. The descriptor is not compared with the path: while a cut is armed,
    // whichever read comes first at a later offset triggers it, so arm it just before the load
    // under test.
    if (cut_on_first_pixel_read && offset > 0) {
        // Stops the whole program if the cut fails, because otherwise the load would succeed and
        // the test would blame the loader.
        if (::truncate(cut_on_first_pixel_read->path.constData(), cut_on_first_pixel_read->size) != 0)
            std::abort();
        // Disarms before reading on, so that the file is cut once and the test can see that it
        // happened.
        cut_on_first_pixel_read.reset();
    }
    return system_preadv(descriptor, buffers, count, offset);
}

// QtTest runs the private slots as tests; a slot ending in _data supplies the rows for the slot of
// the same name without it. The helpers above the slots use QVERIFY and QCOMPARE, which on failure
// return from the helper and not from the test that called it.
class TestLoading : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Ends in a slash so that names can be appended directly. The windows are built on this same
    // folder, which is why a dark.ini written through path() is the one they read.
    QString folder() const { return dir.path() + QLatin1Char('/'); }
    QString path(const QString &name) const { return folder() + name; }

    // Clicks the button and picks the file in the dialog that opens.
    void click_and_pick(QToolButton *button, const QString &name, QString *dialog_folder = nullptr,
                        QStringList *filters = nullptr)
    {
        // Captures the dialog's state before the name is typed, since typing a path can change the
        // folder shown. The two output pointers may be null when the caller has no use for them.
        ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) {
            if (dialog_folder)
                *dialog_folder = dialog->directory().absolutePath();
            if (filters)
                *filters = dialog->nameFilters();
            type_file_name(dialog, name);
        });
        // Returns after the dialog has closed, so answered() can be checked on the next line
        // without waiting.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(pick.answered());
        // The load can go on after the dialog has closed, so the model must not be read before
        // this. The cast holds only for a button that sits in a Tquarnel window.
        QVERIFY(wait_for_work(*static_cast<Tquarnel *>(button->window())));
    }

    // Both pictures in place and processed, so there is a scaled dark frame to export.
    static void process_pictures(Tquarnel &w, QSize size, unsigned seed)
    {
        w.show();
        // The second picture gets the next seed, so the dark frame and the test image differ and a
        // mix-up of the two shows.
        set_pictures(w, noise_image(size.width(), size.height(), seed),
                             noise_image(size.width(), size.height(), seed + 1));
    }

    // Picks the file in the dark-frame dialog over two pictures loaded and
    // processed, and checks that the load is refused with an error box and
    // changes nothing. Gives the box's text.
    void load_is_refused_and_changes_nothing(const QString &file, QString *text)
    {
        // Failures in here do not stop the calling test, so callers look at
        // QTest::currentTestFailed() before they go on to compare the text.
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 30);
        const QImage dark = w.model().dark();
        const QImage test = w.model().raw_test();
        // A deep copy, so that the reference keeps its pixels even if the model's buffer is
        // written to again. The two above share their data with the model until one side changes
        // it.
        const QImage scaled = w.model().scaled().copy();
        MessageAnswer box;
        click_and_pick(ui(w).load_dark_frame_button, file);
        // The box may come up after the click has returned, so this keeps the event loop running
        // until it is answered.
        QTRY_VERIFY(box.answered());
        *text = box.text;
        QCOMPARE(w.model().dark(), dark);
        QCOMPARE(w.model().raw_test(), test);
        QCOMPARE(w.model().scaled(), scaled);
        // The view is checked beside the model, since a refused load could leave the model alone
        // and still clear the picture shown.
        QCOMPARE(ui(w).dark_frame_image->picture_size(), dark.size());
        QVERIFY(w.model().dark_loaded());
        QVERIFY(w.model().test_loaded());
    }

    // Leaves without wait_for_work(), as a rejected dialog gives the window no file to load.
    void click_and_cancel(QToolButton *button)
    {
        ModalAnswer<QFileDialog> cancel([](QFileDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(cancel.answered());
    }

private slots:
    // QtTest calls this before each test and before each data row, so a row starts with an empty
    // folder, without a dark.ini or an export left by the row before.
    void init()
    {
        // A test that failed before its file was read would leave the cut armed, and it would then
        // strike a load in a later test.
        cut_on_first_pixel_read.reset();
        // Removes the folder itself as well as its contents, so it has to be made again before a
        // file can be written to it.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // A row with an empty error expects the load to succeed with the size in "loaded". With an
    // error given, the picture loaded before, 3 x 3, has to stay.
    void loads_each_kind_of_picture_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("loaded"); // an empty size: the view holds an empty bitmap
        QTest::addColumn<QString>("error");
        const QByteArray bmp = bmp_bytes(noise_image(5, 4, 1));
        QTest::newRow("bmp") << "dark.bmp" << bmp << QSize(5, 4) << "";
        QTest::newRow("upper-case extension") << "DARK.BMP" << bmp << QSize(5, 4) << "";
        // An empty file counts as a successful load of an empty picture, with no error box.
        // QSize() is the invalid size -1 x -1, which the test turns into 0 x 0.
        QTest::newRow("empty bmp") << "empty.bmp" << QByteArray() << QSize() << "";
        // No reader takes icons and metafiles: they are refused, not taken as
        // an empty picture in place of the one loaded.
        QTest::newRow("icon") << "picture.ico" << QByteArray("icon") << QSize(3, 3)
                              << "Unknown picture file extension (.ico)";
        QTest::newRow("metafile") << "picture.wmf" << QByteArray("wmf") << QSize(3, 3)
                                  << "Unknown picture file extension (.wmf)";
        QTest::newRow("enhanced metafile") << "picture.EMF" << QByteArray("emf") << QSize(3, 3)
                                           << "Unknown picture file extension (.EMF)";
        // The content is a good bitmap, so the refusal comes from the extension alone. The next
        // row does the same with no extension, which the message shows as a bare dot.
        QTest::newRow("unknown extension") << "dark.png" << bmp << QSize(3, 3)
                                           << "Unknown picture file extension (.png)";
        QTest::newRow("no extension") << "dark" << bmp << QSize(3, 3) << "Unknown picture file extension (.)";
        // Has the right first two letters but ends after four bytes, so it gets past a check of
        // the signature and fails on the rest of the header.
        QTest::newRow("corrupt header") << "bad.bmp" << QByteArray("BM\x01\x02") << QSize(3, 3)
                                        << "Bitmap image is not valid";
        // A row of 5 pixels takes 15 bytes, padded to 16, so the whole file is 54 + 4 * 16 = 118
        // bytes. With 10 bytes gone the header is whole and the pixel data is short.
        QTest::newRow("truncated pixels") << "short.bmp" << bmp.left(bmp.size() - 10) << QSize(3, 3)
                                          << "Bitmap image is not valid";
        QByteArray huge = bmp;
        // Width and height are little-endian at bytes 18 and 22, so FF 3F reads as 0x3FFF = 16383.
        // Rows of 49152 bytes make about 805 million bytes, which is below the 1024 MiB limit. The
        // refusal therefore has to come from comparing the claim with the file's length, not from
        // the size limit.
        huge[18] = huge[22] = char(0xFF); // claims 16383 x 16383 pixels with a few bytes of data
        huge[19] = huge[23] = char(0x3F);
        QTest::newRow("huge claimed size") << "huge.bmp" << huge << QSize(3, 3) << "Bitmap image is not valid";
        // 60 bytes of run-length data claiming a row wider than QImage can hold.
        const QByteArray wide_rle = QByteArray::fromHex("424d3c000000000000003a000000" "28000000" "804a5d05" "01000000"
                                                        "0100" "0800" "01000000" "02000000" "130b0000" "130b0000"
                                                        "00000000" "00000000" "00000000" "0001");
        // One row of 90000000 pixels is 270 million bytes at 24 bits, within the 1024 MiB limit,
        // so the limit on a side is the one that refuses it.
        QTest::newRow("row past the width limit") << "wide.bmp" << wide_rle << QSize(3, 3)
            << "Picture too large: 90000000 x 1 pixels. The limit is 1000000 pixels on a side and 1024 MiB at 24 bits per pixel";
    }
    void loads_each_kind_of_picture_file()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QSize, loaded);
        QFETCH(QString, error);
        write_file(path(name), content);
        // The same file goes through both buttons, each time in a new window, so that the second
        // pass does not start from the result of the first.
        for (const bool dark_view : {true, false}) {
            QuarnelWindow w(folder());
            w.show();
            // An earlier picture: a failed load keeps it.
            const QImage earlier = noise_image(3, 3, 2);
            dark_view ? set_dark(w, earlier) : set_test(w, earlier);
            ImageView *view = dark_view ? ui(w).dark_frame_image : ui(w).test_image;
            // Asks the model anew on each call, because a load replaces the picture and a copy
            // taken earlier would hide that.
            const auto picture = [&] { return dark_view ? w.model().dark() : w.model().raw_test(); };
            MessageAnswer box;
            click_and_pick(dark_view ? ui(w).load_dark_frame_button : ui(w).load_test_image_button, path(name));
            const bool flag = dark_view ? w.model().dark_loaded() : w.model().test_loaded();
            if (error.isEmpty()) {
                // A null or empty QImage reports 0 x 0 and not the invalid size, hence the
                // translation.
                QCOMPARE(picture().size(), loaded.isValid() ? loaded : QSize(0, 0));
                QCOMPARE(view->picture_size(), picture().size());
                QVERIFY(flag);
                QCOMPARE(w.model().common_size().width(),
                         std::min(w.model().dark().width(), w.model().raw_test().width()));
                // An error box could be queued behind the load, so the event loop runs a little
                // before its absence is checked.
                QTest::qWait(20);
                QVERIFY(!box.answered());
            } else {
                QTRY_VERIFY(box.answered());
                QCOMPARE(box.text, error);
                QCOMPARE(picture(), earlier);
                QCOMPARE(view->picture_size(), earlier.size());
                // Stays true after a refusal because the earlier picture is still loaded.
                QVERIFY(flag);
            }
        }
    }

    // Types by key events, which is what makes a completion list open. A list left behind would be
    // an active popup and would swallow the next click.
    void a_typed_name_leaves_no_completion_list()
    {
        for (const char *name : {"a", "b", "out"})
            QDir(dir.path()).mkpath(name);
        // Both files have the same name but different sizes, 5 x 4 and 6 x 3, so a path completed
        // to the wrong folder loads a picture that differs from the expected one.
        write_file(path("a/dark.bmp"), bmp_bytes(noise_image(5, 4, 31)));
        write_file(path("b/dark.bmp"), bmp_bytes(noise_image(6, 3, 32)));
        write_file(path("out/night.bmp"), "earlier export");
        QuarnelWindow w(folder());
        w.show();
        const auto load_by_keys = [&](const QString &name) {
            // Becomes null if the dialog is deleted. The check below thus asks for a dialog that
            // still exists but is hidden, which is what reusing it for the second load relies on.
            QPointer<QFileDialog> shown;
            ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) {
                shown = dialog;
                type_file_name_keys(dialog, path(name));
            });
            QTest::mouseClick(ui(w).load_dark_frame_button, Qt::LeftButton);
            QVERIFY(pick.answered());
            QVERIFY(shown && !shown->isVisible());
            QVERIFY(!QApplication::activePopupWidget());
            QVERIFY(wait_for_work(w));
        };
        // Twice in a row: the kept dialog must not bring a stale list back.
        load_by_keys("a/dark.bmp");
        QCOMPARE(w.model().dark(), noise_image(5, 4, 31));
        load_by_keys("b/dark.bmp");
        QCOMPARE(w.model().dark(), noise_image(6, 3, 32));

        set_pictures(w, noise_image(3, 3, 33), noise_image(3, 3, 34));
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            // The question about replacing opens while the export dialog is still up, so its
            // answer is armed inside the dialog's own answer and before the name is typed.
            ModalAnswer<QMessageBox> replace([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
            type_file_name_keys(dialog, path("out/night.bmp"));
            QTRY_VERIFY(replace.answered());
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QVERIFY(!ui(w).save_dark_frame_dialog->isVisible());
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(content_of(path("out/night.bmp")), bmp_bytes(w.model().scaled()));
        // The next click reaches the window.
        ModalAnswer<QFileDialog> cancel([](QFileDialog *dialog) { dialog->reject(); });
        // If a popup were still open, this click would only close it, no dialog would appear and
        // the check below would fail.
        QTest::mouseClick(ui(w).load_test_image_button, Qt::LeftButton);
        QVERIFY(cancel.answered());
    }

    void a_path_typed_key_by_key_always_loads()
    {
        // The dialogs open in the folder of the files typed, among folders
        // whose names begin as its own does; its 30 files share their
        // beginnings, so that the completion list has much to follow.
        for (const char *name : {"g", "g2", "gx"})
            QDir(dir.path()).mkpath(name);
        QStringList names;
        // Six stems with five endings each make the 30 names, from pal1.bmp and pal1bg.bmp to
        // rgb32-565.bmp. Many names are the beginning of others up to the extension.
        for (const char *stem : {"pal1", "pal4", "pal8", "rgb16", "rgb24", "rgb32"})
            for (const char *ending : {"", "bg", "wb", "rle", "-565"})
                names << QStringLiteral("%1%2.bmp").arg(stem, ending);
        QCOMPARE(names.size(), 30);
        // The seed is 100 plus the index, so the pixels tell which file was loaded although all
        // have the same size.
        for (int i = 0; i < names.size(); ++i)
            write_file(path("g/" + names[i]), bmp_bytes(noise_image(3, 2, unsigned(100 + i))));
        // Has to be on disk before the window is built, as the dialogs take their starting folders
        // from it.
        write_file(path("dark.ini"),
                   ("[main]\ndark_frame_folder=" + path("g") + "\ntest_image_folder=" + path("g") + "\n").toUtf8());
        QuarnelWindow w(folder());
        w.show();
        // Again and again, into either picture, as a night's work would.
        for (int round = 0; round < 6; ++round) {
            // Steps through the list in sevens, wrapping at 30: the rounds pick 0, 7, 14, 21, 28
            // and 5. Even rounds load the dark frame and odd ones the test image, so each dialog
            // is used three times.
            const int picked = (round * 7) % names.size();
            const bool dark = round % 2 == 0;
            bool closed = false;
            ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) {
                // A failure here returns from the lambda only, and "closed" then stays false. The
                // check after the click reports it with the round and the file name.
                QCOMPARE(dialog->directory().absolutePath(), path("g"));
                closed = type_path_at_a_persons_pace(dialog, path("g/" + names[picked]), 25);
            });
            QTest::mouseClick(dark ? ui(w).load_dark_frame_button : ui(w).load_test_image_button, Qt::LeftButton);
            QVERIFY(pick.answered());
            QVERIFY2(closed, qPrintable(QStringLiteral("round %1, %2").arg(round).arg(names[picked])));
            QVERIFY(wait_for_work(w));
            QCOMPARE(dark ? w.model().dark() : w.model().raw_test(), noise_image(3, 2, unsigned(100 + picked)));
        }
    }

    // A pasted name brings blanks or a line end along: it loads without
    // them when only that names a file; a name that names a file as it
    // stands is taken as it stands.
    void pasted_name_loads_without_surrounding_blanks_data()
    {
        QTest::addColumn<QString>("typed");  // %1 is the picture's folder
        QTest::addColumn<QString>("loaded"); // the file loaded, in that folder
        QTest::newRow("leading blank, full path") << " %1/a.bmp" << "a.bmp";
        QTest::newRow("trailing line end, full path") << "%1/a.bmp\n" << "a.bmp";
        QTest::newRow("blanks and a tab around a name") << "  a.bmp\t " << "a.bmp";
        // Both " b.bmp" and "b.bmp" exist in the test's folder. Stripping the blank too early
        // would load the 4 x 4 picture in place of the 3 x 3 one.
        QTest::newRow("a name with its own blank") << " b.bmp" << " b.bmp";
    }
    void pasted_name_loads_without_surrounding_blanks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, loaded);
        // a.bmp alone, " b.bmp" beside "b.bmp": each file a size of its own,
        // to tell which one loaded.
        const std::pair<const char *, int> files[] = {{"a.bmp", 2}, {" b.bmp", 3}, {"b.bmp", 4}};
        for (const auto &[name, side] : files)
            write_file(path(name), bmp_bytes(noise_image(side, side, 1)));
        QuarnelWindow w(folder());
        w.show();
        ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) {
            // Rows without %1 give a bare name, which the dialog looks up in its current folder.
            dialog->setDirectory(dir.path());
            // arg() is called only when there is a %1 to fill, because QString prints a warning
            // when no place marker is found.
            type_file_name(dialog, typed.contains("%1") ? typed.arg(dir.path()) : typed);
            // A name that was not accepted leaves the dialog open, and the click would not return.
            // Rejecting it lets the test go on and fail on the size.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTest::mouseClick(ui(w).load_dark_frame_button, Qt::LeftButton);
        QVERIFY(pick.answered());
        QVERIFY(wait_for_work(w));
        // "loaded" has to be one of the names in files, since the result of the search is used at
        // once.
        const int side = std::find_if(std::begin(files), std::end(files),
                                      [&](const auto &file) { return loaded == file.first; })->second;
        QCOMPARE(w.model().dark().size(), QSize(side, side));
        // Including the separator after the name makes the title match the whole file name, with
        // its leading blank where it has one.
        QVERIFY(w.windowTitle().startsWith(loaded + " \u2014"));
    }

    void file_that_is_not_a_regular_file_is_refused_at_once_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "x.bmp" << "fifo";
        // The same message is expected as for a .bmp name, so the kind of file is checked before
        // the extension. Otherwise this row would get the text about an unknown extension.
        QTest::newRow("FIFO named as an icon") << "x.ico" << "fifo";
        QTest::newRow("link to /dev/zero") << "x.bmp" << "zero";
        QTest::newRow("link to /dev/zero named as a metafile") << "x.WMF" << "zero";
    }
    void file_that_is_not_a_regular_file_is_refused_at_once()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
        else
            QVERIFY(QFile::link("/dev/zero", path(name)));
        // Without a writer, opening a FIFO waits for ever; /dev/zero never ends.
        const Watchdog watchdog(20);
        QString text;
        load_is_refused_and_changes_nothing(path(name), &text);
        // The helper's failure has been recorded but did not stop this function. Without the
        // return, a second failure about an empty text would follow.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(text, "Cannot open file \"" + path(name) + "\". Not a regular file");
    }

    // Both files are far longer than the 100000 bytes they are cut to: the 24-bit one holds 800
    // rows of 3000 bytes, the 8-bit one 800 rows of 1000. The header and some rows survive the
    // cut, so the loss shows up in the middle of the pixels.
    void file_cut_short_while_it_loads_changes_nothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        // 24-bit rows are read straight into the bitmap; the pixels of the
        // 8-bit file are read in one go, then decoded.
        QTest::newRow("24 bits") << bmp_bytes(noise_image(1000, 800, 31));
        QImage indexed(1000, 800, QImage::Format_Indexed8);
        indexed.setColorCount(256);
        for (int i = 0; i < 256; ++i)
            indexed.setColor(i, qRgb(i, 255 - i, i / 2));
        indexed.fill(7);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(indexed.save(&buffer, "BMP"));
        // Makes sure that Qt kept the indexed format when saving. A file converted to 24 bits
        // would run the first row's path twice and leave the 8-bit one untested.
        QCOMPARE(buffer.data().at(28), char(8)); // bits per pixel
        QTest::newRow("8 bits") << buffer.data();
    }
    void file_cut_short_while_it_loads_changes_nothing()
    {
        QFETCH(QByteArray, content);
        write_file(path("shrinking.bmp"), content);
        // Armed after the file is written and just before the load, so the cut falls into that
        // load.
        cut_on_first_pixel_read = FileCut{QFile::encodeName(path("shrinking.bmp")), 100'000};
        QString text;
        load_is_refused_and_changes_nothing(path("shrinking.bmp"), &text);
        if (QTest::currentTestFailed())
            return;
        // Without this the test could pass for another reason, such as a refusal at the header
        // before any pixel was read.
        QVERIFY2(!cut_on_first_pixel_read, "the file was never read past its header");
        QCOMPARE(QFileInfo(path("shrinking.bmp")).size(), 100'000);
        QCOMPARE(text, "Bitmap image is not valid");
    }

    void valid_picture_past_the_limits_is_refused_with_its_size()
    {
        // A 24-bit 20000 x 20000 file whose pixels are a hole in it: 1.2 GB
        // that take no room on the disk.
        const QByteArray header = bmp_bytes(noise_image(1, 1, 32)).left(54);
        // The header comes from a 1 x 1 picture and only its width and height are replaced further
        // down. Rows of 60000 bytes times 20000 make 1200000000 bytes, over the 1073741824 of the
        // limit, while 20000 on a side is well within the limit of 1000000.
        QFile file(path("large.bmp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(header);
        // The file needs its full length, or it would be refused as cut short and not as too
        // large. Extending it leaves the new part without data blocks where the file system
        // supports that.
        QVERIFY(file.resize(54 + qint64(60'000) * 20'000));
        file.seek(18);
        file.write(QByteArray::fromHex("204e0000" "204e0000")); // 20000 x 20000
        // Writes out what QFile still buffers, so that the loader sees the changed width and
        // height.
        file.close();
        QString text;
        load_is_refused_and_changes_nothing(path("large.bmp"), &text);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(text, "Picture too large: 20000 x 20000 pixels. The limit is 1000000 pixels on a side "
                       "and 1024 MiB at 24 bits per pixel");
    }

    void file_gone_before_loading_is_reported()
    {
        write_file(path("gone.bmp"), bmp_bytes(noise_image(2, 2, 3)));
        QuarnelWindow w(folder());
        w.show();
        MessageAnswer box;
        ModalAnswer<QFileDialog> pick([&](QFileDialog *dialog) {
            type_file_name(dialog, path("gone.bmp"));
            // Runs when the name has been accepted but before the click goes on to the load, so
            // the file vanishes between the dialog's check and the opening.
            QFile::remove(path("gone.bmp")); // after the dialog checked it exists
        });
        QTest::mouseClick(ui(w).load_dark_frame_button, Qt::LeftButton);
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.text, "Cannot open file \"" + path("gone.bmp") + "\". No such file or directory");
        // No picture was loaded before, so here the failed load has to leave the flag false.
        QVERIFY(!w.model().dark_loaded());
    }

    // Dark frames are picked from the folder stored for test images and the other way round. A
    // folder or file name shared between the two dialogs would therefore show at the next opening.
    void dialogs_remember_per_view_and_folders_follow_the_user()
    {
        for (const char *name : {"darks", "lights", "out", "other"})
            QDir(dir.path()).mkpath(name);
        write_file(path("dark.ini"), ("[main]\ndark_frame_folder=" + path("darks") + "\ntest_image_folder="
                                      + path("lights") + "\nnew_dark_frame_folder=" + path("out") + "\n").toUtf8());
        write_file(path("lights/a.bmp"), bmp_bytes(noise_image(2, 2, 4)));
        write_file(path("darks/b.bmp"), bmp_bytes(noise_image(2, 2, 5)));
        {
            // The window lives in a block of its own, so it is closed and destroyed before
            // dark.ini is read back.
            QuarnelWindow w(folder());
            w.show();
            // Each step: the button, the file picked; what the dialog showed.
            struct Shown {
                QString folder;
                // The text already in the name field when the dialog opens.
                QString offered;
                QStringList filters;
                QString title;
            };
            const auto pick = [&](QToolButton *button, const QString &file) {
                Shown shown;
                ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
                    // Taken before the name is typed, because typing changes both the field and,
                    // with a path, the folder. If no dialog came up, the fields stay empty and the
                    // caller's comparison of the folder fails.
                    shown = {dialog->directory().absolutePath(),
                             dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(),
                             dialog->nameFilters(), dialog->windowTitle()};
                    type_file_name(dialog, file);
                });
                QTest::mouseClick(button, Qt::LeftButton);
                // QVERIFY contains a plain return, which does not compile in a lambda that returns
                // a value, so it gets a lambda of its own. A failure here is recorded but does not
                // stop the steps that follow.
                [&] { QVERIFY(wait_for_work(w)); }();
                return shown;
            };
            Shown shown = pick(ui(w).load_dark_frame_button, path("lights/a.bmp"));
            QCOMPARE(shown.folder, path("darks"));
            QCOMPARE(shown.offered, QString());
            QCOMPARE(shown.title, "Open dark frame");
            QCOMPARE(shown.filters,
                     QStringList({"All pictures (*.fits *.fit *.fts *.fz *.tif *.tiff *.xisf *.cr2 *.cr3 *.nef *.arw "
                                  "*.dng *.raf *.orf *.rw2 *.pef *.bmp)",
                                  "FITS (*.fits *.fit *.fts *.fz)", "TIFF (*.tif *.tiff)", "XISF (*.xisf)",
                                  "Camera raw (*.cr2 *.cr3 *.nef *.arw *.dng *.raf *.orf *.rw2 *.pef)", "Bitmaps (*.bmp)",
                                  "All files (*)"}));
            shown = pick(ui(w).load_test_image_button, path("darks/b.bmp"));
            QCOMPARE(shown.title, "Open test image");
            QCOMPARE(shown.folder, path("lights"));
            QCOMPARE(shown.offered, QString()); // never the dark frame's file
            // Each dialog opens where its picture last came from, offering that file.
            shown = pick(ui(w).load_dark_frame_button, path("lights/a.bmp"));
            QCOMPARE(shown.folder, path("lights"));
            QCOMPARE(shown.offered, "a.bmp");
            shown = pick(ui(w).load_test_image_button, path("darks/b.bmp"));
            QCOMPARE(shown.folder, path("darks"));
            QCOMPARE(shown.offered, "b.bmp");
            // The stored export folder is used for opening, and the export then goes to another
            // one, so the settings file has a change to record.
            shown = pick(ui(w).SpeedButton1, path("other/night.bmp"));
            QCOMPARE(shown.folder, path("out"));
            QVERIFY(QFile::exists(path("other/night.bmp")));
            QVERIFY(w.close());
        }
        // Compares the whole file byte for byte, so the order of the keys counts. Each picture was
        // loaded twice but is listed once among the recent files.
        QCOMPARE(content_of(path("dark.ini")), ("[main]\ndark_frame_folder=" + path("lights") + "\ntest_image_folder="
                                               + path("darks") + "\nnew_dark_frame_folder=" + path("other")
                                               + "\ndark_offset=255\nrecent_dark_frame_1=" + path("lights/a.bmp")
                                               + "\nrecent_test_image_1=" + path("darks/b.bmp") + "\n").toUtf8());
    }

    // The offered name has no extension, while the taken files carry .bmp, so the search has to
    // look for the name with it. The last row shows that counting starts at 0000 and does not go
    // on from the highest number in use.
    void export_offers_the_first_free_name_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("offered");
        QTest::newRow("none taken") << QStringList() << "scale-dark-frame-0000";
        QTest::newRow("0000 taken") << QStringList{"scale-dark-frame-0000.bmp"} << "scale-dark-frame-0001";
        QTest::newRow("0000 and 0001 taken")
            << QStringList{"scale-dark-frame-0000.bmp", "scale-dark-frame-0001.bmp"} << "scale-dark-frame-0002";
        QTest::newRow("a gap") << QStringList{"scale-dark-frame-0001.bmp"} << "scale-dark-frame-0000";
    }
    void export_offers_the_first_free_name()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, offered);
        QDir(dir.path()).mkpath("out");
        for (const QString &name : taken)
            write_file(path("out/" + name), "earlier export");
        write_file(path("dark.ini"), ("[main]\nnew_dark_frame_folder=" + path("out") + "\n").toUtf8());
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 40);
        QString shown;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            shown = edit->text();
            // Accepts the offered name as it is, which also tests that .bmp is added on writing.
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QCOMPARE(shown, offered);
        // Written without a question, and no earlier export touched.
        QCOMPARE(content_of(path("out/" + offered + ".bmp")), bmp_bytes(w.model().scaled()));
        // The taken files hold text and not a bitmap, so an export written over one of them cannot
        // go unnoticed.
        for (const QString &name : taken)
            QCOMPARE(content_of(path("out/" + name)), QByteArray("earlier export"));
    }

    void every_load_shows_the_current_pair_at_the_scale_shown_data()
    {
        QTest::addColumn<QString>("steps"); // D1, D2: load a dark frame; T1, T2: a test image; C: cancel
        // The content of dark.ini before the window is built; an empty value means that no file is
        // written, as on a first start.
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("first start: dark, test") << "D1 T1" << QByteArray();
        QTest::newRow("first start: test, dark") << "T1 D1" << QByteArray();
        QTest::newRow("stored scale") << "D1 T1" << QByteArray("[main]\ndark_offset=60\n");
        QTest::newRow("dark again") << "D1 T1 D2" << QByteArray("[main]\ndark_offset=200\n");
        QTest::newRow("test again") << "D1 T1 T2" << QByteArray("[main]\ndark_offset=200\n");
        QTest::newRow("cancel dark") << "D1 T1 CD" << QByteArray("[main]\ndark_offset=90\n");
        QTest::newRow("cancel test") << "D1 T1 CT" << QByteArray("[main]\ndark_offset=90\n");
        QTest::newRow("cancel, then new dark") << "D1 T1 CD D2" << QByteArray();
    }
    void every_load_shows_the_current_pair_at_the_scale_shown()
    {
        QFETCH(QString, steps);
        QFETCH(QByteArray, settings);
        if (!settings.isEmpty())
            write_file(path("dark.ini"), settings);
        // The sizes differ so that neither picture alone gives the common size. D1 at 6 x 5 with
        // T1 at 7 x 4 gives 6 x 4, D2 at 5 x 7 with T1 gives 5 x 4, and D1 with T2 gives 4 x 4.
        const QHash<QString, QImage> pictures{{"D1", noise_image(6, 5, 61)}, {"D2", noise_image(5, 7, 62)},
                                              {"T1", noise_image(7, 4, 63)}, {"T2", noise_image(4, 4, 64)}};
        for (const auto &[name, picture] : pictures.asKeyValueRange())
            write_file(path(name + ".bmp"), bmp_bytes(picture));
        QuarnelWindow w(folder());
        w.show();
        // Follows the dark frame last loaded, as the test's own record of what the window should
        // be showing. A cancelled step leaves it alone, since "CD" begins with C.
        QImage dark;
        for (const QString &step : steps.split(u' ')) {
            if (step.startsWith(u'C'))
                click_and_cancel(step == u"CD" ? ui(w).load_dark_frame_button : ui(w).load_test_image_button);
            else
                click_and_pick(step.startsWith(u'D') ? ui(w).load_dark_frame_button : ui(w).load_test_image_button,
                               path(step + ".bmp"));
            if (step.startsWith(u'D'))
                dark = pictures[step];
        }
        // The scale whose percentage the box shows.
        int k = 0;
        // Turns each scale into text as the box would show it and stops at the first match. With
        // no match it ends at 255, which is why the text is compared once more below.
        while (k < 255 && general_number_text(int_percent(k)) != ui(w).dark_offset_edit->text())
            ++k;
        QCOMPARE(general_number_text(int_percent(k)), ui(w).dark_offset_edit->text());
        QCOMPARE(int(w.model().scale()), k);
        const QSize common = w.model().common_size();
        QImage expected(common, bitmap_format);
        // Works on width * 3 samples and not on the full line, which leaves out the padding: at 5
        // pixels that is 15 of 16 bytes. Reading the dark frame from its first row and column
        // means that a larger one is cropped at the right and bottom.
        for (int y = 0; y < common.height(); ++y)
            for (int i = 0; i < common.width() * 3; ++i)
                expected.scanLine(y)[i] = scaled_sample(dark.constScanLine(y)[i], uchar(k));
        QCOMPARE(w.model().scaled(), expected);
        // The middle view shows it (small pictures are shown at their own size).
        QCOMPARE(ui(w).test_dark_image->grab().toImage().copy(QRect(QPoint(), common)).convertToFormat(bitmap_format),
                 expected);
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) { type_file_name(dialog, path("export.bmp")); });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QCOMPARE(content_of(path("export.bmp")), bmp_bytes(expected));
    }

    // "typed" may hold several names separated by "|", entered one after the other; an empty value
    // accepts the offered name. "written" is relative to the export folder. An extension other
    // than .bmp is kept as part of the name and .bmp is added, while trailing spaces and a
    // trailing dot are dropped.
    void exports_the_scaled_dark_frame_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("offered name") << "" << "scale-dark-frame-0000.bmp";
        QTest::newRow("name without extension") << "night1" << "night1.bmp";
        QTest::newRow("other extension") << "night1.png" << "night1.png.bmp";
        QTest::newRow("icon's extension") << "night1.ico" << "night1.ico.bmp";
        QTest::newRow("upper-case extension") << "NIGHT1.BMP" << "NIGHT1.BMP";
        QTest::newRow("trailing spaces") << "night1.bmp  " << "night1.bmp";
        QTest::newRow("trailing dot") << "night1." << "night1.bmp";
        QTest::newRow("a folder's name opens it") << "sub|night1" << "sub/night1.bmp";
        QTest::newRow("an existing file of another kind") << "mine.png" << "mine.png.bmp";
    }
    void exports_the_scaled_dark_frame()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QDir(dir.path()).mkpath("out/sub");
        // Must survive the row that types its very name: the export goes to mine.png.bmp beside
        // it.
        write_file(path("out/mine.png"), "not an export");
        write_file(path("dark.ini"), ("[main]\nnew_dark_frame_folder=" + path("out") + "\n").toUtf8());
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, noise_image(7, 5, 10), noise_image(9, 4, 11));
        // A scale chosen by the test makes the exported picture differ from what the window starts
        // with.
        set_scale(w, 100);

        QString title, offered, opened_in;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            opened_in = dialog->directory().absolutePath();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            offered = edit->text();
            // For an empty value the loop below has nothing to go through, as empty parts are
            // skipped, so Return is pressed here. Without it the dialog would stay open.
            if (typed.isEmpty())
                QTest::keyClick(edit, Qt::Key_Return);
            // One name after the other, as typed.
            for (const QString &name : typed.split(u'|', Qt::SkipEmptyParts))
                type_file_name(dialog, name);
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QCOMPARE(title, "Export scaled dark frame");
        QCOMPARE(offered, "scale-dark-frame-0000");
        QCOMPARE(opened_in, path("out"));
        QCOMPARE(content_of(path("out/" + written)), bmp_bytes(w.model().scaled()));
        // Said in the status line, not in a box to dismiss.
        const auto *status = child<QLabel>(w, "status_label");
        // Names the file without its folder: for sub/night1.bmp the text is "Saved night1.bmp".
        QCOMPARE(status->text(), "Saved " + QFileInfo(written).fileName());
        // Whole, not cut to the width an empty line had.
        QVERIFY(status->isVisible());
        // The label gets its new width when the layout next runs, which is after the text is set,
        // so this waits for it.
        QTRY_VERIFY(status->width() >= status->sizeHint().width());
        QVERIFY(!QApplication::activeModalWidget());
        const QFileInfo file(path("out/" + written));
        // Looks in the folder the export went to, which is out/sub in one row. Apart from mine.png
        // it may hold just the one export, so a temporary file left there by the writer would
        // show.
        QStringList others = file.dir().entryList(QDir::Files);
        others.removeOne("mine.png");
        QCOMPARE(others, QStringList{file.fileName()});
        QCOMPARE(content_of(path("out/mine.png")), "not an export");
        // The smaller of each dimension of the 7 x 5 dark frame and the 9 x 4 test image.
        QCOMPARE(w.model().scaled().size(), QSize(7, 4));
        QCOMPARE(ui(w).test_dark_image->picture_size(), QSize(7, 4));
    }

    // The export dialog opens in the folder of the last export (or the one
    // dark.ini names) while it is there, else beside the dark frame.
    void export_opens_beside_the_frames_data()
    {
        QTest::addColumn<QString>("stored"); // new_dark_frame_folder in dark.ini: "", "out" or "gone"
        QTest::newRow("none stored") << "";
        QTest::newRow("stored") << "out";
        QTest::newRow("stored, no longer there") << "gone";
    }
    void export_opens_beside_the_frames()
    {
        QFETCH(QString, stored);
        QDir(dir.path()).mkpath("out");
        // The first row writes the section without the key, so there is no stored folder to fall
        // back on.
        write_file(path("dark.ini"),
                   stored.isEmpty() ? QByteArray("[main]\n")
                                    : ("[main]\nnew_dark_frame_folder=" + path(stored) + "\n").toUtf8());
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, noise_image(7, 5, 10), noise_image(7, 5, 11));
        QString opened_in;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            opened_in = dialog->directory().absolutePath();
            dialog->reject();
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY(save.answered());
        const QString dark_folder = QFileInfo(w.model().dark_picture().origin().path).absolutePath();
        // Guards the comparison that follows: if the dark frame came from "out", the stored folder
        // and the fallback could not be told apart.
        QVERIFY(dark_folder != path("out"));
        QCOMPARE(opened_in, stored == "out" ? path("out") : dark_folder);
    }

    // The corner of the menu bar says only what is current: "Saved ..."
    // goes when another file loads, and after a while.
    void saved_goes_when_it_is_no_longer_news()
    {
        QuarnelWindow w(folder());
        w.show();
        set_pictures(w, noise_image(7, 5, 10), noise_image(7, 5, 11));
        const auto *status = child<QLabel>(w, "status_label");
        // Waits for the work to end before returning, so callers can read the status text
        // directly.
        const auto export_as = [&](const QString &name) {
            ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) { type_file_name(dialog, path(name)); });
            QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
            QVERIFY(save.answered());
            QVERIFY(wait_for_work(w));
        };
        export_as("first.bmp");
        QCOMPARE(status->text(), "Saved first.bmp");
        // The timer still has the window's own interval here, so the text is expected to go
        // because of the load. The interval is shortened only for the second export.
        set_test(w, noise_image(7, 5, 12));
        QCOMPARE(status->text(), QString());
        // Left alone, it goes by itself.
        child<QTimer>(w, "saved_text_timer")->setInterval(50);
        export_as("second.bmp");
        QCOMPARE(status->text(), "Saved second.bmp");
        QTRY_COMPARE(status->text(), QString());
    }

    // The question names the file written, whatever was typed for it.
    void export_asks_before_replacing_a_file_data()
    {
        // All four rows lead to the same file, night.bmp, which exists beforehand. The question
        // has to come for the name as it will be written, not as typed.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << "night.bmp" << true;
        QTest::newRow("keep") << "night.bmp" << false;
        QTest::newRow("typed without extension, replace") << "night" << true;
        QTest::newRow("typed with trailing spaces, keep") << "night.bmp " << false;
    }
    void export_asks_before_replacing_a_file()
    {
        QFETCH(QString, typed);
        QFETCH(bool, replace);
        write_file(path("night.bmp"), "earlier export");
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 12);
        bool asked = false;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            ModalAnswer<QMessageBox> question([&](QMessageBox *box) {
                asked = true;
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            type_file_name(dialog, path(typed));
            // Answering No returns to the export dialog, which stays open. It has to be rejected,
            // or the click would not return. With Yes the dialog closes by itself.
            if (!replace) {
                QTRY_VERIFY(question.answered());
                dialog->reject();
            }
            QTRY_VERIFY(question.answered());
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QVERIFY(asked);
        // After "keep" the old text must still be there, so the file may not be emptied or opened
        // for writing before the answer is known.
        QCOMPARE(content_of(path("night.bmp")),
                 replace ? bmp_bytes(w.model().scaled()) : QByteArray("earlier export"));
    }

    // Confirmed or not, a FIFO (or a device) named as the export stays one.
    void export_never_replaces_what_is_not_a_regular_file()
    {
        // Nothing reads from this FIFO, so opening it for writing in the ordinary way would block.
        // The watchdog below is there to end such a wait.
        QCOMPARE(::mkfifo(QFile::encodeName(path("night.bmp")).constData(), 0600), 0);
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 13);
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            ModalAnswer<QMessageBox> replace([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
            type_file_name(dialog, path("night.bmp"));
            QTRY_VERIFY(replace.answered());
        });
        const Watchdog watchdog(20);
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        // Created after the export dialog has closed, so it catches the error and not the question
        // about replacing, which has an answer of its own.
        MessageAnswer error;
        QTRY_VERIFY(error.answered());
        QCOMPARE(error.text, "Cannot create file \"" + path("night.bmp") + "\". Not a regular file");
        // Exists but is not a regular file: the FIFO was neither replaced by an export nor
        // removed.
        QVERIFY(QFileInfo(path("night.bmp")).exists() && !QFileInfo(path("night.bmp")).isFile());
    }

    // Qt's dialog alone stays open without a word.
    void export_name_too_long_for_the_file_system_is_said()
    {
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 15);
        // 304 characters with the extension, past the 255 bytes that common Linux file systems
        // allow for one name.
        const QString name = QString(300, u'n') + QStringLiteral(".bmp");
        MessageAnswer box;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            type_file_name(dialog, path(name));
            // The message appears while the export dialog is still open, so it is awaited in here.
            // The dialog is then rejected, as it stays up after a name it cannot use.
            QTRY_VERIFY(box.answered());
            dialog->reject();
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QVERIFY(box.answered());
        QCOMPARE(box.text, "Cannot create file \"" + path(name) + "\". File name too long");
        QCOMPARE(box.icon, QMessageBox::Critical);
    }

    void export_that_cannot_be_written_is_reported()
    {
        QuarnelWindow w(folder());
        process_pictures(w, QSize(3, 3), 14);
        // The folder goes away after the dialog has accepted the name.
        QDir(dir.path()).mkpath("gone");
        MessageAnswer box;
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            type_file_name(dialog, path("gone/night.bmp"));
            // Comes after the name was accepted and before the file is written, so the dialog
            // finds the folder and the writer does not.
            QDir(path("gone")).removeRecursively();
        });
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(save.answered());
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.text, "Cannot create file \"" + path("gone/night.bmp") + "\". No such file or directory");
        QCOMPARE(child<QLabel>(w, "status_label")->text(), QString()); // nothing was saved
    }

    void export_onto_a_full_disk_keeps_the_earlier_file()
    {
        write_file(path("night.bmp"), "earlier export");
        QuarnelWindow w(folder());
        // Larger than the pictures of the other tests on purpose: 40 rows of 120 bytes and the
        // header make 4854 bytes. A 3 x 3 export takes 54 + 3 * 12 = 90 bytes and would fit within
        // the 1000 allowed.
        process_pictures(w, QSize(40, 40), 16);
        ModalAnswer<QFileDialog> save([&](QFileDialog *dialog) {
            ModalAnswer<QMessageBox> replace([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
            type_file_name(dialog, path("night.bmp"));
            QTRY_VERIFY(replace.answered());
        });
        {
            const FullDisk full(1000); // the export needs 4854 bytes
            // The limit is lifted at the end of this block, before the checks, so it applies to
            // the export and not to what the test does afterwards.
            QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        }
        QVERIFY(save.answered());
        // The error box is queued behind the click; watch for it only now, so
        // that the question about replacing is not taken for it.
        MessageAnswer error;
        QTRY_VERIFY(error.answered());
        QCOMPARE(error.text, "Cannot create file \"" + path("night.bmp") + "\". " + qt_error_string(EFBIG));
        QCOMPARE(content_of(path("night.bmp")), QByteArray("earlier export"));
        // Hidden files are listed too, so that a partly written temporary file with a leading dot
        // would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"night.bmp"});
    }

    // The box takes the place of the dialog and opens inside the click, so no waiting is needed
    // before the check.
    void nothing_to_export_is_said_plainly()
    {
        QuarnelWindow w(folder());
        w.show();
        MessageAnswer box;
        QTest::mouseClick(ui(w).SpeedButton1, Qt::LeftButton);
        QVERIFY(box.answered());
        QCOMPARE(box.text, "There is no scaled dark frame to export yet.");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
};

// Makes the application object and runs the slots. The class has Q_OBJECT in a .cpp file, so the
// generated code has to be included after it.
QTEST_MAIN(TestLoading)
#include "test_loading.moc"
