#pragma once
// The check of the percentage box: is its text a complete number the scale
// may act on, and if not, what text replaces it.
#include <QString>

struct NumberCheck {
    bool accepted;
    QString text; // the text itself when accepted, else its repair
};

// Only "-" as the first character, "." once and the digits 0 to 9 are
// taken. Incomplete input ("5.", "-", "5.0") is rejected so that the box can
// show it until the user has finished typing.
NumberCheck is_number(const QString &text);
