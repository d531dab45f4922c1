/*
 * Shows a picture at the widget's top left, shrunk to fit but not enlarged, and reports double
 * clicks as pixels of the full picture. set_bitmap() keeps the full size and a scaled copy for
 * painting; shown_rect() links the two, for scaling and for mapping clicks back.
 */
#include "platform/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdint>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ImageView::set_bitmap(const QImage &bitmap)
{
    // Must be set before shown_rect() is called, which reads it.
    picture_size_ = bitmap.isNull() ? QSize(0, 0) : bitmap.size();
    const QSize size = shown_rect().size();
    // Sampling keeps a large frame's shrink fast; the view is a preview.
    shown_ = size.isEmpty() ? QPixmap()
        : QPixmap::fromImage(size == bitmap.size()
                                 ? bitmap
                                 : bitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    update();
}

QRect ImageView::shown_rect() const
{
    QSize size = picture_size_;
    if (size.width() > width() || size.height() > height())
        size = size.scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint(0, 0), size);
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (!shown_.isNull())
        QPainter(this).drawPixmap(0, 0, shown_);
}

std::optional<QPoint> ImageView::picture_pixel_at(QPoint view_point) const
{
    const QRect shown = shown_rect();
    // An empty rectangle contains no point, so the divisions below never meet a zero length.
    if (!shown.contains(view_point))
        return std::nullopt;
    // A pixel of a shrunk picture stands for a block of picture pixels; the
    // click is taken at the block's middle.
    const auto along = [](int at, int shown_length, int picture_length) {
        // With 1000 picture pixels shown on 100, at = 0 gives 5 and at = 99 gives 995.
        return int((2 * std::int64_t(at) + 1) * picture_length / (2 * std::int64_t(shown_length)));
    };
    return QPoint(along(view_point.x(), shown.width(), picture_size_.width()),
                  along(view_point.y(), shown.height(), picture_size_.height()));
}

void ImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (const std::optional<QPoint> pixel = picture_pixel_at(event->position().toPoint()))
        emit double_clicked(*pixel);
    QWidget::mouseDoubleClickEvent(event);
}
