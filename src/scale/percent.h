#pragma once
// The scale k (0 to 255) and the percentage the user sees (0 to 100).
#include <QString>
#include <cstdint>

// The percentage of a scale, k / 255 * 100 in extended precision; a scale
// outside 0..255 is taken as its nearer end.
double int_percent(std::int32_t k);

struct ScaleOfPercent {
    std::uint8_t scale; // x / 100 * 255, truncated
    QString text;       // the clamped percentage in the general number format
};

// The scale of a percentage clamped to 0..100, and the text the box shows
// for it.
ScaleOfPercent percent_int(double x);

// The slider runs opposite to the scale: its left end (position 0) is 100 %.
// The mapping is its own inverse, so it serves both ways.
constexpr int slider_inverse(int value) { return 255 - value; }
