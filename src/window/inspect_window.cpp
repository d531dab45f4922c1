#include "window/inspect_window.h"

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

// Zoom steps are half octaves, so that every power of two is one of them.
constexpr double steps_per_octave = 2;

// The zoom whole steps away from a zoom; a zoom between steps (a fit) goes
// to the next step in that direction. Never past the limits, and never the
// wrong way when the zoom already lies beyond one (a fit of a large picture).
double zoom_step(double zoom, int steps)
{
    const double at = std::log2(zoom) * steps_per_octave;
    const double to = steps > 0 ? std::floor(at + 1e-9) + steps : std::ceil(at - 1e-9) + steps;
    const double stepped = std::clamp(std::exp2(to / steps_per_octave), InspectWindow::min_zoom,
                                      InspectWindow::max_zoom);
    return steps > 0 ? std::max(zoom, stepped) : std::min(zoom, stepped);
}

// The zoom in percent of 1:1 (screen pixels per picture pixel), in plain
// digits at every zoom: three significant ones, and no trailing zeros.
QString zoom_text(double zoom, bool fits)
{
    const double percent = zoom * 100;
    const int decimals = std::max(0, 2 - int(std::floor(std::log10(percent))));
    QString number = QString::number(percent, 'f', decimals);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    const QString text = number + QStringLiteral(" %");
    return fits ? QStringLiteral("Fit (%1)").arg(text) : text;
}

