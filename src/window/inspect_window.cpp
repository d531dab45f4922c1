/*
 * Ties the three panes, the histogram, the statistics and the readout to one model and one shared
 * view, and keeps them in step. Buttons, keys and the panes' signals change view_ or stretches_
 * and then mostly call show_view(), which repaints and refreshes all that depends on them;
 * pictures_changed() first marks the old stretches and numbers stale. Numbers come later, from
 * statistics_job_: request_numbers() asks only for what is not known, and numbers_came() files the
 * answer and checks whether something is still wanting. The view holds copies of the sizes, so
 * sync_view() has to run before work that depends on the panes' size.
 */
#include "window/inspect_window.h"

#include "widgets/error_box.h"
#include "window/inspect_readout.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QString size_text(QSize size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

// Bins of the histograms: for 8-bit samples one per value, so that no bin is
// empty only because no value falls in it; for deeper samples one per 16-bit
// step, so that the plot's log axis of samples is as fine at its low end,
// where a dark sky lies, as at its top.
int histogram_bins(SampleType type) { return type == SampleType::uint8 ? 256 : 65536; }

// A number of the statistics as the readout gives samples: whole ADU (a
// median between two values with its half) or the float value.
QString value_text(double value, SampleType type)
{
    // Only a value that is not whole gets a decimal: a median of 1203 reads "1203", one of 1203.5
    // reads "1203.5".
    if (type == SampleType::float32)
        return QString::number(value, 'g', 6);
    return QString::number(value, 'f', value == std::floor(value) ? 0 : 1);
}

// A sigma with three figures, two decimals at most, for integer samples.
QString sigma_text(double sigma, SampleType type)
{
    if (type == SampleType::float32)
        return QString::number(sigma, 'g', 4);
    // 123.4 reads "123", 12.34 reads "12.3" and 1.234 reads "1.23"; below 1 the two decimals stay,
    // so 0.1234 reads "0.12".
    return QString::number(sigma, 'f', sigma >= 100 ? 0 : sigma >= 10 ? 1 : 2);
}

// "Corrected, whole image: median 1203, sigma 12.3, min 0, max 65535, clipped 0.12 %";
// for colour each number red / green / blue.
QString statistics_text(const QString &what, const CorrectedStatistics &numbers, SampleType type)
{
    if (numbers.channels == 0)
        return QStringLiteral("%1: no samples").arg(what);
    // Joins one field of every channel into a text; the field comes as a pointer to member, so
    // that one loop serves median, sigma, minimum and maximum.
    const auto each = [&](auto field, auto text) {
        QStringList parts;
        // Counted down because a colour picture holds blue first: channels 2, 1, 0 read red,
        // green, blue. With one channel the loop runs once, for channel 0.
        for (int c = numbers.channels - 1; c >= 0; --c) {
            const ChannelStatistics &channel = numbers.channel[std::size_t(c)];
            // A channel in which no sample was counted has no median or sigma to give, so it shows
            // a dash.
            parts << (channel.counted ? text(channel.*field, type) : QStringLiteral("\u2013"));
        }
        return parts.join(QStringLiteral(" / "));
    };
    QString text = QStringLiteral("%1: median %2, sigma %3, min %4, max %5, clipped %6 %")
                       .arg(what, each(&ChannelStatistics::median, value_text),
                            each(&ChannelStatistics::sigma, sigma_text), each(&ChannelStatistics::minimum, value_text),
                            each(&ChannelStatistics::maximum, value_text),
                            QString::number(100.0 * numbers.clipped_share(), 'f', 2));
    if (numbers.not_numbers > 0)
        text += QStringLiteral(", %1 not numbers (NaN) left out").arg(numbers.not_numbers);
    return text;
}

} // namespace

