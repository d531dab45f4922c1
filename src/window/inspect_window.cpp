#include "window/inspect_window.h"

#include "imaging/dark_kernel.h"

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

// Around the pictures: a grey that no dark sky is, so the edge is plain.
const QColor outside_colour(72, 72, 72);
// A clipped pixel on the corrected pane; saturated magenta, which a stretched
// sky, a star or a hot pixel hardly ever is.
constexpr std::uint32_t clipped_pixel = 0xffff00ffu;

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

// The zoom in percent, in plain digits at every zoom: three significant
// ones, and no trailing zeros.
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

// The keyboard's focus on a pane is a ring in the gap around it, so that it
// hides no picture pixel.
constexpr int focus_ring_gap = 1;
constexpr int focus_ring_width = 2;
QRect focus_ring_of(const QWidget *pane)
{
    const int out = focus_ring_gap + focus_ring_width;
    return pane->geometry().adjusted(-out, -out, out, out);
}

// A sample of a picture as the readout shows it, in its own units: a whole
// number of ADU, or the float value; a dash where the picture does not reach.
QString sample_text(const Picture &picture, QPoint pixel, int channel)
{
    if (!picture.rect().contains(pixel))
        return QStringLiteral("\u2013");
    const qsizetype i = qsizetype(pixel.x()) * picture.channels() + channel;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return QString::number(picture.row(pixel.y())[i]);
    case SampleType::uint16:
        return QString::number(picture.row_of<std::uint16_t>(pixel.y())[i]);
    case SampleType::float32:
        break;
    }
    return QString::number(picture.row_of<float>(pixel.y())[i], 'g', 7);
}

} // namespace

InspectPane::InspectPane(InspectWindow &window, Shown shown)
    : QWidget(&window), window_(window), shown_(shown)
{
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setMinimumSize(64, 64);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab reaches each pane; a pane with the focus takes the arrow keys, to
    // pan, and the zoom keys, through the window.
    setFocusPolicy(Qt::StrongFocus);
}

const Picture &InspectPane::picture() const
{
    const DarkCorrection &model = window_.model();
    switch (shown_) {
    case Shown::test:
        return model.test_picture();
    case Shown::scaled:
        return model.scaled_picture();
    case Shown::corrected:
        break;
    }
    return model.corrected_picture();
}

QPointF InspectPane::picture_point(QPointF pane_point) const
{
    return (pane_point - window_.origin()) / window_.zoom();
}

QPointF InspectPane::pane_point(QPointF picture_point) const
{
    return window_.origin() + picture_point * window_.zoom();
}

QPoint InspectPane::picture_pixel(QPoint pane_pixel) const
{
    // A pane pixel shows the picture pixel under its middle.
    const QPointF at = picture_point(QPointF(pane_pixel) + QPointF(0.5, 0.5));
    return QPoint(int(std::floor(at.x())), int(std::floor(at.y())));
}

std::vector<int> InspectPane::picture_columns(int first, int count) const
{
    std::vector<int> columns(std::size_t(std::max(count, 0)));
    const int width = picture().width();
    for (int i = 0; i < count; ++i) {
        const int x = picture_pixel(QPoint(first + i, 0)).x();
        columns[std::size_t(i)] = x >= 0 && x < width ? x : -1;
    }
    return columns;
}

std::vector<int> InspectPane::picture_rows(int first, int count) const
{
    std::vector<int> rows(std::size_t(std::max(count, 0)));
    const int height = picture().height();
    for (int i = 0; i < count; ++i) {
        const int y = picture_pixel(QPoint(0, first + i)).y();
        rows[std::size_t(i)] = y >= 0 && y < height ? y : -1;
    }
    return rows;
}

