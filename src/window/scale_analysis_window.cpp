#include "window/scale_analysis_window.h"

#include "widgets/error_box.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString no_pair_text = QStringLiteral("Load a dark frame and a test image to see the noise at every scale.");
const QString no_common_area_text = QStringLiteral("The dark frame and the test image have no pixels in common.");
const QString working_text = QStringLiteral("Working out the noise at every scale\u2026");
const QString no_lowering_text =
    QStringLiteral("This dark frame does not lower the noise of this image at any scale.");
const QString full_scale_text =
    QStringLiteral("The best scale is 100 %: the dark frame may be shorter or colder than this image.");

} // namespace

ScaleAnalysisWindow::ScaleAnalysisWindow(const DarkCorrection &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , model_(model)
{
    setWindowTitle(QStringLiteral("Scale analysis"));
    best_scale_label = new QLabel(this);
    QFont bold = best_scale_label->font();
    bold.setBold(true);
    best_scale_label->setFont(bold);
    auto_button = new QPushButton(QStringLiteral("Auto"), this);
    auto_button->setToolTip(QStringLiteral("Set the main scale to the best scale"));
    auto_button->setEnabled(false);
    warning_label = new QLabel(this);
    warning_label->setWordWrap(true);
    warning_label->setStyleSheet(QStringLiteral("color: #a00000"));
    warning_label->hide();
    plot = new ScalePlot(this);

    auto *top = new QHBoxLayout;
    top->addWidget(best_scale_label, 1);
    top->addWidget(auto_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(warning_label);
    layout->addWidget(plot, 1);
    resize(640, 420);

    // One computation at a time; the tables spread over the processor's threads themselves.
    pool_.setMaxThreadCount(1);
    connect(auto_button, &QPushButton::clicked, this, guarded([this] { auto_buttonClick(); }));
    show_nothing(no_pair_text);
}

ScaleAnalysisWindow::~ScaleAnalysisWindow()
{
    // The model may already be gone: only the computation is stopped here.
    stop_running();
}

std::optional<ScaleAnalysisWindow::Pair> ScaleAnalysisWindow::loaded_pair() const
{
    if (!model_.dark_loaded() || !model_.test_loaded())
        return std::nullopt;
    return Pair{model_.dark().cacheKey(), model_.raw_test().cacheKey()};
}

void ScaleAnalysisWindow::follow_model()
{
    plot->set_current_scale(model_.scale());
    const std::optional<Pair> pair = loaded_pair();
    if (pair == about_ && settled_)
        return;
    stop_running();
    if (!isVisible()) {
        // Nobody looks: the work waits until the window is shown again.
        settled_ = false;
        show_nothing(QString());
        return;
    }
    about_ = pair;
    settled_ = true;
    if (pair)
        start();
    else
        show_nothing(no_pair_text);
}

void ScaleAnalysisWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    follow_model();
}

void ScaleAnalysisWindow::start()
{
    show_nothing(working_text);
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t serial = ++serial_;
    running_ = std::make_unique<Running>(Running{serial, stop});
    // Copies of the loaded pictures: a load replaces them whole and never
    // writes them in place, so the thread may read them as they are.
    const QImage dark = model_.dark();
    const QImage test = model_.raw_test();
    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, guarded([this, watcher, serial] {
                watcher->deleteLater();
                finished(serial, watcher->result());
            }));
    watcher->setFuture(QtConcurrent::run(&pool_, [dark, test, stop]() -> Outcome {
        try {
            const std::optional<ScaleTables> tables = scale_tables(dark, test, *stop);
            if (!tables)
                return {};
            return {scale_curves(*tables), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    }));
}

void ScaleAnalysisWindow::stop_running()
{
    if (running_) {
        running_->stop->store(true);
        running_.reset();
    }
}

void ScaleAnalysisWindow::finished(std::uint64_t serial, const Outcome &outcome)
{
    // A computation stopped for a newer pair ends here unseen.
    if (!running_ || running_->serial != serial)
        return;
    running_.reset();
    if (outcome.error) {
        show_nothing(QString());
        std::rethrow_exception(outcome.error); // to the error box, through guarded()
    }
    if (!outcome.curves)
        return;
    if (outcome.curves->samples_per_channel == 0) {
        show_nothing(no_common_area_text);
        return;
    }
    const ScaleAdvice advice = scale_advice(*outcome.curves);
    advice_ = advice;
    best_scale_label->setText(QStringLiteral("Best scale: %1 % (k = %2)")
                                  .arg(general_number_text(int_percent(advice.best)))
                                  .arg(advice.best));
    QStringList warnings;
    if (advice.no_scale_lowers_noise)
        warnings << no_lowering_text;
    if (advice.best_is_full_scale)
        warnings << full_scale_text;
    warning_label->setText(warnings.join(QLatin1Char('\n')));
    warning_label->setVisible(!warnings.isEmpty());
    auto_button->setEnabled(true);
    plot->set_curves(outcome.curves, advice.best);
}

void ScaleAnalysisWindow::show_nothing(const QString &why)
{
    advice_.reset();
    best_scale_label->setText(why);
    warning_label->clear();
    warning_label->hide();
    auto_button->setEnabled(false);
    plot->set_curves(std::nullopt, 0);
}

void ScaleAnalysisWindow::auto_buttonClick()
{
    if (advice_)
        emit scale_chosen(advice_->best);
}
