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
    clipping_box = new QCheckBox(QStringLiteral("Show clipped pixels"), this);
    clipping_box->setToolTip(QStringLiteral("Mark the corrected pixels where a channel was clipped at zero"));

    auto *tools = new QHBoxLayout;
    tools->addWidget(fit_button);
    tools->addWidget(one_to_one_button);
    tools->addWidget(zoom_label);
    tools->addSpacing(12);
    tools->addWidget(stretch_box);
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

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addLayout(panes, 1);
    layout->addWidget(shared_area_label);
    layout->addWidget(readout);

    connect(fit_button, &QToolButton::clicked, this, [this] { fit(); });
    connect(one_to_one_button, &QToolButton::clicked, this, [this] { set_view(one_to_one_zoom(), centre()); });
    connect(stretch_box, &QComboBox::currentIndexChanged, this, [this] {
        picture_stretch_.reset();
        show_view();
    });
    connect(stretch_box, &QComboBox::activated, this, [this] { stretch_chosen_ = true; });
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

const DisplayStretch &InspectWindow::stretch(InspectPane::Shown shown)
{
    if (stretch_box->currentIndex() == 0)
        return linear_;
    if (shown == InspectPane::Shown::scaled)
        return scaled_stretch();
    // Made once per test image; a load replaces the picture whole, and with it
    // its cache key.
    const QImage &test = model_.raw_test();
    if (test.cacheKey() != automatic_of_) {
        automatic_ = DisplayStretch::automatic(test);
        automatic_of_ = test.cacheKey();
    }
    return automatic_;
}

const PictureStretch &InspectWindow::picture_stretch()
{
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

void InspectWindow::pictures_changed(ShownChange change)
{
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
    // A fit's zoom follows the panes' new size.
    zoom_label->setText(zoom_text(zoom() / one_to_one_zoom(), fits_));
    QWidget::resizeEvent(event);
}
