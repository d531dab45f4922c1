#pragma once
// The companion window "Header": what the files of the pictures loaded say
// of themselves, read-only, one tab for each picture (dark frame, test
// image, bias frame): a FITS file's cards as written, layout cards
// included; a TIFF file's tags that matter; a camera raw file's facts as
// the FITS cards a FITS export writes; a BMP file's header fields. It shows
// the header as read when the picture was loaded, which the file on disk
// may no longer be.
#include "imaging/dark_correction.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

class HeaderWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the pictures from the model, which must outlive it.
    explicit HeaderWindow(const DarkCorrection &model, QWidget *parent = nullptr);

    // After a change of the model: the chosen picture's header, shown again
    // only when it is another one, so that a selection in it stays while the
    // scale moves.
    void follow_model();

    enum Tab { dark_frame_tab, test_image_tab, bias_frame_tab };
    QTabBar *picture_tabs;
    // Which file, and what of it is shown.
    QLabel *source_label;
    QPlainTextEdit *header_text;

private:
    const DarkCorrection &model_;
    QStringList shown_lines_;
};
