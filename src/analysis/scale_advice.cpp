#include "analysis/scale_advice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The points of the first run of a curve's minimum.
struct LowestRun {
    int first;
    int last;
};

using Curve = std::array<double, point_count>;

LowestRun lowest_run(const Curve &curve)
{
    const auto lowest = std::min_element(curve.begin(), curve.end());
    const auto run_end = std::find_if(lowest, curve.end(), [&](double v) { return v != *lowest; });
    return {int(lowest - curve.begin()), int(run_end - curve.begin()) - 1};
}

// The scale of a run's middle; a run from 0 % goes on below it, so its
// middle would lie outside: 0 is taken. For 8-bit samples
// floor(d*256/255) = d = floor(d*255/255) for every dark value a counting
// pair can hold, so a run through 255 goes on to 256 (and an exact match
// gives 255, not the lower middle of 254 and 255). Deeper samples have no
// such rule: their curves rise on both sides of an exact match.
int middle_scale(LowestRun run, SampleType type)
{
    if (run.first == 0)
        return 0;
    const int last = scale_of_point(run.last);
    const bool goes_on = type == SampleType::uint8 && last == full_scale;
    return (scale_of_point(run.first) + (goes_on ? full_scale + 1 : last)) / 2;
}

// The widest stretch of points around the run whose curve stays within
// `margin` of the minimum, as scales.
std::pair<int, int> scales_within(const Curve &curve, LowestRun run, double margin)
{
    const double limit = curve[std::size_t(run.first)] + margin;
    int from = run.first;
    while (from > 0 && curve[std::size_t(from - 1)] <= limit)
        --from;
    int to = run.last;
    while (to + 1 < point_count && curve[std::size_t(to + 1)] <= limit)
        ++to;
    return {scale_of_point(from), scale_of_point(to)};
}

