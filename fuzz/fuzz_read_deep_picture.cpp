// FITS, TIFF, XISF or camera raw files of any content through the loading
// path, one target for each (FUZZ_KIND "FITS", "TIFF", "XISF" or "raw",
// FUZZ_EXTENSION "fits", "tif", "xisf" or "dng"). A picture that loads is processed against itself
// and exported in the kind of file its export writes (FUZZ_EXPORT_EXTENSION:
// FITS for a raw file), which must load back identical. A raw file, whose
// decoder leaves unwritten what a damaged stream does not reach, is read
// twice: the same bytes or the same refusal both times.
#include "imaging/dark_correction.h"
#include "formats/picture_file.h"
#include "platform/errors.h"
#include "picture_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#ifndef FUZZ_EXPORT_EXTENSION
#define FUZZ_EXPORT_EXTENSION FUZZ_EXTENSION
#endif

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
    const QString path = folder->filePath(QStringLiteral("input." FUZZ_EXTENSION));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const auto load = [&](QString &refusal) {
        try {
            return load_picture(path);
        } catch (const QuarnelError &error) {
            refusal = error.message();
            require(refusal.startsWith(QStringLiteral("Cannot read " FUZZ_KIND " file \"") + path + QStringLiteral("\". "))
                    || refusal.startsWith(u"Picture too large: ") || refusal == u"Out of memory");
            return Picture();
        }
    };
    QString refusal;
    const Picture picture = load(refusal);
    if (std::strcmp(FUZZ_KIND, "raw") == 0) {
        QString again;
        const Picture twice = load(again);
        require(again == refusal && bytes_of(twice) == bytes_of(picture));
    }
    if (!refusal.isEmpty())
        return 0;
    require(!picture.is_null() && (picture.channels() == 1 || picture.channels() == 3));
    // Large pictures have shown all the reader can do; the rest would only be slow.
    if (qint64(picture.width()) * picture.height() > 1 << 20)
        return 0;
    DarkCorrection model;
    model.set_dark(picture);
    model.set_test(picture);
    model.set_scale(std::uint8_t(size % 256));
    require(model.scaled_picture().size() == picture.size());
    const QString exported = folder->filePath(QStringLiteral("export." FUZZ_EXPORT_EXTENSION));
    save_picture(exported, model.scaled_picture(), ScaleNote{50, 128, QStringLiteral("input")});
    const Picture back = load_picture(exported);
    require(back.same_kind(picture) && back.size() == picture.size());
    require(bytes_of(back) == bytes_of(model.scaled_picture()));
    return 0;
}
