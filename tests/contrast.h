#pragma once
// The contrast of two colours as the accessibility guidelines (WCAG 2) define
// it: (L1 + 0.05) / (L2 + 0.05) of the lighter and the darker colour's
// relative luminance, 1 for equal colours up to 21 for black on white. Body
// text needs at least 4.5.
#include <QColor>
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
