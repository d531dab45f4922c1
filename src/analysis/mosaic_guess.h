#pragma once
// Whether a mono pair without a colour filter array card holds a colour
// mosaic after all: many capture programs write no card, and converters
// drop it. Judged from the data, on the four sub-lattices of a 2 x 2 period.
#include "imaging/picture.h"

// True when the four sub-lattices of the test image differ in level, or
// those of the dark frame in their share of its hot pixels, beyond what
// noise allows and by more than a mono camera's faint pattern does.
// Looks at up to about 4 million samples of each picture, spread over them.
bool looks_like_mosaic(const Picture &dark, const Picture &raw_test);
