#pragma once
#include <QImage>

// The program's bitmap: rows of blue, green, red bytes, row 0 at the top.
inline constexpr QImage::Format bitmap_format = QImage::Format_BGR888;
