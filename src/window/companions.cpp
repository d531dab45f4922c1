/*
 * Opens the companion windows on demand and keeps them in step with the main window. Each open
 * function builds its window on the first call, connects the signals it needs, passes it to adopt
 * for its keys, place and title, and shows it; later calls show the same window again. The
 * functions that pass on changes skip windows not opened yet, so the shared stretch and the title
 * function are kept here for windows built later.
 */
#include "window/companions.h"

#include "widgets/error_box.h"
#include "widgets/text_field_keys.h"
#include "widgets/window_place.h"
#include "window/batch_window.h"
#include "window/header_window.h"
#include "window/inspect_window.h"
#include "window/masters_window.h"
#include "window/scale_analysis_window.h"

#include <QKeyEvent>
#include <QShortcut>

namespace {

// Escape closes the window it watches when no control in it took the key: a
// list or menu open in the window takes it first and closes, as everywhere,
// which a shortcut would not let it do.
class CloseOnEscape : public QObject {
public:
    using QObject::QObject;

protected:
    // The cast to QWidget holds because adopt installs this filter on windows only. Returning true
    // ends the handling of the key; everything else, Escape with a modifier included, goes on as
    // usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape
            || static_cast<QKeyEvent *>(event)->modifiers() != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        static_cast<QWidget *>(watched)->close();
        return true;
    }
};

// Base64 keeps the binary geometry intact as plain text for the settings; adopt decodes it again.
QString place_of(const QWidget *window)
{
    return window ? QString::fromLatin1(window->saveGeometry().toBase64()) : QString();
}

} // namespace

Companions::Companions(QWidget &main_window, const DarkCorrection &model, TextFieldKeys &keys,
                       std::function<QString()> dark_file, const Settings &places)
    : QObject(&main_window)
    , main_window_(main_window)
    , model_(model)
    , keys_(keys)
    , dark_file_(std::move(dark_file))
    , places_(places)
{
}

// Called once for each window, after its constructor has set the plain title, since the title
// function is applied to that. The filter and the shortcut are children of the window and go with
// it.
void Companions::adopt(QWidget &window, const QString &name, const QString &place)
{
    window.setObjectName(name);
    // Escape and Ctrl+W close a companion window; the menu's shortcuts
    // (Ctrl+Q among them) work in it as in the main window.
    window.installEventFilter(new CloseOnEscape(&window));
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window, &window, &QWidget::close);
    keys_.watch_text_fields(&window);
    place_on_screen(window, QByteArray::fromBase64(place.toLatin1()), &main_window_);
    if (title_)
        window.setWindowTitle(title_(window.windowTitle()));
}

void Companions::show(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

ScaleAnalysisWindow &Companions::open_scale_analysis()
{
    if (!scale_analysis_) {
        scale_analysis_ = new ScaleAnalysisWindow(model_, &main_window_);
        connect(scale_analysis_, &ScaleAnalysisWindow::scale_chosen, this, &Companions::scale_chosen);
        adopt(*scale_analysis_, QStringLiteral("scale_analysis_window"), places_.scale_analysis_window_geometry);
    }
    show(*scale_analysis_);
    return *scale_analysis_;
}

InspectWindow &Companions::open_inspect(std::optional<QPoint> centre)
{
    // The box takes the stored choice before its signal is connected, so opening the window does
    // not announce a change that nobody made.
    if (!inspect_) {
        inspect_ = new InspectWindow(model_, &main_window_);
        // One choice of stretches in both windows.
        inspect_->shared_stretch_box->setChecked(shared_stretch_);
        connect(inspect_->shared_stretch_box, &QCheckBox::toggled, this, [this](bool checked) {
            shared_stretch_ = checked;
            emit shared_stretch_toggled(checked);
        });
        adopt(*inspect_, QStringLiteral("inspect_window"), places_.inspect_window_geometry);
    }
    // Without a centre the window is shown with the view it already has.
    if (centre)
        inspect_->show_at_one_to_one(*centre);
    show(*inspect_);
    return *inspect_;
}

BatchWindow &Companions::open_batch()
{
    if (!batch_) {
        batch_ = new BatchWindow(model_, dark_file_, &main_window_);
        connect(batch_, &BatchWindow::light_chosen, this, &Companions::light_chosen);
        adopt(*batch_, QStringLiteral("batch_window"), places_.batch_window_geometry);
    }
    show(*batch_);
    return *batch_;
}

MastersWindow &Companions::open_masters()
{
    if (!masters_) {
        masters_ = new MastersWindow(&main_window_);
        // Both signals end in master_chosen; the flag is true for a bias frame and false for a
        // dark frame.
        connect(masters_, &MastersWindow::load_as_dark_frame, this,
                [this](const QString &path) { emit master_chosen(path, false); });
        connect(masters_, &MastersWindow::load_as_bias_frame, this,
                [this](const QString &path) { emit master_chosen(path, true); });
        // No place of its own is kept in the settings yet: it opens beside
        // the main window.
        adopt(*masters_, QStringLiteral("masters_window"), QString());
    }
    show(*masters_);
    return *masters_;
}

HeaderWindow &Companions::open_header()
{
    if (!header_) {
        header_ = new HeaderWindow(model_, &main_window_);
        adopt(*header_, QStringLiteral("header_window"), places_.header_window_geometry);
    }
    show(*header_);
    return *header_;
}

// Called after a change in the model. The masters window is not told, as it is built without the
// model.
void Companions::follow_model(ShownChange change, const PictureStretch *corrected_stretch,
                              const PictureStretch *scaled_stretch)
{
    if (inspect_)
        inspect_->pictures_changed(change, corrected_stretch, scaled_stretch);
    if (scale_analysis_)
        scale_analysis_->follow_model();
    if (batch_)
        batch_->follow_model();
    if (header_)
        header_->follow_model();
}

void Companions::set_shared_stretch(bool checked)
{
    shared_stretch_ = checked;
    // If this changes the box, its toggled handler emits shared_stretch_toggled. Setting the same
    // value again emits nothing, so two boxes that follow each other do not go round in circles.
    if (inspect_)
        inspect_->shared_stretch_box->setChecked(checked);
}

void Companions::set_titles(std::function<QString(const QString &)> title)
{
    title_ = std::move(title);
    // The plain names are given anew, because windowTitle() may already hold a title made by the
    // function before, which would then be wrapped twice.
    const std::pair<QWidget *, QString> windows[] = {{scale_analysis_, QStringLiteral("Scale analysis")},
                                                     {inspect_, QStringLiteral("Inspect")},
                                                     {batch_, QStringLiteral("Batch")},
                                                     {masters_, QStringLiteral("Masters")},
                                                     {header_, QStringLiteral("Header")}};
    for (const auto &[window, name] : windows)
        if (window)
            window->setWindowTitle(title_(name));
}

// A window not opened in this session has no place to give, so its stored one is left as it was
// and not replaced by an empty text.
void Companions::store_places(Settings &settings) const
{
    if (inspect_)
        settings.inspect_window_geometry = place_of(inspect_);
    if (scale_analysis_)
        settings.scale_analysis_window_geometry = place_of(scale_analysis_);
    if (header_)
        settings.header_window_geometry = place_of(header_);
    if (batch_)
        settings.batch_window_geometry = place_of(batch_);
}
