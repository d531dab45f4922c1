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
// Equally good: the scales whose N lies within equally_good_margin = 10
// chance units of the minimum: chi-square 4 (two standard deviations for
// one fitted scale), widened 2.5 times for the shared samples.
//
// Hot pixels: pairs whose dark values differ by hot_pair_dark_step = 16 or
// more. A noisy single dark frame pulls the fit over all pairs towards 0 (its
// white noise is in the differences as if it were signal); from these pairs
// alone the fit found 200 to 201 for a true 200 over six noise draws, and
// stayed within 2 of the truth wherever 10,000 or more of them existed, but
// scattered with about 1,800. So the hot pairs decide from min_hot_pairs =
// 10,000 on, all pairs below that.
//
// Clipping: more than clipped_share_limit = 1 % of the samples clipped at
// zero at the best scale. The samples clip 0.1 % at their best; a pedestal the
// image lacks clips most samples (97 % in the test), so 1 % sits well
// between a few noisy sky samples and a level the image lacks.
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

    const double margin = equally_good_margin * chance_unit;
    std::pair<int, int> good;
    if (curves.hot_pairs >= min_hot_pairs) {
        advice.fit = ScaleAdvice::Fit::hot_pairs;
        const LowestRun run = lowest_run(curves.hot_fit);
        advice.lowest = middle_scale(run, curves.sample_type);
        good = scales_within(curves.hot_fit, run, margin);
    } else {
        advice.lowest = middle_scale(all_run, curves.sample_type);
        good = scales_within(total, all_run, margin);
    }
    advice.good_from = std::min(good.first, advice.lowest);
    advice.good_to = std::max(good.second, advice.lowest);
    advice.best = std::uint8_t(std::min(advice.lowest, full_scale));
    advice.lowest_past_full_scale = advice.good_from > full_scale;
    advice.clipped_share_at_best = curves.clipped_share_at(advice.best);
    advice.clips_much = advice.clipped_share_at_best > clipped_share_limit;
    return advice;
}

QString noise_value_text(SampleType type, double sigma, bool with_unit)
{
    // Integer samples are counted in ADU, to two decimals; float samples
    // have the units of whatever made them, and may be fractions of 1.
    if (type == SampleType::float32)
        return QString::number(sigma, 'g', 3);
    return QString::number(sigma, 'f', 2) + (with_unit ? QStringLiteral(" ADU") : QString());
}

QString scale_percent_text(int k) { return QString::number(k * 100.0 / full_scale, 'f', 1) + QStringLiteral(" %"); }

AdviceTexts advice_texts(const ScaleCurves &curves, const ScaleAdvice &advice)
{
    AdviceTexts texts;
    const int best = advice.best;
    texts.best = QStringLiteral("Best scale: %1").arg(scale_percent_text(best));
    // The range as far as the controls reach; none when it lies wholly past them.
    const int good_to = std::min(advice.good_to, full_scale);
    if (!advice.lowest_past_full_scale && advice.good_from < good_to)
        texts.best += QStringLiteral(", anything from %1 to %2 is as good")
                          .arg(QString::number(advice.good_from * 100.0 / full_scale, 'f', 1),
                               scale_percent_text(good_to));
    texts.best_tooltip = QStringLiteral("k = %1 of 255; as good from k = %2 to %3; the noise is lowest at k = %4")
                             .arg(best)
                             .arg(advice.good_from)
                             .arg(advice.good_to)
                             .arg(advice.lowest);

    const double sigma_at_zero = curves.sigma(0);
    const double sigma_at_best = curves.sigma(best);
    if (sigma_at_zero > 0)
        texts.noise = QStringLiteral("At %1: noise %2 -> %3, %4 %")
                          .arg(scale_percent_text(best), noise_value_text(curves.sample_type, sigma_at_zero, false),
                               noise_value_text(curves.sample_type, sigma_at_best, true))
                          .arg(std::lround((sigma_at_best / sigma_at_zero - 1) * 100));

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
    if (curves.mosaic)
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
    if (advice.clips_much)
        texts.warnings << QStringLiteral("At %1, %2 % of the samples are clipped at zero: the dark frame has a "
                                         "level (bias or pedestal) that this image lacks.")
                              .arg(scale_percent_text(best),
                                  QString::number(advice.clipped_share_at_best * 100, 'f', 1));
    return texts;
}