// The two-sided 95 % quantile of Student's t with `freedom` degrees of
// freedom, from the normal one by the Cornish-Fisher expansion: within
// 0.01 from 7 degrees on (2.36 for 7, 2.00 for 63), a little low below
// (3.06 for 3, not 3.18), which only pictures of a few pixels have.
double t_quantile_95(int freedom)
{
    constexpr double z = 1.959964;
    const double n = freedom;
    return z + (z * z * z + z) / (4 * n) + (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

// How far the lowest point of a fit's curve moves between draws of the
// noise. Near its minimum a fit's curve is the parabola
//   F(k) = F(k^) + (k - k^)^2 D / 255^2,   D = sum of delta^2 over its pairs,
// and its lowest point k^ = 255 X / D (X = sum of a * delta) moves from one
// draw of the noise to the next with the variance 255^2 Var(X - kappa D) / D^2,
// kappa = k / 255 the true scale. The variance is read from the tiles of
// the picture: each tile's X_t - kappa^ D_t (kappa^ = X / D) is a draw of
// the tile's part of that sum, the tiles as good as independent (only the
// pairs at their edges share samples), so
//   Var = T / (T - 1) sum over the tiles of (X_t - kappa^ D_t)^2
// over the T tiles with pairs. This holds whatever the noise is like: unequal
// from pair to pair (hot pixels are noisier), shared between adjacent pairs,
// or with a pattern in the image that no scale explains; t, Student's for
// T - 1 degrees of freedom, allows for the variance being estimated.
struct FitSpread {
    double margin = 0;     // t^2 Var / D: the curve's rise over t standard deviations
    double centre = 0;     // k^ = 255 X / D
    double half_width = 0; // t standard deviations, in k
};

// The tiles' sums of a large picture come from a share 1/n of its rows:
// X, D and the variance are n times too small alike, which the margin does
// not see (Var / D), and the standard deviation of k^ is sqrt(n) times too
// large.
FitSpread fit_spread(const std::array<FitTile, fit_tiles> &tiles, int row_step)
{
    double products = 0;
    double dark_squared = 0;
    int used = 0;
    for (const FitTile &tile : tiles) {
        products += tile.products;
        dark_squared += tile.dark_squared;
        used += tile.dark_squared > 0;
    }
    if (used < 2 || !(dark_squared > 0))
        return {};
    const double slope = products / dark_squared;
    double spread = 0;
    for (const FitTile &tile : tiles) {
        const double off = tile.products - slope * tile.dark_squared;
        spread += off * off;
    }
    const double variance = spread * used / (used - 1);
    const double t = t_quantile_95(used - 1);
    return {t * t * variance / dark_squared, full_scale * slope,
            t * full_scale * std::sqrt(variance / row_step) / dark_squared};
}

// The scales chance cannot tell from the lowest: those within t standard
// deviations of the curve's lowest point and of the parabola's k^, and
// those whose curve lies within the parabola's rise over them of its
// minimum. Both points belong: the floor of integer samples makes a curve
// flat in steps and jagged, with dips at scales whose floors happen to fit,
// so its lowest point may lie a few steps from k^; and where the dark
// values span only a few steps, their floors tilt k^ off a true match that
// the curve finds.
std::pair<int, int> equally_good(const Curve &curve, LowestRun run, int lowest,
                                 const std::array<FitTile, fit_tiles> &tiles, int row_step)
{
    const FitSpread spread = fit_spread(tiles, row_step);
    std::pair<int, int> good = scales_within(curve, run, spread.margin);
    if (spread.half_width > 0) {
        const auto scale = [](double k) { return int(std::clamp(std::lround(k), 0l, long(highest_scale))); };
        good.first = std::min({good.first, scale(spread.centre - spread.half_width),
                               scale(lowest - spread.half_width)});
        good.second = std::max({good.second, scale(spread.centre + spread.half_width),
                                scale(lowest + spread.half_width)});
    }
    return good;
}

// A dark frame's own noise is in its differences as if it were signal, so a
// fit lies low by the noise's share f of the fit's dark differences: it
// finds (1 - f) k for k. The pairs that are not hot hold the dark frame's
// noise and its faint pattern, never less than the noise: their mean
// squared difference over the hot pairs' is at least f. So the true scale
// lies at most at k / (1 - f) of that bound (which is the bias itself for
// a single dark frame, and more than it for a master dark's fine pattern).
// Hot pixels far above the noise make it a fraction of a step.
int scale_above_own_noise(const ScaleCurves &curves, int k)
{
    double all_squared = 0;
    double hot_squared = 0;
    for (int tile = 0; tile < fit_tiles; ++tile) {
        all_squared += curves.all_tiles[std::size_t(tile)].dark_squared;
        hot_squared += curves.hot_tiles[std::size_t(tile)].dark_squared;
    }
    const double near_pairs = double(curves.pairs - curves.hot_pairs);
    if (near_pairs <= 0 || curves.hot_pairs == 0 || !(hot_squared > 0))
        return k;
    const double share = (all_squared - hot_squared) / near_pairs / (hot_squared / double(curves.hot_pairs));
    if (share >= 1)
        return highest_scale;
    return std::min(highest_scale, int(std::lround(k / (1 - share))));
}

} // namespace

// The rules and their thresholds, with the evidence that chose them. A
// "chance unit" is the mean squared step of a pair at the minimum, Nmin / P:
// what one pair contributes when the dark frame explains all it can.
//
// Flat (the dark frame does not help): the drop N(0) - Nmin is at most
// chance_drop_limit = 100 chance units. A scale fitted to unrelated noise
// lowers N by about a chi-square of one degree of freedom times that unit,
// widened because adjacent pairs share samples. 400 unrelated pairs of
// 200 x 150 pictures (various noise) gave at most 45 units, three quarters
// of them 0; a faint dark signal under a bright sky's shot noise (the noise
// falls 0.6 %) gives 4,300, and pairs with a known scale measured where the
// shot noise dominated (drops of 0.05 %) gave 800 to 2,700. A rule of a 1 %
// drop called all of these "no lowering".
//
// Equally good: the scales whose curve lies within a margin of its minimum
// that chance could make up, read from the pictures (fit_spread).
//
// Hot pixels: pairs whose dark values differ by hot_pair_dark_step = 16 or
// more. A noisy single dark frame pulls the fit over all pairs towards 0 (its
// white noise is in the differences as if it were signal); from these pairs
// alone the fit found 200 to 201 for a true 200 over six noise draws, and
// stayed within 2 of the truth wherever 10,000 or more of them existed, but
// scattered with about 1,800. So the hot pairs decide from min_hot_pairs =
// 10,000 on, all pairs below that.
//
// Clipping: the dark frame clips more than clipped_share_limit = 1 % of the
// samples at zero at the best scale beyond those clipped at 0 % (float
// images may hold samples below zero of their own: a bias-subtracted frame;
// they clip whatever the scale, and more than 1 % of them is said apart).
// The samples clip 0.1 % at their best; a pedestal the image lacks clips
// most samples (97 % in the test), so 1 % sits well between a few noisy sky
// samples and a level the image lacks.
ScaleAdvice scale_advice(const ScaleCurves &curves)
{
    Curve total;
    for (int p = 0; p < point_count; ++p)
        total[p] = curves.total_noise(p);
    const LowestRun all_run = lowest_run(total);
    const double lowest_noise = total[std::size_t(all_run.first)];
    const double chance_unit = curves.pairs == 0 ? 0.0 : lowest_noise / double(curves.pairs);

    ScaleAdvice advice;
    if (total[0] == 0)
        advice.drop_is_chance = true; // nothing to lower
    else if (lowest_noise > 0)
        advice.drop_is_chance = total[0] - lowest_noise <= chance_drop_limit * chance_unit;

    std::pair<int, int> good;
    if (curves.hot_pairs >= min_hot_pairs) {
        advice.fit = ScaleAdvice::Fit::hot_pairs;
        const LowestRun run = lowest_run(curves.hot_fit);
        advice.lowest = middle_scale(run, curves.sample_type);
        good = equally_good(curves.hot_fit, run, advice.lowest, curves.hot_tiles, curves.tile_row_step);
        good.second = std::max(good.second, scale_above_own_noise(curves, good.second));
    } else {
        advice.lowest = middle_scale(all_run, curves.sample_type);
        good = equally_good(total, all_run, advice.lowest, curves.all_tiles, curves.tile_row_step);
    }
    advice.good_from = std::min(good.first, advice.lowest);
    advice.good_to = std::max(good.second, advice.lowest);
    advice.best = advice.drop_is_chance ? 0 : std::uint8_t(std::min(advice.lowest, full_scale));
    advice.lowest_past_full_scale = advice.good_from > full_scale;
    advice.clipped_share_at_best = curves.clipped_share_at(advice.best);
    advice.clipped_share_at_zero = curves.clipped_share_at(0);
    advice.image_clips = advice.clipped_share_at_zero > clipped_share_limit;
    // The dark frame answers only for what it adds to the image's own clipping.
    advice.clips_much = advice.clipped_share_at_best - advice.clipped_share_at_zero > clipped_share_limit;
    return advice;
}

// Float samples carry the units of whatever made them. Data normalised to
// 0..1 hold no value near 12, while data in ADU hold hot pixels and stars
// far above it: the hot step, 16/255 of the largest value to the nearest
// power of two, is 1 or more exactly when the largest value is about 11.3
// or more.
bool noise_in_adu(const ScaleCurves &curves)
{
    return curves.sample_type != SampleType::float32 || curves.hot_step >= 1;
}

namespace {

// The decimals that give `value` `figures` significant figures in fixed
// notation; none for values of that many digits before the point.
int decimals_for(double value, int figures)
{
    if (!(value > 0) || !std::isfinite(value))
        return 0;
    return std::max(0, figures - 1 - int(std::floor(std::log10(value))));
}

} // namespace

QString noise_value_text(const ScaleCurves &curves, double sigma, double compared, bool with_unit)
{
    const int decimals = std::max(decimals_for(std::max(sigma, compared), 3), decimals_for(sigma, 2));
    QString text = QString::number(sigma, 'f', decimals);
    if (with_unit && noise_in_adu(curves))
        text += QStringLiteral(" ADU");
    return text;
}

QString scale_percent_text(int k) { return QString::number(k * 100.0 / full_scale, 'f', 1) + QStringLiteral(" %"); }

AdviceTexts advice_texts(const ScaleCurves &curves, const ScaleAdvice &advice)
{
    AdviceTexts texts;
    const int best = advice.best;
    // The range as far as the controls reach; none when it lies wholly past them.
    const int good_to = std::min(advice.good_to, full_scale);
    if (advice.drop_is_chance)
        texts.best = QStringLiteral("No scale lowers the noise: Auto sets 0 %");
    else if (advice.lowest_past_full_scale)
        texts.best = QStringLiteral("Best scale: %1").arg(scale_percent_text(best));
    else if (advice.good_from < good_to)
        texts.best = QStringLiteral("Best scale: %1, anything from %2 to %3 is as good")
                         .arg(scale_percent_text(best), QString::number(advice.good_from * 100.0 / full_scale, 'f', 1),
                              scale_percent_text(good_to));
    else
        texts.best = QStringLiteral("Best scale: %1, and no other scale is as good").arg(scale_percent_text(best));
    texts.best_tooltip = QStringLiteral("k = %1 of 255; as good from k = %2 to %3; the noise is lowest at k = %4")
                             .arg(best)
                             .arg(advice.good_from)
                             .arg(advice.good_to)
                             .arg(advice.lowest);

    const double sigma_at_zero = curves.sigma(0);
    if (sigma_at_zero > 0 && advice.drop_is_chance) {
        const double lowest = curves.sigma(point_of_scale(advice.lowest));
        texts.noise = QStringLiteral("Noise at 0 %: %1, and no lower than %2 at any scale")
                          .arg(noise_value_text(curves, sigma_at_zero, sigma_at_zero, true),
                               noise_value_text(curves, lowest, sigma_at_zero, true));
    } else if (sigma_at_zero > 0) {
        const double sigma_at_best = curves.sigma(best);
        texts.noise = QStringLiteral("At %1: noise %2 -> %3, %4 %")
                          .arg(scale_percent_text(best), noise_value_text(curves, sigma_at_zero, sigma_at_best, false),
                               noise_value_text(curves, sigma_at_best, sigma_at_zero, true))
                          .arg(std::lround((sigma_at_best / sigma_at_zero - 1) * 100));
    }

    const bool floats = curves.sample_type == SampleType::float32;
    const QString hot_step = floats ? QString::number(curves.hot_step, 'g', 3) : QString::number(curves.hot_step);
    if (advice.fit == ScaleAdvice::Fit::hot_pairs)
        texts.fit = QStringLiteral("Fitted to the %1 pairs across hot pixels (dark values %2 or more apart): "
                                   "a noisy dark frame cannot pull this fit low.")
                        .arg(curves.hot_pairs)
                        .arg(hot_step);
    else
        texts.fit = QStringLiteral("Fitted to all %1 pairs: too few across hot pixels (%2, %3 needed) "
                                   "for a fit to them alone.")
                        .arg(curves.pairs)
                        .arg(curves.hot_pairs)
                        .arg(min_hot_pairs);
    if (curves.pairing_chosen)
        texts.fit += curves.mosaic
                         ? QStringLiteral(" Paired as chosen: two pixels apart, within each colour of a mosaic.")
                         : QStringLiteral(" Paired as chosen: adjacent pixels, as in a mono frame.");
    else if (curves.mosaic_guessed)
        texts.fit += QStringLiteral(" Looks like a colour mosaic: pairs taken two pixels apart.");
    else if (curves.mosaic)
        texts.fit += QStringLiteral(" Pairs are two pixels apart, within each colour of the mosaic.");
    if (curves.not_finite > 0)
        texts.fit
            += QStringLiteral(" %1 samples that are not numbers or infinite are left out.").arg(curves.not_finite);

    if (advice.drop_is_chance)
        texts.warnings << QStringLiteral("This dark frame does not lower the noise of this image at any scale.");
    else if (advice.lowest_past_full_scale)
        texts.warnings << QStringLiteral("The noise is lowest at about %1 %: this dark frame is weaker than the "
                                         "image's dark signal; a longer or warmer dark frame would fit.")
                              .arg(std::lround(advice.lowest * 100.0 / full_scale));
    const auto share_text = [](double share) { return QString::number(share * 100, 'f', 1); };
    if (advice.image_clips)
        texts.warnings << QStringLiteral("%1 % of the image's own samples lie below zero: they are clipped at "
                                         "zero at every scale, 0 % included.")
                              .arg(share_text(advice.clipped_share_at_zero));
    if (advice.clips_much && !advice.dark_has_level)
        texts.warnings << QStringLiteral("At %1, %2 % of the samples are clipped at zero, %3 % more than at 0 %: "
                                         "the image's sky lies near zero, so its noise reaches below the scaled "
                                         "dark frame; a pedestal added to the output keeps those samples.")
                              .arg(scale_percent_text(best), share_text(advice.clipped_share_at_best),
                                   share_text(advice.clipped_share_at_best - advice.clipped_share_at_zero));
    else if (advice.clips_much && share_text(advice.clipped_share_at_zero) == QLatin1String("0.0"))
        texts.warnings << QStringLiteral("At %1, %2 % of the samples are clipped at zero: the dark frame has a "
                                         "level (bias or pedestal) that this image lacks.")
                              .arg(scale_percent_text(best), share_text(advice.clipped_share_at_best));
    else if (advice.clips_much)
        texts.warnings << QStringLiteral("At %1, %2 % of the samples are clipped at zero, %3 % more than at 0 %: "
                                         "the dark frame has a level (bias or pedestal) that this image lacks.")
                              .arg(scale_percent_text(best), share_text(advice.clipped_share_at_best),
                                   share_text(advice.clipped_share_at_best - advice.clipped_share_at_zero));
    return texts;
}

namespace {

// The warnings of a status, in a few words each.
QStringList status_warnings(const ScaleAdvice &advice)
{
    const auto share_text = [](double share) { return QString::number(share * 100, 'f', 1); };
    QStringList parts;
    if (advice.image_clips)
        parts << QStringLiteral("%1 % below zero in the image").arg(share_text(advice.clipped_share_at_zero));
    if (advice.clips_much && !advice.dark_has_level)
        parts << QStringLiteral("%1 % more clipped at zero, the sky lying near zero")
                     .arg(share_text(advice.clipped_share_at_best - advice.clipped_share_at_zero));
    else if (advice.clips_much)
        parts << QStringLiteral("dark frame clips %1 % more at zero")
                     .arg(share_text(advice.clipped_share_at_best - advice.clipped_share_at_zero));
    return parts;
}

} // namespace

QString advice_status_text(const ScaleAdvice &advice)
{
    QStringList parts;
    if (advice.drop_is_chance)
        parts << QStringLiteral("0 %, no scale lowers the noise");
    else if (advice.lowest_past_full_scale)
        parts << QStringLiteral("100 %, dark frame too weak (best about %1 %)")
                     .arg(std::lround(advice.lowest * 100.0 / full_scale));
    else if (advice.good_from < std::min(advice.good_to, full_scale))
        parts << QStringLiteral("%1 (%2 to %3)")
                     .arg(scale_percent_text(advice.best),
                          QString::number(advice.good_from * 100.0 / full_scale, 'f', 1),
                          scale_percent_text(std::min(advice.good_to, full_scale)));
    else
        parts << scale_percent_text(advice.best);
    parts << status_warnings(advice);
    return parts.join(QStringLiteral("; "));
}

QString advice_status_text(const ScaleAdvice &advice, int applied)
{
    if (applied == advice.best)
        return advice_status_text(advice);
    QStringList parts;
    if (applied < advice.lowest)
        parts << QStringLiteral("%1, capped (best about %2 %)")
                     .arg(scale_percent_text(applied))
                     .arg(std::lround(advice.lowest * 100.0 / full_scale));
    else if (advice.good_from < advice.good_to)
        parts << QStringLiteral("%1 (%2 to %3)")
                     .arg(scale_percent_text(applied), QString::number(advice.good_from * 100.0 / full_scale, 'f', 1),
                          scale_percent_text(advice.good_to));
    else
        parts << scale_percent_text(applied);
    parts << status_warnings(advice);
    return parts.join(QStringLiteral("; "));
}

bool scale_and_exposure_ratio_differ(const ScaleAdvice &advice, double ratio)
{
    const int step = advice.lowest > full_scale || ratio > full_scale ? step_past_full_scale : 1;
    return std::abs(ratio - advice.lowest) > advice.good_to - advice.good_from + step;
}
