/*
 * Translates between FITS header cards and a Python dict, in both directions. Reading keeps the
 * first card's value for a repeated keyword, except that HISTORY and COMMENT gather their lines in
 * a list. Writing follows the order of the dict, leaves out keywords that describe the sample
 * layout and turns the other values into card text. A value that cannot be put on a card as it is
 * raises an error that names its keyword.
 */
#include "header_cards.h"

#include "formats/fits_card.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// The longest text fits_string_value() writes whole, a quote counting twice.
constexpr qsizetype longest_card_text = 60;

bool is_commentary(const QString &keyword) { return keyword == u"HISTORY" || keyword == u"COMMENT"; }

// header_of_cards() keeps these keywords, so a header that was read may come back with them.
// cards_of_header() then passes over them silently, without looking at their values.
bool describes_layout(const QString &keyword)
{
    static const QRegularExpression layout(
        QStringLiteral("^(SIMPLE|BITPIX|NAXIS[0-9]*|EXTEND|BZERO|BSCALE|PCOUNT|GCOUNT|XTENSION|END)$"));
    return layout.match(keyword).hasMatch();
}

py::object value_of_card(const QString &card, const QString &keyword)
{
    const std::optional<QString> value = fits_card_value({card}, keyword);
    if (!value)
        return py::none();
    // The quote is looked for after the 8 characters of the keyword and the two of "= ". It must
    // be tested first, so that a quoted 'T' or '42' stays a text and does not become a bool or an
    // int.
    if (card.mid(10).trimmed().startsWith(u'\''))
        return py::str(value->toStdString());
    if (*value == u"T")
        return py::bool_(true);
    if (*value == u"F")
        return py::bool_(false);
    bool whole = false;
    // Whole numbers are tried before real ones, so 42 becomes an int and 42.0 a float. One past 64
    // bits, such as 99999999999999999999, fails here and becomes a float below.
    const qlonglong integer = value->toLongLong(&whole);
    if (whole)
        return py::int_(integer);
    bool number = false;
    const double real = QString(*value).replace(u'D', u'E').toDouble(&number);
    if (number)
        return py::float_(real);
    return py::str(value->toStdString());
}

QString text_of(const py::handle &object) { return QString::fromStdString(py::str(object).cast<std::string>()); }

QString type_name(const py::handle &object) { return text_of(py::type::handle_of(object).attr("__name__")); }

// A text a card holds as it is: printable ASCII only. Anything else is
// refused, never changed.
QString card_text(const QString &keyword, const py::handle &value)
{
    const QString text = text_of(value);
    if (!std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; }))
        throw header_text_not_ascii(keyword);
    return text;
}

// A commentary card's text in as many cards as it needs, 72 characters each.
void add_commentary(QStringList &cards, const QString &keyword, const py::handle &value)
{
    if (!py::isinstance<py::str>(value))
        throw header_value_not_used(keyword, type_name(value));
    QString text = card_text(keyword, value);
    // The test comes last so that an empty text still gives one blank card. A text of 150
    // characters gives three, holding 72, 72 and 6.
    do {
        cards.append((keyword.leftJustified(8, u' ') + text.left(72)).leftJustified(80, u' '));
        text.remove(0, 72);
    } while (!text.isEmpty());
}

QString value_text(const QString &keyword, py::handle value)
{
    // numpy's scalars as the Python numbers they hold.
    py::object plain = py::reinterpret_borrow<py::object>(value);
    if (py::hasattr(value, "item") && !py::isinstance<py::str>(value))
        plain = value.attr("item")();
    if (plain.is_none())
        return QString();
    // Must come before the whole numbers, since Python's bool is a kind of int: True would arrive
    // there as the text "True" and be refused.
    if (py::isinstance<py::bool_>(plain))
        return plain.cast<bool>() ? QStringLiteral("T") : QStringLiteral("F");
    if (py::isinstance<py::int_>(plain)) {
        // Whole numbers as FITS readers take them: within 64 bits.
        const QString digits = text_of(plain);
        bool whole = false;
        // Only the success flag matters; the digits are passed on as Python wrote them.
        digits.toLongLong(&whole);
        if (!whole)
            throw header_value_not_used(keyword, QStringLiteral("whole number past 64 bits"));
        return digits;
    }
    if (py::isinstance<py::float_>(plain)) {
        // Every digit of the number, as Python writes it shortest.
        const double number = plain.cast<double>();
        if (!std::isfinite(number))
            throw header_value_not_used(keyword, text_of(plain));
        // The repr is taken of plain, as numpy's own scalars may write their type name around the
        // number. The point or exponent, as in 2.0 or 1E-05, is what makes value_of_card() read a
        // float back instead of an int.
        QString digits = text_of(py::repr(plain)).toUpper();
        if (!digits.contains(u'.') && !digits.contains(u'E'))
            digits += u'.';
        return digits;
    }
    if (py::isinstance<py::str>(plain)) {
        const QString text = card_text(keyword, plain);
        // A text of 59 characters with one quote among them counts 60 and fits; one of 60 with a
        // quote counts 61 and is refused.
        if (text.size() + text.count(u'\'') > longest_card_text)
            throw header_text_too_long(keyword, longest_card_text);
        const std::string bytes = text.toStdString();
        return fits_string_value(bytes.c_str());
    }
    throw header_value_not_used(keyword, type_name(value));
}

} // namespace

py::dict header_of_cards(const QStringList &cards)
{
    py::dict header;
    for (const QString &card : cards) {
        const QString keyword = card.left(8).trimmed();
        if (keyword.isEmpty() || keyword == u"CONTINUE")
            continue;
        const py::str key(keyword.toStdString());
        if (is_commentary(keyword)) {
            if (!header.contains(key))
                header[key] = py::list();
            // py::list() around an object that is already a list refers to that same list, so the
            // append reaches the one in the dict.
            py::list(header[key]).append(py::str(card.mid(8).trimmed().toStdString()));
        } else if (!header.contains(key)) {
            header[key] = value_of_card(card, keyword);
        }
    }
    return header;
}

QStringList cards_of_header(const py::handle &header)
{
    QStringList cards;
    if (header.is_none())
        return cards;
    static const QRegularExpression keyword_form(QStringLiteral("^[A-Z0-9_-]{1,8}$"));
    for (const auto &[key, value] : py::cast<py::dict>(header)) {
        // Keywords may be given in lower case: exptime becomes EXPTIME. The error below quotes the
        // key as the caller spelt it.
        const QString keyword = text_of(key).toUpper();
        if (!keyword_form.match(keyword).hasMatch())
            throw header_keyword_not_used(text_of(key));
        if (describes_layout(keyword))
            continue;
        if (is_commentary(keyword)) {
            if (py::isinstance<py::str>(value)) {
                add_commentary(cards, keyword, value);
            } else if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
                // All lines of one keyword come out together at its place in the dict, so HISTORY
                // cards that stood apart in a file are written next to each other.
                for (const py::handle text : value)
                    add_commentary(cards, keyword, text);
            } else {
                throw header_value_not_used(keyword, type_name(value));
            }
            continue;
        }
        const std::string name = keyword.toStdString();
        cards.append(fits_card(name.c_str(), value_text(keyword, value), QString()));
    }
    return cards;
}
