#pragma once
// The scale a batch gives a light from the scale analysis of its pair, as
// calibrate() applies it: for those that analyse a pair themselves (the
// Python module) and give the batch's scale.
#include "analysis/scale_advice.h"
#include "analysis/scale_curves.h"
#include "imaging/dark_correction.h"

// Whether the dark frame sits on a level of its own (dark_floor.h): only
// without a bias in force.
bool dark_has_level(const Picture &dark, const Bias &bias);

// The advice, with the dark frame's level noted, and the scale applied: the
// lowest noise up to max_scale (k, at most 765), 0 where the drop of the
// noise is chance. The advice's clipped share is the curves' at that scale
// (at 100 % for a scale past it).
struct BatchScale {
    ScaleAdvice advice;
    int k = 0;
};
BatchScale batch_scale(const ScaleCurves &curves, bool dark_has_level, int max_scale);

// k / 255 in percent, past 100 % too.
double percent_of_scale(int k);
