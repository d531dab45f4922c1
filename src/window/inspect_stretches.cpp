/*
 * Keeps the stretches the panes are shown through and works one out again only when the state it
 * was made from has changed. Stretches of the inputs are filed under their picture's load count,
 * those of the results under changes_, which model_changed() raises. prepare() goes through the
 * same getters that black_and_white() reads, so a stretch made there is found ready later.
 * set_automatic() and set_inputs() only pick which stored stretch a getter returns; switching
 * throws nothing away.
 */
#include "window/inspect_stretches.h"

namespace {

// An empty `of` equals no count, so the first call makes the value too. The reference returned is
// to the stored value, which the next remake overwrites.
template <class Value, class Make>
const Value &cached(std::optional<std::uint64_t> &of, Value &value, std::uint64_t now, Make make)
{
    if (of != now) {
        // The count is noted only once make() has returned: should it throw, the value still
        // counts as stale and the next call tries again.
        value = make();
        of = now;
    }
    return value;
}

} // namespace

InspectStretches::InspectStretches(const DarkCorrection &model)
    : model_(model)
{
}

void InspectStretches::set_automatic(bool automatic)
{
    automatic_ = automatic;
}

void InspectStretches::model_changed(const PictureStretch *corrected, const PictureStretch *scaled)
{
    // Raised before the handed-on stretches are filed: under the old count they would be stale at
    // once. A null pointer leaves its stretch to be made when it is first asked for.
    ++changes_;
    if (corrected) {
        corrected_picture_.value = *corrected;
        corrected_picture_.of = changes_;
    }
    if (scaled) {
        scaled_picture_.value = *scaled;
        scaled_picture_.of = changes_;
    }
}

void InspectStretches::prepare()
{
    if (model_.test_picture().is_null() && model_.dark_picture().is_null())
        return;
    const bool bitmap = model_.test_picture().is_bitmap() || model_.dark_picture().is_bitmap();
    for (const InspectShown shown : {InspectShown::test, InspectShown::scaled, InspectShown::corrected}) {
        // The results exist once both pictures are loaded.
        if (shown != InspectShown::test && !model_.both_loaded())
            continue;
        if (bitmap)
            bitmap_stretch(shown);
        else
            picture_stretch(shown);
    }
}

const DisplayStretch &InspectStretches::scaled_bitmap_stretch()
{
    // By the rule S = b + (d - b) k / 255 the bias at each pixel counts: at k = 51, two dark
    // samples of 100 over biases of 0 and 50 become 20 and 60, which a histogram of the dark frame
    // cannot tell apart.
    if (model_.bias().in_force())
        return cached(scaled_bitmap_.of, scaled_bitmap_.value, changes_,
                      [&] { return DisplayStretch::automatic(model_.scaled_picture().bitmap()); });
    // The shared area is part of the key because a new test image of another size can change it
    // while the dark frame stays.
    const std::pair<std::uint64_t, QSize> dark_area(model_.dark_loads(), model_.common_size());
    if (dark_histograms_of_ != dark_area) {
        dark_histograms_ = channel_histograms(model_.dark_picture().bitmap(), dark_area.second);
        dark_histograms_of_ = dark_area;
    }
    return cached(scaled_bitmap_.of, scaled_bitmap_.value, changes_, [&] {
        return DisplayStretch::automatic(scaled_histograms(dark_histograms_, model_.scale()));
    });
}

const DisplayStretch &InspectStretches::bitmap_stretch(InspectShown shown)
{
    if (!automatic_)
        return linear_;
    const auto test = [&]() -> const DisplayStretch & {
        return cached(test_bitmap_.of, test_bitmap_.value, model_.test_loads(),
                      [&] { return DisplayStretch::automatic(model_.test_picture().bitmap()); });
    };
    switch (shown) {
    case InspectShown::test:
        return test();
    case InspectShown::scaled:
        if (inputs_)
            return cached(dark_bitmap_.of, dark_bitmap_.value, model_.dark_loads(),
                          [&] { return DisplayStretch::automatic(model_.dark_picture().bitmap()); });
        return scaled_bitmap_stretch();
    case InspectShown::corrected:
        break;
    }
    if (inputs_)
        return test();
    return cached(corrected_bitmap_.of, corrected_bitmap_.value, changes_,
                  [&] { return DisplayStretch::automatic(model_.corrected_picture().bitmap()); });
}

const PictureStretch &InspectStretches::picture_stretch(InspectShown shown)
{
    // Linear has one scale for all three panes, the test image's, so equal samples look equal in
    // each.
    if (!automatic_)
        return cached(test_linear_.of, test_linear_.value, model_.test_loads(),
                      [&] { return PictureStretch::linear(model_.test_picture()); });
    const auto test = [&]() -> const PictureStretch & {
        return cached(test_picture_.of, test_picture_.value, model_.test_loads(),
                      [&] { return PictureStretch::automatic(model_.test_picture()); });
    };
    switch (shown) {
    case InspectShown::test:
        return test();
    case InspectShown::scaled:
        // The scaled dark frame lies far below the dark frame (and, with
        // no bias, at 0 % it is black): its own levels, unless compared.
        if (inputs_)
            return cached(dark_picture_.of, dark_picture_.value, model_.dark_loads(),
                          [&] { return PictureStretch::automatic(model_.dark_picture()); });
        return cached(scaled_picture_.of, scaled_picture_.value, changes_,
                      [&] { return PictureStretch::automatic(model_.scaled_picture()); });
    case InspectShown::corrected:
        break;
    }
    // The corrected image lies below the test image, by the dark frame and
    // any bias: under the test image's stretch it may show black.
    if (inputs_)
        return test();
    return cached(corrected_picture_.of, corrected_picture_.value, changes_,
                  [&] { return PictureStretch::automatic(model_.corrected_picture()); });
}

std::pair<double, double> InspectStretches::black_and_white(InspectShown shown, int channel)
{
    const Picture &picture = model_.test_picture();
    if (picture.is_bitmap())
        return {bitmap_stretch(shown).black_point(channel), 255.0};
    const PictureStretch &stretch = picture_stretch(shown);
    return {stretch.black_point(channel), stretch.white_point(channel)};
}
