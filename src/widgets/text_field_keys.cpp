#include "widgets/text_field_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

// The clipboard, undo and select-all keys as the platform binds them.
constexpr QKeySequence::StandardKey editing_keys[] = {
    QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,  QKeySequence::Paste,
    QKeySequence::Undo,      QKeySequence::Redo, QKeySequence::Deselect,
};

// The keys that move the caret or the selection, or delete, with any modifier.
bool is_caret_key(int key)
{
    switch (key) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
        return true;
    default:
        return false;
    }
}

bool is_text_field(const QObject *object)
{
    return qobject_cast<const QLineEdit *>(object) || qobject_cast<const QPlainTextEdit *>(object)
        || qobject_cast<const QTextEdit *>(object);
}

} // namespace

bool is_text_editing_key(const QKeyCombination &key)
{
    if (is_caret_key(key.key()))
        return true;
    const QKeySequence pressed(key);
    for (const QKeySequence::StandardKey standard : editing_keys)
        for (const QKeySequence &bound : QKeySequence::keyBindings(standard))
            if (bound == pressed)
                return true;
    return false;
}

bool is_text_editing_key(const QKeyEvent &event)
{
    return is_text_editing_key(event.keyCombination());
}

TextFieldKeys::TextFieldKeys(const QList<QAction *> &program_actions, QObject *parent)
    : QObject(parent)
{
    for (QAction *action : program_actions)
        actions_ << action;
}

void TextFieldKeys::watch_text_fields(QWidget *window)
{
    const auto watch = [this](QWidget *field) {
        field->removeEventFilter(this); // once, however often the window is watched
        field->installEventFilter(this);
    };
    for (QLineEdit *field : window->findChildren<QLineEdit *>())
        watch(field);
    for (QPlainTextEdit *field : window->findChildren<QPlainTextEdit *>())
        watch(field);
    for (QTextEdit *field : window->findChildren<QTextEdit *>())
        watch(field);
}

bool TextFieldKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Before a key reaches the field, Qt asks it whether it takes the key
    // over the shortcuts. A read-only text view takes none, so that a
    // program's Ctrl+A would otherwise win over its select all.
    if (event->type() != QEvent::ShortcutOverride || !is_text_field(watched))
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (is_text_editing_key(*key)) {
        event->accept();
        return true;
    }
    const QKeySequence pressed(key->keyCombination());
    for (const QPointer<QAction> &action : std::as_const(actions_))
        if (action && action->isEnabled() && action->shortcuts().contains(pressed)) {
            event->ignore();
            return true;
        }
    return QObject::eventFilter(watched, event);
}
