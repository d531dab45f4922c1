#pragma once
// Numbers as the percentage box shows and reads them. The decimal point is
// always ".", whatever the user's locale.
#include <QString>

// The general format with 15 significant digits: trailing zeros and a
// trailing point dropped; fixed notation from 0.0001 up to but not including
// 1E15, otherwise digits, "E", and the exponent ("5E-5", "1.5E20").
// Zero, of either sign, is "0".
QString general_number_text(double value);

// An optional "-", digits and at most one "."; a lone "." is 0. A number
// beyond the range of a double throws "Floating point overflow"; one too
// small for it is 0.
double number_from_text(const QString &text);
