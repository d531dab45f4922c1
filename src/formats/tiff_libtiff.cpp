/*
 * Keeps the first error libtiff reports for a file in that file's Messages, drops its warnings,
 * and clears the process-wide handlers once.
 */
#include "formats/tiff_libtiff.h"

#include <cstdio>
#include <mutex>

namespace tiff_io {

int keep_error(TIFF *, void *user_data, const char *, const char *format, va_list arguments)
{
    auto *messages = static_cast<Messages *>(user_data);
    if (messages->first_error.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // libtiff starts many messages with the file's name, which ours
        // gives already.
        QString error = QString::fromLocal8Bit(text).trimmed();
        // For "TIFF: " this cuts six characters, the name's four and the colon and space.
        if (error.startsWith(QLatin1String(file_name) + QLatin1String(": ")))
            error.remove(0, qsizetype(std::strlen(file_name)) + 2);
        messages->first_error = error;
    }
    // Nonzero tells libtiff the message is handled, so it does not go on to the process-wide
    // handler.
    return 1;
}

int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

void silence_libtiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

} // namespace tiff_io
