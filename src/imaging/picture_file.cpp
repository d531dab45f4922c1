#include "imaging/picture_file.h"

#include "imaging/bmp_file.h"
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
QImage read_bmp_file(const RegularFile &file)
{
    if (file.size() == 0)
        return QImage();
    QByteArray head(std::min(file.size(), bmp_head_bytes), Qt::Uninitialized);
    if (!file.read(0, {buffer(head.data(), head.size())}))
        throw bitmap_not_valid();
    const BmpHeader header = read_bmp_header(head, file.size());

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

QStringList picture_file_filters()
{
    return {QStringLiteral("All (*.bmp *.ico *.emf *.wmf)"), QStringLiteral("Bitmaps (*.bmp)"),
            QStringLiteral("Icons (*.ico)"), QStringLiteral("Enhanced Metafiles (*.emf)"),
            QStringLiteral("Metafiles (*.wmf)")};
}

QImage load_picture(const QString &path)
{
    // Opened first, so that a name that is no file ("-", a folder, an empty
    // name) is said as such, with the name.
    const RegularFile file(path);
    const QString extension = QFileInfo(path).suffix();
    const QString kind = extension.toLower();
    if (kind != u"bmp" && kind != u"ico" && kind != u"emf" && kind != u"wmf")
        throw unknown_picture_extension(extension);
    if (kind != u"bmp")
        return QImage();
    return read_bmp_file(file);
}

namespace {

// The extension of the kind of file an export writes.
QString export_extension() { return QStringLiteral("bmp"); }

} // namespace

QString export_file_name(const QString &typed)
{
    QString name = typed;
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    // Blanks alone name nothing: the dialog stays open, as for no name.
    if (name.isEmpty())
        return name;
    if (QFileInfo(name).suffix().compare(export_extension(), Qt::CaseInsensitive) == 0)
        return name;
    // "dot." takes the extension after its dot.
    return name + (name.endsWith(u'.') ? QString() : QStringLiteral(".")) + export_extension();
}

void save_bitmap(const QString &path, const QImage &bitmap)
{
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return write_bmp(device, bitmap); }))
        throw cannot_create_file(path, *failure);
}
