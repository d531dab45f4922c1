#pragma once
// Helpers of the tests that drive the window: the window with its model, its
// controls by name, loads as from the dialogs, answers to modal dialogs, and
// typing into the file dialogs.
#include "scale/percent.h"
#include "bmp_fixtures.h"
#include "picture_support.h"
#include "window/inspect_window.h"
#include "window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

// The main window with a model of its own, made before it and gone after
// it, as main() makes them.
struct WindowModel {
    DarkCorrection model_of_window;
};
class QuarnelWindow : private WindowModel, public Tquarnel {
public:
    explicit QuarnelWindow(const QString &program_folder = QString())
        : Tquarnel(model_of_window, program_folder)
    {
    }
};

// A child of the window found by its object name; a missing one ends the run.
template <class Widget>
Widget *child(const QObject &window, const char *name)
{
    auto *found = window.findChild<Widget *>(QLatin1String(name));
    if (!found)
        qFatal("The window has no %s named %s", Widget::staticMetaObject.className(), name);
    return found;
}

// The main window's controls, found by name: ui(w).full_track.
struct MainControls {
    explicit MainControls(const Tquarnel &window) : window(window) {}
    const Tquarnel &window;
    QFrame *main_panel = child<QFrame>(window, "main_panel");
    QFrame *dark_frame_image_panel = child<QFrame>(window, "dark_frame_image_panel");
    QFrame *test_dark_frame_panel = child<QFrame>(window, "test_dark_frame_panel");
    ImageView *dark_frame_image = child<ImageView>(window, "dark_frame_image");
    ImageView *test_dark_image = child<ImageView>(window, "test_dark_image");
    QFrame *test_image_panel = child<QFrame>(window, "test_image_panel");
    ImageView *test_image = child<ImageView>(window, "test_image");
    QFrame *dark_frame_toolbar_panel = child<QFrame>(window, "dark_frame_toolbar_panel");
    QFrame *test_image_frame_panel = child<QFrame>(window, "test_image_frame_panel");
    QToolButton *load_dark_frame_button = child<QToolButton>(window, "load_dark_frame_button");
    QToolButton *load_test_image_button = child<QToolButton>(window, "load_test_image_button");
    QToolButton *inspect_button = child<QToolButton>(window, "inspect_button");
    FileDialog *open_image = child<FileDialog>(window, "open_image");
    QSlider *full_track = child<QSlider>(window, "full_track");
    QLabel *main_scale_label = child<QLabel>(window, "main_scale_label");
    QLineEdit *dark_offset_edit = child<QLineEdit>(window, "dark_offset_edit");
    FileDialog *save_dark_frame_dialog = child<FileDialog>(window, "save_dark_frame_dialog");
    QToolButton *SpeedButton1 = child<QToolButton>(window, "SpeedButton1");
    QToolButton *scale_analysis_button = child<QToolButton>(window, "scale_analysis_button");
    QMenuBar *menu_bar = child<QMenuBar>(window, "menu_bar");
    // The Inspect window once it has been opened, else null.
    InspectWindow *inspect_window = window.findChild<InspectWindow *>();
};
inline MainControls ui(const Tquarnel &window) { return MainControls(window); }

// The line in the menu bar's corner: loads and saves under way, a file
// saved, a picture closed.
inline QLabel *status_line(const Tquarnel &w) { return child<QLabel>(w, "status_label"); }

// The scale as a hand on the controls would set it.
inline void set_scale(Tquarnel &w, int k) { ui(w).full_track->setValue(slider_inverse(k)); }

// Waits, as a person waits for the busy pointer to go, until every load
// asked for has come and no export is being written.
inline bool wait_for_work(const Tquarnel &w)
{
    return QTest::qWaitFor([&w] { return w.loads_running() == 0 && !w.export_running(); }, 30000);
}

