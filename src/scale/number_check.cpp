#include "scale/number_check.h"

namespace {

struct Verdict {
    bool accepted;
    QString repair_text;
};

// Decides whether the text is a complete number the scale may act on, and
// builds the text that replaces it when it is not: leading zeros go, and the
// scan stops at the first character that cannot belong to a number.
Verdict validate_number(const QString &text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return {false, QString()};
    QString repair_text;
    bool point_seen = false;
    bool only_zeros = true;     // no significant character taken yet
    bool significant = false;   // a digit 1 to 9, or a leading minus, taken
    bool point_pending = false; // a point taken, and no digit 1 to 9 after it yet
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'-' && c != u'.' && !(c >= u'0' && c <= u'9'))
            return {false, repair_text};
        if (i == 0) {
            if (text.indexOf(u'-', 1) >= 0)
                return {false, QString()};
            if (c == u'.') {
                point_seen = true;
                repair_text = QStringLiteral("0");
            } else if (c == u'0') {
                repair_text = QStringLiteral("0");
                if (n > 1 && text[1] == u'.')
                    only_zeros = false;
            } else {
                repair_text = c;
                significant = true;
                only_zeros = false;
            }
        } else if (c == u'.') {
            if (point_seen)
                return {false, repair_text};
            point_seen = true;
            only_zeros = false;
            repair_text += c;
            if (i == n - 1)
                return {false, repair_text}; // a trailing point: the user is still typing
            point_pending = true;
        } else if (c == u'0') {
            if (!(only_zeros && i < n - 1)) // leading zeros after the first are dropped
                repair_text += c;
        } else {
            repair_text += c;
            only_zeros = false;
            significant = true;
            point_pending = false;
        }
    }
    if (text == u"-")
        return {false, text};
    return {(significant && !point_pending) || (n == 1 && only_zeros), repair_text};
}

} // namespace

NumberCheck is_number(const QString &typed)
{
    const QString text = QString(typed).replace(u',', u'.');
    const Verdict verdict = validate_number(text);
    if (verdict.accepted)
        return {true, text};
    // A text that begins with "." is repaired as if a "0" stood before it,
    // so the user's digits after the point are kept.
    return {false, text.size() > 1 && text.front() == u'.' ? validate_number(u'0' + text).repair_text
                                                           : verdict.repair_text};
}
