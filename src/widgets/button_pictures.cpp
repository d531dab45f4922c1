#include "widgets/button_pictures.h"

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

QPixmap magnifier_picture()
{
    QPixmap picture(18, 18);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The handle first, so that the rim of the lens lies over its end.
    painter.setPen(Qt::black);
    painter.setBrush(QColor(128, 64, 0));
    painter.drawPolygon(QPolygon({{10, 12}, {12, 10}, {17, 15}, {15, 17}}));
    painter.setBrush(QColor(192, 255, 255));
    painter.drawEllipse(1, 1, 11, 11);
    // A glint on the glass.
    painter.setPen(Qt::white);
    painter.drawLine(4, 5, 5, 4);
    return picture;
}

QPixmap chart_picture()
{
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The axes, a curve that falls to a minimum and rises again, and a line
    // at the minimum, on the button's own background. The colours are
    // chosen to stand out from a light and from a dark theme alike.
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(2, 1, 2, 17);
    painter.drawLine(2, 17, 18, 17);
    painter.setPen(QColor(240, 64, 64));
    painter.drawLine(11, 3, 11, 16);
    painter.setPen(QColor(64, 128, 255));
    painter.drawPolyline(QPolygon({{3, 4}, {5, 8}, {7, 11}, {9, 13}, {11, 14}, {13, 13}, {15, 11}, {17, 8}}));
    return picture;
}