namespace {

// The part of the dirty rectangle that shows picture pixels. The pictures'
// pixels are drawn in order, so those on screen form one run of columns and
// one of rows (-1 marks a screen column or row past the picture).
QRect picture_area(const QRect &dirty, const std::vector<int> &columns, const std::vector<int> &rows)
{
    const auto shown = [](int v) { return v >= 0; };
    const auto first_column = std::find_if(columns.begin(), columns.end(), shown);
    const auto first_row = std::find_if(rows.begin(), rows.end(), shown);
    if (first_column == columns.end() || first_row == rows.end())
        return QRect();
    const int left = int(first_column - columns.begin());
    const int right = int(columns.rend() - std::find_if(columns.rbegin(), columns.rend(), shown));
    const int top = int(first_row - rows.begin());
    const int bottom = int(rows.rend() - std::find_if(rows.rbegin(), rows.rend(), shown));
    return QRect(dirty.left() + left, dirty.top() + top, right - left, bottom - top);
}

// Pictures above 8 MiB are written past the caches, so their rows come from
// memory: the part of a row shown a few rows on is asked for ahead.
void prefetch_shown_part(const std::uint8_t *row, const std::vector<int> &offsets)
{
    for (int byte = offsets.front(); byte <= offsets.back() + 2; byte += 64)
        __builtin_prefetch(row + byte);
}

// Paints the screen pixels whose picture pixel has any channel clipped at
// zero, up to the end of the samples both the test image and the scaled dark
// frame have in row y; offsets are the shown pixels' first samples.
template <class Sample, int channels>
void mark_clipped(const Picture &test, const Picture &scaled, int y, const std::vector<int> &offsets, int clip_end,
                  std::uint32_t *out)
{
    const Sample *test_row = test.row_of<Sample>(y);
    const Sample *scaled_row = scaled.row_of<Sample>(y);
    for (std::size_t i = 0; i < offsets.size() && offsets[i] < clip_end; ++i) {
        // Every channel compared and the mark chosen without a branch: over
        // noise, a branch per pixel is a guess that often fails.
        const int at = offsets[i];
        bool clipped = clipped_at_zero(test_row[at], scaled_row[at]);
        if constexpr (channels == 3)
            clipped = clipped | clipped_at_zero(test_row[at + 1], scaled_row[at + 1])
                      | clipped_at_zero(test_row[at + 2], scaled_row[at + 2]);
        out[i] = clipped ? clipped_pixel : out[i];
    }
}

using ClippedMarker = void (*)(const Picture &, const Picture &, int, const std::vector<int> &, int, std::uint32_t *);

// The marker for pictures of this kind of samples, chosen once per paint.
ClippedMarker clipped_marker(const Picture &picture)
{
    const bool mono = picture.channels() == 1;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return mono ? mark_clipped<std::uint8_t, 1> : mark_clipped<std::uint8_t, 3>;
    case SampleType::uint16:
        return mono ? mark_clipped<std::uint16_t, 1> : mark_clipped<std::uint16_t, 3>;
    case SampleType::float32:
        break;
    }
    return mono ? mark_clipped<float, 1> : mark_clipped<float, 3>;
}

} // namespace

void InspectPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const std::vector<int> columns = picture_columns(dirty.left(), dirty.width());
    const std::vector<int> rows = picture_rows(dirty.top(), dirty.height());
    const QRect area = picture_area(dirty, columns, rows);
    for (const QRect &outside : QRegion(dirty) - QRegion(area))
        painter.fillRect(outside, outside_colour);
    if (area.isEmpty())
        return;

    // Only the pixels on screen are converted: one per screen pixel, nearest
    // neighbour at every zoom, and a row repeated on screen is copied.
    if (screen_.size() != area.size())
        screen_ = QImage(area.size(), QImage::Format_RGB32);
    const Picture &shown_picture = picture();
    // The first sample of each shown pixel, which for a bitmap is its byte.
    const int channels = shown_picture.channels();
    std::vector<int> offsets(std::size_t(area.width()));
    for (int i = 0; i < area.width(); ++i)
        offsets[std::size_t(i)] = columns[std::size_t(area.left() - dirty.left() + i)] * channels;
    // Bitmaps by their byte offsets; other pictures by their columns.
    const bool bitmap = shown_picture.is_bitmap();
    const int *shown_columns = columns.data() + (area.left() - dirty.left());
    const DisplayStretch &stretch = window_.stretch(shown_);
    const PictureStretch *picture_stretch = bitmap ? nullptr : &window_.picture_stretch();
    // Clipped where any channel of the test sample lies below the scaled one;
    // only where both pictures have the pixel.
    const bool clipping = shown_ == Shown::corrected && window_.shows_clipping();
    const Picture &raw = window_.model().test_picture();
    const Picture &scaled = window_.model().scaled_picture();
    const int clip_end = std::min(raw.width(), scaled.width()) * channels;
    const int clip_height = std::min(raw.height(), scaled.height());
    const ClippedMarker mark_clipped_row = clipping ? clipped_marker(raw) : nullptr;
    const int first_row_index = area.top() - dirty.top();
    constexpr int rows_ahead = 3;
    int previous_y = -1;
    for (int r = 0; r < area.height(); ++r) {
        const int y = rows[std::size_t(first_row_index + r)];
        auto *out = reinterpret_cast<std::uint32_t *>(screen_.scanLine(r));
        if (y == previous_y) {
            std::memcpy(out, screen_.constScanLine(r - 1), std::size_t(area.width()) * 4);
            continue;
        }
        previous_y = y;
        if (bitmap && r + rows_ahead < area.height()) {
            const int ahead = rows[std::size_t(first_row_index + r + rows_ahead)];
            prefetch_shown_part(shown_picture.row(ahead), offsets);
            // The rows the clipped pixels are found in come from memory too.
            if (clipping && ahead < clip_height) {
                prefetch_shown_part(raw.row(ahead), offsets);
                prefetch_shown_part(scaled.row(ahead), offsets);
            }
        }
        if (bitmap)
            stretch_pixels(shown_picture.row(y), offsets.data(), area.width(), out, stretch);
        else
            picture_stretch->screen_row(shown_picture, y, shown_columns, area.width(), out);
        if (clipping && y < clip_height)
            mark_clipped_row(raw, scaled, y, offsets, clip_end, out);
    }
    painter.drawImage(area.topLeft(), screen_);
}