QString size_text(QSize size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

// Bins of the histograms: finer than the plot's columns at any likely
// width, and for 8-bit samples one per value, so that no bin is empty only
// because no value falls in it.
int histogram_bins(SampleType type) { return type == SampleType::uint8 ? 256 : 1024; }

// A number of the statistics as the readout gives samples: whole ADU (a
// median between two values with its half) or the float value.
QString value_text(double value, SampleType type)
{
    if (type == SampleType::float32)
        return QString::number(value, 'g', 6);
    return QString::number(value, 'f', value == std::floor(value) ? 0 : 1);
}

// A sigma with three figures, two decimals at most, for integer samples.
QString sigma_text(double sigma, SampleType type)
{
    if (type == SampleType::float32)
        return QString::number(sigma, 'g', 4);
    return QString::number(sigma, 'f', sigma >= 100 ? 0 : sigma >= 10 ? 1 : 2);
}

// "Corrected, whole image: median 1203, sigma 12.3, min 0, max 65535, clipped 0.12 %";
// for colour each number red / green / blue.
QString statistics_text(const QString &what, const CorrectedStatistics &numbers, SampleType type)
{
    if (numbers.channels == 0)
        return QStringLiteral("%1: no samples").arg(what);
    const auto each = [&](auto field, auto text) {
        QStringList parts;
        for (int c = numbers.channels - 1; c >= 0; --c) {
            const ChannelStatistics &channel = numbers.channel[std::size_t(c)];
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

InspectWindow::InspectWindow(const DarkCorrection &model, QWidget *parent)
    : QWidget(parent, Qt::Window), model_(model)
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
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    };
    fit_button = make_tool_button(QStringLiteral("Fit"));
    fit_button->setToolTip(QStringLiteral("Fit the test image in the panes (0)"));
    one_to_one_button = make_tool_button(QStringLiteral("1:1"));
    one_to_one_button->setToolTip(QStringLiteral("One picture pixel to one screen pixel (1)"));
    zoom_label = new QLabel(this);
    zoom_label->setMinimumWidth(zoom_label->fontMetrics().horizontalAdvance(QStringLiteral("Fit (00.00 %)")));
    stretch_box = new QComboBox(this);
    stretch_box->addItems({QStringLiteral("Linear"), QStringLiteral("Auto stretch")});
    stretch_box->setToolTip(QStringLiteral("How samples are shown; the pictures themselves never change"));
    shared_stretch_box = new QCheckBox(QStringLiteral("Test image's stretch"), this);
    shared_stretch_box->setToolTip(QStringLiteral("Show the corrected image under the test image's auto stretch "
                                                  "instead of its own, to compare the two (the main window's box "
                                                  "of the same name follows)"));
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

    test_pane = new InspectPane(*this, InspectPane::Shown::test);
    scaled_pane = new InspectPane(*this, InspectPane::Shown::scaled);
    corrected_pane = new InspectPane(*this, InspectPane::Shown::corrected);
    auto *panes = new QGridLayout;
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
    readout->setFocusPolicy(Qt::NoFocus);
    readout->setMinimumHeight(readout->fontMetrics().height());
    readout->setToolTip(QStringLiteral("x and y: \"FITS\", FITS pixel coordinates from 1, row 1 the file's first row "
                                       "(at the bottom unless ROWORDER says TOP-DOWN), as DS9 gives them; "
                                       "\"image\", from 0 at the top left, as image editors give them.\n"
                                       "Per channel: d the dark-frame sample, t the test sample, S the scaled "
                                       "dark sample, C the corrected sample (t - S, never below zero)"));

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

    connect(fit_button, &QToolButton::clicked, this, [this] { fit(); });
    connect(one_to_one_button, &QToolButton::clicked, this, [this] { set_view(one_to_one_zoom(), centre()); });
    connect(stretch_box, &QComboBox::currentIndexChanged, this, [this] {
        picture_stretch_.reset();
        show_view();
    });
    connect(stretch_box, &QComboBox::activated, this, [this] { stretch_chosen_ = true; });
    connect(shared_stretch_box, &QCheckBox::toggled, this, [this] {
        corrected_pane->update();
        show_stretch_marks();
    });
    connect(&statistics_job_, &StatisticsJob::finished, this, [this](const StatisticsResult &result) {
        numbers_came(result);
    });
    connect(&statistics_job_, &StatisticsJob::failed, this, [this](const QString &message) {
        numbers_error_ = message;
        show_numbers();
    });
    connect(clipping_box, &QCheckBox::toggled, corrected_pane, [this] { corrected_pane->update(); });

    resize(1240, 560);
    test_pane->setFocus();
    show_shared_area();
    // Linear samples of more than 8 bits are nearly black on screen.
    if (!model_.test_picture().is_null() && !model_.test_picture().is_bitmap())
        stretch_box->setCurrentIndex(1);
    show_view();
}

double InspectWindow::zoom() const
{
    if (!fits_)
        return zoom_;
    // A fit follows the size of the panes and of the test image.
    const QSize picture = model_.test_picture().size();
    const QSize pane = test_pane->size();
    if (picture.isEmpty() || pane.isEmpty())
        return 1;
    // A small picture fits no closer than the largest zoom; a large one may
    // fit below the smallest, which only limits the wheel and the keys.
    return std::min({double(pane.width()) / picture.width(), double(pane.height()) / picture.height(), max_zoom});
}

QPointF InspectWindow::centre() const
{
    if (!fits_)
        return centre_;
    const QSize picture = model_.test_picture().size();
    return QPointF(picture.width() / 2.0, picture.height() / 2.0);
}

QPointF InspectWindow::origin() const
{
    // From the first pane's size: should the layout make one pane a pixel
    // wider, the panes still show one picture point at one pane point.
    const QPointF middle(test_pane->width() / 2.0, test_pane->height() / 2.0);
    const QPointF at = middle - centre() * zoom();
    return QPointF(std::round(at.x()), std::round(at.y()));
}

bool InspectWindow::corrected_on_own_stretch() const
{
    return stretch_box->currentIndex() == 1 && !shared_stretch_box->isChecked();
}

const DisplayStretch &InspectWindow::stretch(InspectPane::Shown shown)
{
    if (stretch_box->currentIndex() == 0)
        return linear_;
    if (shown == InspectPane::Shown::scaled)
        return scaled_stretch();
    // The corrected image lies below the test image, by the dark frame and
    // any bias: under the test image's stretch it may show black. Its own
    // follows every change.
    if (shown == InspectPane::Shown::corrected && corrected_on_own_stretch()) {
        if (corrected_automatic_of_ != changes_) {
            corrected_automatic_ = DisplayStretch::automatic(model_.corrected());
            corrected_automatic_of_ = changes_;
        }
        return corrected_automatic_;
    }
    // Made once per test image; a load replaces the picture whole, and with it
    // its cache key.
    const QImage &test = model_.raw_test();
    if (test.cacheKey() != automatic_of_) {
        automatic_ = DisplayStretch::automatic(test);
        automatic_of_ = test.cacheKey();
    }
    return automatic_;
}

const PictureStretch &InspectWindow::picture_stretch(InspectPane::Shown shown)
{
    if (shown == InspectPane::Shown::corrected && corrected_on_own_stretch()) {
        if (corrected_picture_stretch_of_ != changes_) {
            corrected_picture_stretch_ = PictureStretch::automatic(model_.corrected_picture());
            corrected_picture_stretch_of_ = changes_;
        }
        return corrected_picture_stretch_;
    }
    // The scaled dark frame shows under the dark frame's stretch, as in the
    // main window: under the test image's it is black.
    if (shown == InspectPane::Shown::scaled && stretch_box->currentIndex() == 1) {
        if (dark_picture_stretch_of_ != model_.dark_loads()) {
            dark_picture_stretch_ = PictureStretch::automatic(model_.dark_picture());
            dark_picture_stretch_of_ = model_.dark_loads();
        }
        return dark_picture_stretch_;
    }
    if (!picture_stretch_) {
        const Picture &test = model_.test_picture();
        picture_stretch_ = stretch_box->currentIndex() == 0 ? PictureStretch::linear(test)
                                                            : PictureStretch::automatic(test);
    }
    return *picture_stretch_;
}

const DisplayStretch &InspectWindow::scaled_stretch()
{
    // A load replaces a picture whole, and with it its cache key.
    const std::pair<qint64, QSize> dark_area(model_.dark().cacheKey(), model_.common_size());
    if (dark_histograms_of_ != dark_area) {
        dark_histograms_ = channel_histograms(model_.dark(), dark_area.second);
        dark_histograms_of_ = dark_area;
        scaled_automatic_at_.reset();
    }
    if (scaled_automatic_at_ != model_.scale()) {
        scaled_automatic_ = DisplayStretch::automatic(scaled_histograms(dark_histograms_, model_.scale()));
        scaled_automatic_at_ = model_.scale();
    }
    return scaled_automatic_;
}

void InspectWindow::pictures_changed(ShownChange change, const PictureStretch *corrected_stretch)
{
    ++changes_;
    if (corrected_stretch) {
        corrected_picture_stretch_ = *corrected_stretch;
        corrected_picture_stretch_of_ = changes_;
    }
    // The numbers shown stay, greyed, until those of the change come.
    whole_numbers_.reset();
    shown_numbers_.reset();
    corrected_histogram_known_ = false;
    if (change != ShownChange::scale)
        input_histograms_known_ = false;
    show_shared_area();
    // A new test image may change the fit; all panes are shown again then.
    // A view that does not fit keeps its zoom and its centre, brought onto
    // the nearest pixel of the new picture should it lie outside it.
    if (change == ShownChange::test) {
        picture_stretch_.reset();
        // Linear samples of more than 8 bits are nearly black on screen: they
        // show stretched until the user chooses otherwise.
        const Picture &test = model_.test_picture();
        if (!stretch_chosen_ && !test.is_null() && !test.is_bitmap())
            stretch_box->setCurrentIndex(1);
        if (fits_) {
            show_view();
        } else {
            const QSize picture = model_.test_picture().size();
            QPointF centre = centre_;
            if (!picture.isEmpty())
                centre = QPointF(std::clamp(centre.x(), 0.5, picture.width() - 0.5),
                                 std::clamp(centre.y(), 0.5, picture.height() - 0.5));
            set_view(zoom_, centre);
        }
        return;
    }
    scaled_pane->update();
    corrected_pane->update();
    show_readout();
    request_numbers();
    show_stretch_marks();
}

void InspectWindow::show_at_one_to_one(QPoint picture_pixel)
{
    set_view(one_to_one_zoom(), QPointF(picture_pixel) + QPointF(0.5, 0.5));
}

void InspectWindow::fit()
{
    fits_ = true;
    show_view();
}

void InspectWindow::set_view(double zoom, QPointF centre)
{
    // The test image never leaves the panes: a strip of it stays in view.
    constexpr double kept_in_view = 16; // screen pixels
    const QSize picture = model_.test_picture().size();
    if (!picture.isEmpty()) {
        const double spare_x = std::max(0.0, test_pane->width() / 2.0 - kept_in_view) / zoom;
        const double spare_y = std::max(0.0, test_pane->height() / 2.0 - kept_in_view) / zoom;
        centre = QPointF(std::clamp(centre.x(), -spare_x, picture.width() + spare_x),
                         std::clamp(centre.y(), -spare_y, picture.height() + spare_y));
    }
    fits_ = false;
    zoom_ = zoom;
    centre_ = centre;
    show_view();
}

void InspectWindow::show_view()
{
    zoom_label->setText(zoom_text(zoom() / one_to_one_zoom(), fits_));
    for (InspectPane *pane : {test_pane, scaled_pane, corrected_pane})
        pane->update();
    show_readout();
    request_numbers();
    show_stretch_marks();
}

QRect InspectWindow::shown_area() const
{
    const QPointF top_left = test_pane->picture_point(QPointF(0, 0));
    const QPointF bottom_right = test_pane->picture_point(QPointF(test_pane->width(), test_pane->height()));
    const auto whole = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    const QRect shown(QPoint(whole(std::floor(top_left.x())), whole(std::floor(top_left.y()))),
                      QPoint(whole(std::ceil(bottom_right.x())) - 1, whole(std::ceil(bottom_right.y())) - 1));
    return shown & model_.test_picture().rect();
}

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
    const QRect area = shown_area();
    // The whole image's numbers serve when the panes show all of it.
    if (whole_numbers_ && area == model_.test_picture().rect()) {
        shown_numbers_ = whole_numbers_;
        shown_numbers_of_ = area;
    }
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
    request.range = histogram_range_;
    requested_area_ = request.area;
    numbers_error_.clear();
    statistics_job_.start(std::move(request));
    show_numbers();
}

void InspectWindow::numbers_came(const StatisticsResult &result)
{
    if (result.whole)
        whole_numbers_ = result.whole;
    if (result.area) {
        shown_numbers_ = result.area;
        shown_numbers_of_ = requested_area_;
    }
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
    show_numbers();
}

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
    const QRect area = shown_area();
    if (area.isEmpty())
        shown_statistics->setText(QStringLiteral("Corrected, shown area: none of the image"));
    else if (shown_numbers_ && shown_numbers_of_ == area)
        shown_statistics->setText(
            statistics_text(QStringLiteral("Corrected, shown area %1 x %2").arg(area.width()).arg(area.height()),
                            *shown_numbers_, type));
    whole_statistics->setEnabled(whole_numbers_.has_value());
    shown_statistics->setEnabled(area.isEmpty() || (shown_numbers_ && shown_numbers_of_ == area));
}

