#pragma once
// The contrast of two colours as the accessibility guidelines (WCAG 2) define
// it: (L1 + 0.05) / (L2 + 0.05) of the lighter and the darker colour's
// relative luminance, 1 for equal colours up to 21 for black on white. Body
// text needs at least 4.5. With a dark theme's palette and a measure of
// text as drawn, for windows tried in a light and a dark theme.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <cmath>

// The relative luminance of an sRGB colour, 0 for black to 1 for white.
inline double relative_luminance(const QColor &colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

inline double contrast_ratio(const QColor &a, const QColor &b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text needs at least this much contrast against its background.
constexpr double minimum_text_contrast = 4.5;

// A dark theme's colours, as a desktop's dark scheme hands them to Qt.
inline QPalette dark_palette()
{
    QPalette palette;
    const QColor window(45, 45, 48), base(30, 30, 32), text(222, 222, 222), disabled(128, 128, 128);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(53, 132, 228));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(70, 70, 74));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 64));
    palette.setColor(QPalette::Mid, QColor(40, 40, 42));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::PlaceholderText, disabled);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

// The contrast of the text in a picture of a widget against its background:
// the background is the colour most pixels have, the text the pixel that
// stands out most from it (a glyph's fully covered pixels have its colour).
inline double drawn_text_contrast(const QImage &drawn)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            ++counts[drawn.pixel(x, y)];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    double most = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        most = std::max(most, contrast_ratio(QColor(it.key()), QColor(background)));
    return most;
}
