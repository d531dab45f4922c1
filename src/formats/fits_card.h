#pragma once
// FITS header cards the readers make of what another kind of file recorded
// (a camera raw file, a TIFF file's EXIF tags), so that the picture's facts
// are read one way and a FITS export writes them again.
#include <QString>

// A card: the keyword, the value as FITS writes it (a string in quotes, a
// number as it is) and a comment, 80 characters.
QString fits_card(const char *keyword, const QString &value, const QString &comment);

// A text a camera or program wrote, as a FITS string: printable ASCII only,
// quotes doubled, within a card.
QString fits_string_value(const char *text);

// A number as a FITS real: "300.", "0.004", "-10.5".
QString fits_real_value(double value);
