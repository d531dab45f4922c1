#pragma once
// The limits every reader holds a picture to, before anything is allocated
// for it: a bitmap, FITS, TIFF, camera raw or any other kind alike.
#include "imaging/picture.h"

#include <QString>
#include <QtGlobal>

// Largest picture read: its 24-bit form in memory, and its width and its
// height. The side stays far inside QImage's own limit on a row's bytes.
inline constexpr qint64 max_bitmap_bytes = qint64{1} << 30;
inline constexpr qint64 max_picture_side = 1'000'000;
// Largest picture of any other kind, in bytes of samples whatever their
// type: a 24-bit picture at max_bitmap_bytes is one too, so every kind of
// picture costs at most as much memory as the largest bitmap.
inline constexpr qint64 max_picture_bytes = max_bitmap_bytes;
// Both pictures of a pair together: one and a half of the largest picture,
// so that two 16384 x 16384 bitmaps (768 MiB each) still make a pair. The
// model then holds two more pictures of their common size (the scaled dark
// frame and the corrected image): about 3 GiB at the limit.
inline constexpr qint64 max_pair_bytes = max_picture_bytes / 2 * 3;

// Throws the too-large error for a picture of `samples_per_pixel` samples
// of `bytes_per_sample` bytes each past max_picture_side or
// max_picture_bytes, or past `room`, what the pair's limit leaves beside
// the other picture; the sides are checked first, so nothing overflows.
// `kind` names the samples as sample_kind_text() does.
void check_picture_bytes(qint64 width, qint64 height, qint64 samples_per_pixel, int bytes_per_sample,
                         const QString &kind, qint64 room = max_picture_bytes);

// The same for a picture of `channels` samples of `type` a pixel.
void check_picture_bytes(qint64 width, qint64 height, int channels, SampleType type, qint64 room = max_picture_bytes);

// What the limit for both pictures leaves for a picture loaded beside
// `other` (a null picture for none).
qint64 room_beside(const Picture &other);
