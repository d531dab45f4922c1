#pragma once
// Helpers of the tests that drive the window: reach into what only the
// window has, answer modal dialogs, and type into the file dialogs.
#include "support.h"
#include "window/main.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

struct TquarnelTestAccess {
    static DarkCorrection &model(Tquarnel &w) { return w.model_; }
    static Settings &settings(Tquarnel &w) { return w.settings; }
    static void process_dark_frame(Tquarnel &w) { w.process_dark_frame(); }

    // Puts both pictures in place as a successful load of each would.
    static void set_pictures(Tquarnel &w, const QImage &dark, const QImage &test)
    {
        w.model_.set_dark(dark);
        w.model_.set_test(test);
        w.dark_frame_image->set_bitmap(dark);
        w.test_image->set_bitmap(test);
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

// Types a name into a Qt file dialog's name box key by key, as a person
// does, until its completion list is open, and presses Return where the key
// then goes: to the list.
inline void type_file_name_keys(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, name);
    // The list opens once the folder has been read.
    QTRY_VERIFY(QApplication::activePopupWidget());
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

