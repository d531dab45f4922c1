#include "imaging/picture_file.h"

#include "imaging/bmp_file.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QStringList picture_file_filters()
{
    return {QStringLiteral("All (*.bmp *.ico *.emf *.wmf)"), QStringLiteral("Bitmaps (*.bmp)"),
            QStringLiteral("Icons (*.ico)"), QStringLiteral("Enhanced Metafiles (*.emf)"),
            QStringLiteral("Metafiles (*.wmf)")};
}

QImage load_picture(const QString &path)
{
    const QString extension = QFileInfo(path).suffix();
    const QString kind = extension.toLower();
    if (kind != u"bmp" && kind != u"ico" && kind != u"emf" && kind != u"wmf")
        throw unknown_picture_extension(extension);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannot_open_file(path, file.errorString());
    if (kind != u"bmp")
        return QImage();
    // Mapping spares a copy of a large frame; a file that cannot be mapped
    // (a pipe, an empty file) is read instead.
    const qint64 size = file.size();
    if (size > 0) {
        if (const uchar *mapped = file.map(0, size))
            return read_bmp(QByteArrayView(mapped, size));
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw cannot_open_file(path, file.errorString());
    return read_bmp(content);
}

void save_bitmap(const QString &path, const QImage &bitmap)
{
    // The flush is checked on its own: on a full disk QSaveFile's commit
    // can report success for a file that was cut short.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !write_bmp(file, bitmap) || !file.flush() || !file.commit())
        throw cannot_create_file(path, file.errorString());
}
