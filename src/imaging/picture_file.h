#pragma once
// Picture files as the dialogs offer them: bitmaps, icons, enhanced
// metafiles and metafiles. Only a bitmap gives pixels; the other kinds load
// as an empty bitmap.
#include <QImage>
#include <QString>

// The dialogs' filter list: all kinds together first, then one per kind.
QStringList picture_file_filters();

// Loads the file as its extension says, without regard to case. Throws
// "Cannot open file "path". reason" (the reason "Not a regular file" for a
// FIFO, a device or a folder), then "Unknown picture file extension (.ext)"
// for a file that opens, "Bitmap image is not valid" (also for a file cut short while it loads), or
// the too-large error for a picture past the limits in bmp_file.h, before
// anything is allocated for it.
QImage load_picture(const QString &path);

// The name an export is written under: trailing blanks go, and the
// extension of the kind written is added unless the name ends in it, so
// that the file loads back as what it is ("night" and "night.png" give
// "night.bmp" and "night.png.bmp").
QString export_file_name(const QString &typed);

// Writes a 24-bit BMP through a temporary file renamed into place, so a
// failure never destroys an existing file. Throws "Cannot create file "path".
// reason", with the system's reason, such as "No space left on device".
void save_bitmap(const QString &path, const QImage &bitmap);
