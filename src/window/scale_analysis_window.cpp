/*
 * Shows what the noise of a dark-corrected image does at every scale, with the curves worked out
 * by a background job and the texts built from them when it finishes. Model changes, pairing
 * choices and show events meet in follow_model(), which compares a key of the loaded inputs with
 * the one last worked on and restarts the job when they differ. A result goes through
 * show_curves(), and a missing pair, a wait or an error through show_nothing(), so labels, plot
 * and Auto button change together. The window reads the model but doesn't write to it: a scale
 * picked here leaves as the signal scale_chosen.
 */
#include "window/scale_analysis_window.h"

#include "analysis/dark_floor.h"
#include "imaging/frame_facts.h"
#include "widgets/error_box.h"

#include <QEvent>
#include <cmath>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

const QString no_pair_text = QStringLiteral("Load a dark frame and a test image to see the noise at every scale.");
const QString no_common_area_text = QStringLiteral("The dark frame and the test image have no pixels in common.");
const QString working_text = QStringLiteral("Working out the noise at every scale\u2026");

// "Exposure: dark 300 s, test 180 s (60.0 %)", "Sensor: dark -10.0 °C, test
// -4.8 °C", "Gain: dark 120, test 120", "Taken: dark 2026-11-02 21:14, test
// 2026-11-02 23:40": each line with what either header says, "?" for the
// other; none where neither says it.
QStringList frame_lines(const FrameFacts &dark, const FrameFacts &test)
{
    // Builds one line from two optional values, formatting a value only when it is there. The null
    // string returned when both are missing is dropped at the end of frame_lines().
    const auto both = [](const QString &name, const std::optional<double> &d, const std::optional<double> &t,
                         const auto &text) {
        if (!d && !t)
            return QString();
        return QStringLiteral("%1: dark %2, test %3")
            .arg(name, d ? text(*d) : QStringLiteral("?"), t ? text(*t) : QStringLiteral("?"));
    };
    QStringList lines;
    QString exposure = both(QStringLiteral("Exposure"), dark.exposure_seconds, test.exposure_seconds,
                            [](double s) { return QStringLiteral("%1 s").arg(QString::number(s, 'g', 6)); });
    // Both values are needed, so the percentage is not appended to an empty line, and a zero dark
    // exposure is kept out of the division. With dark 300 s and test 180 s, 180 / 300 * 100 gives
    // "60.0 %".
    if (dark.exposure_seconds && test.exposure_seconds && *dark.exposure_seconds > 0)
        exposure += QStringLiteral(" (%1 %)").arg(
            QString::number(*test.exposure_seconds / *dark.exposure_seconds * 100, 'f', 1));
    // Below zero with a true minus sign, as print has it.
    const auto celsius = [](double c) {
        // Format 'f' writes no exponent, so the only hyphen that can be replaced is the sign.
        return QStringLiteral("%1 \u00b0C").arg(QString::number(c, 'f', 1).replace(QLatin1Char('-'), QChar(0x2212)));
    };
    lines << exposure << both(QStringLiteral("Sensor"), dark.sensor_celsius, test.sensor_celsius, celsius)
          << both(QStringLiteral("Gain"), dark.gain, test.gain, [](double g) { return QString::number(g, 'g', 6); });
    // DATE-OBS to the minute, "2026-11-02T21:14:03.5" as "2026-11-02 21:14";
    // a date in another form as written.
    const auto taken = [](const QString &date) {
        // Group 1 is the date and group 2 hours and minutes; seconds are matched but not captured,
        // which cuts them off. A bare "2026-11-02" matches with group 2 empty and is returned
        // without a trailing space.
        static const QRegularExpression iso(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:T(\\d{2}:\\d{2})(?::\\d{2}(?:\\.\\d*)?)?)?$"));
        if (date.isEmpty())
            return QStringLiteral("?");
        const QRegularExpressionMatch match = iso.match(date);
        if (!match.hasMatch())
            return date;
        return match.captured(2).isEmpty() ? match.captured(1) : match.captured(1) + u' ' + match.captured(2);
    };
    if (!dark.taken.isEmpty() || !test.taken.isEmpty())
        lines << QStringLiteral("Taken: dark %1, test %2").arg(taken(dark.taken), taken(test.taken));
    lines.removeAll(QString());
    return lines;
}

} // namespace

