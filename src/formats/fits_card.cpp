/*
 * Formats a text or a number as a FITS value, which fits_card() then places between keyword and
 * comment.
 */
#include "formats/fits_card.h"

QString fits_card(const char *keyword, const QString &value, const QString &comment)
{
    return (QString::fromLatin1(keyword).leftJustified(8, u' ') + QStringLiteral("= ") + value.rightJustified(20, u' ')
            + QStringLiteral(" / ") + comment)
        .left(80)
        .leftJustified(80, u' ');
}

QString fits_string_value(const char *text)
{
    QString value;
    // The limit counts doubled quotes: at most 61 characters, so the closing quote ends by column
    // 73 and survives fits_card()'s cut at 80.
    for (const char *c = text; *c && value.size() < 60; ++c) {
        const char letter = *c >= 0x20 && *c < 0x7f ? *c : '?';
        value += QLatin1Char(letter);
        if (letter == '\'')
            value += QLatin1Char('\'');
    }
    return (QLatin1Char('\'') + value.trimmed().leftJustified(8, u' ') + QLatin1Char('\'')).leftJustified(20, u' ');
}

QString fits_real_value(double value)
{
    QString text = QString::number(value, 'g', 7).toUpper();
    // 300 would read as an integer without the point; 1E+10 is already real.
    if (!text.contains(u'.') && !text.contains(u'E'))
        text += QLatin1Char('.');
    return text;
}
