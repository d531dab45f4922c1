#include "window/inspect_pane.h"

#include "imaging/dark_kernel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Around the pictures: a grey that no dark sky is, so the edge is plain.
const QColor outside_colour(72, 72, 72);
// A clipped pixel on the corrected pane; saturated magenta, which a stretched
// sky, a star or a hot pixel hardly ever is.
constexpr std::uint32_t clipped_pixel = 0xffff00ffu;

} // namespace

QRect focus_ring_of(const QWidget *pane)
{
    const int out = focus_ring_gap + focus_ring_width;
    return pane->geometry().adjusted(-out, -out, out, out);
}

InspectPane::InspectPane(const DarkCorrection &model, const InspectView &view, InspectStretches &stretches,
                         Shown shown, QWidget *parent)
    : QWidget(parent)
    , model_(model)
    , view_(view)
    , stretches_(stretches)
    , shown_(shown)
{
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setMinimumSize(64, 64);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab reaches each pane; a pane with the focus takes the arrow keys, to
    // pan, and the zoom keys, through the window.
    setFocusPolicy(Qt::StrongFocus);
}

void InspectPane::set_clipping(bool shown)
{
    clipping_ = shown;
    update();
}

const Picture &InspectPane::picture() const
{
    const DarkCorrection &model = model_;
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

std::vector<int> InspectPane::picture_columns(int first, int count, double device_ratio) const
{
    // A device pixel shows the picture pixel under its middle.
    std::vector<int> columns(std::size_t(std::max(count, 0)));
    const int width = picture().width();
    for (int i = 0; i < count; ++i) {
        const int x = int(std::floor(picture_point(QPointF((first + i + 0.5) / device_ratio, 0)).x()));
        columns[std::size_t(i)] = x >= 0 && x < width ? x : -1;
    }
    return columns;
}

std::vector<int> InspectPane::picture_rows(int first, int count, double device_ratio) const
{
    std::vector<int> rows(std::size_t(std::max(count, 0)));
    const int height = picture().height();
    for (int i = 0; i < count; ++i) {
        const int y = int(std::floor(picture_point(QPointF(0, (first + i + 0.5) / device_ratio)).y()));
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
    // The picture is converted for the screen's own pixels, which at a scale
    // factor of 2 are half a pane pixel wide: "1:1" is one picture pixel to
    // one of them. The dirty rectangle in those pixels:
    const double ratio = devicePixelRatioF();
    const QRect pane_dirty = event->rect();
    const QPoint device_top_left(int(std::floor(pane_dirty.left() * ratio)), int(std::floor(pane_dirty.top() * ratio)));
    const QPoint device_end(int(std::ceil((pane_dirty.right() + 1) * ratio)),
                            int(std::ceil((pane_dirty.bottom() + 1) * ratio)));
    const QRect dirty(device_top_left, QSize(device_end.x() - device_top_left.x(), device_end.y() - device_top_left.y()));
    const std::vector<int> columns = picture_columns(dirty.left(), dirty.width(), ratio);
    const std::vector<int> rows = picture_rows(dirty.top(), dirty.height(), ratio);
    const QRect area = picture_area(dirty, columns, rows);
    // Around the picture, which is drawn over it; its edge may lie inside a
    // pane pixel.
    if (QRectF(QPointF(area.topLeft()) / ratio, QSizeF(area.size()) / ratio) != QRectF(pane_dirty))
        painter.fillRect(pane_dirty, outside_colour);
    if (area.isEmpty())
        return;

    // Only the pixels on screen are converted: one per screen pixel, nearest
    // neighbour at every zoom, and a row repeated on screen is copied.
    if (screen_.size() != area.size())
        screen_ = QImage(area.size(), QImage::Format_RGB32);
    screen_.setDevicePixelRatio(ratio);
    const Picture &shown_picture = picture();
    // The first sample of each shown pixel, which for a bitmap is its byte.
    const int channels = shown_picture.channels();
    std::vector<int> offsets(std::size_t(area.width()));
    for (int i = 0; i < area.width(); ++i)
        offsets[std::size_t(i)] = columns[std::size_t(area.left() - dirty.left() + i)] * channels;
    // Bitmaps by their byte offsets; other pictures by their columns.
    const bool bitmap = shown_picture.is_bitmap();
    const int *shown_columns = columns.data() + (area.left() - dirty.left());
    const DisplayStretch *stretch = bitmap ? &stretches_.bitmap_stretch(shown_) : nullptr;
    const PictureStretch *picture_stretch = bitmap ? nullptr : &stretches_.picture_stretch(shown_);
    // Clipped where any channel of the test sample lies below the scaled one;
    // only where both pictures have the pixel.
    const bool clipping = shown_ == Shown::corrected && clipping_;
    const Picture &raw = model_.test_picture();
    const Picture &scaled = model_.scaled_picture();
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
            stretch_pixels(shown_picture.row(y), offsets.data(), area.width(), out, *stretch);
        else
            picture_stretch->screen_row(shown_picture, y, shown_columns, area.width(), out);
        if (clipping && y < clip_height)
            mark_clipped_row(raw, scaled, y, offsets, clip_end, out);
    }
    painter.drawImage(QPointF(area.topLeft()) / ratio, screen_);
}

void InspectPane::focusInEvent(QFocusEvent *event)
{
    emit focus_changed();
    QWidget::focusInEvent(event);
}

void InspectPane::focusOutEvent(QFocusEvent *event)
{
    emit focus_changed();
    QWidget::focusOutEvent(event);
}

void InspectPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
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
        const QPointF distance = event->position() - *drag_from_;
        drag_from_ = event->position();
        emit pan_asked(distance);
    }
    emit pointer_moved(event->position().toPoint());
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
    event->accept();
    if (steps != 0)
        emit zoom_asked(steps, event->position());
}

void InspectPane::leaveEvent(QEvent *)
{
    emit pointer_left();
}