ScaleAnalysisWindow::ScaleAnalysisWindow(const DarkCorrection &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , model_(model)
    , job_(this)
{
    job_.setObjectName(QStringLiteral("job"));
    setWindowTitle(QStringLiteral("Scale analysis"));
    const auto label = [this](const char *name) {
        auto *made = new QLabel(this);
        made->setObjectName(QLatin1String(name));
        made->setWordWrap(true);
        return made;
    };
    best_scale_label = label("best_scale_label");
    QFont bold = best_scale_label->font();
    bold.setBold(true);
    best_scale_label->setFont(bold);
    noise_label = label("noise_label");
    fit_label = label("fit_label");
    warning_label = label("warning_label");
    frames_label = label("frames_label");
    auto_button = new QPushButton(QStringLiteral("Auto"), this);
    auto_button->setObjectName(QStringLiteral("auto_button"));
    auto_button->setToolTip(QStringLiteral("Set the main scale to the best scale"));
    pairing_box = new QComboBox(this);
    pairing_box->setObjectName(QStringLiteral("pairing_box"));
    // Each item carries its Pairing as data; pairing_boxChange() and show_pairing() go by that
    // data, so the order of the items is free to change.
    pairing_box->addItem(QStringLiteral("Automatic: as the file says, or as the data look"),
                         int(Pairing::automatic));
    pairing_box->addItem(QStringLiteral("Mono: adjacent pixels"), int(Pairing::mono));
    pairing_box->addItem(QStringLiteral("Colour mosaic: two pixels apart, within each colour"),
                         int(Pairing::mosaic));
    pairing_box->setToolTip(QStringLiteral("How the noise is measured: between adjacent pixels of a mono frame, "
                                           "or within each colour of a raw colour mosaic (any of RGGB, BGGR, "
                                           "GRBG, GBRG). Held for this test image while the program runs."));
    auto *pairing_label = new QLabel(QStringLiteral("&Pairing:"), this);
    pairing_label->setBuddy(pairing_box);
    plot = new ScalePlot(this);
    plot->setObjectName(QStringLiteral("plot"));

    auto *top = new QHBoxLayout;
    top->addWidget(best_scale_label, 1);
    top->addWidget(auto_button);
    auto *pairing = new QHBoxLayout;
    pairing->addWidget(pairing_label);
    pairing->addWidget(pairing_box);
    pairing->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(pairing);
    layout->addWidget(noise_label);
    layout->addWidget(fit_label);
    layout->addWidget(frames_label);
    layout->addWidget(warning_label);
    layout->addWidget(plot, 1);
    resize(680, 520);
    show_warnings({});

    connect(auto_button, &QPushButton::clicked, this, guarded([this] { auto_buttonClick(); }));
    connect(plot, &ScalePlot::scale_picked, this, &ScaleAnalysisWindow::scale_chosen);
    // The signal activated comes only from the user's choice, not from setCurrentIndex(), so
    // show_pairing() can set the box without calling follow_model() again.
    connect(pairing_box, &QComboBox::activated, this, guarded([this] { pairing_boxChange(); }));
    connect(&job_, &ScaleAnalysisJob::finished, this,
            [this](const ScaleCurves &curves) { run_guarded([&] { show_curves(curves); }); });
    connect(&job_, &ScaleAnalysisJob::failed, this, [this](const QString &message) {
        // The order matters: show_nothing() also clears the warnings, so the message has to be set
        // after it.
        run_guarded([&] {
            show_nothing(QString());
            show_warnings({message});
        });
    });
    show_nothing(no_pair_text);
    show_pairing();
}

// Counters stand for the pictures and the bias, which makes the comparison in follow_model()
// cheap. The pairing is part of the key, so another choice for the same pictures counts as a new
// pair.
std::optional<ScaleAnalysisWindow::Pair> ScaleAnalysisWindow::loaded_pair() const
{
    if (!model_.dark_loaded() || !model_.test_loaded())
        return std::nullopt;
    return Pair{model_.dark_loads(), model_.test_loads(), model_.bias_changes(), pairing_of_test_file()};
}

Pairing ScaleAnalysisWindow::pairing_of_test_file() const
{
    return pairing_by_file_.value(model_.test_picture().origin().path, Pairing::automatic);
}

void ScaleAnalysisWindow::show_pairing()
{
    // Only a mono frame can hold a colour mosaic.
    pairing_box->setEnabled(model_.dark_loaded() && model_.test_loaded() && model_.dark_picture().channels() == 1);
    pairing_box->setCurrentIndex(pairing_box->findData(int(pairing_of_test_file())));
}

void ScaleAnalysisWindow::pairing_boxChange()
{
    const auto chosen = Pairing(pairing_box->currentData().toInt());
    const QString file = model_.test_picture().origin().path;
    // The lookup falls back to automatic, so that choice is stored as no entry at all.
    if (chosen == Pairing::automatic)
        pairing_by_file_.remove(file);
    else
        pairing_by_file_.insert(file, chosen);
    follow_model();
}

// The scale line and the pairing box are updated before the early return, so a moved slider shifts
// the line while a running job goes on undisturbed. Anything that affects the curves must be part
// of Pair, or a change of it is taken for no change here.
void ScaleAnalysisWindow::follow_model()
{
    plot->set_current_scale(model_.scale());
    show_pairing();
    const std::optional<Pair> pair = loaded_pair();
    // Equal keys alone are not enough: with nothing loaded, a hidden window has been blanked while
    // both keys are empty, and without the flag it would stay blank when shown instead of asking
    // for the frames.
    if (pair == about_ && about_is_current_)
        return;
    // Comes before the visibility test, so that work for an old pair is stopped in a hidden window
    // too.
    job_.stop();
    if (!isVisible()) {
        // Nobody looks: the work waits until the window is shown again.
        about_is_current_ = false;
        show_nothing(QString());
        return;
    }
    // Set before start(), which reads the pairing from about_.
    about_ = pair;
    about_is_current_ = true;
    if (pair)
        start();
    else
        show_nothing(no_pair_text);
}

void ScaleAnalysisWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt marks a widget visible before it delivers the show event, so isVisible() is already true
    // in this call.
    follow_model();
}

