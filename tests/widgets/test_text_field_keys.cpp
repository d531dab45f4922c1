// The filter that keeps a text field's editing keys with it and the
// program's keys with the program's actions, on any platform's bindings.
#include "widgets/text_field_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

class TestTextFieldKeys : public QObject {
    Q_OBJECT

private slots:
    // Whether the field takes the key over the shortcuts, as Qt asks it
    // before a key goes anywhere.
    void the_field_keeps_its_keys_and_leaves_the_programs_data()
    {
        QTest::addColumn<QString>("field"); // "line edit" or "read-only text"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("field_takes_it");
        const int ctrl = int(Qt::ControlModifier);
        QTest::newRow("Ctrl+A in a line edit") << "line edit" << int(Qt::Key_A) << ctrl << true;
        // A read-only view takes no key by itself: a program's Ctrl+A would win.
        QTest::newRow("Ctrl+A in read-only text") << "read-only text" << int(Qt::Key_A) << ctrl << true;
        QTest::newRow("Ctrl+C in read-only text") << "read-only text" << int(Qt::Key_C) << ctrl << true;
        QTest::newRow("Ctrl+Z in a line edit") << "line edit" << int(Qt::Key_Z) << ctrl << true;
        QTest::newRow("Shift+Home in a line edit") << "line edit" << int(Qt::Key_Home) << int(Qt::ShiftModifier)
                                                   << true;
        QTest::newRow("typing in a line edit") << "line edit" << int(Qt::Key_5) << 0 << true;
        // The program's keys, Ctrl+E among them, which X11's bindings give a
        // line edit as End.
        QTest::newRow("Ctrl+E in a line edit") << "line edit" << int(Qt::Key_E) << ctrl << false;
        QTest::newRow("Ctrl+G in a line edit") << "line edit" << int(Qt::Key_G) << ctrl << false;
        QTest::newRow("Ctrl+G in read-only text") << "read-only text" << int(Qt::Key_G) << ctrl << false;
    }
    void the_field_keeps_its_keys_and_leaves_the_programs()
    {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, field_takes_it);
        QWidget window;
        auto *edit = new QLineEdit(QStringLiteral("12.5"), &window);
        auto *text = new QPlainTextEdit(QStringLiteral("SIMPLE  = T"), &window);
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QAction export_action(QStringLiteral("Export"));
        export_action.setShortcut(Qt::CTRL | Qt::Key_E);
        QAction analysis_action(QStringLiteral("Scale analysis"));
        analysis_action.setShortcut(Qt::CTRL | Qt::Key_G);
        TextFieldKeys keys({&export_action, &analysis_action}, &window);
        keys.watch_text_fields(&window);
        QWidget *target = field == "line edit" ? static_cast<QWidget *>(edit) : text;
        QKeyEvent event(QEvent::ShortcutOverride, key, Qt::KeyboardModifiers(modifiers),
                        key == Qt::Key_5 ? QStringLiteral("5") : QString());
        event.ignore();
        QApplication::sendEvent(target, &event);
        QCOMPARE(event.isAccepted(), field_takes_it);
    }
};

QTEST_MAIN(TestTextFieldKeys)
#include "test_text_field_keys.moc"
