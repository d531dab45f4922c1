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
//
// With a bias in force the curves are those of the dark current: the noise
// of t - S and the clipping by the rule over a bias (dark_kernel.h), the
// bias's own pattern left out of the comparison. Without one they are those
// of the whole dark frame, exactly as the rule without a bias gives them.
#include "analysis/scale_advice.h"
#include "analysis/scale_curves.h"
#include "imaging/dark_correction.h"

#include <memory>

// How the samples of a mono frame are paired.
enum class Pairing {
    automatic, // as either file's card says, or as the data suggest (mosaic_guess.h)
    mono,      // adjacent samples: chosen by the user
    mosaic     // two pixels apart, within each colour of a mosaic: chosen by the user
};

// For two pictures of one kind (as the model holds them) and the bias in
// force, which fits the dark frame; none when either picture is null. A
// colour pair is paired the same whatever `pairing` says; the curves are
// the same whatever `threads` says (scale_curves.h). Throws std::bad_alloc.
std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                      Pairing pairing = Pairing::automatic, PassThreads threads = PassThreads::all);

// The pass and the curves, its parts spread over the processor's threads.
ScaleCurves scale_curves(const Picture &dark, const Bias &bias, const Picture &raw_test,
                         Pairing pairing = Pairing::automatic);