void ScaleAnalysisWindow::changeEvent(QEvent *event)
{
    // The warning colour depends on the window's background, so it is chosen again for the new
    // palette. The lines are recovered from the label itself; an empty text needs its own case, as
    // splitting it would give one empty line and show an empty label.
    if (event->type() == QEvent::PaletteChange)
        show_warnings(warning_label->text().isEmpty() ? QStringList() : warning_label->text().split(QLatin1Char('\n')));
    QWidget::changeEvent(event);
}

void ScaleAnalysisWindow::start()
{
    // Also drops the previous best scale, so Auto cannot hand out one that belongs to another pair
    // while the job runs.
    show_nothing(working_text);
    job_.start(model_.dark_picture(), model_.bias(), model_.test_picture(), about_->pairing);
}

// Sizes, headers and bias are read from the model now, not from the result, so the curves must be
// those of the pair still loaded; follow_model() stops the job when that pair changes.
void ScaleAnalysisWindow::show_curves(const ScaleCurves &curves)
{
    if (curves.samples_per_channel == 0) {
        show_nothing(no_common_area_text);
        return;
    }
    ScaleAdvice advice = scale_advice(curves);
    // A dark frame on a floor scales the camera's bias with it, unless a
    // bias is given, which takes the level out.
    const std::optional<double> floor =
        model_.bias().in_force() ? std::nullopt : dark_floor(model_.dark_picture());
    // Must be set before advice_texts(), which receives the advice with this field in it.
    advice.dark_has_level = floor.has_value();
    const AdviceTexts texts = advice_texts(curves, advice);
    best_ = advice.best;
    best_scale_label->setText(texts.best);
    best_scale_label->setToolTip(texts.best_tooltip);
    noise_label->setText(texts.noise);
    QString fit = texts.fit;
    const QSize dark = model_.dark_picture().size();
    const QSize test = model_.test_picture().size();
    // Width and height are taken separately: 4000 x 3000 against 3900 x 3010 share 3900 x 3000,
    // which is neither picture's size.
    if (dark != test)
        fit += QStringLiteral("\nThe pictures differ in size: only the %1 x %2 area both pictures share is compared.")
                   .arg(std::min(dark.width(), test.width()))
                   .arg(std::min(dark.height(), test.height()));
    if (floor)
        fit += QStringLiteral("\nThe dark frame's lowest samples lie at %1 ADU, far above zero: scaling it "
                                  "scales the camera's bias too; load a master bias frame (Ctrl+B) or type a "
                                  "pedestal in the main window to keep the bias out of the scaling.")
                       .arg(QString::number(*floor, 'g', 6));
    fit_label->setText(fit);
    // The exposures alone would put the scale at their ratio; a best scale
    // far from it says that something besides the exposure differs.
    const FrameFacts dark_facts = frame_facts(model_.dark_picture().origin());
    const FrameFacts test_facts = frame_facts(model_.test_picture().origin());
    QStringList frames = frame_lines(dark_facts, test_facts);
    std::optional<double> ratio;
    // The ratio is put in units of the scale, where equal exposures give full_scale; a test
    // exposure longer than the dark's gives more than that, so it stays a double.
    if (dark_facts.exposure_seconds && test_facts.exposure_seconds && *dark_facts.exposure_seconds > 0)
        ratio = *test_facts.exposure_seconds / *dark_facts.exposure_seconds * full_scale;
    if (ratio && scale_and_exposure_ratio_differ(advice, *ratio))
        frames << QStringLiteral("The best scale and the exposure ratio differ by more than the range of equally "
                                 "good scales: this usually means the sensor was warmer or colder for one frame "
                                 "than for the other%1.")
                      .arg(model_.bias().in_force() ? QString() : QStringLiteral(", or a bias still in the dark frame"));
    frames_label->setText(frames.join(QLatin1Char('\n')));
    frames_label->setVisible(!frames.isEmpty());
    plot->set_exposure_ratio(ratio);
    show_warnings(texts.warnings);
    auto_button->setEnabled(true);
    plot->set_analysis(curves, advice);
}