void InspectPane::focusInEvent(QFocusEvent *event)
{
    window_.update(focus_ring_of(this));
    QWidget::focusInEvent(event);
}

void InspectPane::focusOutEvent(QFocusEvent *event)
{
    window_.update(focus_ring_of(this));
    QWidget::focusOutEvent(event);
}

void InspectPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    drag_from_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void InspectPane::mouseMoveEvent(QMouseEvent *event)
{
    if (drag_from_ && (event->buttons() & Qt::LeftButton)) {
        window_.pan_by(event->position() - *drag_from_);
        drag_from_ = event->position();
    }
    window_.pointer_at(event->position().toPoint());
}

void InspectPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    drag_from_.reset();
    setCursor(Qt::CrossCursor);
}

void InspectPane::wheelEvent(QWheelEvent *event)
{
    // Fine-grained wheels and touch pads send parts of a notch; they add up.
    wheel_angle_ += event->angleDelta().y();
    const int steps = wheel_angle_ / QWheelEvent::DefaultDeltasPerStep;
    wheel_angle_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) {
        window_.zoom_about(steps, event->position());
    }
    event->accept();
}

void InspectPane::leaveEvent(QEvent *)
{
    window_.pointer_at(std::nullopt);
}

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
    readout->setToolTip(QStringLiteral("Per channel: d the dark-frame sample, t the test sample, S the scaled "
                                       "dark sample, C the corrected sample (t - S, never below zero)"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addLayout(panes, 1);
    layout->addWidget(shared_area_label);
    layout->addWidget(readout);

    connect(fit_button, &QToolButton::clicked, this, [this] { fit(); });
    connect(one_to_one_button, &QToolButton::clicked, this, [this] { set_view(1, centre()); });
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
    set_view(1, QPointF(picture_pixel) + QPointF(0.5, 0.5));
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
    zoom_label->setText(zoom_text(zoom(), fits_));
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
    const Picture &dark = model_.dark_picture();
    const Picture &test = model_.test_picture();
    // The panes share one view, so any pane tells the pixel under the pointer.
    std::optional<QPoint> pixel;
    if (pointer_)
        pixel = test_pane->picture_pixel(*pointer_);
    if (!pixel || !(dark.rect().contains(*pixel) || test.rect().contains(*pixel))) {
        readout->clear();
        return;
    }
    const QPoint p = *pixel;
    QString text = QStringLiteral("x %1, y %2").arg(p.x()).arg(p.y());
    // Red, green, blue, as people read a colour; the bitmap holds them the
    // other way round.
    const struct {
        QString name;
        int byte;
    } colours[] = {{QStringLiteral("R"), 2}, {QStringLiteral("G"), 1}, {QStringLiteral("B"), 0}};
    const bool mono = (test.is_null() ? dark : test).channels() == 1;
    for (const auto &channel : colours) {
        const int c = mono ? 0 : channel.byte;
        const QString samples = QStringLiteral("d %1 t %2 S %3 C %4")
                                    .arg(sample_text(dark, p, c), sample_text(test, p, c),
                                         sample_text(model_.scaled_picture(), p, c),
                                         sample_text(model_.corrected_picture(), p, c));
        if (mono) {
            text += QStringLiteral("   ") + samples;
            break;
        }
        text += QStringLiteral("   %1: %2").arg(channel.name, samples);
    }
    readout->setText(text);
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
        set_view(1, centre());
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
    zoom_label->setText(zoom_text(zoom(), fits_));
    QWidget::resizeEvent(event);
}
