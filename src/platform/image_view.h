#pragma once
// Shows a 24-bit bitmap at the view's top-left corner with proportional
// display: a picture larger than the view is shrunk to fit with its aspect
// ratio kept, a smaller one is shown at its own size. The shown picture is
// made once per change of the bitmap, so a repaint never rescales it.
#include <QImage>
#include <QPixmap>
#include <QWidget>

// The program's bitmap: rows of blue, green, red bytes, row 0 at the top.
inline constexpr QImage::Format bitmap_format = QImage::Format_BGR888;

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    const QImage &bitmap() const { return bitmap_; }
    void set_bitmap(QImage bitmap);

    // Gives write access to the bitmap's pixels; call picture_changed() after.
    QImage &bitmap_for_writing() { return bitmap_; }
    void picture_changed();

    // Where and how large the picture appears inside the view.
    QRect shown_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage bitmap_;
    QPixmap shown_;
    bool shown_current_ = false;
};