// Loads the picture as the dialogs do, from a BMP file made of it, named
// dark.bmp or light.bmp (in a folder of its own); a null picture from an
// empty file, which loads as one.
inline void load_picture_as(Tquarnel &w, Tquarnel::Role which, const QImage &picture)
{
    static QTemporaryDir folders;
    static int loads = 0;
    const QString folder = folders.filePath(QString::number(loads++));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + (which == Tquarnel::Role::dark_frame ? "/dark.bmp" : "/light.bmp");
    write_file(path, picture.isNull() ? QByteArray() : bmp_bytes(picture));
    w.load_file(which, path);
    QVERIFY(wait_for_work(w));
}
inline void set_dark(Tquarnel &w, const QImage &dark) { load_picture_as(w, Tquarnel::Role::dark_frame, dark); }
inline void set_test(Tquarnel &w, const QImage &test) { load_picture_as(w, Tquarnel::Role::test_image, test); }
inline void set_pictures(Tquarnel &w, const QImage &dark, const QImage &test)
{
    set_dark(w, dark);
    set_test(w, test);
}

// Waits for the next modal widget of the given kind (a file dialog, a
// message box), hands it to the answer, and stops. Start it before the call
// that opens the dialog.
template <class Dialog>
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(std::function<void(Dialog *)> answer)
        : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
                timer_.stop();
                answered_ = true;
                answer_(dialog);
            }
        });
        timer_.start(10);
    }
    bool answered() const { return answered_; }

private:
    std::function<void(Dialog *)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// Gives the name box the focus a person's typing gives it: the dialog
// treats a name typed elsewhere as an addition to the files selected in its
// list (such as the one it offered). The offscreen platform does not always
// activate a dialog shown again, so the focus-in is sent too.
inline void give_focus(QLineEdit *edit)
{
    edit->setFocus();
    QFocusEvent focus_in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(edit, &focus_in);
}

// Puts a file name into a Qt file dialog's name box and presses Enter. The
// name is set whole: typed key by key, the box's completion list may open
// and take the Enter, depending on how far the folder has been read.
inline void type_file_name(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    give_focus(edit);
    edit->setText(name);
    emit edit->textEdited(name); // as typing says it

    QTest::keyClick(edit, Qt::Key_Return);
}

// Types a full path into a Qt file dialog's name box key by key, as a person
// does, until its completion list is open, and presses Return where the key
// then goes: to the list. The path must lie outside the dialog's folder, or
// the dialog takes the folder off and the list may not open.
inline void type_file_name_keys(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    // The list works only for a box that took the focus, as a person's has.
    give_focus(edit);
    // Typed at a person's pace, the list opens once the folder has been
    // read; until it is open, take the last key back and type it again.
    edit->clear();
    QTest::keyClicks(edit, name, Qt::NoModifier, 10);
    const auto list_open = [] { return QApplication::activePopupWidget() != nullptr; };
    for (int tries = 0; tries < 5 && !QTest::qWaitFor(list_open, 1000); ++tries) {
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, name.right(1));
    }
    if (!QTest::qWaitFor(list_open, 5000)) {
        dialog->reject(); // fail, rather than leave the dialog waiting
        QFAIL("the completion list never opened");
    }
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
}

// Types a path into a Qt file dialog's name box a key at a time, with a
// pause after each as a person's typing has, each key going where a
// person's would (to the completion list while it is open, which hands it
// on to the box), then Return likewise. True when that closed the dialog;
// otherwise the dialog is cancelled, so that no test waits on it.
inline bool type_path_at_a_persons_pace(QFileDialog *dialog, const QString &path, int pause_ms)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return false;
    edit->setFocus();
    QFocusEvent focus_in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(edit, &focus_in);
    edit->clear();
    const auto key_target = [edit] {
        QWidget *list = QApplication::activePopupWidget();
        return list ? list : static_cast<QWidget *>(edit);
    };
    for (const QChar key : path) {
        QTest::keyClicks(key_target(), QString(key));
        QTest::qWait(pause_ms);
    }
    QTest::keyClick(key_target(), Qt::Key_Return);
    if (QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 1000))
        return true;
    dialog->reject();
    return false;
}

// Reads the text of the next message box and presses its default button.
class MessageAnswer : public ModalAnswer<QMessageBox> {
public:
    MessageAnswer()
        : ModalAnswer<QMessageBox>([this](QMessageBox *box) {
              text = box->text();
              title = box->windowTitle();
              icon = box->icon();
              box->defaultButton() ? box->defaultButton()->click() : box->accept();
          })
    {
    }
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

