#include "platform/image_view.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ImageView::set_bitmap(const QImage &bitmap)
{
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
