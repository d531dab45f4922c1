#pragma once
// Helpers of the tests that drive the window: reach into what only the
// window has, answer modal dialogs, and type into the file dialogs.
#include "scale/percent.h"
#include "picture_support.h"
#include "window/main.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

struct TquarnelTestAccess {
    static Settings &settings(Tquarnel &w) { return w.settings; }
    // The scale as a hand on the controls would set it.
    static void set_scale(Tquarnel &w, int k) { w.full_track->setValue(slider_inverse(k)); }

    // Puts the pictures in place as a successful load of each would.
    static void set_dark(Tquarnel &w, const QImage &dark)
    {
        w.model_.set_dark(dark);
        w.show_pictures(Tquarnel::ShownChange::dark);
    }
    static void set_test(Tquarnel &w, const QImage &test)
    {
        w.model_.set_test(test);
        w.show_pictures(Tquarnel::ShownChange::test);
    }
    static void set_pictures(Tquarnel &w, const QImage &dark, const QImage &test)
    {
        set_dark(w, dark);
        set_test(w, test);
    }
};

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

// Puts a file name into a Qt file dialog's name box and presses Enter. The
// name is set whole: typed key by key, the box's completion list may open
// and take the Enter, depending on how far the folder has been read.
inline void type_file_name(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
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
    // The list works only for a box that took the focus, as a person's has;
    // the offscreen platform does not always activate a dialog shown again.
    edit->setFocus();
    QFocusEvent focus_in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(edit, &focus_in);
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

