#pragma once
// Small pictures for the tests of pictures and of the windows.
#include "imaging/bitmap.h"
#include "imaging/picture.h"
#include "support.h"

#include <QImage>
#include <random>

// A 24-bit picture of varied bytes, the same for the same seed.
inline QImage noise_image(int width, int height, unsigned seed)
{
    QImage image(width, height, bitmap_format);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int i = 0; i < width * 3; ++i)
            row[i] = static_cast<uchar>(random());
    }
    return image;
}

// The samples of a picture of any kind, row after row, without row padding.
inline QByteArray bytes_of(const Picture &picture)
{
    QByteArray out;
    for (int y = 0; y < picture.height(); ++y)
        out.append(reinterpret_cast<const char *>(picture.row(y)),
                   picture.row_samples() * sample_bytes(picture.sample_type()));
    return out;
}
