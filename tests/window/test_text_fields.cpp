// The editing keys belong to the text field with the focus, in every window;
// the menu's keys are none of them.
#include "widgets/text_field_keys.h"
#include "window/batch_window.h"
#include "window/header_window.h"
#include "window/scale_analysis_window.h"
#include "window_support.h"

#include <QClipboard>
#include <QPlainTextEdit>

namespace {

// The text field of the table's row, its window shown and active.
QWidget *open_field(QuarnelWindow &w, const QString &field)
{
    if (field == "box")
        return ui(w).dark_offset_edit;
    if (field == "pedestal")
        return child<QLineEdit>(w, "pedestal_edit");
    if (field == "output folder") {
        w.findChild<QAction *>("batch_action")->trigger();
        auto *batch = w.findChild<BatchWindow *>();
        return QTest::qWaitForWindowActive(batch) ? batch->output_folder_edit : nullptr;
    }
    w.findChild<QAction *>("header_action")->trigger();
    auto *header = w.findChild<HeaderWindow *>();
    return QTest::qWaitForWindowActive(header) ? header->header_text : nullptr;
}

QString text_of(QWidget *field)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        return edit->text();
    return static_cast<QPlainTextEdit *>(field)->toPlainText();
}

QString selection_of(QWidget *field)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        return edit->selectedText();
    // A text view's selection ends lines with U+2029.
    return static_cast<QPlainTextEdit *>(field)->textCursor().selectedText().replace(QChar(0x2029), u'\n');
}

bool analysis_shown(const QuarnelWindow &w)
{
    const auto *analysis = w.findChild<ScaleAnalysisWindow *>();
    return analysis && analysis->isVisible();
}

} // namespace

class TestTextFields : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void init() { QApplication::clipboard()->clear(); }

    // A person clicks the field, presses Ctrl+A and types: the text typed
    // replaces the field's. A read-only view selects its whole text, which
    // Ctrl+C copies. No window opens on the way.
    void select_all_then_typing_replaces_the_text_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result"); // the field's text after; empty: read-only
        QTest::newRow("percentage box") << "box" << "42" << "42";
        QTest::newRow("pedestal") << "pedestal" << "993" << "993";
        QTest::newRow("batch output folder") << "output folder" << "/tmp/night" << "/tmp/night";
        QTest::newRow("header text") << "header" << "" << "";
    }
    void select_all_then_typing_replaces_the_text()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QuarnelWindow w(dir.path() + QLatin1Char('/'));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        set_pictures(w, noise_image(4, 4, 1), noise_image(4, 4, 2));
        w.set_pedestal(QStringLiteral("7"));
        QWidget *edit = open_field(w, field);
        QVERIFY(edit);
        if (auto *line = qobject_cast<QLineEdit *>(edit); line && line->text().isEmpty())
            line->setText(QStringLiteral("/some/old/folder"));
        const QString before = text_of(edit);
        QVERIFY(!before.isEmpty());
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selection_of(edit), before);
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), before);
        if (!result.isEmpty()) {
            QTest::keyClicks(edit, typed);
            QCOMPARE(text_of(edit), result);
            if (field == "box")
                QCOMPARE(w.model().scale(), percent_int(42).scale);
            // Undo takes the typing back.
            QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(text_of(edit), before);
        }
        QTest::qWait(50);
        QVERIFY(!analysis_shown(w));
    }

    // The other editing keys: Home and End, Shift with the arrows, cut and
    // paste, in the line edits of the main window and of the batch.
    void caret_and_clipboard_keys_edit_the_field_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("percentage box") << "box";
        QTest::newRow("pedestal") << "pedestal";
        QTest::newRow("batch output folder") << "output folder";
    }
    void caret_and_clipboard_keys_edit_the_field()
    {
        QFETCH(QString, field);
        QuarnelWindow w(dir.path() + QLatin1Char('/'));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *edit = qobject_cast<QLineEdit *>(open_field(w, field));
        QVERIFY(edit);
        edit->setFocus();
        edit->setText(QStringLiteral("12.5"));
        // Home, then Shift+Right twice: "12", copied.
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(edit->selectedText(), "12");
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), "12");
        // End, Shift+Left: "5", pasted over.
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(edit->selectedText(), "5");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), "12.12");
        // The last three cut.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(edit->text(), "12");
        QCOMPARE(QApplication::clipboard()->text(), ".12");
        QTest::qWait(50);
        QVERIFY(!analysis_shown(w));
    }

    // No key of the menu is one a text field keeps: every menu key works
    // from every field, and the fields' own keys stay theirs.
    void no_menu_key_is_an_editing_key()
    {
        QuarnelWindow w(dir.path() + QLatin1Char('/'));
        const QList<QAction *> actions = ui(w).menu_bar->findChildren<QAction *>();
        int keys = 0;
        for (const QAction *action : actions)
            for (const QKeySequence &shortcut : action->shortcuts()) {
                ++keys;
                QVERIFY2(!is_text_editing_key(shortcut[0]),
                         qPrintable(action->text() + " has an editing key, " + shortcut.toString()));
            }
        QCOMPARE(keys, 9);
        // The check itself knows the keys the desktop gives text fields.
        for (const QKeyCombination key : {Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_V,
                                          Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_Z,
                                          QKeyCombination(Qt::Key_Home), QKeyCombination(Qt::Key_End),
                                          Qt::SHIFT | Qt::Key_Left})
            QVERIFY2(is_text_editing_key(key), qPrintable(QKeySequence(key).toString()));
    }
};

QTEST_MAIN(TestTextFields)
#include "test_text_fields.moc"
