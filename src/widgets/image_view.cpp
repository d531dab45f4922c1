#include "widgets/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdint>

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

void ImageView::set_picture(QSize picture_size, const std::function<QImage(QSize)> &shown_of_size)
{
    picture_size_ = picture_size;
    const QSize size = shown_rect().size();
    shown_ = size.isEmpty() ? QPixmap() : QPixmap::fromImage(shown_of_size(size));
    update();
}

void ImageView::set_shown(QSize picture_size, const QImage &shown)
{
    picture_size_ = picture_size;
    shown_ = shown_rect().isEmpty() || shown.isNull() ? QPixmap() : QPixmap::fromImage(shown);
    update();
}

QSize ImageView::shown_size(QSize picture_size, QSize view_size)
{
    if (picture_size.width() > view_size.width() || picture_size.height() > view_size.height())
        return picture_size.scaled(view_size, Qt::KeepAspectRatio);
    return picture_size;
}

QRect ImageView::shown_rect() const
{
    return QRect(QPoint(0, 0), shown_size(picture_size_, size()));
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (!shown_.isNull())
        QPainter(this).drawPixmap(0, 0, shown_);
}

std::optional<QPoint> ImageView::picture_pixel_at(QPoint view_point) const
{
    const QRect shown = shown_rect();
    if (!shown.contains(view_point))
        return std::nullopt;
    // A pixel of a shrunk picture stands for a block of picture pixels; the
    // click is taken at the block's middle.
    const auto along = [](int at, int shown_length, int picture_length) {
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
