/*
 * Gathers frames, a combine rule and an output path from the user and has a MasterJob combine the
 * frames into one master file. start() turns the controls into a MasterSettings and hands it to
 * job_, whose signals bring warnings, progress and the outcome back to the status line and the
 * bar. set_running() switches the controls between idle and running, and frames_ is left alone
 * while the job runs. A finished run leaves its path in written_, which the load buttons pass on
 * by signal, so this window needs no knowledge of who loads it.
 */
#include "window/masters_window.h"

#include "formats/picture_file.h"
#include "platform/errors.h"
#include "widgets/error_box.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QVBoxLayout>

namespace {

// The combine box's choices, in its order.
const CombineRule rules[] = {
    {CombineMethod::mean, Rejection::sigma, 3, 3},
    {CombineMethod::mean, Rejection::winsor, 3, 3},
    {CombineMethod::mean, Rejection::none, 3, 3},
    {CombineMethod::median, Rejection::none, 3, 3},
};

} // namespace

MastersWindow::MastersWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Masters"));
    // Left open, this window does not keep the program alive once the other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);

    frames_list = new QListWidget(this);
    frames_list->setToolTip(QStringLiteral("The darks or biases of one camera; drop files here to add them"));
    add_frames_button = new QPushButton(QStringLiteral("Add frames\u2026"), this);
    clear_button = new QPushButton(QStringLiteral("Clear"), this);
    combine_box = new QComboBox(this);
    // The items stand in the order of rules[], which is indexed by currentIndex(): index 3,
    // Median, picks the median entry. A choice added or moved here needs the same change there.
    combine_box->addItems({QStringLiteral("Mean, sigma rejection"), QStringLiteral("Mean, winsorized"),
                           QStringLiteral("Mean"), QStringLiteral("Median")});
    low_box = new QDoubleSpinBox(this);
    high_box = new QDoubleSpinBox(this);
    // These values replace the low and high of the chosen rules[] entry in start(), so the boxes
    // decide the bounds and not the table.
    for (QDoubleSpinBox *box : {low_box, high_box}) {
        box->setRange(0, 20);
        box->setDecimals(2);
        box->setSingleStep(0.5);
        box->setValue(3);
        box->setSuffix(QStringLiteral(" sigma"));
    }
    kind_box = new QComboBox(this);
    // start() reads this box by index: 1 is dark, 2 is bias, and 0 leaves the kind in
    // MasterSettings at its default.
    kind_box->addItems({QStringLiteral("IMAGETYP from the frames"), QStringLiteral("Dark frame"),
                        QStringLiteral("Bias frame")});
    output_edit = new QLineEdit(this);
    output_edit->setPlaceholderText(QStringLiteral("The master's FITS file"));
    choose_output_button = new QPushButton(QStringLiteral("Choose\u2026"), this);
    overwrite_box = new QCheckBox(QStringLiteral("Replace the file if it exists"), this);
    start_button = new QPushButton(QStringLiteral("Make master"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    progress = new QProgressBar(this);
    status_label = new QLabel(QStringLiteral("Add darks or biases, by button or by dropping files here"), this);
    status_label->setWordWrap(true);
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    load_dark_button = new QPushButton(QStringLiteral("Load as dark frame"), this);
    load_bias_button = new QPushButton(QStringLiteral("Load as bias frame"), this);
    // The two lists are paired by position, and the loop runs over the first while indexing the
    // second, so a control added to one needs its name at the same place in the other.
    const QList<QWidget *> named = {frames_list,   add_frames_button, clear_button,   combine_box,
                                    low_box,       high_box,          kind_box,       output_edit,
                                    choose_output_button, overwrite_box, start_button, cancel_button,
                                    progress,      status_label,      load_dark_button, load_bias_button};
    const QStringList names = {"frames_list",   "add_frames_button", "clear_button",   "combine_box",
                               "low_box",       "high_box",          "kind_box",       "output_edit",
                               "choose_output_button", "overwrite_box", "start_button", "cancel_button",
                               "progress",      "status_label",      "load_dark_button", "load_bias_button"};
    for (int i = 0; i < named.size(); ++i)
        named[i]->setObjectName(names[i]);

    auto *frames_row = new QHBoxLayout;
    frames_row->addWidget(add_frames_button);
    frames_row->addWidget(clear_button);
    frames_row->addStretch();
    auto *bounds_row = new QHBoxLayout;
    bounds_row->addWidget(new QLabel(QStringLiteral("below"), this));
    bounds_row->addWidget(low_box);
    bounds_row->addWidget(new QLabel(QStringLiteral("above"), this));
    bounds_row->addWidget(high_box);
    bounds_row->addStretch();
    auto *output_row = new QHBoxLayout;
    output_row->addWidget(output_edit, 1);
    output_row->addWidget(choose_output_button);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Combine:"), combine_box);
    form->addRow(QStringLiteral("Rejection bounds:"), bounds_row);
    form->addRow(QStringLiteral("IMAGETYP:"), kind_box);
    form->addRow(QStringLiteral("Master:"), output_row);
    form->addRow(QString(), overwrite_box);
    auto *run_row = new QHBoxLayout;
    run_row->addWidget(start_button);
    run_row->addWidget(cancel_button);
    run_row->addWidget(progress, 1);
    auto *load_row = new QHBoxLayout;
    load_row->addStretch();
    load_row->addWidget(load_dark_button);
    load_row->addWidget(load_bias_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(frames_row);
    layout->addWidget(frames_list, 1);
    layout->addLayout(form);
    layout->addLayout(run_row);
    layout->addWidget(status_label);
    layout->addLayout(load_row);
    resize(640, 560);

    connect(add_frames_button, &QPushButton::clicked, this, guarded([this] {
        add_frames(QFileDialog::getOpenFileNames(this, QStringLiteral("Add frames"), QString(),
                                                 picture_file_filters().join(QStringLiteral(";;"))));
    }));
    connect(clear_button, &QPushButton::clicked, this, guarded([this] {
        if (job_.running())
            return;
        // The paths and the visible rows are emptied together, as add_frames() fills them
        // together; the output path stays.
        frames_.clear();
        frames_list->clear();
    }));
    connect(choose_output_button, &QPushButton::clicked, this, guarded([this] {
        // The dialog does not ask about an existing file because overwrite_box settles that,
        // through settings.overwrite.
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Master file"), output_edit->text(),
                                                          QStringLiteral("FITS (*.fits *.fit *.fts *.fz)"), nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        // A cancelled dialog returns an empty name, and the path already in the box is kept.
        if (!file.isEmpty())
            output_edit->setText(file);
    }));
    connect(combine_box, &QComboBox::currentIndexChanged, this, guarded([this] { show_rule_controls(); }));
    connect(start_button, &QPushButton::clicked, this, guarded([this] { start(); }));
    connect(cancel_button, &QPushButton::clicked, this, guarded([this] {
        // The controls are not released here; that is left to the finished and failed handlers,
        // which call set_running(false).
        job_.cancel();
        status_label->setText(QStringLiteral("Cancelling: nothing is written"));
    }));
    connect(load_dark_button, &QPushButton::clicked, this, [this] { emit load_as_dark_frame(written_); });
    connect(load_bias_button, &QPushButton::clicked, this, [this] { emit load_as_bias_frame(written_); });
    connect(&job_, &MasterJob::warned, this, [this](const QStringList &warnings) {
        // Kept so that the finished handler can list the warnings again, as its summary replaces
        // this text.
        warnings_ = warnings;
        status_label->setText(warnings.isEmpty() ? QStringLiteral("Combining")
                                                 : QStringLiteral("Warning: ") + warnings.join(QStringLiteral("\nWarning: ")));
    });
    connect(&job_, &MasterJob::progressed, this, [this](int done, int total) {
        // The first report ends the busy display that start() set with an empty range; 3 of 12
        // then shows a quarter.
        progress->setRange(0, total);
        progress->setValue(done);
    });
    connect(&job_, &MasterJob::finished, this, [this](const QString &output, const MasterSummary &summary) {
        set_running(false);
        written_ = output;
        QStringList lines = warnings_;
        for (QString &line : lines)
            line.prepend(QStringLiteral("Warning: "));
        // The first arg() fills %1 and %2 with file name and rule, the next %3, the last %4 and
        // %5. The share is a fraction, so 0.00125 reads 0.125 %. Winsorizing pulls outlying
        // samples in and keeps them, hence the other verb.
        lines << QStringLiteral("%1 written: %2 of %3 frames, %4 % of the samples %5")
                     .arg(QFileInfo(output).fileName(), combine_rule_text(summary.rule))
                     .arg(summary.frames)
                     .arg(QString::number(summary.rejected_share * 100, 'f', 3),
                          summary.rule.rejection == Rejection::winsor ? QStringLiteral("replaced")
                                                                      : QStringLiteral("rejected"));
        status_label->setText(lines.join(u'\n'));
        load_dark_button->setEnabled(true);
        load_bias_button->setEnabled(true);
    });
    connect(&job_, &MasterJob::failed, this, [this](const QString &message) {
        // The load buttons stay disabled after a failure: the start of the run switched them off
        // and emptied written_.
        set_running(false);
        status_label->setText(QStringLiteral("Nothing written: ") + message);
    });
    // Also sets the bounds boxes to suit the first rule. The idle state leaves the load buttons as
    // they are, so they are switched off separately.
    set_running(false);
    // Nothing to load before a master is written.
    load_dark_button->setEnabled(false);
    load_bias_button->setEnabled(false);
}

void MastersWindow::add_frames(const QStringList &paths)
{
    if (job_.running())
        return;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        // Made absolute so that a relative and a full path to the same file compare equal and the
        // frame counts once.
        const QString file = QFileInfo(path).absoluteFilePath();
        if (frames_.contains(file))
            continue;
        frames_ << file;
        // Constructed with the list as parent, the item adds itself to it and belongs to it. The
        // tooltip tells apart frames of the same name from different folders.
        auto *item = new QListWidgetItem(QFileInfo(file).fileName(), frames_list);
        item->setToolTip(file);
    }
    // Proposes a name beside the first frame, /data/darks/a.fits giving /data/darks/master.fits,
    // but leaves a path that is already there.
    if (output_edit->text().isEmpty() && !frames_.isEmpty())
        output_edit->setText(QDir(QFileInfo(frames_.front()).absolutePath()).filePath(QStringLiteral("master.fits")));
    status_label->setText(QStringLiteral("%1 frames").arg(frames_.size()));
}

void MastersWindow::show_rule_controls()
{
    // The index is valid because the box is filled before this is first called.
    const bool rejecting = rules[combine_box->currentIndex()].rejection != Rejection::none;
    low_box->setEnabled(rejecting && !job_.running());
    high_box->setEnabled(rejecting && !job_.running());
}

void MastersWindow::set_running(bool running)
{
    for (QWidget *control : std::initializer_list<QWidget *>{add_frames_button, clear_button, combine_box, kind_box,
                                                             output_edit, choose_output_button, overwrite_box,
                                                             start_button})
        control->setEnabled(!running);
    cancel_button->setEnabled(running);
    if (running) {
        load_dark_button->setEnabled(false);
        load_bias_button->setEnabled(false);
    }
    // The bounds go by job_.running() and not by the argument, which is why start() starts the job
    // before it calls set_running(true).
    show_rule_controls();
}

void MastersWindow::start()
{
    // The checks throw before anything has changed, and the guarded click handler deals with the
    // exception.
    if (frames_.size() < 2)
        throw masters_need_frames();
    if (output_edit->text().trimmed().isEmpty())
        throw masters_need_output();
    MasterSettings settings;
    settings.frames = frames_;
    settings.output = output_edit->text().trimmed();
    settings.rule = rules[combine_box->currentIndex()];
    // The rule is a copy, so the typed bounds do not touch the table.
    settings.rule.low = low_box->value();
    settings.rule.high = high_box->value();
    settings.overwrite = overwrite_box->isChecked();
    if (kind_box->currentIndex() == 1)
        settings.kind = MasterKind::dark;
    else if (kind_box->currentIndex() == 2)
        settings.kind = MasterKind::bias;
    // The refusals that need no frame read come at once, in the error box.
    const Master checked(settings);
    // Reached when the settings were accepted; a refused start keeps the previous master on offer.
    warnings_.clear();
    written_.clear();
    // A range of 0 to 0 makes the bar show activity without a percentage until the job reports a
    // total.
    progress->setRange(0, 0);
    status_label->setText(QStringLiteral("Reading %1 frames").arg(frames_.size()));
    job_.start(settings, available_cores());
    set_running(true);
}

void MastersWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Tests for URLs of whatever kind; dropEvent() sorts out which are local files.
    if (event->mimeData()->hasUrls() && !job_.running())
        event->acceptProposedAction();
}

void MastersWindow::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // An exception must not escape a Qt event handler, so the call is wrapped here as guarded()
    // wraps the button handlers.
    run_guarded([&] { add_frames(paths); });
    event->acceptProposedAction();
}
