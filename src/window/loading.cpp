#include "window/main_window.h"

#include "formats/picture_file.h"
#include "formats/picture_load_job.h"
#include "formats/picture_save_job.h"
#include "platform/file_name.h"
#include "imaging/clipped_share.h"
#include "widgets/error_box.h"
#include "platform/errors.h"
#include "scale/percent.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QToolTip>
#include <algorithm>

namespace {

// Exports larger than this, in bytes of samples, are written off the GUI
// thread: a 24-bit picture of about 0.7 megapixels, a few tens of
// milliseconds of writing.
constexpr qint64 background_export_bytes = qint64{2} << 20;

// The first of scale-dark-frame-0000, -0001, ... that names no file in the
// folder yet, so that a second export does not meet the question about
// replacing the first; when all are taken, the first, and the question.
QString free_export_name(const QDir &folder, const QString &suffix)
{
    for (int number = 0; number <= 9999; ++number) {
        const QString name = QStringLiteral("scale-dark-frame-%1").arg(number, 4, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(folder.filePath(name + QLatin1Char('.') + suffix)))
            return name;
    }
    return QStringLiteral("scale-dark-frame-0000");
}

} // namespace

void Tquarnel::load_image(Role which, const QString &folder)
{
    // An empty folder leaves the dialog where it was last. The dialog is
    // shared: it offers the file last loaded as this picture, never the
    // other one.
    if (!folder.isEmpty())
        open_image->setDirectory(folder);
    open_image->setWindowTitle(QLatin1String(which == Role::dark_frame   ? dialog_titles::open_dark_frame
                                             : which == Role::test_image ? dialog_titles::open_test_image
                                                                         : dialog_titles::open_bias_frame));
    const QString &last_file = which == Role::dark_frame ? last_dark_file
        : which == Role::test_image                      ? last_test_file
                                                         : last_bias_file;
    open_image->offer_file(last_file.isEmpty() ? QString() : QFileInfo(last_file).fileName());
    if (open_image->exec() == QDialog::Accepted)
        load_file(which, open_image->selectedFiles().value(0));
}

void Tquarnel::load_file(Role which, const QString &path)
{
    // A bias frame has no view of its own.
    const QSize view_size = which == Role::dark_frame ? dark_frame_image->size()
        : which == Role::test_image                   ? test_image->size()
                                                      : QSize(0, 0);
    // The first pair's processing takes its buffers from the load that
    // completes it, made off the GUI thread.
    const bool completes_pair = !model_.both_loaded()
        && (which == Role::test_image || (which == Role::dark_frame && model_.test_loaded()));
    // What was saved is no longer what the window is about.
    saved_text.clear();
    // Of the kind the pair computes in: float where a float dark frame meets
    // integer samples.
    PictureLoadJob::SpareMaker spare;
    const Picture &partner = which == Role::dark_frame ? model_.test_as_loaded() : model_.dark_as_loaded();
    if (completes_pair && !partner.is_null()) {
        spare = [dark = which == Role::dark_frame, type = partner.sample_type(),
                 channels = partner.channels()](const Picture &picture) {
            return spare_buffers_for_pair(picture, dark, type, channels);
        };
    } else if (completes_pair) {
        spare = [](const Picture &picture) { return spare_buffers_like(picture); };
    }
    loads->start(
        int(which), path, room_for(which),
        [view_size](QSize picture_size) {
            return view_size.isEmpty() ? QSize(0, 0) : ImageView::shown_size(picture_size, view_size);
        },
        std::move(spare));
    show_work();
}

int Tquarnel::loads_running() const
{
    return loads->running();
}

bool Tquarnel::export_running() const
{
    return export_job->running();
}

qint64 Tquarnel::room_for(Role which) const
{
    // The pair's limit is of the pictures as loaded.
    return room_beside(which == Role::dark_frame ? model_.test_as_loaded() : model_.dark_as_loaded());
}

