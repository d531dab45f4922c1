#include "analysis/scale_analysis.h"

#include "analysis/bitmap_scale_analysis.h"
#include "analysis/deep_scale_analysis.h"
#include "analysis/mosaic_guess.h"
#include "analysis/scale_tiles.h"

namespace {

// The curves' pass and, where it leaves the tiles' sums to a pass of their
// own, that pass as one: the parts of the first, then those of the second;
// the curves with the tiles' sums.
class CurvesWithTiles final : public ScalePass {
public:
    CurvesWithTiles(std::unique_ptr<ScalePass> curves, std::unique_ptr<TileSumsPass> tiles, bool mosaic_guessed,
                    bool pairing_chosen)
        : curves_(std::move(curves))
        , tiles_(std::move(tiles))
        , mosaic_guessed_(mosaic_guessed)
        , pairing_chosen_(pairing_chosen)
    {
    }
    int part_count() const override { return curves_->part_count() + (tiles_ ? tiles_->part_count() : 0); }
    void run_part(int part, const std::atomic<bool> &stop) noexcept override
    {
        if (part < curves_->part_count())
            curves_->run_part(part, stop);
        else
            tiles_->run_part(part - curves_->part_count(), stop);
    }
    ScaleCurves curves() const override
    {
        ScaleCurves out = curves_->curves();
        if (tiles_)
            tiles_->add_to(out);
        out.mosaic_guessed = mosaic_guessed_;
        out.pairing_chosen = pairing_chosen_;
        return out;
    }

private:
    std::unique_ptr<ScalePass> curves_;
    std::unique_ptr<TileSumsPass> tiles_;
    bool mosaic_guessed_;
    bool pairing_chosen_;
};

} // namespace

std::unique_ptr<ScalePass> scale_pass(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                      Pairing pairing, PassThreads threads)
{
    if (dark.is_null() || raw_test.is_null())
        return nullptr;
    // Only a mono frame can hold a mosaic: a colour pair is paired alike whatever was chosen.
    const bool chosen = pairing != Pairing::automatic && dark.channels() == 1;
    // A mono pair without a card that names a mosaic may hold one all the same.
    const bool mosaic_guessed = !chosen && pair_gap(dark, raw_test) == 1 && looks_like_mosaic(dark, raw_test);
    const int gap = chosen ? (pairing == Pairing::mosaic ? 2 : 1) : mosaic_guessed ? 2 : pair_gap(dark, raw_test);
    // The bitmaps' tables hold 8-bit values; the dark current over a bias
    // and the test image over it (which may lie below zero) take the pass
    // for other samples, whose sums hold any integers.
    const bool tables = dark.is_bitmap() && raw_test.is_bitmap() && !bias.in_force();
    std::unique_ptr<ScalePass> curves = tables ? std::make_unique<ScaleTablesPass>(dark.bitmap(), raw_test.bitmap())
                                               : deep_scale_pass(dark, bias, raw_test, PassInstructions::widest, gap,
                                                                 threads);
    if (!curves)
        return curves;
    // The pass over integer samples takes the tiles' sums itself, from the
    // rows it holds; the others leave them to a pass of their own.
    std::unique_ptr<TileSumsPass> tiles;
    if (tables || dark.sample_type() == SampleType::float32)
        tiles = tile_sums_pass(dark, bias, raw_test, gap, threads);
    return std::make_unique<CurvesWithTiles>(std::move(curves), std::move(tiles), mosaic_guessed, chosen);
}

ScaleCurves scale_curves(const Picture &dark, const Bias &bias, const Picture &raw_test, Pairing pairing)
{
    const std::unique_ptr<ScalePass> pass = scale_pass(dark, bias, raw_test, pairing);
    if (!pass)
        return ScaleCurves();
    if (pass->part_count() > 0)
        run_pass_parts(*pass);
    return pass->curves();
}
