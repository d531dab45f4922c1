#include "imaging/dark_correction.h"

#include "imaging/dark_kernel.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A bitmap already of this size that nothing else shares is written in place.
bool reusable(const QImage &bitmap, QSize size)
{
    if (size.isEmpty())
        return bitmap.isNull();
    return bitmap.size() == size && bitmap.format() == bitmap_format && bitmap.isDetached();
}

QImage new_bitmap(QSize size)
{
    if (size.isEmpty())
        return QImage();
    QImage bitmap(size, bitmap_format);
    if (bitmap.isNull())
        throw out_of_memory_error();
    return bitmap;
}

} // namespace

QSize image_dimensions(const QImage &dark, const QImage &raw_test)
{
    return QSize(std::min(dark.width(), raw_test.width()), std::min(dark.height(), raw_test.height()));
}

void scale_and_subtract(const QImage &dark, const QImage &raw_test, std::uint8_t k, QImage &scaled,
                        QImage &corrected)
{
    const QSize common = image_dimensions(dark, raw_test);
    std::optional<QImage> fresh_scaled;
    std::optional<QImage> fresh_corrected;
    if (!reusable(scaled, common))
        fresh_scaled = new_bitmap(common);
    if (!reusable(corrected, raw_test.size()))
        fresh_corrected = new_bitmap(raw_test.size());
    // Nothing below can fail.
    if (fresh_scaled)
        scaled = std::move(*fresh_scaled);
    if (fresh_corrected)
        corrected = std::move(*fresh_corrected);

    // The common area is computed straight from the raw test image; only the
    // rest of the corrected picture is copied.
    const int common_height = std::max(common.height(), 0);
    const std::size_t common_bytes = std::size_t(std::max(common.width(), 0)) * 3;
    const std::size_t row_bytes = std::size_t(raw_test.width()) * 3;
    int y = 0;
    if (dark.width() == raw_test.width() && common.width() == raw_test.width() && common_height > 0) {
        // Pictures of one width have rows of one length: the common rows
        // of all four form one run of samples, padding included.
        const std::size_t bytes = std::size_t(raw_test.bytesPerLine()) * std::size_t(common_height);
        scale_and_subtract_row(dark.constBits(), raw_test.constBits(), scaled.bits(), corrected.bits(), bytes, k);
        y = common_height;
    }
    for (; y < raw_test.height(); ++y) {
        const std::uint8_t *raw = raw_test.constScanLine(y);
        std::uint8_t *out = corrected.scanLine(y);
        std::size_t done = 0;
        if (y < common_height) {
            scale_and_subtract_row(dark.constScanLine(y), raw, scaled.scanLine(y), out, common_bytes, k);
            done = common_bytes;
        }
        std::memcpy(out + done, raw + done, row_bytes - done);
    }
}

// Each change computes first and takes the new value only after that has
// succeeded: scale_and_subtract() fails, if at all, before it writes.
void DarkCorrection::set_dark(QImage dark)
{
    if (test_loaded_)
        scale_and_subtract(dark, raw_test_, k_, scaled_, corrected_);
    dark_ = std::move(dark);
    dark_loaded_ = true;
}

void DarkCorrection::set_test(QImage raw_test)
{
    if (dark_loaded_)
        scale_and_subtract(dark_, raw_test, k_, scaled_, corrected_);
    raw_test_ = std::move(raw_test);
    test_loaded_ = true;
}

void DarkCorrection::set_scale(std::uint8_t k)
{
    if (both_loaded())
        scale_and_subtract(dark_, raw_test_, k, scaled_, corrected_);
    k_ = k;
}
