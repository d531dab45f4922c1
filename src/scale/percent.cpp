#include "scale/percent.h"

#include "scale/number_text.h"

#include <algorithm>
#include <cmath>

double int_percent(std::int32_t k)
{
    k = std::clamp(k, 0, 255);
    return static_cast<double>(static_cast<long double>(k) / 255 * 100);
}

ScaleOfPercent percent_int(double x)
{
    if (x > 100)
        x = 100;
    else if (x < 0)
        x = 0; // a negative zero is not below zero; it is shown as "0"
    return {static_cast<std::uint8_t>(std::trunc(static_cast<long double>(x) / 100 * 255)),
            general_number_text(x)};
}
