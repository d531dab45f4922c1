#pragma once
// What the TIFF reader and writer share over libtiff: a file's first error
// kept instead of printed, the options every file is opened with, and a
// handle closed on every way out. Inside the formats layer only.
#include <QString>
#include <tiffio.h>

#include <cstdarg>

namespace tiff_io {

// What libtiff said about one file: its first error.
struct Messages {
    QString first_error;
};

// The name libtiff knows a file by.
inline constexpr char file_name[] = "TIFF";

// A file's error and warning handlers: the first error kept, warnings
// ignored.
int keep_error(TIFF *, void *user_data, const char *, const char *format, va_list arguments);
int ignore_warning(TIFF *, void *, const char *, const char *, va_list);

// libtiff's process-wide handlers print to the terminal; the few messages
// that do not go through a file's own handlers go nowhere instead.
void silence_libtiff();

// The largest single allocation libtiff may make for a file: a strip or a
// tile of the largest picture is far below it.
inline constexpr tmsize_t max_library_allocation = tmsize_t{1} << 30;

struct Options {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    explicit Options(Messages &messages)
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, max_library_allocation);
    }
    ~Options() { TIFFOpenOptionsFree(options); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
};

struct TiffHandle {
    TIFF *tiff = nullptr;
    ~TiffHandle()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// A RegularFile as libtiff's stream: reads at a position, no writes, no map.
// The system's read error cannot cross libtiff's C frames: it is kept and
// thrown once libtiff has returned.

// A client stream that closes nothing and maps nothing.
inline int no_close(thandle_t) { return 0; }
inline int no_map(thandle_t, void **, toff_t *) { return 0; }
inline void no_unmap(thandle_t, void *, toff_t) {}

} // namespace tiff_io
