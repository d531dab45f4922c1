#pragma once
// What the curves of the scale analysis advise: which scale, how well it is
// known, what to warn of, and the window's texts for it.
#include "analysis/scale_curves.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The advice drawn from the curves: which scale, how well it is known, and
// what the user should be warned of. Scales are k, up to highest_scale.
struct ScaleAdvice {
    enum class Fit {
        all_pairs, // every counting pair
        hot_pairs  // only the pairs across hot pixels: enough of them exist
    };
    Fit fit = Fit::all_pairs;
    // Where the fit's curve is lowest. The floor makes the curves flat in
    // steps: of the k sharing the minimum, the middle of their first run
    // (the lower middle of an even run); a run that reaches 0 gives 0.
    int lowest = 0;
    // The scale to set: the lowest, at most 100 %; 0 where the dark frame
    // lowers the noise by no more than chance (subtracting it only adds its noise).
    std::uint8_t best = 0;
    // The scales whose noise chance cannot tell from the lowest: they hold
    // the true scale in 95 % of draws of the noise.
    int good_from = 0;
    int good_to = 0;
    // The drop of the noise from 0 % to the lowest is no larger than chance
    // would give: the dark frame does not help this image.
    bool drop_is_chance = false;
    // Every scale as good as the lowest lies past 100 %.
    bool lowest_past_full_scale = false;
    // The share of samples clipped at zero at `best` and at 0 %: samples of
    // the image itself below zero (float) clip whatever the scale.
    double clipped_share_at_best = 0;
    double clipped_share_at_zero = 0;
    // The image clips much at 0 % already; the dark frame makes it clip
    // much more at `best`.
    bool image_clips = false;
    bool clips_much = false;
    // Whether the dark frame sits on a level of its own (a bias still in it;
    // see dark_floor.h): only then can it clip an image that lacks that
    // level. Without one, extra clipping comes from an image whose sky lies
    // near zero. Known to the caller, which has the dark frame.
    bool dark_has_level = true;
};

// The threshold of each rule and the evidence for it are at the code.
inline constexpr std::uint64_t min_hot_pairs = 10000;
inline constexpr double chance_drop_limit = 100;
inline constexpr double clipped_share_limit = 0.01;

ScaleAdvice scale_advice(const ScaleCurves &curves);

// What the scale analysis window says about the advice, in the user's
// units: percentages with one decimal, the noise as sigma in ADU; the scale
// k only in the tooltip.
struct AdviceTexts {
    // "Best scale: 59.6 %, anything from 57.3 to 62.0 % is as good", or that
    // no scale lowers the noise
    QString best;
    QString best_tooltip; // the same in k
    QString noise;        // "At 59.6 %: noise 3.42 -> 2.81 ADU, -18 %"
    QString fit;          // which pairs the scale was fitted to, and why
    QStringList warnings;
};

AdviceTexts advice_texts(const ScaleCurves &curves, const ScaleAdvice &advice);

// Whether the curves' noise is in ADU: integer samples are, and float
// samples unless they are normalised to 0..1 (see noise_in_adu at the code).
bool noise_in_adu(const ScaleCurves &curves);

// A noise (sigma) as the window shows it, in fixed notation: three
// significant figures of `compared` (the larger value it stands beside, so
// that both have the same decimals), and at least two of its own: "1080",
// "562", "0.0123", "0.0061". " ADU" follows when asked for and the noise is
// in ADU.
QString noise_value_text(const ScaleCurves &curves, double sigma, double compared, bool with_unit);

// A scale as this window shows it: percent with one decimal, "59.6 %".
QString scale_percent_text(int k);

// The advice in a few words, for a table's status column (a batch of
// frames): the best scale and its range, then each warning, joined by
// "; ": "60.0 % (57.3 to 62.0 %)", "0 %, no scale lowers the noise",
// "100 %, dark frame too weak (best about 150 %)", "... ; 18.0 % below zero
// in the image; dark frame clips 8.6 % more at zero".
QString advice_status_text(const ScaleAdvice &advice);
// The same for the scale `applied` (a batch's, which may lie past 100 % or
// be capped below the best), with the clipping the advice gives for it.
QString advice_status_text(const ScaleAdvice &advice, int applied);

// Whether the scale the exposures alone give (`ratio`, as k) and the best
// scale disagree: the ratio lies further from the lowest point than the
// range of equally good scales reaches, widened by the step between the
// scales the curves hold (one k, five past 100 %), since a ratio between two
// steps is as close as the curves can tell.
bool scale_and_exposure_ratio_differ(const ScaleAdvice &advice, double ratio);
