#pragma once
// Shows a picture at the view's top-left corner with proportional display: a
// picture larger than the view is shrunk to fit with its aspect ratio kept, a
// smaller one is shown at its own size. The view keeps only the shown,
// shrunk copy, made once per picture: a repaint never rescales, and the full
// picture stays with its owner alone, who may then rewrite it in place.
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    void set_bitmap(const QImage &bitmap);
    // A picture the view cannot read itself (deeper than 8 bits): its size,
    // and what makes its shown copy at the size asked.
    void set_picture(QSize picture_size, const std::function<QImage(QSize)> &shown_of_size);
    // A shown copy made beforehand (off the GUI thread) at shown_size() of
    // the picture's size and this view's.
    void set_shown(QSize picture_size, const QImage &shown);
    // The size a picture is shown at in a view of the given size; on any thread.
    static QSize shown_size(QSize picture_size, QSize view_size);

    // The size of the picture last set, and where and how large it appears.
    QSize picture_size() const { return picture_size_; }
    QRect shown_rect() const;
    // The picture pixel shown at a point of the view; none off the picture.
    std::optional<QPoint> picture_pixel_at(QPoint view_point) const;

signals:
    // A double click on the picture, at the picture pixel clicked.
    void double_clicked(QPoint picture_pixel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QSize picture_size_{0, 0};
    QPixmap shown_;
};
