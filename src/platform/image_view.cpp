#include "platform/image_view.h"

#include <QPainter>

#include <cstring>

namespace {

// Nearest-neighbour shrink of a 24-bit picture: only the shown pixels are
// read, so a 6000 x 4000 frame costs what a 255-pixel one does. Qt's own
// scaling converts the whole picture to 32 bits first.
QImage sampled(const QImage &picture, QSize size)
{
    if (picture.depth() != 24)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage shown(size, picture.format());
    for (int y = 0; y < size.height(); ++y) {
        const uchar *from = picture.constScanLine(int(qint64(y) * picture.height() / size.height()));
        uchar *to = shown.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            std::memcpy(to + 3 * x, from + 3 * (qint64(x) * picture.width() / size.width()), 3);
    }
    return shown;
}

} // namespace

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
        : QPixmap::fromImage(size == bitmap.size() ? bitmap : sampled(bitmap, size));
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
