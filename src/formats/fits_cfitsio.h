#pragma once
// What the FITS reader, writer and their checks share over cfitsio: its
// status in the user's words, an open file closed on every way out, and a
// header card read as cfitsio reads it. Inside the formats layer only.
#include <fitsio.h>

#include <QByteArray>
#include <QString>

namespace fits {

// What a cfitsio status means to the user. cfitsio's own texts speak of
// keywords and records ("1st key not SIMPLE or XTENSION"), which give a
// user nothing to act on; its message stack is cleared so that nothing
// stays behind.
QString status_text(int status);

// An open file in memory, closed on every way out.
class FitsHandle {
public:
    FitsHandle() = default;
    ~FitsHandle() { close(); }
    void close()
    {
        if (file_) {
            int status = 0;
            fits_close_file(file_, &status);
            fits_clear_errmsg();
            file_ = nullptr;
        }
    }
    FitsHandle(const FitsHandle &) = delete;
    FitsHandle &operator=(const FitsHandle &) = delete;
    fitsfile **address() { return &file_; }
    fitsfile *get() const { return file_; }

private:
    fitsfile *file_ = nullptr;
};

// A header card as cfitsio reads it (ffgknm, ffpsvc): the name runs to a
// blank or "="; the value follows "= " in columns 9 and 10, or else the
// first "=", and is a quoted string, a complex number in brackets, or a
// token up to a blank or "/". A null value when the card has none.
struct HeaderCard {
    QByteArray keyword;
    QByteArray value;
};

HeaderCard header_card(QByteArray text);

} // namespace fits
