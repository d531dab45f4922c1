// Settings files of any content: read, written back and read again; the
// second reading must equal the first, and a second write changes nothing.
#include "platform/int_text.h"
#include "platform/profile_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cstdlib>

namespace {

const std::array<QString, 4> keys{"dark_frame_folder", "test_image_folder", "new_dark_frame_folder", "dark_offset"};

std::array<QString, 4> read_all(const QString &path)
{
    const ProfileFile ini(path);
    std::array<QString, 4> values;
    for (std::size_t i = 0; i < keys.size(); ++i)
        values[i] = ini.read_string("main", keys[i]).value_or(QString());
    return values;
}

void write_all(const QString &path, const std::array<QString, 4> &values)
{
    ProfileFile ini(path);
    for (std::size_t i = 0; i < keys.size(); ++i)
        ini.write_string("main", keys[i], values[i]);
    ini.save();
}

QByteArray content_of(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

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
    const auto first = read_all(path);
    integer_from_text(first[3]);
    write_all(path, first);
    const QByteArray written = content_of(path);
    if (read_all(path) != first)
        std::abort();
    write_all(path, first);
    if (content_of(path) != written)
        std::abort();
    return 0;
}