void Tquarnel::take_loaded(Role which, const QString &path, LoadedPicture &loaded)
{
    // A picture that cannot be processed leaves the model and the views as
    // they were. The other picture may have come while this one was read:
    // the limit for both is checked again beside it, unless this one closes
    // it (see DarkCorrection) and so has the room for one.
    const Picture &read = loaded.picture;
    const Picture &other = which == Role::dark_frame ? model_.test_as_loaded() : model_.dark_as_loaded();
    const bool pairs = which == Role::bias_frame
        || (which == Role::dark_frame ? can_pair(read, other) : can_pair(other, read));
    if (!read.is_null())
        check_picture_bytes(read.width(), read.height(), read.channels(), sample_bytes(read.sample_type()),
                            sample_kind_text(read.sample_type(), read.channels()),
                            pairs ? room_for(which) : room_beside(Picture()));
    const QFileInfo file(path);
    if (which == Role::bias_frame) {
        model_.set_bias(std::move(loaded.picture), file.absoluteFilePath());
        last_bias_file = file.absoluteFilePath();
        settings.bias_frame_folder = file.absolutePath();
        // The scaled and corrected pictures change as with a new scale.
        show_pictures(ShownChange::scale);
        show_bias();
        return;
    }
    Displaced displaced;
    if (which == Role::dark_frame) {
        // A camera raw dark frame's black level comes and goes with it, in
        // the model.
        displaced = model_.set_dark(std::move(loaded.picture), std::move(loaded.spare));
        last_dark_file = file.absoluteFilePath();
        settings.dark_frame_folder = file.absolutePath();
    } else {
        displaced = model_.set_test(std::move(loaded.picture), std::move(loaded.spare));
        last_test_file = file.absoluteFilePath();
        settings.test_image_folder = file.absolutePath();
    }
    remember_recent_file(which, file.absoluteFilePath());
    show_pictures(which == Role::dark_frame ? ShownChange::dark : ShownChange::test, &loaded);
    if (!displaced.closed.is_null()) {
        (which == Role::dark_frame ? last_test_file : last_dark_file).clear();
        show_pictures(which == Role::dark_frame ? ShownChange::test : ShownChange::dark);
    }
    show_titles();
    show_closable();
    // How the dark frame is read, and the bias in force, may follow either picture.
    show_bias();
    say_displaced(displaced, which);
}

void Tquarnel::show_closable()
{
    close_dark_frame_action->setEnabled(model_.dark_loaded());
    close_test_image_action->setEnabled(model_.test_loaded());
}

void Tquarnel::say_displaced(const Displaced &displaced, Role which)
{
    const auto kind = [](const Picture &picture) {
        return sample_kind_text(picture.sample_type(), picture.channels());
    };
    const Picture &now = which == Role::dark_frame ? model_.dark_picture() : model_.test_picture();
    QStringList lines;
    if (!displaced.closed.is_null())
        lines << picture_closed_text(which == Role::dark_frame, QFileInfo(displaced.closed.origin().path).fileName(),
                                     kind(displaced.closed), kind(now));
    const Bias &dropped = displaced.dropped_bias;
    if (!dropped.frame.is_null())
        lines << bias_frame_dropped_text(QFileInfo(dropped.frame_file).fileName(), picture_kind_text(dropped.frame),
                                         picture_kind_text(model_.dark_as_loaded()));
    else if (dropped.in_force())
        lines << pedestal_dropped_text(QString::number(dropped.pedestal, 'g', 15), kind(model_.dark_as_loaded()));
    if (lines.isEmpty())
        return;
    // Said where it stays in sight without a box to dismiss.
    saved_text = lines.join(QStringLiteral("; "));
    show_work();
}

void Tquarnel::close_picture(Role which)
{
    if (which == Role::dark_frame) {
        model_.close_dark();
        last_dark_file.clear();
    } else {
        model_.close_test();
        last_test_file.clear();
    }
    // Without a dark frame the right view shows the test image as loaded.
    show_pictures(which == Role::dark_frame ? ShownChange::dark : ShownChange::test);
    if (which == Role::dark_frame)
        show_pictures(ShownChange::test);
    show_titles();
    show_closable();
    show_bias();
}

void Tquarnel::show_work()
{
    // The file names, in the corner where an export's confirmation stands.
    QStringList work;
    for (const QString &path : loads->running_paths())
        work << QStringLiteral("Loading %1\u2026").arg(QFileInfo(path).fileName());
    if (export_job->running())
        work << QStringLiteral("Saving %1\u2026").arg(QFileInfo(export_job->path()).fileName());
    status_label->setText(work.isEmpty() ? saved_text : work.join(QStringLiteral("  ")));
    // The menu bar sizes its corner only when it is given one: given again,
    // it makes room for the whole text.
    menu_bar->setCornerWidget(status_label, Qt::TopRightCorner);
    // One export at a time: the file is written whole before another starts.
    export_action->setEnabled(!export_job->running());
    SpeedButton1->setEnabled(!export_job->running());
    // The pointer says the program works; it still answers.
    const bool busy = !work.isEmpty();
    if (busy != busy_pointer) {
        busy_pointer = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    }
}

