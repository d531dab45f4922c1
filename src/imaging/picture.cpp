#include "imaging/picture.h"

#include "platform/errors.h"

#include <cstdint>
#include <new>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

QString sample_kind_text(SampleType type, int channels)
{
    const QString depth = type == SampleType::uint8 ? QStringLiteral("8-bit")
        : type == SampleType::uint16                ? QStringLiteral("16-bit")
                                                    : QStringLiteral("32-bit float");
    return depth + (channels == 1 ? QStringLiteral(" mono") : QStringLiteral(" colour"));
}

Picture::Picture(QImage bitmap)
    : bitmap_(std::move(bitmap))
{
    if (bitmap_.isNull())
        return;
    if (bitmap_.format() != bitmap_format)
        bitmap_ = bitmap_.convertToFormat(bitmap_format);
    // The rows are written only through a picture that holds the bitmap alone.
    data_ = const_cast<std::uint8_t *>(bitmap_.constBits());
    width_ = bitmap_.width();
    height_ = bitmap_.height();
    channels_ = 3;
    type_ = SampleType::uint8;
    stride_ = bitmap_.bytesPerLine();
}

namespace {

// Aligned to a cache line, so that the kernels write whole lines past the
// caches from the first sample on.
constexpr std::align_val_t sample_alignment{64};
// Pictures from this size on take fresh memory from the system each time
// (and ask for large pages): those a keeper keeps.
constexpr std::size_t large_picture_bytes = std::size_t{8} << 20;

thread_local PictureMemoryKeeper::Kept *kept_on_this_thread = nullptr;

void give_back(std::uint8_t *samples) { ::operator delete[](samples, sample_alignment); }

void release_samples(std::uint8_t *samples, std::size_t bytes)
{
    PictureMemoryKeeper::Kept *kept = kept_on_this_thread;
    if (!kept || bytes < large_picture_bytes) {
        give_back(samples);
        return;
    }
    // The latest is the likelier to fit the next picture.
    if (kept->samples)
        give_back(kept->samples);
    *kept = {samples, bytes};
}

} // namespace

PictureMemoryKeeper::PictureMemoryKeeper()
    : outer_(kept_on_this_thread)
{
    kept_on_this_thread = &kept_;
}

PictureMemoryKeeper::~PictureMemoryKeeper()
{
    kept_on_this_thread = outer_;
    if (kept_.samples)
        give_back(kept_.samples);
}

Picture::Picture(int width, int height, int channels, SampleType type)
    : width_(width), height_(height), channels_(channels), type_(type),
      stride_(qsizetype(width) * channels * sample_bytes(type))
{
    if (is_null())
        return;
    const std::size_t bytes = std::size_t(stride_) * std::size_t(height_);
    if (PictureMemoryKeeper::Kept *kept = kept_on_this_thread; kept && kept->samples && kept->bytes == bytes) {
        std::uint8_t *samples = std::exchange(kept->samples, nullptr);
        samples_ = std::shared_ptr<std::uint8_t[]>(samples, [bytes](std::uint8_t *p) { release_samples(p, bytes); });
        data_ = samples;
        return;
    }
    auto *samples = static_cast<std::uint8_t *>(::operator new[](bytes, sample_alignment, std::nothrow));
    if (!samples)
        throw out_of_memory_error();
    samples_ = std::shared_ptr<std::uint8_t[]>(samples, [bytes](std::uint8_t *p) { release_samples(p, bytes); });
    data_ = samples;
    // A large picture asks for large pages: taking tens of MiB of fresh
    // memory 4 KiB at a time costs more than filling it. A hint, which a
    // system without them ignores.
    if (bytes >= large_picture_bytes) {
        static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(samples);
        const std::uintptr_t first = (start + page - 1) / page * page;
        const std::uintptr_t end = (start + bytes) / page * page;
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
}

Picture Picture::over_samples(std::uint8_t *top_row, int width, int height, int channels, SampleType type,
                              qsizetype stride)
{
    if (type == SampleType::uint8 && channels == 3)
        return Picture(QImage(top_row, width, height, stride, bitmap_format));
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    picture.channels_ = channels;
    picture.type_ = type;
    picture.stride_ = stride;
    // Shared, so that copies count as they do for samples of its own, and
    // owning nothing.
    picture.samples_ = std::shared_ptr<std::uint8_t[]>(top_row, [](std::uint8_t *) {});
    picture.data_ = top_row;
    return picture;
}

QImage Picture::take_bitmap()
{
    QImage bitmap = std::move(bitmap_);
    *this = Picture();
    return bitmap;
}

bool Picture::is_detached() const
{
    return is_bitmap() ? bitmap_.isDetached() : samples_.use_count() == 1;
}
