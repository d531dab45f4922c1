// Settings files of any content: read, written back with two values changed
// and read again; the reading must give what was written, and a second
// write of the same values changes nothing.
#include "support.h"
#include "platform/profile_file.h"
#include "settings/settings.h"

#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A larger file is refused, not read.
    if (size > std::size_t(ProfileFile::max_file_bytes))
        return 0;
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dark.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const Settings first = read_settings(path);
    Settings changed = first;
    changed.test_image_folder = QStringLiteral("/changed");
    changed.dark_offset = std::uint8_t(first.dark_offset.value_or(0) + 1);
    write_settings(path, changed, first);
    const QByteArray written = content_of(path);
    if (read_settings(path) != changed)
        std::abort();
    write_settings(path, changed, changed);
    if (content_of(path) != written)
        std::abort();
    return 0;
}
