#pragma once
#include <QFileDialog>
#include <functional>

// A file dialog whose completion list closes with it. The name box's list
// is a window of its own: when Return in the list accepts the dialog, Qt
// hides the dialog but leaves the list on screen, holding the pointer, and
// a dialog that is kept and shown again brings the stale list back.
class FileDialog : public QFileDialog {
    Q_OBJECT
public:
    using QFileDialog::QFileDialog;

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
    std::function<QString(const QString &)> saved_name_;
};