void Tquarnel::open_files(const QStringList &paths)
{
    // Three files selected in a file manager: the first two load, and the
    // box says which were left out, before any box of theirs.
    if (paths.size() > 2)
        queue_error_box(too_many_files(paths).message());
    const Role order[] = {Role::dark_frame, Role::test_image};
    for (qsizetype i = 0; i < std::min<qsizetype>(paths.size(), 2); ++i)
        run_guarded([&] { load_file(order[i], paths[i]); });
}

namespace {

// The one local file a drag carries, or nothing. The name is taken from the
// address's bytes: toLocalFile() loses those that are not UTF-8.
QString dragged_file(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return QString();
    const QUrl url = data->urls().front();
    if (!url.host().isEmpty())
        return url.toLocalFile();
    return file_name_from_bytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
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
    case QEvent::ToolTip:
        // The clipped share takes a pass over the pictures: it is counted
        // only when the tooltip is asked for, for pictures that share an area.
        if (view == test_image && model_.both_loaded() && !model_.common_size().isEmpty()) {
            const double share =
                clipped_share_of_pictures(model_.dark_picture(), model_.bias(), model_.test_picture(),
                                          model_.scale());
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               view->toolTip()
                                   + QStringLiteral("\n%1 % of samples clipped at zero").arg(share * 100, 0, 'f', 2),
                               view);
            return true;
        }
        return QWidget::eventFilter(watched, event);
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
        // Shift held over the dark frame: the file is its master bias frame.
        const bool bias = view == dark_frame_image && (drop->modifiers() & Qt::ShiftModifier);
        run_guarded([&] {
            load_file(bias ? Role::bias_frame : view == dark_frame_image ? Role::dark_frame : Role::test_image,
                      path);
        });
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// A cancelled dialog changes nothing: the picture on screen stays loaded.
void Tquarnel::load_dark_frame_buttonClick()
{
    load_image(Role::dark_frame, settings.dark_frame_folder);
}

void Tquarnel::load_test_image_buttonClick()
{
    load_image(Role::test_image, settings.test_image_folder);
}

void Tquarnel::SpeedButton1Click()
{
    save_dark_frame();
}

void Tquarnel::load_bias_actionTriggered()
{
    load_image(Role::bias_frame, settings.bias_frame_folder);
}

void Tquarnel::set_pedestal(const QString &adu)
{
    const QString text = adu.trimmed();
    if (text.isEmpty()) {
        if (model_.bias().frame.is_null())
            model_.clear_bias();
    } else {
        // A value refused leaves the box showing the bias in force.
        const auto shown = qScopeGuard([this] { show_bias(); });
        bool is_number = false;
        const double value = text.toDouble(&is_number);
        if (!is_number)
            throw not_a_floating_point_value(text);
        model_.set_pedestal(value);
    }
    show_pictures(ShownChange::scale);
    show_bias();
}

void Tquarnel::pedestal_editReturn()
{
    set_pedestal(pedestal_edit->text());
}

void Tquarnel::clear_bias_buttonClick()
{
    model_.clear_bias();
    show_pictures(ShownChange::scale);
    show_bias();
}

void Tquarnel::show_bias()
{
    const Bias &bias = model_.bias();
    QString text = QStringLiteral("Bias: none");
    QString full = QStringLiteral("No bias: the whole dark frame is scaled (Ctrl+B loads a master bias frame)");
    if (!bias.frame.is_null()) {
        text = QStringLiteral("Bias: %1").arg(QFileInfo(bias.frame_file).fileName());
        full = QStringLiteral("Master bias frame %1, kept out of the scaling").arg(QDir::toNativeSeparators(bias.frame_file));
    } else if (bias.black_level) {
        text = QStringLiteral("Bias: black level %1 ADU").arg(bias.pedestal);
        full = QStringLiteral("The camera's black level, %1 ADU, kept out of the scaling").arg(bias.pedestal);
    } else if (bias.in_force()) {
        text = QStringLiteral("Bias: pedestal %1 ADU").arg(bias.pedestal);
        full = QStringLiteral("A pedestal of %1 ADU, kept out of the scaling").arg(bias.pedestal);
    }
    // A master normalised to 0..1 beside integer samples is read in ADU.
    const auto read_as_share = [](float full_scale) {
        return QStringLiteral("read as 0..1, \u00d7 %1").arg(double(full_scale));
    };
    const QString override_hint = QStringLiteral(" (a card BUNIT = 'ADU' would keep its samples as they are)");
    if (model_.bias_full_scale() != 0.0f) {
        text += QStringLiteral(", ") + read_as_share(model_.bias_full_scale());
        full += QStringLiteral("; its samples lie within 0..1 and are ") + read_as_share(model_.bias_full_scale())
            + override_hint;
    }
    if (model_.dark_full_scale() != 0.0f) {
        text += QStringLiteral("; dark frame ") + read_as_share(model_.dark_full_scale());
        full += QStringLiteral("; the dark frame's samples lie within 0..1 and are ")
            + read_as_share(model_.dark_full_scale()) + override_hint;
    }
    bias_label->setText(bias_label->fontMetrics().elidedText(text, Qt::ElideMiddle, bias_label->width()));
    bias_label->setToolTip(full);
    bias_label->setAccessibleDescription(full);
    bias_label->setAccessibleName(text);
    clear_bias_button->setEnabled(bias.in_force());
    if (bias.frame.is_null() && bias.in_force())
        pedestal_edit->setText(QString::number(bias.pedestal));
    else
        pedestal_edit->clear();
}

void Tquarnel::save_dark_frame()
{
    const Picture &scaled = model_.scaled_picture();
    if (scaled.is_null()) {
        QMessageBox::information(this, QStringLiteral("Quarnel"), nothing_to_export_text());
        return;
    }
    save_dark_frame_dialog->setWindowTitle(QLatin1String(dialog_titles::export_scaled_dark_frame));
    // The folder of the last export (or the one dark.ini names), while it
    // is there; else beside the dark frame.
    if (!settings.new_dark_frame_folder.isEmpty() && QFileInfo(settings.new_dark_frame_folder).isDir())
        save_dark_frame_dialog->setDirectory(settings.new_dark_frame_folder);
    else if (!last_dark_file.isEmpty())
        save_dark_frame_dialog->setDirectory(QFileInfo(last_dark_file).absolutePath());
    // The dark frame's own kind of file first; the chosen kind's first
    // extension is the one a name without any gets, before the dialog asks
    // about replacing.
    const QString suffix = export_file_suffix(scaled);
    const QStringList filters = export_file_filters(scaled);
    save_dark_frame_dialog->setNameFilters(filters);
    const auto chosen_suffix = [this] { return filter_suffix(save_dark_frame_dialog->selectedNameFilter()); };
    // A name typed with the extension of another kind offered is written as that kind.
    save_dark_frame_dialog->set_saved_name(
        [chosen_suffix, filters](const QString &typed) { return export_file_name(typed, chosen_suffix(), filters); });
    save_dark_frame_dialog->selectFile(free_export_name(save_dark_frame_dialog->directory(), suffix));
    if (save_dark_frame_dialog->exec() != QDialog::Accepted)
        return;
    const QString path = export_file_name(save_dark_frame_dialog->selectedFiles().value(0), chosen_suffix(), filters);
    const Bias &bias = model_.bias();
    const ScaleNote note{int_percent(model_.scale()), model_.scale(), QFileInfo(last_dark_file).fileName(),
                         bias.frame.is_null() ? QString() : QFileInfo(bias.frame_file).fileName(), bias.pedestal};
    saved_text.clear();
    show_work();
    // A large picture is written off the GUI thread, from the samples as
    // they are now: the model writes its next scaled dark frame elsewhere
    // while they are shared.
    if (qint64(scaled.stride()) * scaled.height() > background_export_bytes) {
        export_job->start(path, scaled, note);
        show_work();
        return;
    }
    save_picture(path, scaled, note);
    export_saved(path);
}

void Tquarnel::export_saved(const QString &path)
{
    settings.new_dark_frame_folder = QFileInfo(path).absolutePath();
    // Said where it stays in sight without a box to dismiss, for a while.
    saved_text = QStringLiteral("Saved %1").arg(QFileInfo(path).fileName());
    saved_text_timer->start();
    show_work();
}
