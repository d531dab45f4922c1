/*
 * Reads the facts of a frame from the 80-character FITS cards kept in its PictureOrigin.
 * fits_card_value finds a card and returns its value as text, number_of turns that text into a
 * number, and frame_facts chains the two for each fact, passing on an absent value instead of
 * failing. camera_black_level stands apart: it reads the origin's black levels and no cards.
 */
#include "imaging/frame_facts.h"

#include <algorithm>

namespace {

std::optional<double> number_of(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    // FITS allows a D for the exponent of a double.
    QString text = value->trimmed();
    text.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<QString> fits_card_value(const QStringList &cards, const QString &keyword)
{
    for (const QString &card : cards) {
        // The keyword fills columns 1 to 8 and "= " columns 9 and 10, so a COMMENT card without
        // the "= " never matches. The first match decides, even if its value turns out empty.
        if (card.left(8).trimmed() != keyword || card.mid(8, 2) != QLatin1String("= "))
            continue;
        const QString rest = card.mid(10).trimmed();
        if (rest.startsWith(QLatin1Char('\''))) {
            // A text: up to the closing quote, a doubled quote standing for one.
            QString text;
            for (qsizetype i = 1; i < rest.size(); ++i) {
                if (rest[i] == QLatin1Char('\'')) {
                    // 'a''b' gives a'b; the extra step keeps the second quote from ending the
                    // text.
                    if (i + 1 < rest.size() && rest[i + 1] == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        ++i;
                        continue;
                    }
                    return text.trimmed();
                }
                text += rest[i];
            }
            return std::nullopt;
        }
        // Outside quotes a slash starts the card's comment: "30.0 / seconds" gives "30.0".
        const QString value = rest.section(QLatin1Char('/'), 0, 0).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

FrameFacts frame_facts(const PictureOrigin &origin)
{
    const QStringList &cards = origin.fits_cards;
    FrameFacts facts;
    facts.exposure_seconds = number_of(fits_card_value(cards, QStringLiteral("EXPTIME")));
    // The second keyword is also tried when the first card exists but holds no number.
    if (!facts.exposure_seconds)
        facts.exposure_seconds = number_of(fits_card_value(cards, QStringLiteral("EXPOSURE")));
    facts.sensor_celsius = number_of(fits_card_value(cards, QStringLiteral("CCD-TEMP")));
    if (!facts.sensor_celsius)
        facts.sensor_celsius = number_of(fits_card_value(cards, QStringLiteral("SET-TEMP")));
    facts.taken = fits_card_value(cards, QStringLiteral("DATE-OBS")).value_or(QString());
    facts.gain = number_of(fits_card_value(cards, QStringLiteral("GAIN")));
    return facts;
}

std::optional<double> camera_black_level(const PictureOrigin &origin)
{
    if (origin.kind != FileKind::raw || origin.black_levels.isEmpty())
        return std::nullopt;
    const int lowest = *std::min_element(origin.black_levels.begin(), origin.black_levels.end());
    return lowest > 0 ? std::optional<double>(lowest) : std::nullopt;
}
