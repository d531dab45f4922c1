#include "formats/picture_file.h"

#include "formats/bmp_file.h"
#include "formats/tiff_file.h"
#include "platform/errors.h"
#include "imaging/bitmap.h"
#include "platform/system_file.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

iovec buffer(void *data, qint64 size)
{
    return iovec{data, std::size_t(size)};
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
        return read_bmp_pixels(header, head, pixels);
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
    return image;
}

} // namespace

namespace {

bool is_fits(const QString &kind)
{
    return kind == u"fits" || kind == u"fit" || kind == u"fts" || kind == u"fz";
}

bool is_tiff(const QString &kind) { return kind == u"tif" || kind == u"tiff"; }

const QString fits_filter = QStringLiteral("FITS (*.fits *.fit *.fts)");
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
    return {QStringLiteral("All (*.fits *.fit *.fts *.fz *.tif *.tiff *.bmp *.ico *.emf *.wmf)"),
            QStringLiteral("FITS (*.fits *.fit *.fts *.fz)"), tiff_filter, bitmap_filter,
            QStringLiteral("Icons (*.ico)"), QStringLiteral("Enhanced Metafiles (*.emf)"),
            QStringLiteral("Metafiles (*.wmf)")};
}

QStringList export_file_filters(const Picture &picture)
{
    QStringList filters;
    switch (picture.origin().kind) {
    case FileKind::fits:
        filters = {fits_filter, tiff_filter};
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
    if (picture.origin().kind == FileKind::tiff)
        return QStringLiteral("tif");
    if (picture.origin().kind == FileKind::bmp && picture.sample_type() == SampleType::uint8)
        return QStringLiteral("bmp");
    return QStringLiteral("fits");
}

qint64 room_beside(const Picture &other)
{
    const qint64 other_bytes = other.is_null() ? 0 : qint64(other.stride()) * other.height();
    return std::min(max_picture_bytes, max_pair_bytes - other_bytes);
}

Picture load_picture(const QString &path, qint64 room)
{
    // Opened first, so that a name that is no file ("-", a folder, an empty
    // name) is said as such, with the name.
    const RegularFile file(path);
    const QString extension = QFileInfo(path).suffix();
    const QString kind = extension.toLower();
    if (kind != u"bmp" && kind != u"ico" && kind != u"emf" && kind != u"wmf" && !is_fits(kind) && !is_tiff(kind))
        throw unknown_picture_extension(extension);
    if (is_fits(kind))
        return read_fits(path, file, room);
    if (is_tiff(kind))
        return read_tiff(path, file, room);
    if (kind != u"bmp")
        return Picture();
    return read_bmp_file(file, room);
}

namespace {

// The name typed, with the first extension added unless it ends in one of
// them.
QString name_with_extension(const QString &typed, const QStringList &extensions)
{
    QString name = typed;
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    // Blanks alone name nothing: the dialog stays open, as for no name.
    if (name.isEmpty())
        return name;
    if (extensions.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive))
        return name;
    // "dot." takes the extension after its dot.
    return name + (name.endsWith(u'.') ? QString() : QStringLiteral(".")) + extensions.first();
}

} // namespace

QString export_file_name(const QString &typed, const QString &extension)
{
    return name_with_extension(typed, {extension});
}

QString export_file_name(const QString &typed, const QStringList &filters)
{
    // The extensions in the filters' patterns, "FITS (*.fits *.fit *.fts)",
    // in the order offered.
    QStringList extensions;
    for (const QString &filter : filters) {
        const QString patterns = filter.section(u'(', 1).chopped(1);
        for (const QString &pattern : patterns.split(u' ', Qt::SkipEmptyParts))
            extensions << pattern.mid(2);
    }
    return name_with_extension(typed, extensions);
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
        save_bytes(path, fits_file_bytes(picture, note));
        return;
    case FileKind::tiff:
        save_bytes(path, tiff_file_bytes(picture));
        return;
    case FileKind::bmp:
        break;
    }
    if (picture.sample_type() != SampleType::uint8)
        throw cannot_write_as_bmp(sample_kind_text(picture.sample_type(), picture.channels()));
    save_bitmap(path, picture.is_bitmap() ? picture.bitmap() : grey_bitmap(picture));
}
