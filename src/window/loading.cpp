#include "window/main.h"

#include "imaging/picture_file.h"
#include "platform/errors.h"

#include <QMessageBox>

bool Tquarnel::load_image(ImageView *view, const QString &folder)
{
    // An empty folder leaves the dialog where it was last.
    if (!folder.isEmpty())
        open_image->setDirectory(folder);
    if (open_image->exec() != QDialog::Accepted)
        return false;
    // A picture that fails to load, or that cannot be processed, leaves the
    // model and the views as they were.
    QImage picture = load_picture(open_image->selectedFiles().value(0));
    if (view == dark_frame_image)
        model_.set_dark(std::move(picture));
    else
        model_.set_test(std::move(picture));
    show_pictures(view == dark_frame_image ? ShownChange::dark : ShownChange::test);
    return true;
}

// A cancelled dialog changes nothing: the picture on screen stays loaded.
void Tquarnel::load_dark_frame_buttonClick()
{
    load_image(dark_frame_image, settings.dark_frame_folder);
}

void Tquarnel::load_test_image_buttonClick()
{
    load_image(test_image, settings.test_image_folder);
}

void Tquarnel::SpeedButton1Click()
{
    save_dark_frame();
}

void Tquarnel::save_dark_frame()
{
    if (model_.scaled().isNull()) {
        QMessageBox::information(this, QStringLiteral("Quarnel"), nothing_to_export_text());
        return;
    }
    save_dark_frame_dialog->setWindowTitle(QStringLiteral("Export images"));
    if (!settings.new_dark_frame_folder.isEmpty())
        save_dark_frame_dialog->setDirectory(settings.new_dark_frame_folder);
    save_dark_frame_dialog->selectFile(QStringLiteral("scale-dark-frame-0000"));
    save_dark_frame_dialog->setDefaultSuffix(QStringLiteral("bmp"));
    if (save_dark_frame_dialog->exec() != QDialog::Accepted)
        return;
    save_bitmap(save_dark_frame_dialog->selectedFiles().value(0), model_.scaled());
}
