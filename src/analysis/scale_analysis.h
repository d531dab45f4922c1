#pragma once
// How the corrected image changes with the scale, for every scale at once:
// one pass over the common area of a dark frame and a test image gathers a
// few sums and tables per colour channel, from which the pixel-scale noise of
// t - S(d, k) and the share of samples clipped at zero follow for every k, as
// a pass at each k would give. The noise is followed past the controls' 100 %
// to 300 %, so that a dark frame too weak for the image shows where its
// minimum lies. 8-bit colour pairs use tables per pair of dark values; 16-bit
// and float pairs use sums whose curves are exact for integers and within
// float rounding for floats (deep_scale_analysis.cpp).
#include "analysis/scale_advice.h"
#include "analysis/scale_curves.h"

#include <memory>

// For two pictures of one kind (as the model holds them); none when either
// is null. Throws std::bad_alloc.
std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Picture &raw_test);

// The pass and the curves, its parts spread over the processor's threads.
ScaleCurves scale_curves(const Picture &dark, const Picture &raw_test);
