/*
 * Reads a signed 32-bit integer from text in one pass, left to right: blanks, a sign, a base
 * prefix, then digits to the very end. A failure looks the same to the caller as a stored 0.
 */
#include "platform/int_text.h"

#include <limits>

namespace {

int digit_value(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

std::int32_t integer_from_text(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int base = 10;
    if (text.mid(i, 1) == u"$") {
        base = 16;
        i += 1;
    } else if (text.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return 0;
    // The magnitude may reach 2^31 only for a negative number.
    const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digit_value(text[i], base);
        if (digit < 0)
            return 0;
        // Since the limit is checked after each digit, the magnitude is at most 2^31 before it is
        // multiplied, far within 64 bits.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return 0;
    }
    // Negating in 64 bits lets 2^31 become -2147483648.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
