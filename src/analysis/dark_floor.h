#pragma once
// Whether a dark frame sits on a floor: its lowest samples far above zero,
// as a camera's bias puts them. Scaling such a frame scales the bias too.
#include "imaging/picture.h"

#include <optional>

// The level of the dark frame's lowest samples (the 0.1 % quantile over all
// samples and channels, so that a few dead pixels do not hide it) when it
// lies far above zero: more than three times the spread from it up to the
// median. None for a frame that reaches down to zero, and for an empty one.
// Exact over every sample for integer samples; float samples are taken at an
// even spread of a few million, NaN and infinities left out.
std::optional<double> dark_floor(const Picture &dark);
