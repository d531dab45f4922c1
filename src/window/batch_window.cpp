/*
 * Keeps a list of lights, runs them as one batch and shows each result as it arrives. lights_,
 * rows_ and the table's rows share one index: add_lights extends all three together, Clear empties
 * them, and show_row writes to the index the job reports. start() gathers the choices into a Batch
 * and hands it to job_, whose light_done and finished signals lead to show_row and show_end.
 * During a run set_running disables the controls that would change the list, and add_lights
 * returns at once, so the indices stay valid until the end.
 */
#include "window/batch_window.h"

#include "formats/picture_file.h"
#include "formats/picture_file.h"
#include "scale/percent.h"
#include "widgets/error_box.h"
#include "platform/errors.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QSplitter>
#include <QVBoxLayout>
#include <thread>

namespace {

// The table's columns from left to right. The header labels in the constructor and the texts in
// show_row are matched to these by position, so a new column has to go into all three at the same
// place. column_count stays last, as it gives the number of columns.
enum Column { file, percent, k, good_from, good_to, noise_before, noise_after, clipped, exposure, temperature,
              date_obs, status, column_count };

// Significant digits, not decimals: 12.3456 with 4 digits gives "12.35". A missing value gives an
// empty cell, which keeps it apart from a measured 0.
QString optional_text(const std::optional<double> &value, int digits)
{
    return value ? QString::number(*value, 'g', digits) : QString();
}

QString percent_text(const std::optional<int> &k)
{
    return k ? QString::number(*k * 100.0 / 255, 'f', 1) : QString();
}

// "1 min 20 s", "45 s", "2 h 5 min".
QString duration_text(qint64 seconds)
{
    // The remainder is taken before the division by 60: 3725 s leaves 125 s after the full hour,
    // which gives "1 h 2 min". The odd seconds are dropped from an hour up.
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds >= 60)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 s").arg(seconds);
}

} // namespace

