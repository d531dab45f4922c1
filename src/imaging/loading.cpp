/*
 * Handles the window's buttons for loading the dark frame and the test image and for exporting the
 * scaled dark frame. Both load buttons go through load_image, which runs the shared open dialog,
 * fills the given view and reports whether a file was chosen. The export writes the bitmap that
 * test_dark_image shows.
 */
#include "window/main.h"

#include "platform/picture_file.h"

#include <QMessageBox>

bool Tquarnel::load_image(ImageView *view, const QString &folder)
{
    // An empty folder leaves the dialog where it was last.
    if (!folder.isEmpty())
        open_image->setDirectory(folder);
    if (open_image->exec() != QDialog::Accepted)
        return false;
    // A picture that fails to load leaves the view as it was.
    view->set_bitmap(load_picture(open_image->selectedFiles().value(0)));
    image_dimensions();
    return true;
}

void Tquarnel::load_dark_frame_buttonClick()
{
    // If loading throws, the assignment is not reached and the flag keeps its earlier value.
    dark_frame_loaded = load_image(dark_frame_image, dark_frame_folder);
}

void Tquarnel::load_test_image_buttonClick()
{
    test_image_loaded = load_image(test_image, test_image_folder);
    // Taken from the view, so after a cancelled dialog this is the bitmap that was already there.
    raw_test_image = test_image->bitmap();
}

void Tquarnel::SpeedButton1Click()
{
    save_dark_frame();
}

void Tquarnel::save_dark_frame()
{
    // Checked before the dialog opens, so nobody picks a name for a file that cannot be written.
    if (test_dark_image->bitmap().isNull()) {
        QMessageBox::information(this, QStringLiteral("Quarnel"),
                                 QStringLiteral("There is no scaled dark frame to export yet."));
        return;
    }
    save_dark_frame_dialog->setWindowTitle(QStringLiteral("Export images"));
    if (!new_dark_frame_folder.isEmpty())
        save_dark_frame_dialog->setDirectory(new_dark_frame_folder);
    save_dark_frame_dialog->selectFile(QStringLiteral("scale-dark-frame-0000"));
    save_dark_frame_dialog->setDefaultSuffix(QStringLiteral("bmp"));
    if (save_dark_frame_dialog->exec() != QDialog::Accepted)
        return;
    save_bitmap(save_dark_frame_dialog->selectedFiles().value(0), test_dark_image->bitmap());
}