// An empty reason leaves the window blank. A caller with a warning to show must set it afterwards.
void ScaleAnalysisWindow::show_nothing(const QString &why)
{
    best_.reset();
    best_scale_label->setText(why);
    best_scale_label->setToolTip(QString());
    noise_label->clear();
    fit_label->clear();
    frames_label->clear();
    frames_label->setVisible(false);
    plot->set_exposure_ratio(std::nullopt);
    show_warnings({});
    auto_button->setEnabled(false);
    plot->set_analysis(std::nullopt, ScaleAdvice());
}

void ScaleAnalysisWindow::show_warnings(const QStringList &warnings)
{
    // Red, in a shade that reads on this window's background, light or dark.
    QPalette colours = warning_label->palette();
    // The first readable colour wins: on white the dark red has enough contrast, on black it falls
    // short of 4.5 and the light red is taken.
    colours.setColor(QPalette::WindowText, readable_colour({QColor(170, 0, 0), QColor(255, 120, 120)},
                                                           palette().color(QPalette::Window)));
    warning_label->setPalette(colours);
    warning_label->setText(warnings.join(QLatin1Char('\n')));
    warning_label->setVisible(!warnings.isEmpty());
}

void ScaleAnalysisWindow::auto_buttonClick()
{
    // Only asks for the scale; the line in the plot moves when follow_model() next reads it from
    // the model.
    if (best_)
        emit scale_chosen(*best_);
}
