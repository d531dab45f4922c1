// Picture files of any content through the loading path. A picture that
// loads is processed against a small dark frame, and its scaled dark frame
// is exported and must load back identical.
#include "platform/errors.h"
#include "platform/picture_file.h"
#include "support.h"

#include <QTemporaryDir>
#include <cstdlib>

namespace {

QApplication *application;
QTemporaryDir *folder;
Tquarnel *window;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(*argc, *argv);
    folder = new QTemporaryDir;
    window = new Tquarnel(folder->path() + QLatin1Char('/'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("input.bmp"));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QImage picture;
    try {
        picture = load_picture(path);
    } catch (const QuarnelError &error) {
        // A run-length file may claim a picture of up to 1 GiB in a few
        // bytes; the fuzzer's memory limit may refuse it.
        require(error.message() == u"Bitmap image is not valid" || error.message() == u"Out of memory");
        return 0;
    }
    require(picture.isNull() || (picture.format() == bitmap_format && !picture.size().isEmpty()));
    // Large pictures have shown all the reader can do; the rest would only be slow.
    if (qint64(picture.width()) * picture.height() > 1 << 20)
        return 0;

    const QImage dark = noise_image(8, 6, unsigned(size));
    TquarnelTestAccess::set_pictures(*window, dark, picture);
    TquarnelTestAccess::dark_offset(*window) = int(size % 256);
    TquarnelTestAccess::process_dark_frame(*window);
    const QImage &scaled = window->test_dark_image->bitmap();
    require(scaled.width() == std::min(8, picture.width()) && scaled.height() == std::min(6, picture.height()));
    require(window->test_image->bitmap().size() == picture.size());
    if (scaled.isNull())
        return 0;
    const QString exported = folder->filePath(QStringLiteral("export.bmp"));
    save_bitmap(exported, scaled);
    require(load_picture(exported) == scaled);
    return 0;
}
