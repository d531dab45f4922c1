#include "platform/image_view.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ImageView::set_bitmap(QImage bitmap)
{
    bitmap_ = std::move(bitmap);
    picture_changed();
}

void ImageView::picture_changed()
{
    shown_current_ = false;
    shown_ = QPixmap();
    update();
}

QRect ImageView::shown_rect() const
{
    QSize size = bitmap_.size();
    if (size.width() > width() || size.height() > height())
        size = size.scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint(0, 0), size);
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (bitmap_.isNull())
        return;
    if (!shown_current_) {
        const QSize size = shown_rect().size();
        // Sampling keeps a large frame's shrink fast; the view is a preview.
        shown_ = QPixmap::fromImage(size == bitmap_.size()
                                        ? bitmap_
                                        : bitmap_.scaled(size, Qt::IgnoreAspectRatio,
                                                         Qt::FastTransformation));
        shown_current_ = true;
    }
    QPainter(this).drawPixmap(0, 0, shown_);
}
