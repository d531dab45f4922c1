#include "platform/button_pictures.h"

#include <QPainter>
#include <QPolygon>

QPixmap open_folder_picture()
{
    QPixmap picture(18, 18);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    // The folder's back with its tab, then the open front flap.
    painter.setBrush(QColor(128, 128, 0));
    painter.drawPolygon(QPolygon({{1, 4}, {6, 4}, {7, 6}, {14, 6}, {14, 15}, {1, 15}}));
    painter.setBrush(QColor(255, 255, 0));
    painter.drawPolygon(QPolygon({{1, 15}, {4, 9}, {17, 9}, {14, 15}}));
    return picture;
}

QPixmap floppy_disk_picture()
{
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(0, 0, 128));
    painter.drawPolygon(QPolygon({{2, 2}, {16, 2}, {18, 4}, {18, 18}, {2, 18}}));
    // The label at the top and the metal shutter at the bottom.
    painter.setBrush(Qt::white);
    painter.drawRect(5, 3, 9, 6);
    painter.setBrush(QColor(192, 192, 192));
    painter.drawRect(6, 12, 8, 6);
    painter.fillRect(8, 13, 2, 4, QColor(0, 0, 128));
    return picture;
}
