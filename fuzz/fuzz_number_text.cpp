// Texts of any content in the percentage box: the check, its repair text,
// the conversion and the scale keep what the program relies on.
#include "platform/errors.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const NumberCheck check = is_number(typed);
    const QString &checked = check.text;
    // A comma stands for the point.
    const QString text = QString(typed).replace(u',', u'.');
    if (!check.accepted) {
        // A repair keeps to the characters of a number and adds at most one.
        require(checked.size() <= text.size() + 1);
        for (QChar c : checked)
            require(c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'));
        return 0;
    }
    require(checked == text);
    double percent = 0;
    try {
        percent = number_from_text(text);
    } catch (const QuarnelError &error) {
        // Only a whole part of hundreds of digits overflows a double.
        require(error.message() == u"Floating point overflow" && text.indexOf(u'.') != 0
                && (text.indexOf(u'.') < 0 ? text.size() : text.indexOf(u'.')) > 300);
        return 0;
    }
    const QString shown = percent_int(percent).text;
    require(!shown.isEmpty() && number_from_text(shown) >= 0 && number_from_text(shown) <= 100);
    return 0;
}
