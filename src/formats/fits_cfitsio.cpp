/*
 * Turns CFITSIO status codes into the program's own reasons, and a raw header card into its
 * keyword and value text. The functions share no state. The card parser reports no errors: an
 * unclosed string or bracket simply runs to the end of the text.
 */
#include "formats/fits_cfitsio.h"

#include "platform/errors.h"

#include <algorithm>

namespace fits {

QString status_text(int status)
{
    // CFITSIO stacks its messages globally; left there, these would mix with a later failure's.
    fits_clear_errmsg();
    switch (status) {
    case NO_SIMPLE:
    case BAD_SIMPLE:
    case UNKNOWN_REC:
        return not_this_kind_reason(QStringLiteral("FITS"));
    case END_OF_FILE:
    case READ_ERROR:
        return cut_short_before_image_reason();
    case MEMORY_ALLOCATION:
        return out_of_memory_error().message();
    default:
        // Conversion and decompression faults are in the data; the rest
        // are in the header.
        return status >= 400 && status < 500 ? image_data_damaged_reason() : header_damaged_reason();
    }
}

HeaderCard header_card(QByteArray text)
{
    text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    HeaderCard card;
    const bool hierarch = text.startsWith("HIERARCH ");
    if (!hierarch) {
        const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '='; });
        card.keyword = text.first(end - text.begin());
    }
    qsizetype at = -1;
    const QByteArray first8 = text.first(std::min<qsizetype>(8, text.size()));
    // Returning on short text also keeps sliced(8) below within range.
    if (!hierarch && (text.size() < 9 || first8 == "COMMENT " || first8 == "HISTORY " || first8 == "END     "
                      || first8 == "CONTINUE" || first8 == "        "))
        return card;
    if (!hierarch && text.sliced(8).startsWith("= "))
        at = 10;
    else if (const qsizetype equals = text.indexOf('='); equals >= 0)
        at = equals + 1;
    else
        return card;
    while (at < text.size() && text[at] == ' ')
        ++at;
    // Empty but not null, so a card with a blank value can be told from a null value.
    card.value = QByteArray("");
    if (at == text.size() || text[at] == '/')
        return card;
    qsizetype end = at + 1;
    if (text[at] == '\'') {
        // Quotes stay as written: 'it''s' / name yields 'it''s', the doubled quote being skipped
        // as a pair.
        for (; end < text.size(); ++end) {
            if (text[end] != '\'')
                continue;
            if (end + 1 < text.size() && text[end + 1] == '\'')
                ++end; // a quote inside the string
            else
                break;
        }
        // Without a closing quote, end equals the size, so end + 1 must be clamped.
        card.value = text.sliced(at, std::min<qsizetype>(end + 1, text.size()) - at);
    } else if (text[at] == '(') {
        // Searched by bracket because a pair such as (1.0, 2.0) may hold a space.
        end = text.indexOf(')', at);
        card.value = end < 0 ? text.sliced(at) : text.sliced(at, end + 1 - at);
    } else {
        while (end < text.size() && text[end] != ' ' && text[end] != '/')
            ++end;
        card.value = text.sliced(at, end - at);
    }
    return card;
}

} // namespace fits
