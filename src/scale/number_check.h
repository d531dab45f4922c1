#pragma once
// The check of the percentage box: is its text a complete number the scale
// may act on, and if not, what text replaces it.
#include <QString>

struct NumberCheck {
    bool accepted;
    QString text; // the text itself (a comma made a point) when accepted, else its repair
};

// Only "-" as the first character, "." once and the digits 0 to 9 are
// taken; a comma stands for the point, as half of Europe writes it, and
// comes back as one. Incomplete input ("5.", "-", "5.0") is rejected so that
// the box can show it until the user has finished typing.
NumberCheck is_number(const QString &text);
