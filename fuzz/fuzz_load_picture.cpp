// Picture files of any content through the loading path, which must agree
// with the decoding of the same bytes in memory. A picture that loads is
// processed against a small dark frame, and its scaled dark frame is
// exported and must load back identical.
#include "formats/bmp_file.h"
#include "imaging/dark_correction.h"
#include "formats/picture_file.h"
#include "platform/errors.h"
#include "picture_support.h"

#include <QTemporaryDir>
#include <cstdlib>

namespace {

QTemporaryDir *folder;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The picture, or the message of the error that loading it gives.
template <class Load>
std::pair<QImage, QString> outcome_of(Load load)
{
    try {
        return {load(), QString()};
    } catch (const QuarnelError &error) {
        return {QImage(), error.message()};
    }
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
    const auto [picture, error] = outcome_of([&] { return load_picture(path).bitmap(); });
    if (!error.isEmpty()) {
        // A run-length file may claim a picture of up to 1 GiB in a few
        // bytes; the fuzzer's memory limit may refuse it.
        require(error == u"Bitmap image is not valid" || error == u"Out of memory"
                || error.startsWith(u"Picture too large: "));
        if (error != u"Out of memory")
            require(outcome_of([&] { return read_bmp(QByteArrayView(data, qsizetype(size))); }).second == error);
        return 0;
    }
    require(picture.isNull() || (picture.format() == bitmap_format && !picture.size().isEmpty()));
    // Large pictures have shown all the reader can do; the rest would only be slow.
    if (qint64(picture.width()) * picture.height() > 1 << 20)
        return 0;
    require(read_bmp(QByteArrayView(data, qsizetype(size))) == picture);

    const QImage dark = noise_image(8, 6, unsigned(size));
    DarkCorrection model;
    model.set_dark(dark);
    model.set_test(picture);
    model.set_scale(std::uint8_t(size % 256));
    const QImage &scaled = model.scaled();
    require(scaled.width() == std::min(8, picture.width()) && scaled.height() == std::min(6, picture.height()));
    require(model.corrected().size() == picture.size());
    if (scaled.isNull())
        return 0;
    const QString exported = folder->filePath(QStringLiteral("export.bmp"));
    save_bitmap(exported, scaled);
    require(load_picture(exported).bitmap() == scaled);
    return 0;
}
