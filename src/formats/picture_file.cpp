#include "formats/picture_file.h"

#include "formats/bmp_file.h"
#include "formats/raw_file.h"
#include "formats/tiff_file.h"
#include "platform/errors.h"
#include "imaging/bitmap.h"
#include "platform/system_file.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace {

iovec buffer(void *data, qint64 size)
{
    return iovec{data, std::size_t(size)};
}

// The bitmap with its file's header fields, for the header view.
Picture bmp_picture(QImage image, const BmpHeader &header)
{
    Picture picture(std::move(image));
    PictureOrigin origin;
    origin.header_lines = bmp_header_lines(header);
    picture.set_origin(std::move(origin));
    return picture;
}

// Reads the header, then only the bytes the picture needs. The file is read,
// not mapped: a mapped file that is cut short while it loads (on a network
// share, or rewritten by capture software) kills the program, a read one
// just comes up short.
Picture read_bmp_file(const RegularFile &file, qint64 room)
{
    if (file.size() == 0)
        return QImage();
    QByteArray head(std::min(file.size(), bmp_head_bytes), Qt::Uninitialized);
    if (!file.read(0, {buffer(head.data(), head.size())}))
        throw bitmap_not_valid();
    const BmpHeader header = read_bmp_header(head, file.size());
    check_picture_bytes(header.width, header.height, 3, 1, sample_kind_text(SampleType::uint8, 3), room);

    if (!header.rows_are_bitmap_rows()) {
        QByteArray pixels(header.pixel_bytes, Qt::Uninitialized);
        if (!file.read(header.pixel_offset, {buffer(pixels.data(), pixels.size())}))
            throw bitmap_not_valid();
        return bmp_picture(read_bmp_pixels(header, head, pixels), header);
    }

    // 24-bit rows go straight into the bitmap's rows, a batch of rows a
    // call; the padding at each row's end goes to a scrap buffer. The last
    // row's padding may be missing from the file.
    QImage image(int(header.width), int(header.height), bitmap_format);
    if (image.isNull())
        throw out_of_memory_error();
    const qint64 row_bytes = header.width * 3;
    const qint64 padding = header.stride() - row_bytes;
    char scrap[3];
    constexpr qint64 batch = IOV_MAX / 2;
    std::vector<iovec> rows;
    for (qint64 first = 0; first < header.height; first += batch) {
        rows.clear();
        for (qint64 row = first; row < std::min(first + batch, header.height); ++row) {
            rows.push_back(buffer(image.scanLine(int(header.top_down ? row : header.height - 1 - row)), row_bytes));
            if (padding > 0 && row + 1 < header.height)
                rows.push_back(buffer(scrap, padding));
        }
        if (!file.read(header.pixel_offset + first * header.stride(), rows))
            throw bitmap_not_valid();
    }
    return bmp_picture(std::move(image), header);
}

} // namespace

namespace {

bool is_fits(const QString &kind)
{
    return kind == u"fits" || kind == u"fit" || kind == u"fts" || kind == u"fz";
}

bool is_tiff(const QString &kind) { return kind == u"tif" || kind == u"tiff"; }

bool is_raw(const QString &kind) { return raw_file_extensions().contains(kind); }

QString raw_patterns()
{
    QStringList patterns;
    for (const QString &extension : raw_file_extensions())
        patterns << QStringLiteral("*.") + extension;
    return patterns.join(u' ');
}

const QString fits_filter = QStringLiteral("FITS (*.fits *.fit *.fts)");

// A name of a tile-compressed FITS file, as fpack gives it.
bool is_compressed_fits_name(const QString &path) { return path.endsWith(u".fz", Qt::CaseInsensitive); }
const QString tiff_filter = QStringLiteral("TIFF (*.tif *.tiff)");
const QString bitmap_filter = QStringLiteral("Bitmaps (*.bmp)");

// An 8-bit mono picture as a grey bitmap, for a BMP file.
QImage grey_bitmap(const Picture &picture)
{
    QImage bitmap(picture.size(), bitmap_format);
    if (bitmap.isNull())
        throw out_of_memory_error();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t *from = picture.row(y);
        std::uint8_t *to = bitmap.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
    }
    return bitmap;
}

