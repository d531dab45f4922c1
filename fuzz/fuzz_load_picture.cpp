// Picture files of any content through the loading path. A picture that
// loads is processed against a small dark frame, and its scaled dark frame
// is exported and must load back identical.
#include "imaging/dark_correction.h"
#include "imaging/picture_file.h"
#include "platform/errors.h"
#include "support.h"

#include <QTemporaryDir>
#include <cstdlib>

namespace {

QTemporaryDir *folder;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = new QTemporaryDir;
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
    DarkCorrection model;
    model.set_dark(dark);
    model.set_test(picture);
    model.set_scale(std::uint8_t(size % 256));
    model.process();
    const QImage &scaled = model.scaled();
    require(scaled.width() == std::min(8, picture.width()) && scaled.height() == std::min(6, picture.height()));
    require(model.corrected().size() == picture.size());
    if (scaled.isNull())
        return 0;
    const QString exported = folder->filePath(QStringLiteral("export.bmp"));
    save_bitmap(exported, scaled);
    require(load_picture(exported) == scaled);
    return 0;
}
