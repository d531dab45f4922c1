/*
 * Picks a picture's file format from the extension in its path, both for loading and for writing,
 * and builds the dialog filters and names that lead to such a path. Loading opens the file, hands
 * it to the reader of its kind and records the path in the picture's origin, which export later
 * consults for the filters it offers. Writing goes through a PendingPictureFile, whose finish()
 * turns a failure into an exception; save_picture does both steps at once.
 */
#include "formats/picture_file.h"

#include "formats/bmp_file.h"
#include "formats/raw_file.h"
#include "formats/tiff_file.h"
#include "formats/xisf_file.h"
#include "imaging/bitmap.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>


namespace {

// Lower case and without a dot: the suffix of a path is lower-cased before it is looked up in
// these lists.
const QStringList fits_extensions = {QStringLiteral("fits"), QStringLiteral("fit"), QStringLiteral("fts"),
                                     QStringLiteral("fz")};
const QStringList tiff_extensions = {QStringLiteral("tif"), QStringLiteral("tiff")};
const QStringList xisf_extensions = {QStringLiteral("xisf")};
const QStringList bitmap_extensions = {QStringLiteral("bmp")};

bool is_fits(const QString &kind) { return fits_extensions.contains(kind); }

bool is_tiff(const QString &kind) { return tiff_extensions.contains(kind); }

bool is_xisf(const QString &kind) { return xisf_extensions.contains(kind); }

bool is_raw(const QString &kind) { return raw_file_extensions().contains(kind); }

// "*.fits *.fit" for a filter's patterns.
QString patterns_of(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return patterns.join(u' ');
}

// Leaves out *.fz, which fits_extensions has: a name ending in .fz makes write_picture_file
// compress the samples, so export offers that as a filter of its own.
const QString fits_filter = QStringLiteral("FITS (*.fits *.fit *.fts)");

const QString tiff_filter = QStringLiteral("TIFF (*.tif *.tiff)");
const QString xisf_filter = QStringLiteral("XISF (*.xisf)");
const QString bitmap_filter = QStringLiteral("Bitmaps (*.bmp)");

// An 8-bit mono picture as a grey bitmap, for a BMP file.
QImage grey_bitmap(const Picture &picture)
{
    // The loop below writes three bytes a pixel, so bitmap_format has to be a 24-bit format.
    QImage bitmap(picture.size(), bitmap_format);
    if (bitmap.isNull())
        throw out_of_memory_error();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t *from = picture.row(y);
        // Each row's start is asked for anew because QImage pads rows to four bytes: a row 5
        // pixels wide has 15 bytes of samples but takes 16.
        std::uint8_t *to = bitmap.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
    }
    return bitmap;
}

} // namespace

const QStringList &picture_file_extensions()
{
    // Built on the first call from the lists above, which are themselves set up at program start;
    // a static initialiser in another source file must not call this, as the lists may still be
    // empty then.
    static const QStringList extensions = fits_extensions + tiff_extensions + xisf_extensions + raw_file_extensions() + bitmap_extensions;
    return extensions;
}

QStringList picture_name_patterns()
{
    return patterns_of(picture_file_extensions()).split(u' ');
}

bool is_compressed_fits_name(const QString &path) { return path.endsWith(u".fz", Qt::CaseInsensitive); }

bool is_picture_file_name(const QString &path)
{
    // suffix() is the part after the last dot, so "night.fits.fz" is looked up as "fz".
    return picture_file_extensions().contains(QFileInfo(path).suffix().toLower());
}

QStringList picture_file_filters()
{
    return {QStringLiteral("All pictures (%1)").arg(patterns_of(picture_file_extensions())),
            QStringLiteral("FITS (%1)").arg(patterns_of(fits_extensions)), tiff_filter, xisf_filter,
            QStringLiteral("Camera raw (%1)").arg(patterns_of(raw_file_extensions())), bitmap_filter,
            QStringLiteral("All files (*)")};
}