void save_bytes(const QString &path, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw out_of_memory_error();
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return device.write(bytes) == bytes.size(); }))
        throw cannot_create_file(path, *failure);
}

} // namespace

QStringList picture_file_filters()
{
    return {QStringLiteral("All pictures (*.fits *.fit *.fts *.fz *.tif *.tiff %1 *.bmp)").arg(raw_patterns()),
            QStringLiteral("FITS (*.fits *.fit *.fts *.fz)"), tiff_filter,
            QStringLiteral("Camera raw (%1)").arg(raw_patterns()), bitmap_filter, QStringLiteral("All files (*)")};
}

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
    case FileKind::bmp:
        filters = {fits_filter, tiff_filter};
        break;
    }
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
    const qsizetype start = filter.indexOf(QStringLiteral("(*."));
    if (start < 0)
        return QString();
    const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), start + 3);
    return filter.mid(start + 3, end - start - 3);
}

qint64 room_beside(const Picture &other)
{
    const qint64 other_bytes = other.is_null() ? 0 : qint64(other.stride()) * other.height();
    return std::min(max_picture_bytes, max_pair_bytes - other_bytes);
}

namespace {

Picture read_picture_file(const QString &path, qint64 room, const std::atomic<bool> *cancel)
{
    // Opened first, so that a name that is no file ("-", a folder, an empty
    // name) is said as such, with the name.
    const RegularFile file(path);
    const QString extension = QFileInfo(path).suffix();
    const QString kind = extension.toLower();
    // Icons and metafiles are no kind read here: taking one as an empty
    // picture would put nothing in place of the picture loaded before.
    if (kind != u"bmp" && !is_fits(kind) && !is_tiff(kind) && !is_raw(kind))
        throw unknown_picture_extension(extension);
    if (is_raw(kind))
        return read_raw(path, file, cancel);
    if (is_fits(kind))
        return read_fits(path, file, room);
    if (is_tiff(kind))
        return read_tiff(path, file, room);
    return read_bmp_file(file, room);
}

} // namespace

Picture load_picture(const QString &path, qint64 room, const std::atomic<bool> *cancel)
{
    Picture picture = read_picture_file(path, room, cancel);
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
    return name_with_extension(typed, extension, {extension});
}

QString export_file_name(const QString &typed, const QString &extension, const QStringList &filters)
{
    // The extensions in the filters' patterns, "FITS (*.fits *.fit *.fts)",
    // in the order offered.
    QStringList extensions;
    for (const QString &filter : filters) {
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

void save_picture(const QString &path, const Picture &picture, const std::optional<ScaleNote> &note)
{
    const QString kind = QFileInfo(path).suffix().toLower();
    const FileKind file_kind = is_fits(kind) ? FileKind::fits
        : is_tiff(kind)                      ? FileKind::tiff
        : kind == u"bmp"                     ? FileKind::bmp
                                             : picture.origin().kind;
    switch (file_kind) {
    case FileKind::fits:
    case FileKind::raw: // a raw file cannot be written back: FITS holds its samples and cards
        save_bytes(path, fits_file_bytes(picture, note,
                                         is_compressed_fits_name(path) ? FitsData::tile_compressed : FitsData::plain));
        return;
    case FileKind::tiff:
        save_bytes(path, tiff_file_bytes(picture, note ? scale_note_text(*note) : QString()));
        return;
    case FileKind::bmp:
        break;
    }
    if (picture.sample_type() != SampleType::uint8)
        throw cannot_write_as_bmp(sample_kind_text(picture.sample_type(), picture.channels()));
    save_bitmap(path, picture.is_bitmap() ? picture.bitmap() : grey_bitmap(picture));
}
