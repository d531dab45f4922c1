/*
 * Checks a picture's claimed size against the side, single-picture and pair limits, in that order,
 * and works out the room one picture leaves for another.
 */
#include "formats/picture_limits.h"

#include "platform/errors.h"

#include <algorithm>

void check_picture_bytes(qint64 width, qint64 height, qint64 samples_per_pixel, int bytes_per_sample,
                         const QString &kind, qint64 room)
{
    // Divides the limit instead of multiplying up to it, so both divisors must be at least 1: 1
    // GiB at 2 bytes and 3 samples allows 178956970 pixels.
    const auto past = [&](qint64 limit) {
        return samples_per_pixel > limit / bytes_per_sample
            || width * height > limit / bytes_per_sample / samples_per_pixel;
    };
    if (width > max_picture_side || height > max_picture_side || past(max_picture_bytes))
        throw picture_samples_too_large(width, height, kind, max_picture_side, max_picture_bytes);
    if (past(std::max<qint64>(room, 0)))
        throw pair_too_large(width, height, kind, width * height * samples_per_pixel * bytes_per_sample,
                             max_pair_bytes, std::max<qint64>(room, 0));
}

void check_picture_bytes(qint64 width, qint64 height, int channels, SampleType type, qint64 room)
{
    check_picture_bytes(width, height, channels, sample_bytes(type), sample_kind_text(type, channels), room);
}

qint64 room_beside(const Picture &other)
{
    const qint64 other_bytes = other.is_null() ? 0 : qint64(other.stride()) * other.height();
    // Beside 768 MiB this gives 768 MiB; beside 512 MiB or less, the full 1 GiB.
    return std::min(max_picture_bytes, max_pair_bytes - other_bytes);
}