// Qt::Window makes this a window of its own although it has a parent, which still deletes it. The
// widgets come first, then the layouts, then the connections; the last two calls set the state
// that depends on the job and the model.
BatchWindow::BatchWindow(const DarkCorrection &model, std::function<QString()> dark_file, QWidget *parent)
    : QWidget(parent, Qt::Window), model_(model), dark_file_(std::move(dark_file))
{
    setWindowTitle(QStringLiteral("Batch"));
    // Left open, this window does not keep the application running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);

    add_files_button = new QPushButton(QStringLiteral("Add lights\u2026"), this);
    add_folder_button = new QPushButton(QStringLiteral("Add folder\u2026"), this);
    clear_button = new QPushButton(QStringLiteral("Clear"), this);
    output_folder_edit = new QLineEdit(this);
    output_folder_edit->setPlaceholderText(QStringLiteral("The folder the calibrated lights are written to"));
    choose_output_button = new QPushButton(QStringLiteral("Choose\u2026"), this);
    auto_scale_button = new QRadioButton(QStringLiteral("Best scale for each light"), this);
    current_scale_button = new QRadioButton(this);
    // The two radio buttons have the same parent, so Qt lets just one of them be checked; start()
    // therefore needs to ask only one. The other's text comes from follow_model().
    auto_scale_button->setChecked(true);
    // For lights whose sky lies near zero: added to every corrected sample
    // before the clip at zero (whole ADU for integer lights).
    output_pedestal_box = new QDoubleSpinBox(this);
    output_pedestal_box->setRange(0, 65535);
    output_pedestal_box->setDecimals(2);
    output_pedestal_box->setSuffix(QStringLiteral(" ADU"));
    output_pedestal_box->setToolTip(QStringLiteral("Added to every corrected sample before the clip at zero, for "
                                                   "lights whose sky lies near zero"));
    start_button = new QPushButton(QStringLiteral("Start"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    progress = new QProgressBar(this);
    progress_label = new QLabel(QStringLiteral("Add lights, by button or by dropping files or folders here"), this);
    by_time_box = new QCheckBox(QStringLiteral("By DATE-OBS"), this);
    plot = new BatchPlot(this);
    frames_table = new QTableWidget(0, column_count, this);
    frames_table->setHorizontalHeaderLabels({"Light", "Scale %", "k", "Good from %", "Good to %", "Noise before",
                                             "Noise after", "Clipped %", "EXPTIME", "CCD-TEMP", "DATE-OBS", "Status"});
    frames_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frames_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    frames_table->horizontalHeader()->setStretchLastSection(true);
    frames_table->setToolTip(QStringLiteral("Double-click a light to load it as the test image at its scale"));
    // Frame numbers sit at the ends of names: the middle gives way.
    frames_table->setTextElideMode(Qt::ElideMiddle);
    // The two lists are paired by index, so they need the same length and the same order; a widget
    // added to one alone would shift the names or read past the end.
    const QList<QWidget *> named = {frames_table, add_files_button, add_folder_button, clear_button,
                                    output_folder_edit, choose_output_button, auto_scale_button,
                                    current_scale_button, start_button, cancel_button, progress,
                                    progress_label, by_time_box, plot, output_pedestal_box};
    const QStringList names = {"frames_table", "add_files_button", "add_folder_button", "clear_button",
                               "output_folder_edit", "choose_output_button", "auto_scale_button",
                               "current_scale_button", "start_button", "cancel_button", "progress",
                               "progress_label", "by_time_box", "plot", "output_pedestal_box"};
    for (int i = 0; i < named.size(); ++i)
        named[i]->setObjectName(names[i]);

    auto *lights_row = new QHBoxLayout;
    lights_row->addWidget(add_files_button);
    lights_row->addWidget(add_folder_button);
    lights_row->addWidget(clear_button);
    lights_row->addStretch();
    // The choice of scale in a row of its own: beside the buttons it made
    // the window wider than a small screen at a scale factor of 2.
    auto *scale_row = new QHBoxLayout;
    scale_row->addWidget(auto_scale_button);
    scale_row->addWidget(current_scale_button);
    scale_row->addStretch();
    auto *output_row = new QHBoxLayout;
    output_row->addWidget(new QLabel(QStringLiteral("Output folder:"), this));
    output_row->addWidget(output_folder_edit, 1);
    output_row->addWidget(choose_output_button);
    output_row->addWidget(new QLabel(QStringLiteral("Output pedestal:"), this));
    output_row->addWidget(output_pedestal_box);
    auto *run_row = new QHBoxLayout;
    run_row->addWidget(start_button);
    run_row->addWidget(cancel_button);
    run_row->addWidget(progress, 1);
    auto *plot_row = new QHBoxLayout;
    plot_row->addWidget(progress_label, 1);
    plot_row->addWidget(by_time_box);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(frames_table);
    splitter->addWidget(plot);
    // The rows above are made without a parent; adding them to this layout, which belongs to the
    // window, hands them over to it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lights_row);
    layout->addLayout(scale_row);
    layout->addLayout(output_row);
    layout->addLayout(run_row);
    layout->addLayout(plot_row);
    layout->addWidget(splitter, 1);
    resize(900, 620);

    // A dialog that is cancelled returns an empty list, for which add_lights adds nothing.
    connect(add_files_button, &QPushButton::clicked, this, guarded([this] {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Add lights"), lights_folder(), picture_file_filters().join(QStringLiteral(";;")));
        add_lights(files);
    }));
    connect(add_folder_button, &QPushButton::clicked, this, guarded([this] {
        // Beside the folder last used, which is chosen: the next night's
        // folder is one of its neighbours.
        QFileDialog dialog(this, QStringLiteral("Add a folder of lights"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (const QString near = lights_folder(); !near.isEmpty())
            dialog.selectFile(near);
        // value(0) gives an empty string where the list is empty, instead of failing as an index
        // would.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().value(0).isEmpty())
            add_lights({dialog.selectedFiles().value(0)});
    }));
    connect(clear_button, &QPushButton::clicked, this, guarded([this] {
        lights_.clear();
        rows_.clear();
        frames_table->setRowCount(0);
        plot->set_rows(rows_);
        show_progress();
    }));
    connect(choose_output_button, &QPushButton::clicked, this, guarded([this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Output folder"),
                                                                 output_folder_edit->text());
        // Cancelling the dialog gives an empty string, and the folder entered before stays.
        if (!folder.isEmpty())
            output_folder_edit->setText(folder);
    }));
    // start() refuses a run by throwing, and Qt does not support an exception leaving a slot, so
    // the call goes through guarded.
    connect(start_button, &QPushButton::clicked, this, guarded([this] { start(); }));
    // This only asks the job to stop. The controls stay disabled until the job's finished signal
    // reaches show_end.
    connect(cancel_button, &QPushButton::clicked, this, guarded([this] {
        job_.cancel();
        progress_label->setText(QStringLiteral("Cancelling: the lights in flight are finished and written whole"));
    }));
    connect(by_time_box, &QCheckBox::toggled, this, guarded([this] { plot->set_by_time(by_time_box->isChecked()); }));
    // The table is not sorted, so its row number is also the index into lights_ and rows_. A light
    // that has not been through a run yet is sent as well, with k empty.
    connect(frames_table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) {
                if (row >= 0 && row < int(rows_.size()))
                    emit light_chosen(lights_.value(row), rows_[std::size_t(row)].k);
            });
    connect(&job_, &BatchJob::light_done, this, [this](int index, const FrameRow &row) {
        run_guarded([&] { show_row(index, row); });
    });
    connect(&job_, &BatchJob::finished, this, [this](bool cancelled, const QString &table_error) {
        run_guarded([&] { show_end(cancelled, table_error); });
    });
    // The starting state: Cancel disabled, the other controls enabled, and the current scale
    // written into its radio button.
    set_running(false);
    follow_model();
}

QString BatchWindow::lights_folder() const
{
    // The folder may have gone since it was last used, on a drive taken out for example; then the
    // next choice applies. With no lights and no dark frame the result is empty, and the folder
    // dialog preselects nothing.
    if (!last_folder_.isEmpty() && QFileInfo(last_folder_).isDir())
        return last_folder_;
    if (!lights_.isEmpty())
        return QFileInfo(lights_.front()).absolutePath();
    const QString dark = dark_file_();
    return dark.isEmpty() ? QString() : QFileInfo(dark).absolutePath();
}

void BatchWindow::add_lights(const QStringList &paths)
{
    // The job reports lights by their index in the list it was given, so the list must not change
    // during a run. A drop comes here without passing any of the disabled buttons.
    if (job_.running())
        return;
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // The folder is remembered for the dialogs even if nothing in it joins the list. A path to
        // a file counts as the folder that holds it.
        if (!path.isEmpty())
            last_folder_ = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        if (info.isDir()) {
            // Only files directly in the folder whose names match the picture patterns are taken,
            // sorted by name; folders inside it are not searched.
            for (const QFileInfo &entry : QDir(path).entryInfoList(picture_name_patterns(), QDir::Files, QDir::Name))
                files << entry.absoluteFilePath();
        } else if (!path.isEmpty()) {
            files << info.absoluteFilePath();
        }
    }
    for (const QString &file : std::as_const(files)) {
        // lights_ grows within this loop, so a file named twice in one call, say by itself and
        // through its folder, is also caught. The comparison works because the paths were made
        // absolute above.
        if (lights_.contains(file))
            continue;
        lights_ << file;
        FrameRow row;
        row.file = file;
        rows_.push_back(row);
        const int at = frames_table->rowCount();
        frames_table->insertRow(at);
        // Each cell gets its item now, empty as yet: start() and show_row call setText on the
        // items without asking whether they exist.
        for (int c = 0; c < column_count; ++c)
            frames_table->setItem(at, c, new QTableWidgetItem);
        // The loop variable hides the enumerator of the same name, hence Column:: in front of it.
        frames_table->item(at, Column::file)->setText(QFileInfo(file).fileName());
        frames_table->item(at, Column::file)->setToolTip(file);
    }
    // With /night/a.fits as the first light this proposes /night/calibrated. A folder already
    // entered is left alone.
    if (output_folder_edit->text().isEmpty() && !lights_.isEmpty())
        output_folder_edit->setText(QDir(QFileInfo(lights_.front()).absolutePath()).filePath(QStringLiteral("calibrated")));
    show_progress();
}

void BatchWindow::finish_now()
{
    job_.finish_now();
}

void BatchWindow::follow_model()
{
    // Only the label follows the model. A run takes its fixed scale once, in start(), so moving
    // the scale during a run changes this text but not the lights being written.
    current_scale_button->setText(
        QStringLiteral("The current scale (%1 %)").arg(QString::number(int_percent(model_.scale()), 'f', 1)));
}

void BatchWindow::set_running(bool running)
{
    // The casts give the list one element type, which a braced list in a loop needs. The table,
    // the plot and its check box are left out, as they only show results and stay usable during a
    // run.
    for (QWidget *control : {static_cast<QWidget *>(add_files_button), static_cast<QWidget *>(add_folder_button),
                             static_cast<QWidget *>(clear_button), static_cast<QWidget *>(output_folder_edit),
                             static_cast<QWidget *>(choose_output_button), static_cast<QWidget *>(auto_scale_button),
                             static_cast<QWidget *>(current_scale_button), static_cast<QWidget *>(start_button),
                             static_cast<QWidget *>(output_pedestal_box)})
        control->setEnabled(!running);
    cancel_button->setEnabled(running);
}

void BatchWindow::start()
{
    // All the checks throw before anything in the window changes, so a refused start leaves the
    // results of the run before in the table and the plot.
    if (!model_.dark_loaded() || model_.dark_picture().is_null())
        throw batch_needs_dark_frame();
    if (lights_.isEmpty())
        throw batch_needs_lights();
    BatchSettings settings;
    settings.dark_path = dark_file_();
    // A folder name made of spaces alone becomes empty here and is refused like a missing one.
    settings.output_folder = output_folder_edit->text().trimmed();
    if (settings.output_folder.isEmpty())
        throw batch_needs_output_folder();
    settings.lights = lights_;
    // Left unset, the fixed scale means that each light gets its own best scale.
    if (current_scale_button->isChecked())
        settings.fixed_scale = model_.scale();
    settings.output_pedestal = output_pedestal_box->value();
    // Files in the folder are never replaced from the window.
    // The masters as loaded: each light pairs with them by its own kind.
    auto batch = std::make_shared<const Batch>(settings, model_.dark_as_loaded(), model_.bias_as_loaded());
    // The folder is made ready before the job starts on the first light. hardware_concurrency()
    // may return 0 where the number of cores is unknown, so the call below asks for at least one.
    batch->prepare_output_folder();
    // One light per core: its read and its write would leave a core idle
    // that a split of one light's passes would not fill.
    job_.start(batch, int(std::max(1u, std::thread::hardware_concurrency())));
    // Fresh rows replace those of an earlier run, one for each light. Until show_row fills a row
    // its status is empty, by which show_end tells a light that was not reached from one that
    // failed.
    rows_.assign(std::size_t(lights_.size()), FrameRow());
    // Clearing begins after the file column, so the names of the lights stay readable while they
    // wait.
    for (int r = 0; r < frames_table->rowCount(); ++r)
        for (int c = Column::percent; c < column_count; ++c)
            frames_table->item(r, c)->setText(QString());
    plot->set_rows(rows_);
    // Both are set before show_progress, which works out the remaining time from them.
    done_ = 0;
    started_at_ms_ = QDateTime::currentMSecsSinceEpoch();
    set_running(true);
    show_progress();
}

// Lights worked on side by side can finish in any order, so the index, not the count of finished
// lights, says which row to fill. It must lie within lights_, which holds as the list is fixed
// during a run.
void BatchWindow::show_row(int index, const FrameRow &row)
{
    rows_[std::size_t(index)] = row;
    ++done_;
    // One text for each Column, in the same order. Values that a failed light lacks become empty
    // cells. The clipped share is a fraction: 0.0125 is shown as "1.25".
    const QStringList texts = {QFileInfo(row.file).fileName(),
                               row.k ? QString::number(*row.k * 100.0 / 255, 'f', 1) : QString(),
                               row.k ? QString::number(*row.k) : QString(),
                               percent_text(row.good_from),
                               percent_text(row.good_to),
                               optional_text(row.noise_before, 4),
                               optional_text(row.noise_after, 4),
                               row.clipped_share ? QString::number(*row.clipped_share * 100, 'f', 2) : QString(),
                               row.exposure,
                               row.temperature,
                               row.date_obs,
                               row.status};
    for (int c = 0; c < column_count; ++c)
        frames_table->item(index, c)->setText(texts[c]);
    frames_table->item(index, Column::status)->setToolTip(row.status);
    plot->set_rows(rows_);
    // Asked again after each light, since the answer can change either way: one light with a scale
    // but without DATE-OBS is enough to rule out the time axis.
    by_time_box->setEnabled(plot->can_show_by_time());
    show_progress();
}

void BatchWindow::show_progress()
{
    const int count = int(lights_.size());
    // A range from 0 to 0 would turn the bar into Qt's moving busy display, so an empty list still
    // gets a range of 1.
    progress->setRange(0, std::max(count, 1));
    progress->setValue(done_);
    // Outside a run the label is left as it is, so the summary from show_end survives the adding
    // of more lights.
    if (!job_.running())
        return;
    QString text = QStringLiteral("%1 of %2 lights done, %3 left").arg(done_).arg(count).arg(count - done_);
    // The time left assumes the average pace so far: 3 of 12 lights in 60000 ms gives 60000 * 9 /
    // 3 / 1000 = 180 s, shown as "3 min 0 s". Multiplying first keeps the precision of the
    // integers, and without a finished light there is no pace to divide by.
    if (done_ > 0) {
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - started_at_ms_;
        text += QStringLiteral(", about %1 to go").arg(duration_text(elapsed * (count - done_) / done_ / 1000));
    }
    progress_label->setText(text);
}

void BatchWindow::show_end(bool cancelled, const QString &table_error)
{
    set_running(false);
    int failed = 0;
    int calibrated = 0;
    int kept = 0;
    for (const FrameRow &row : rows_) {
        // A failed light has a status but was not calibrated; a row still without a status was
        // never reported and is not counted here.
        failed += !row.status.isEmpty() && !row.calibrated;
        calibrated += row.calibrated;
        kept += row.kept;
    }
    QString text = QStringLiteral("%1 of %2 lights calibrated").arg(calibrated).arg(lights_.size());
    if (kept > 0)
        text += QStringLiteral(" (%1 kept from an earlier run)").arg(kept);
    // After Cancel the rest is what neither count holds: of 10 lights with 6 calibrated and 1
    // failed, 3 were not started.
    text += QStringLiteral(", %1 failed").arg(failed);
    if (cancelled)
        text += QStringLiteral(", %1 not started (cancelled)").arg(lights_.size() - calibrated - failed);
    progress_label->setText(text + QStringLiteral("; ")
                            + (table_error.isEmpty() ? QStringLiteral("the scales are in scales.tsv") : table_error));
    // Sent last, when the controls are enabled again and the summary is in place, so receivers
    // find the window in its final state.
    emit batch_finished();
}

void BatchWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Without acceptance here Qt delivers no drop, so during a run the pointer already shows that
    // nothing can be dropped.
    if (event->mimeData()->hasUrls() && !job_.running())
        event->acceptProposedAction();
}

void BatchWindow::dropEvent(QDropEvent *event)
{
    // Addresses that are not local files are passed over. If none remain, add_lights gets an empty
    // list and adds nothing.
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    run_guarded([&] { add_lights(paths); });
    event->acceptProposedAction();
}
