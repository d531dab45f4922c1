/*
 * Says which file the chosen tab's picture came from and lists the lines of its header, all read
 * from the model. The constructor builds the tabs, the label and the text, then leaves the filling
 * to follow_model(), where a change of tab and a change of the model both end. source_text() words
 * the label for a loaded picture, follow_model() itself for one that is not. shown_lines_ holds
 * what the text shows now, so an unchanged header is left alone.
 */
#include "window/header_window.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QVBoxLayout>

namespace {

// What the label says of a loaded picture's header.
QString source_text(const PictureOrigin &origin)
{
    const QString name = QFileInfo(origin.path).fileName();
    // Tested before the kind, so a picture of any format without lines gets this sentence and the
    // FITS one never counts 0 cards.
    if (origin.header_lines.isEmpty())
        return QStringLiteral("%1: its header holds nothing to show").arg(name);
    switch (origin.kind) {
    case FileKind::fits:
        return QStringLiteral("%1: the FITS header as read at the load, %2 cards")
            .arg(name)
            .arg(origin.header_lines.size());
    case FileKind::tiff:
        return QStringLiteral("%1: the TIFF tags that matter, as read at the load").arg(name);
    case FileKind::xisf:
        return QStringLiteral("%1: the XISF image's attributes and FITS keywords, as read at the load").arg(name);
    case FileKind::raw:
        return QStringLiteral("%1: what the camera recorded, as the FITS cards a FITS export writes").arg(name);
    case FileKind::bmp:
        break;
    }
    return QStringLiteral("%1: the BMP header's fields, as read at the load").arg(name);
}

} // namespace

HeaderWindow::HeaderWindow(const DarkCorrection &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , model_(model)
{
    setWindowTitle(QStringLiteral("Header"));
    picture_tabs = new QTabBar(this);
    picture_tabs->setObjectName(QStringLiteral("picture_tabs"));
    picture_tabs->addTab(QStringLiteral("Dark frame"));
    picture_tabs->addTab(QStringLiteral("Test image"));
    picture_tabs->addTab(QStringLiteral("Bias frame"));
    picture_tabs->setDrawBase(false);
    source_label = new QLabel(this);
    source_label->setObjectName(QStringLiteral("source_label"));
    source_label->setWordWrap(true);
    header_text = new QPlainTextEdit(this);
    header_text->setObjectName(QStringLiteral("header_text"));
    header_text->setReadOnly(true);
    header_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    header_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    header_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    header_text->setAccessibleName(QStringLiteral("Header"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(picture_tabs);
    layout->addWidget(source_label);
    layout->addWidget(header_text, 1);
    // A FITS card's 80 columns fit across.
    resize(header_text->fontMetrics().horizontalAdvance(QString(84, u'M')) + 48, 520);

    // Connected only now: the first addTab() already makes a tab current, and a call at that
    // moment would reach a label and a text not yet made. That signal has passed, so the first
    // fill is asked for by hand.
    connect(picture_tabs, &QTabBar::currentChanged, this, [this] { follow_model(); });
    follow_model();
}

void HeaderWindow::follow_model()
{
    // The tab's index is taken as the enum's value, so the addTab() calls must keep the order of
    // Tab.
    const auto tab = Tab(picture_tabs->currentIndex());
    const Bias &bias = model_.bias();
    const Picture &picture = tab == dark_frame_tab ? model_.dark_picture()
        : tab == test_image_tab                    ? model_.test_picture()
                                                   : bias.frame;
    // For the bias frame a null picture means not loaded; a pedestal may then stand in its place,
    // which the label tells below.
    const bool loaded = tab == dark_frame_tab ? model_.dark_loaded()
        : tab == test_image_tab               ? model_.test_loaded()
                                              : !bias.frame.is_null();
    QString source;
    if (loaded)
        source = source_text(picture.origin());
    else if (tab == dark_frame_tab)
        source = QStringLiteral("No dark frame loaded.");
    else if (tab == test_image_tab)
        source = QStringLiteral("No test image loaded.");
    else if (bias.pedestal != 0.0)
        source = QStringLiteral("No bias frame: a pedestal of %1 ADU is in force.").arg(bias.pedestal);
    else
        source = QStringLiteral("No bias frame loaded.");
    // Set before the lines are compared: two files can hold the same lines under different names.
    source_label->setText(source);
    source_label->setToolTip(loaded ? picture.origin().path : QString());
    const QStringList lines = loaded ? picture.origin().header_lines : QStringList();
    if (lines == shown_lines_)
        return;
    shown_lines_ = lines;
    header_text->setPlainText(lines.join(QLatin1Char('\n')));
}