// The order matters: the first filter is the default kind, and export_file_suffix takes its
// extension from it.
QStringList export_file_filters(const Picture &picture)
{
    QStringList filters;
    switch (picture.origin().kind) {
    case FileKind::fits:
    case FileKind::raw:
        filters = {fits_filter, tiff_filter};
        // Its own kind of name first.
        if (picture.origin().tile_compressed)
            filters.prepend(picture.origin().path.endsWith(u".fits.fz", Qt::CaseInsensitive)
                                ? QStringLiteral("FITS, tile-compressed (*.fits.fz *.fz)")
                                : QStringLiteral("FITS, tile-compressed (*.fz *.fits.fz)"));
        break;
    case FileKind::tiff:
        filters = {tiff_filter, fits_filter};
        break;
    case FileKind::xisf:
        filters = {xisf_filter, fits_filter, tiff_filter};
        break;
    case FileKind::bmp:
        filters = {fits_filter, tiff_filter};
        break;
    }
    // Only 8-bit samples get the bitmap filter, since write_picture_file throws for others. It
    // comes first for a picture that was a BMP, else third; each case above leaves at least two
    // filters, so index 2 is valid. An 8-bit XISF picture gets XISF, FITS, BMP, TIFF.
    if (picture.sample_type() == SampleType::uint8)
        filters.insert(picture.origin().kind == FileKind::bmp ? 0 : 2, bitmap_filter);
    return filters;
}

QString export_file_suffix(const Picture &picture)
{
    return filter_suffix(export_file_filters(picture).first());
}

QString filter_suffix(const QString &filter)
{
    // The first pattern alone counts. In "FITS (*.fits *.fit *.fts)" start is 5 and the blank
    // after "fits" is at 12, so mid(8, 4) gives "fits"; "(*.fits.fz *.fz)" gives "fits.fz". "All
    // files (*)" has no "(*." and gives an empty string.
    const qsizetype start = filter.indexOf(QStringLiteral("(*."));
    if (start < 0)
        return QString();
    const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), start + 3);
    return filter.mid(start + 3, end - start - 3);
}


namespace {

// Only read_raw is given cancel; setting it does not stop the other readers.
Picture read_picture_file(const QString &path, qint64 room, const std::atomic<bool> *cancel)
{
    // Opened first, so that a name that is no file ("-", a folder, an empty
    // name) is said as such, with the name.
    const RegularFile file(path);
    const QString extension = QFileInfo(path).suffix();
    const QString kind = extension.toLower();
    // Icons and metafiles are no kind read here: taking one as an empty
    // picture would put nothing in place of the picture loaded before.
    if (!picture_file_extensions().contains(kind))
        throw unknown_picture_extension(extension);
    if (is_raw(kind))
        return read_raw(path, file, room, cancel);
    if (is_fits(kind))
        return read_fits(path, file, room);
    if (is_tiff(kind))
        return read_tiff(path, file, room);
    if (is_xisf(kind))
        return read_xisf(path, file, room);
    // What is left is BMP, because the check above let only known extensions through. An extension
    // added to picture_file_extensions() needs a branch here, or its files go to the BMP reader.
    return read_bmp_file(file, room);
}

} // namespace

Picture load_picture(const QString &path, qint64 room, const std::atomic<bool> *cancel)
{
    Picture picture = read_picture_file(path, room, cancel);
    // The rest of the origin stays as the reader set it; only the path is replaced.
    PictureOrigin origin = picture.origin();
    origin.path = path;
    picture.set_origin(std::move(origin));
    return picture;
}

namespace {

// The name typed, with the extension of the kind chosen added unless it
// ends in it, or in the extension of another kind offered, which then
// chooses that kind.
QString name_with_extension(const QString &typed, const QString &extension, const QStringList &offered)
{
    QString name = typed;
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    // Blanks alone name nothing: the dialog stays open, as for no name.
    if (name.isEmpty())
        return name;
    // A compound extension ("fits.fz") is that kind of file's by its last
    // part: "night.fz" stays, "night.fits" gets the rest.
    const QString last = extension.section(u'.', -1);
    if (name.endsWith(u'.' + last, Qt::CaseInsensitive))
        return name;
    // For "fits.fz" the loop tries "fits": "night.fits" ends in it and gets extension.mid(4),
    // ".fz", which makes "night.fits.fz". A plain extension has no dot and skips the loop.
    for (QString part = extension; part.contains(u'.');) {
        part = part.section(u'.', 0, -2);
        if (name.endsWith(u'.' + part, Qt::CaseInsensitive))
            return name + extension.mid(part.size());
    }
    if (offered.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive))
        return name;
    // "dot." takes the extension after its dot.
    return name + (name.endsWith(u'.') ? QString() : QStringLiteral(".")) + extension;
}

} // namespace

