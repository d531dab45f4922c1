#pragma once
#include <QFileDialog>
#include <functional>

// A file dialog whose completion list closes with it, and that opens the
// path typed in its name box: as typed, or, when only that names no file,
// without the white space around it.
//
// The name box's list is a window of its own: when Return in the list
// accepts the dialog, Qt hides the dialog but leaves the list on screen,
// holding the pointer, and a dialog that is kept and shown again brings the
// stale list back.
//
// While a path is typed key by key, Qt selects in the file list every
// existing path the text names on the way (the folders of the path, the
// dialog's own folder among them) and unselects only what its folder model
// already counts as selected rows. While that model is still reading a
// folder, the folder typed on the way is missed and stays selected. On
// Return, Qt takes the list's selection before the typed text, finds a
// folder in it, enters that folder (the one already shown) and empties the
// name box: the dialog stays open and the path is lost. Here the selection
// is made to name exactly what the typed text names, after every keystroke.
class FileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit FileDialog(QWidget *parent = nullptr);

    // Puts the name in the name box; an empty name empties it, where
    // selectFile() would leave the last name there.
    void offer_file(const QString &name);

    // Saving: what a typed name becomes before the dialog takes it, so that
    // the question about replacing a file asks about the file written. A
    // folder's name is left alone: the dialog opens that folder.
    void set_saved_name(std::function<QString(const QString &typed)> saved_name);

public slots:
    void accept() override;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void select_typed_file(const QString &text);
    std::function<QString(const QString &)> saved_name_;
};