void InspectWindow::show_stretch_marks()
{
    if (!isVisible() || !model_.both_loaded()) {
        histogram->set_marks({});
        return;
    }
    std::vector<InspectHistogram::Mark> marks;
    const int channels = model_.test_picture().channels();
    const bool bitmap = model_.test_picture().is_bitmap();
    const std::pair<InspectHistogram::Curve, InspectPane::Shown> curves[] = {
        {InspectHistogram::test, InspectPane::Shown::test},
        {InspectHistogram::corrected, InspectPane::Shown::corrected}};
    for (const auto &[curve, shown] : curves)
        for (int c = 0; c < channels; ++c) {
            if (bitmap) {
                marks.push_back({curve, stretch(shown).black_point(c), 255.0});
            } else {
                const PictureStretch &of_pane = picture_stretch(shown);
                marks.push_back({curve, of_pane.black_point(c), of_pane.white_point(c)});
            }
        }
    histogram->set_marks(std::move(marks));
}

void InspectWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    request_numbers();
    show_stretch_marks();
}

void InspectWindow::zoom_about(int steps, QPointF pane_point)
{
    // The picture point under the pointer stays under it. It is taken from
    // the centre, not from the origin rounded for the screen, so that the
    // rounding does not add up over many steps.
    const QPointF middle(test_pane->width() / 2.0, test_pane->height() / 2.0);
    const QPointF under = centre() + (pane_point - middle) / this->zoom();
    const double zoom = zoom_step(this->zoom(), steps);
    set_view(zoom, under - (pane_point - middle) / zoom);
}

