#include "window/main.h"

#include "imaging/dark_kernel.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the bitmap the size asked for, keeping its buffer when it already has
// that size and is not shared, so a rerun allocates nothing.
void make_bitmap_of_size(QImage &bitmap, int width, int height)
{
    if (bitmap.width() == width && bitmap.height() == height && bitmap.format() == bitmap_format
        && bitmap.isDetached())
        return;
    if (width <= 0 || height <= 0) {
        bitmap = QImage();
        return;
    }
    bitmap = QImage(width, height, bitmap_format);
    if (bitmap.isNull())
        throw out_of_memory_error();
}

} // namespace

void Tquarnel::image_dimensions()
{
    const QImage &dark = dark_frame_image->bitmap();
    const QImage &test = test_image->bitmap();
    common_width = std::min(dark.width(), test.width());
    common_height = std::min(dark.height(), test.height());
}

void Tquarnel::process_dark_frame()
{
    if (!dark_frame_loaded || !test_image_loaded)
        return;
    image_dimensions();
    // Only a hand-edited dark.ini gives a scale outside 0..255; it is refused
    // before either picture is touched.
    if (dark_offset < 0 || dark_offset > 255)
        throw range_check_error();
    const auto k = static_cast<std::uint8_t>(dark_offset);

    const QImage &dark = dark_frame_image->bitmap();
    QImage &scaled = test_dark_image->bitmap_for_writing();
    QImage &corrected = test_image->bitmap_for_writing();
    make_bitmap_of_size(scaled, common_width, common_height);
    make_bitmap_of_size(corrected, raw_test_image.width(), raw_test_image.height());

    // The common area is computed straight from the raw test image; only the
    // rest of the corrected picture is copied.
    const std::size_t common_bytes = std::size_t(common_width) * 3;
    const std::size_t row_bytes = std::size_t(raw_test_image.width()) * 3;
    int y = 0;
    if (dark.width() == raw_test_image.width() && common_width == raw_test_image.width() && common_height > 0) {
        // Pictures of one width have rows of one length: the common rows
        // of all four form one run of samples, padding included.
        const std::size_t bytes = std::size_t(raw_test_image.bytesPerLine()) * std::size_t(common_height);
        scale_and_subtract_row(dark.constBits(), raw_test_image.constBits(), scaled.bits(), corrected.bits(),
                               bytes, k);
        y = common_height;
    }
    for (; y < raw_test_image.height(); ++y) {
        const std::uint8_t *raw = raw_test_image.constScanLine(y);
        std::uint8_t *out = corrected.scanLine(y);
        std::size_t done = 0;
        if (y < common_height) {
            scale_and_subtract_row(dark.constScanLine(y), raw, scaled.scanLine(y), out, common_bytes, k);
            done = common_bytes;
        }
        std::memcpy(out + done, raw + done, row_bytes - done);
    }
    test_image->picture_changed();
    test_dark_image->picture_changed();
}
