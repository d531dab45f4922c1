#pragma once
#include <QFileDialog>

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

protected:
    void hideEvent(QHideEvent *event) override;
};
