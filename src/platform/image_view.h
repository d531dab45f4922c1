#pragma once
// Shows a picture at the view's top-left corner with proportional display: a
// picture larger than the view is shrunk to fit with its aspect ratio kept, a
// smaller one is shown at its own size. The view keeps only the shown,
// shrunk copy, made once per picture: a repaint never rescales, and the full
// picture stays with its owner alone, who may then rewrite it in place.
#include <QImage>
#include <QPixmap>
#include <QWidget>

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    void set_bitmap(const QImage &bitmap);

    // The size of the picture last set, and where and how large it appears.
    QSize picture_size() const { return picture_size_; }
    QRect shown_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize picture_size_{0, 0};
    QPixmap shown_;
};
