#pragma once
// How far the fitted scale would move in another draw of the noise, read
// from the pictures themselves: the sums a fit of the scale is made of, per
// tile of a grid over the common area. Tiles far larger than a pair hold
// sums that are as good as independent of each other, whatever the noise
// shares between adjacent pairs, so their spread measures the fit's own
// uncertainty (scale_advice.cpp turns it into the range of equally good
// scales).
#include "analysis/scale_curves.h"
#include "imaging/dark_correction.h"

#include <memory>
#include <vector>

// A pass of its own over the pairs the curves are made of (the same pairs,
// `gap` samples of a colour apart), in parts that may run on different
// threads at once. All memory is taken when it is made.
class TileSumsPass {
public:
    virtual ~TileSumsPass() = default;
    virtual int part_count() const = 0;
    virtual void run_part(int part, const std::atomic<bool> &stop) noexcept = 0;
    // Once every part has run: the tiles' sums over all pairs and over the
    // pairs whose dark values lie `hot_step` or more apart (as the curves
    // chose it). Integer sums are exact.
    virtual void add_to(ScaleCurves &curves) const = 0;
};

// For two pictures of one kind and the bias in force (taken out as the
// curves' pass takes it); none when either picture is null.
std::unique_ptr<TileSumsPass> tile_sums_pass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap,
                                             PassThreads threads = PassThreads::all);