QString export_file_name(const QString &typed, const QString &extension)
{
    // With nothing else offered, another kind's ending is no reason to stop: "night.tif" with
    // "fits" becomes "night.tif.fits". The overload below keeps "night.tif" if a filter offers
    // tif.
    return name_with_extension(typed, extension, {extension});
}

QString export_file_name(const QString &typed, const QString &extension, const QStringList &filters)
{
    // The extensions in the filters' patterns, "FITS (*.fits *.fit *.fts)",
    // in the order offered.
    QStringList extensions;
    for (const QString &filter : filters) {
        // Each filter has to end in its bracketed patterns: chopped(1) takes off the closing
        // bracket and needs a character to remove. mid(2) then drops the "*.".
        const QString patterns = filter.section(u'(', 1).chopped(1);
        for (const QString &pattern : patterns.split(u' ', Qt::SkipEmptyParts))
            extensions << pattern.mid(2);
    }
    return name_with_extension(typed, extension, extensions);
}

void save_bitmap(const QString &path, const QImage &bitmap)
{
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return write_bmp(device, bitmap); }))
        throw cannot_create_file(path, *failure);
}

bool names_written_kind(const QString &path)
{
    // Every kind that loads is written by its extension, but camera raw.
    const QString kind = QFileInfo(path).suffix().toLower();
    return picture_file_extensions().contains(kind) && !is_raw(kind);
}

void PendingPictureFile::finish()
{
    if (const auto failure = replacement_.finish())
        throw cannot_create_file(path_, *failure);
}

PendingPictureFile write_picture_file(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note)
{
    const QString kind = QFileInfo(path).suffix().toLower();
    // An extension that names none of these kinds, a camera raw one included, falls back to the
    // kind the picture came from: "night.dat" is written as TIFF for a picture loaded from a TIFF
    // file.
    const FileKind file_kind = is_fits(kind) ? FileKind::fits
        : is_tiff(kind)                      ? FileKind::tiff
        : is_xisf(kind)                      ? FileKind::xisf
        : kind == u"bmp"                     ? FileKind::bmp
                                             : picture.origin().kind;
    // The content functions below hold locals such as header and bytes by reference, so they have
    // to run before write_picture_file returns, not as late as finish().
    const auto written = [&](const std::function<bool(QIODevice &)> &content) {
        return PendingPictureFile(path, write_replacement(path, content));
    };
    switch (file_kind) {
    case FileKind::fits:
    case FileKind::raw: { // a raw file cannot be written back: FITS holds its samples and cards
        // The name decides, not the origin: a picture loaded from a compressed file is written
        // plain under "night.fits". The compressed file is built whole in memory, while plain
        // samples are streamed after their header.
        if (is_compressed_fits_name(path)) {
            const QByteArray bytes = fits_file_bytes(picture, note, FitsData::tile_compressed);
            if (bytes.isEmpty())
                throw out_of_memory_error();
            return written([&](QIODevice &device) { return device.write(bytes) == bytes.size(); });
        }
        // Made before the replacement is begun, so a failure here throws with nothing written.
        const QByteArray header = fits_header_bytes(picture, note);
        if (header.isEmpty())
            throw out_of_memory_error();
        return written([&](QIODevice &device) {
            return device.write(header) == header.size() && write_fits_data(device, picture);
        });
    }
    case FileKind::tiff:
        return written([&](QIODevice &device) {
            // Only a scaled dark frame passes its factor, for k = 171 about 0.67; a corrected
            // image passes 1.0, as does a picture without a note.
            return write_tiff_file(device, picture, note ? scale_note_text(*note) : QString(),
                                   note && note->result == ScaleNote::Result::scaled_dark ? note->k / 255.0 : 1.0);
        });
    case FileKind::xisf: {
        const QByteArray header = xisf_header_bytes(picture, note);
        return written([&](QIODevice &device) {
            return device.write(header) == header.size() && write_xisf_data(device, picture);
        });
    }
    case FileKind::bmp:
        break;
    }
    // Only BMP gets here, as the other cases return. The note is not passed on to a BMP file.
    if (picture.sample_type() != SampleType::uint8)
        throw cannot_write_as_bmp(sample_kind_text(picture.sample_type(), picture.channels()));
    const QImage bitmap = picture.is_bitmap() ? picture.bitmap() : grey_bitmap(picture);
    return written([&](QIODevice &device) { return write_bmp(device, bitmap); });
}

void save_picture(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note)
{
    write_picture_file(path, picture, note).finish();
}
