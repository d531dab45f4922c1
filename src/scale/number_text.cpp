/*
 * Turns a double into the percentage box's text, and such text back into a double. Writing takes
 * rounded digits and an exponent from std::to_chars and lays them out again by hand. Reading
 * leaves the parsing to std::from_chars and sorts its failures into zero, overflow and malformed
 * text.
 */
#include "scale/number_text.h"

#include "platform/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>

QString general_number_text(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    // d.dddddddddddddde±x: 15 significant digits, correctly rounded.
    char buffer[40];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific, 14).ptr;
    const QByteArray scientific(buffer, int(end - buffer));
    const qsizetype e_at = scientific.indexOf('e');
    const int exponent = scientific.mid(e_at + 1).toInt();
    // Dropping the point leaves bare digits: 12.5 is 1.25000000000000e+01, so the digits become
    // 125 and the exponent is 1.
    QByteArray digits = scientific.left(1) + scientific.mid(2, e_at - 2);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);

    QByteArray text = value < 0 ? "-" : "";
    if (exponent < -4 || exponent >= 15) {
        text += digits.left(1);
        if (digits.size() > 1)
            text += '.' + digits.mid(1);
        text += 'E' + QByteArray::number(exponent);
    } else if (exponent < 0) {
        // 0.05 has the digit 5 and exponent -2, so one zero goes in between.
        text += "0." + QByteArray(-exponent - 1, '0') + digits;
    } else {
        // 100 has only the digit 1 left and exponent 2, so two zeros are put back.
        if (digits.size() <= exponent)
            digits += QByteArray(exponent + 1 - digits.size(), '0');
        text += digits.left(exponent + 1);
        if (digits.size() > exponent + 1)
            text += '.' + digits.mid(exponent + 1);
    }
    return QString::fromLatin1(text);
}

double number_from_text(const QString &text)
{
    if (text == u".")
        return 0;
    const QByteArray latin = text.toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(latin.begin(), latin.end(), value);
    if (error == std::errc::result_out_of_range) {
        // Without an exponent, only a whole part of some hundred digits
        // overflows; anything else out of range is too small, and is 0.
        const auto whole_end = std::find(latin.begin(), latin.end(), '.');
        if (std::any_of(latin.begin(), whole_end, [](char c) { return c >= '1' && c <= '9'; }))
            throw floating_point_overflow();
        return 0;
    }
    // Parsing stops at the first character that does not fit, so "1.5x" is caught by the end
    // position alone.
    if (error != std::errc() || end != latin.end())
        throw not_a_floating_point_value(text);
    return value;
}
