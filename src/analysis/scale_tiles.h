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

#include <cstdint>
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

// Every how many rows of a common area the tiles' sums are taken from:
// enough rows for the spread (curves.tile_row_step).
int tile_row_step(QSize common, int channels);

// Where the tile `index` of a side `length` long starts.
inline int tile_start(int index, int length) { return int(std::int64_t(index) * length / fit_grid); }

// The row of tiles that holds row y of a common area `height` rows high.
inline int tile_row_of(int y, int height)
{
    int tile_row = fit_grid - 1;
    while (tile_start(tile_row, height) > y)
        --tile_row;
    return tile_row;
}

// A tile's sums over integer samples, exact.
struct IntegerTileSums {
    std::int64_t products = 0;
    std::int64_t dark_squared = 0;
    std::int64_t hot_products = 0;
    std::int64_t hot_dark_squared = 0;
};

// Adds a part's tiles' sums over integer samples to the curves.
void add_integer_tiles(const std::vector<IntegerTileSums> &tiles, ScaleCurves &curves);

// For two pictures of one kind and the bias in force (taken out as the
// curves' pass takes it), for the pairs whose curves' pass leaves the
// tiles to it: 8-bit colour bitmaps without a bias (bitmap_scale_analysis.h) and
// float samples. The pass over integer samples (deep_scale_analysis.h)
// takes the same sums itself. None when either picture is null, and for
// 16-bit samples.
std::unique_ptr<TileSumsPass> tile_sums_pass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap,
                                             PassThreads threads = PassThreads::all);
