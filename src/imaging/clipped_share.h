#pragma once
// How much of a corrected image the correction clips at zero at one scale,
// counted when it is asked for rather than on every change of the scale.
#include "imaging/dark_correction.h"
#include "imaging/picture.h"

#include <QImage>
#include <cstdint>

// The share (0 to 1) of the common area's samples, all channels, that the
// correction clips at zero at scale k: those with t < S, S the scaled dark
// sample, each by its sample type's rule in dark_kernel.h (a NaN is never
// clipped). 0 when the pictures share no area, or hold samples of different
// kinds, which are never combined. One pass over the pictures, cheaper than
// processing at k. For the right view's tooltip at the current scale:
//   clipped_share_of_pictures(model.dark_picture(), model.test_picture(), model.scale())
double clipped_share_of_pictures(const Picture &dark, const Picture &raw_test, std::uint8_t k);
// The same with the bias in force taken out by the rule over a bias; with
// none, the function above. For the tooltip:
//   clipped_share_of_pictures(model.dark_picture(), model.bias(), model.test_picture(), model.scale())
double clipped_share_of_pictures(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k);
// The same for bitmaps.
double clipped_share_of_pictures(const QImage &dark, const QImage &raw_test, std::uint8_t k);