// The model must outlive the window, as stretches_ keeps a reference to it. The widgets are made
// before the handlers are bound, and the handlers are bound before the stretch box is set, so that
// setting it reaches stretches_ through the same handler as a user's choice.
InspectWindow::InspectWindow(const DarkCorrection &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , model_(model)
    , stretches_(model)
{
    build_layout();
    bind_handlers();
    resize(1240, 560);
    test_pane->setFocus();
    show_shared_area();
    // Linear samples of more than 8 bits are nearly black on screen.
    if (!model_.test_picture().is_null() && !model_.test_picture().is_bitmap())
        stretch_box->setCurrentIndex(1);
    // The panes may not have their final size yet; showEvent() and the test pane's resized signal
    // bring the view up to date later.
    sync_view();
    show_view();
}

void InspectWindow::build_layout()
{
    setWindowTitle(QStringLiteral("Inspect"));
    // A companion: it never keeps the program running once the main window
    // has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The window takes the keys + - 1 0 and the arrows that its controls
    // leave; Tab goes through the controls and the panes, in the order they
    // are made.
    auto make_tool_button = [this](const QString &text) {
        auto *button = new QToolButton(this);
        button->setText(text);
        // A tool button takes the focus by Tab alone unless told otherwise; with this a click
        // gives it the focus too.
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    };
    fit_button = make_tool_button(QStringLiteral("Fit"));
    fit_button->setToolTip(QStringLiteral("Fit the test image in the panes (0)"));
    one_to_one_button = make_tool_button(QStringLiteral("1:1"));
    one_to_one_button->setToolTip(QStringLiteral("One picture pixel to one screen pixel (1)"));
    zoom_label = new QLabel(this);
    // Room for a long text is kept from the start, so that the controls to the right do not shift
    // as the zoom changes.
    zoom_label->setMinimumWidth(zoom_label->fontMetrics().horizontalAdvance(QStringLiteral("Fit (00.00 %)")));
    stretch_box = new QComboBox(this);
    // The order matters: index 1 is taken as the auto stretch by the box's handler, the
    // constructor and pictures_changed().
    stretch_box->addItems({QStringLiteral("Linear"), QStringLiteral("Auto stretch")});
    stretch_box->setToolTip(QStringLiteral("How samples are shown; the pictures themselves never change"));
    shared_stretch_box = new QCheckBox(QStringLiteral("Inputs' stretches"), this);
    shared_stretch_box->setToolTip(QStringLiteral("Show the scaled dark frame under the dark frame's auto stretch "
                                                  "and the corrected image under the test image's, instead of "
                                                  "each its own, to compare them (the main window's box of the "
                                                  "same name follows)"));
    clipping_box = new QCheckBox(QStringLiteral("Show clipped pixels"), this);
    clipping_box->setToolTip(QStringLiteral("Mark the corrected pixels where a channel was clipped at zero"));

    auto *tools = new QHBoxLayout;
    tools->addWidget(fit_button);
    tools->addWidget(one_to_one_button);
    tools->addWidget(zoom_label);
    tools->addSpacing(12);
    tools->addWidget(stretch_box);
    tools->addWidget(shared_stretch_box);
    tools->addSpacing(12);
    tools->addWidget(clipping_box);
    tools->addStretch();

    // The panes hold references to view_ and stretches_, not copies. A change to either therefore
    // needs no call to hand it on, only an update() of the panes that show it.
    test_pane = new InspectPane(model_, view_, stretches_, InspectShown::test, this);
    scaled_pane = new InspectPane(model_, view_, stretches_, InspectShown::scaled, this);
    corrected_pane = new InspectPane(model_, view_, stretches_, InspectShown::corrected, this);
    auto *panes = new QGridLayout;
    // In the order of the panes in the loop below, which pairs them by column.
    const QString titles[] = {QStringLiteral("Test image"), QStringLiteral("Scaled dark frame"),
                              QStringLiteral("Corrected image")};
    int column = 0;
    for (InspectPane *pane : {test_pane, scaled_pane, corrected_pane}) {
        panes->addWidget(new QLabel(titles[column], this), 0, column);
        panes->addWidget(pane, 1, column);
        panes->setColumnStretch(column, 1);
        ++column;
    }
    panes->setRowStretch(1, 1);
    // Room between the panes for the focus ring.
    panes->setSpacing(std::max(panes->spacing(), 2 * (focus_ring_gap + focus_ring_width)));

    shared_area_label = new QLabel(this);
    shared_area_label->hide();

    readout = new QLabel(this);
    readout->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Has to follow the line above: making text selectable by mouse also sets the label's focus
    // policy to click focus, and a click on the text would then take the focus from a pane.
    readout->setFocusPolicy(Qt::NoFocus);
    // The text is cleared whenever the pointer leaves a pane; the height kept here stops the
    // layout from moving at that moment.
    readout->setMinimumHeight(readout->fontMetrics().height());
    readout->setToolTip(QStringLiteral("x and y: \"FITS\", FITS pixel coordinates from 1, row 1 the file's first row "
                                       "(at the bottom unless ROWORDER says TOP-DOWN), as DS9 gives them; "
                                       "\"image\", from 0 at the top left, as image editors give them.\n"
                                       "Per channel: d the dark-frame sample, t the test sample, S the scaled "
                                       "dark sample, C the corrected sample (t - S, never below zero); with a bias in "
                                       "force, b after d: the bias frame's sample, the pedestal or the camera's black "
                                       "level, which the scaling leaves out (S = b + (d - b) k / 255)"));

    const QString statistics_tip = QStringLiteral(
        "The corrected image at the current scale, over the whole image and over the part the panes show: in ADU, "
        "or the float value for float samples; for colour red / green / blue, each channel on its own.\n"
        "Median: exact (the mean of the two middle samples for an even count). Sigma: 1.4826 times the median "
        "absolute deviation from the median, the standard deviation of normal noise, which stars and hot pixels "
        "hardly move.\n"
        "Clipped: the share of the samples, all channels, that the correction set to zero because the test "
        "sample lies below the scaled dark sample (t < S). Samples that are not numbers (NaN) are left out and "
        "counted.");
    whole_statistics = new QLabel(this);
    shown_statistics = new QLabel(this);
    for (QLabel *label : {whole_statistics, shown_statistics}) {
        label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFocusPolicy(Qt::NoFocus);
        label->setToolTip(statistics_tip);
        // A narrow window wraps the numbers rather than squeezing the histogram.
        label->setWordWrap(true);
        // With the width ignored, a long line of numbers does not force a minimum width on the
        // window; the layout's shares of 3 to 2 decide instead.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    histogram = new InspectHistogram(this);
    histogram->setMinimumWidth(300);

    auto *numbers = new QVBoxLayout;
    numbers->addWidget(whole_statistics);
    numbers->addWidget(shown_statistics);
    numbers->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addLayout(numbers, 3);
    bottom->addWidget(histogram, 2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addLayout(panes, 1);
    layout->addWidget(shared_area_label);
    layout->addLayout(bottom);
    layout->addWidget(readout);
}

// Every handler runs through guarded(): what it throws ends in the error box.
void InspectWindow::bind_handlers()
{
    connect(fit_button, &QToolButton::clicked, this, guarded([this] {
        view_.fit();
        show_view();
    }));
    connect(one_to_one_button, &QToolButton::clicked, this, guarded([this] {
        // Changes the zoom about the present centre, also when leaving a fit, where centre() is
        // the middle of the picture.
        view_.set(one_to_one_zoom(), view_.centre());
        show_view();
    }));
    connect(stretch_box, &QComboBox::currentIndexChanged, this, guarded([this] {
        stretches_.set_automatic(stretch_box->currentIndex() == 1);
        show_view();
    }));
    // activated comes only from the user, while currentIndexChanged also comes from
    // setCurrentIndex(). Kept apart, they let pictures_changed() switch to the auto stretch
    // without its counting as the user's choice.
    connect(stretch_box, &QComboBox::activated, this, guarded([this] { stretch_chosen_ = true; }));
    connect(shared_stretch_box, &QCheckBox::toggled, this, guarded([this] {
        stretches_.set_inputs(shared_stretch_box->isChecked());
        // The test pane needs no repaint, since it is shown under its own stretch either way.
        // update() only queues the painting, so the stretches that show_stretch_marks() prepares
        // below are ready when it happens.
        scaled_pane->update();
        corrected_pane->update();
        show_stretch_marks();
    }));
    connect(clipping_box, &QCheckBox::toggled, this,
            guarded([this] { corrected_pane->set_clipping(clipping_box->isChecked()); }));
    for (InspectPane *pane : {test_pane, scaled_pane, corrected_pane}) {
        connect(pane, &InspectPane::zoom_asked, this, [this](int steps, QPointF at) {
            run_guarded([&] {
                view_.zoom_about(steps, at);
                show_view();
            });
        });
        connect(pane, &InspectPane::pan_asked, this, [this](QPointF distance) {
            run_guarded([&] {
                view_.pan_by(distance);
                show_view();
            });
        });
        // The panes share one view, so any pane tells the pixel under the pointer.
        connect(pane, &InspectPane::pointer_moved, this, [this](QPoint pane_pixel) {
            run_guarded([&] {
                // Kept as a pane pixel, not as a picture pixel: after a zoom or a pan under a
                // resting pointer, show_readout() then finds the picture pixel that has come to
                // lie there.
                pointer_ = pane_pixel;
                show_readout();
            });
        });
        connect(pane, &InspectPane::pointer_left, this, guarded([this] {
            pointer_.reset();
            show_readout();
        }));
        // The ring lies outside the pane, in the window's own area, so the window has to repaint
        // that part; an update of the pane would not reach it.
        connect(pane, &InspectPane::focus_changed, this, guarded([this, pane] { update(focus_ring_of(pane)); }));
    }
    // A fit's zoom follows the panes' size, and so does the area shown.
    connect(test_pane, &InspectPane::resized, this, guarded([this] {
        sync_view();
        zoom_label->setText(zoom_text(view_.zoom() / one_to_one_zoom(), view_.fits()));
        request_numbers();
    }));
    connect(&statistics_job_, &StatisticsJob::finished, this, [this](const StatisticsResult &result) {
        run_guarded([&] { numbers_came(result); });
    });
    connect(&statistics_job_, &StatisticsJob::failed, this, [this](const QString &message) {
        run_guarded([&] {
            // The message stands in place of the statistics until request_numbers() starts another
            // job and clears it.
            numbers_error_ = message;
            show_numbers();
        });
    });
}

void InspectWindow::sync_view()
{
    view_.set_sizes(test_pane->size(), model_.test_picture().size());
}

void InspectWindow::pictures_changed(ShownChange change, const PictureStretch *corrected_stretch,
                                     const PictureStretch *scaled_stretch)
{
    // Comes first, so that whatever is repainted or marked below asks for stretches under the new
    // count.
    stretches_.model_changed(corrected_stretch, scaled_stretch);
    // The numbers shown stay, greyed, until those of the change come.
    whole_numbers_.reset();
    shown_numbers_.reset();
    corrected_histogram_known_ = false;
    // A new scale changes the scaled and corrected pictures but neither input, so the inputs'
    // histograms and the range taken from them stay valid and are not counted again.
    if (change != ShownChange::scale)
        input_histograms_known_ = false;
    show_shared_area();
    // A new test image may change the fit; all panes are shown again then.
    if (change == ShownChange::test) {
        // Linear samples of more than 8 bits are nearly black on screen: they
        // show stretched until the user chooses otherwise.
        const Picture &test = model_.test_picture();
        if (!stretch_chosen_ && !test.is_null() && !test.is_bitmap())
            stretch_box->setCurrentIndex(1);
        // The pane size has to be current before follow_picture(), which limits the centre by it
        // when the view is not a fit.
        sync_view();
        view_.follow_picture(test.size());
        show_view();
        return;
    }
    // The test pane is left out: only a new test image changes what it shows, and that case has
    // returned above.
    scaled_pane->update();
    corrected_pane->update();
    show_readout();
    request_numbers();
    show_stretch_marks();
}

void InspectWindow::show_at_one_to_one(QPoint picture_pixel)
{
    sync_view();
    // The half pixel aims at the pixel's middle: pixel (10, 20) reaches from 10 to 11 and from 20
    // to 21, so the centre becomes (10.5, 20.5). Near an edge of the picture this still holds, as
    // set() lets the centre lie anywhere on the picture.
    view_.set(one_to_one_zoom(), QPointF(picture_pixel) + QPointF(0.5, 0.5));
    show_view();
}

void InspectWindow::show_view()
{
    // The zoom is divided by that of 1:1, so that 1:1 reads "100 %" whatever its value is: were it
    // 0.5, a zoom of 1 would read "200 %".
    zoom_label->setText(zoom_text(view_.zoom() / one_to_one_zoom(), view_.fits()));
    for (InspectPane *pane : {test_pane, scaled_pane, corrected_pane})
        pane->update();
    show_readout();
    request_numbers();
    show_stretch_marks();
}

// May be called after any change, however small, as it returns without starting a job when nothing
// is wanting. After a pan, with the whole image's numbers and all histograms known, it asks for
// the new area alone: whole is false, histogram_bins is 0 and input_histograms is false.
void InspectWindow::request_numbers()
{
    if (!model_.both_loaded()) {
        whole_statistics->clear();
        shown_statistics->clear();
        for (const auto curve : {InspectHistogram::dark, InspectHistogram::test, InspectHistogram::corrected})
            histogram->set_histogram(curve, std::nullopt);
        return;
    }
    // A hidden window asks when it shows again.
    if (!isVisible())
        return;
    const QRect area = view_.shown_area();
    // The whole image's numbers serve when the panes show all of it.
    if (whole_numbers_ && area == model_.test_picture().rect()) {
        shown_numbers_ = whole_numbers_;
        shown_numbers_of_ = area;
    }
    // An empty area counts as known, since it has no samples to ask for; otherwise the numbers
    // must be those of exactly this area.
    const bool area_known = area.isEmpty() || (shown_numbers_ && shown_numbers_of_ == area);
    if (whole_numbers_ && area_known && corrected_histogram_known_ && input_histograms_known_)
        return;
    StatisticsRequest request;
    request.dark = model_.dark_picture();
    request.bias = model_.bias();
    request.raw_test = model_.test_picture();
    request.k = model_.scale();
    request.whole = !whole_numbers_;
    request.area = area_known ? QRect() : area;
    request.histogram_bins = corrected_histogram_known_ && input_histograms_known_
        ? 0
        : histogram_bins(model_.test_picture().sample_type());
    request.input_histograms = !input_histograms_known_;
    // The range found with the inputs' last histograms goes along, for a request that counts the
    // corrected image's histogram but not theirs, as after a change of scale.
    request.range = histogram_range_;
    // numbers_came() files the area's numbers under this. It is noted before the request is moved
    // into the job, after which the request must not be read.
    requested_area_ = request.area;
    numbers_error_.clear();
    statistics_job_.start(std::move(request));
    // Greys at once the texts whose numbers are stale, while the job works.
    show_numbers();
}

// A result holds just the parts it was asked for, so each part is filed by itself and what is
// missing leaves the earlier value in place.
void InspectWindow::numbers_came(const StatisticsResult &result)
{
    if (result.whole)
        whole_numbers_ = result.whole;
    if (result.area) {
        shown_numbers_ = result.area;
        shown_numbers_of_ = requested_area_;
    }
    // Deeper samples than 8 bits on a log axis, where a dark sky is more
    // than a sliver at the left.
    histogram->set_log_samples(model_.test_picture().sample_type() != SampleType::uint8);
    // The two inputs' curves are taken over together, with the test histogram's ends as the range
    // for later requests.
    if (result.dark_histogram && result.test_histogram) {
        histogram_range_ = {result.test_histogram->low, result.test_histogram->high};
        histogram->set_histogram(InspectHistogram::dark, result.dark_histogram);
        histogram->set_histogram(InspectHistogram::test, result.test_histogram);
        input_histograms_known_ = true;
    }
    if (result.corrected_histogram) {
        histogram->set_histogram(InspectHistogram::corrected, result.corrected_histogram);
        corrected_histogram_known_ = true;
    }
    // An area of no pixels, or the whole image's numbers for it.
    request_numbers();
    // Called here as well because request_numbers() returns before showing anything when all
    // numbers are known, which is the usual end of a job.
    show_numbers();
}

// Writes a text only when its numbers are known and otherwise leaves the old one standing, greyed.
// After a change of scale the previous median thus stays readable until the new one replaces it.
void InspectWindow::show_numbers()
{
    if (!model_.both_loaded())
        return;
    if (!numbers_error_.isEmpty()) {
        whole_statistics->setText(numbers_error_);
        shown_statistics->clear();
        return;
    }
    const SampleType type = model_.test_picture().sample_type();
    if (whole_numbers_)
        whole_statistics->setText(statistics_text(QStringLiteral("Corrected, whole image"), *whole_numbers_, type));
    const QRect area = view_.shown_area();
    if (area.isEmpty())
        shown_statistics->setText(QStringLiteral("Corrected, shown area: none of the image"));
    else if (shown_numbers_ && shown_numbers_of_ == area)
        shown_statistics->setText(
            statistics_text(QStringLiteral("Corrected, shown area %1 x %2").arg(area.width()).arg(area.height()),
                            *shown_numbers_, type));
    // Enabled means up to date: a label is greyed as long as its text belongs to an earlier state
    // of the model or to another area.
    whole_statistics->setEnabled(whole_numbers_.has_value());
    shown_statistics->setEnabled(area.isEmpty() || (shown_numbers_ && shown_numbers_of_ == area));
}

void InspectWindow::show_stretch_marks()
{
    // The panes paint after this: their stretches are made here, not in
    // their paint.
    if (isVisible())
        stretches_.prepare();
    // A hidden window has had no stretches prepared, and asking for the marks would make them
    // after all; showEvent() sets the marks when it is shown.
    if (!isVisible() || !model_.both_loaded()) {
        histogram->set_marks({});
        return;
    }
    std::vector<InspectHistogram::Mark> marks;
    // Pairs each curve of the histogram with the pane whose black and white points are marked on
    // it.
    std::vector<std::pair<InspectHistogram::Curve, InspectShown>> curves = {
        {InspectHistogram::test, InspectShown::test}, {InspectHistogram::corrected, InspectShown::corrected}};
    // The scaled dark frame's own stretch is of samples the dark frame's
    // curve does not show; the dark frame's, when compared, is.
    if (stretches_.automatic() && stretches_.inputs())
        curves.push_back({InspectHistogram::dark, InspectShown::scaled});
    for (const auto &[curve, shown] : curves)
        for (int c = 0; c < model_.test_picture().channels(); ++c) {
            // One mark per curve and channel: a colour test image gives 2 x 3 = 6, or 9 when the
            // dark frame's curve is marked too.
            const auto [black, white] = stretches_.black_and_white(shown, c);
            marks.push_back({curve, black, white});
        }
    histogram->set_marks(std::move(marks));
}

// Catches up on what was put off while the window was hidden: request_numbers() and
// show_stretch_marks() both hold back their work until isVisible(), which is already true when
// this event arrives.
void InspectWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    run_guarded([&] {
        sync_view();
        request_numbers();
        show_stretch_marks();
    });
}

void InspectWindow::show_shared_area()
{
    const QSize common = model_.common_size();
    // Sizes are compared only with both pictures loaded; a single one would otherwise differ from
    // an empty size and bring up the note.
    const bool sizes_differ = model_.both_loaded() && model_.dark_picture().size() != model_.test_picture().size();
    shared_area_label->setVisible(sizes_differ);
    shared_area_label->setText(
        sizes_differ ? QStringLiteral("The pictures differ in size: dark frame %1, test image %2; only the %3 "
                                      "area both pictures share is compared")
                           .arg(size_text(model_.dark_picture().size()), size_text(model_.test_picture().size()),
                                size_text(common))
                     : QString());
}

void InspectWindow::show_readout()
{
    // The pixel is taken through the view as it is now. At zoom 4 with the origin at x = 10, pane
    // pixel 17 has its middle at (17.5 - 10) / 4 = 1.875 and so shows picture column 1. Where
    // neither input has the pixel, the text comes back empty.
    if (pointer_)
        readout->setText(pixel_readout(model_, view_.picture_pixel(*pointer_)));
    else
        readout->clear();
}

void InspectWindow::keyPressEvent(QKeyEvent *event)
{
    run_guarded([&] {
        sync_view();
        // The arrows move the view an eighth of a pane, the way the arrow
        // points: the picture slides the other way.
        const double across = view_.pane_size().width() / 8.0;
        // In a pane 400 wide the step across is 50 pane pixels; at zoom 2, Left therefore moves
        // the centre 25 picture pixels to the left.
        const double down = view_.pane_size().height() / 8.0;
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal: // + without Shift on many keyboards
            // Keys zoom about the centre, not about the pointer as zoom_about() does. From a fit
            // at 0.8 the next step up is 1 and the next one down about 0.707; from 1 it goes up to
            // about 1.414.
            view_.set(zoom_step(view_.zoom(), 1), view_.centre());
            break;
        case Qt::Key_Minus:
            view_.set(zoom_step(view_.zoom(), -1), view_.centre());
            break;
        case Qt::Key_1:
            view_.set(one_to_one_zoom(), view_.centre());
            break;
        case Qt::Key_0:
            view_.fit();
            break;
        case Qt::Key_Left:
            view_.pan_by(QPointF(across, 0));
            break;
        case Qt::Key_Right:
            view_.pan_by(QPointF(-across, 0));
            break;
        case Qt::Key_Up:
            view_.pan_by(QPointF(0, down));
            break;
        case Qt::Key_Down:
            view_.pan_by(QPointF(0, -down));
            break;
        default:
            // A key the window has no use for goes on to the base class, and the return skips
            // show_view(), as nothing has changed.
            QWidget::keyPressEvent(event);
            return;
        }
        show_view();
    });
}

// Draws the focus ring in the gap around the pane that has the focus. At most one widget has it,
// so at most one ring is drawn, and none while a control holds it.
void InspectWindow::paintEvent(QPaintEvent *)
{
    for (const InspectPane *pane : {test_pane, scaled_pane, corrected_pane}) {
        if (!pane->hasFocus())
            continue;
        const QRect outer = focus_ring_of(pane);
        // The outer rectangle less the same one drawn in by the ring's width on every side leaves
        // a hollow frame. Filling its parts one by one keeps the paint off the pane and off the
        // gap next to it.
        const QRegion ring = QRegion(outer)
            - QRegion(outer.adjusted(focus_ring_width, focus_ring_width, -focus_ring_width, -focus_ring_width));
        QPainter painter(this);
        for (const QRect &part : ring)
            painter.fillRect(part, palette().brush(QPalette::Highlight));
    }
}

// Brings the sizes and the zoom text up to date, as a fit's zoom follows the panes. Numbers are
// not asked for here: the test pane's resized signal does that.
void InspectWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    sync_view();
    zoom_label->setText(zoom_text(view_.zoom() / one_to_one_zoom(), view_.fits()));
}
