#include "window/main.h"

#include "imaging/picture_file.h"
#include "platform/errors.h"

#include "platform/error_box.h"

#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <algorithm>

bool Tquarnel::load_image(ImageView *view, const QString &folder)
{
    // An empty folder leaves the dialog where it was last.
    if (!folder.isEmpty())
        open_image->setDirectory(folder);
    if (open_image->exec() != QDialog::Accepted)
        return false;
    load_file(view, open_image->selectedFiles().value(0));
    return true;
}

void Tquarnel::load_file(ImageView *view, const QString &path)
{
    // A picture that fails to load, or that cannot be processed, leaves the
    // model and the views as they were.
    QImage picture = load_picture(path);
    if (view == dark_frame_image)
        model_.set_dark(std::move(picture));
    else
        model_.set_test(std::move(picture));
    show_pictures(view == dark_frame_image ? ShownChange::dark : ShownChange::test);
}

void Tquarnel::open_files(const QStringList &paths)
{
    ImageView *const views[] = {dark_frame_image, test_image};
    for (qsizetype i = 0; i < std::min<qsizetype>(paths.size(), 2); ++i)
        run_guarded([&] { load_file(views[i], paths[i]); });
}

namespace {

// The one local file a drag carries, or nothing.
QString dragged_file(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return QString();
    return data->urls().front().toLocalFile();
}

} // namespace

// A single local file dragged onto the left or the right view loads there,
// as from the dialog; anything else, or a drop elsewhere, is refused, and
// the pointer says so.
bool Tquarnel::eventFilter(QObject *watched, QEvent *event)
{
    auto *view = qobject_cast<ImageView *>(watched);
    if (!view || (view != dark_frame_image && view != test_image))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (dragged_file(drag->mimeData()).isEmpty())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = dragged_file(drop->mimeData());
        if (path.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        run_guarded([&] { load_file(view, path); });
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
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