void InspectWindow::pan_by(QPointF screen_distance)
{
    set_view(zoom(), centre() - screen_distance / zoom());
}

void InspectWindow::pointer_at(std::optional<QPoint> pane_pixel)
{
    pointer_ = pane_pixel;
    show_readout();
}

void InspectWindow::show_shared_area()
{
    const QSize common = model_.common_size();
    const bool sizes_differ = model_.both_loaded() && model_.dark().size() != model_.raw_test().size();
    shared_area_label->setVisible(sizes_differ);
    shared_area_label->setText(
        sizes_differ ? QStringLiteral("The pictures differ in size: only the %1 area both pictures share is compared")
                           .arg(size_text(common))
                     : QString());
}

void InspectWindow::show_readout()
{
    // The panes share one view, so any pane tells the pixel under the pointer.
    if (pointer_)
        readout->setText(pixel_readout(model_, test_pane->picture_pixel(*pointer_)));
    else
        readout->clear();
}

void InspectWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: // + without Shift on many keyboards
        set_view(zoom_step(zoom(), 1), centre());
        break;
    case Qt::Key_Minus:
        set_view(zoom_step(zoom(), -1), centre());
        break;
    case Qt::Key_1:
        set_view(one_to_one_zoom(), centre());
        break;
    case Qt::Key_0:
        fit();
        break;
    // The arrows move the view an eighth of a pane, the way the arrow
    // points: the picture slides the other way.
    case Qt::Key_Left:
        pan_by(QPointF(test_pane->width() / 8.0, 0));
        break;
    case Qt::Key_Right:
        pan_by(QPointF(-test_pane->width() / 8.0, 0));
        break;
    case Qt::Key_Up:
        pan_by(QPointF(0, test_pane->height() / 8.0));
        break;
    case Qt::Key_Down:
        pan_by(QPointF(0, -test_pane->height() / 8.0));
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void InspectWindow::paintEvent(QPaintEvent *)
{
    for (const InspectPane *pane : {test_pane, scaled_pane, corrected_pane}) {
        if (!pane->hasFocus())
            continue;
        const QRect outer = focus_ring_of(pane);
        const QRegion ring = QRegion(outer)
            - QRegion(outer.adjusted(focus_ring_width, focus_ring_width, -focus_ring_width, -focus_ring_width));
        QPainter painter(this);
        for (const QRect &part : ring)
            painter.fillRect(part, palette().brush(QPalette::Highlight));
    }
}

void InspectWindow::resizeEvent(QResizeEvent *event)
{
    // A fit's zoom follows the panes' new size, and so does the area shown.
    zoom_label->setText(zoom_text(zoom() / one_to_one_zoom(), fits_));
    QWidget::resizeEvent(event);
    request_numbers();
}
