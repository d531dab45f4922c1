#include "batch/scale_text.h"

#include "platform/errors.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"

std::optional<std::uint8_t> batch_scale_of_text(const QString &text)
{
    if (text == u"auto")
        return std::nullopt;
    // A command line's text is complete as typed, so zeros after the point,
    // which the box waits on ("60.0" may yet become "60.05"), are taken as
    // the number they end.
    QString complete = text;
    if (complete.contains(u'.') || complete.contains(u',')) {
        while (complete.endsWith(u'0'))
            complete.chop(1);
        if (complete.endsWith(u'.') || complete.endsWith(u','))
            complete.chop(1);
    }
    const NumberCheck check = is_number(complete);
    if (!check.accepted || text.isEmpty())
        throw batch_scale_not_understood(text);
    return percent_int(number_from_text(check.text)).scale;
}
