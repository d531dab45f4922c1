// Settings files of any content: read, written back and read again; the
// second reading must equal the first, and a second write changes nothing.
#include "support.h"
#include "window/settings.h"

#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dark.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const Settings first = read_settings(path);
    write_settings(path, first);
    const QByteArray written = content_of(path);
    if (read_settings(path) != first)
        std::abort();
    write_settings(path, first);
    if (content_of(path) != written)
        std::abort();
    return 0;
}
