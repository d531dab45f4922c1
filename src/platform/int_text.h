#pragma once
#include <QString>
#include <cstdint>

// An integer as the settings file holds it: leading blanks and a sign allowed,
// then decimal digits, or hexadecimal digits after "$", "0x" or "0X". Any
// other text, or a number outside the 32-bit signed range, gives 0.
std::int32_t integer_from_text(const QString &text);
