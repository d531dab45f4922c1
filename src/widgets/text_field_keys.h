#pragma once
// The keys of a text field and those of the program's menu, kept apart.
//
// A text field (line edit or text view) keeps the editing keys every desktop
// gives it: select all, copy, cut, paste, undo, redo, and the keys that move
// the caret or the selection (Home, End, the arrows, with or without Shift).
// Every other key that one of the program's actions carries goes to that
// action, also where Qt's bindings for the platform would give it to the
// field (on X11 a line edit takes Ctrl+E and Ctrl+U, as Emacs does).
#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

// True for a key that a text field keeps as its own.
bool is_text_editing_key(const QKeyEvent &event);
// The same for a key as a menu action carries it.
bool is_text_editing_key(const QKeyCombination &key);

class TextFieldKeys : public QObject {
public:
    // The actions whose keys go to them; those made later are not seen.
    TextFieldKeys(const QList<QAction *> &program_actions, QObject *parent);

    // Every line edit and text view in the window, as it is now, takes its
    // keys through this filter.
    void watch_text_fields(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QPointer<QAction>> actions_;
};
