#pragma once
// The pass of the scale analysis for 16-bit, float and 8-bit mono samples,
// and for 8-bit colour bitmaps over a bias.
#include "analysis/scale_curves.h"
#include "imaging/dark_correction.h"

#include <memory>

// Which instructions the loops of a pass over integer samples use: the
// widest vectors the processor has, AVX2 at most, or those every processor
// of its kind has (so that tests check each build the processor can run).
// A pass over float samples has one build.
enum class PassInstructions { widest, avx2, baseline };

// The pass for two pictures of one kind, with the bias in force (which fits
// the dark frame) taken out: for any pair but two 8-bit colour bitmaps
// without a bias. Its pairs lie `gap` samples of a colour apart (0: as the
// files say, pair_gap). Throws std::bad_alloc.
std::unique_ptr<ScalePass> deep_scale_pass(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                           PassInstructions instructions = PassInstructions::widest, int gap = 0,
                                           PassThreads threads = PassThreads::all);
