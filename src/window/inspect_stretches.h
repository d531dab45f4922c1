#pragma once
// How Inspect's panes show their samples: linear, or each pane under the auto
// stretch of its own picture (the test image's, the scaled dark frame's, the
// corrected image's), or, to compare, the two results under their inputs'
// (the scaled dark frame under the dark frame's, the corrected image under
// the test image's). Each stretch is worked out once per change that makes
// it stale, by prepare() before the panes paint, and only while the window
// is shown.
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// The picture a pane shows.
enum class InspectShown { test, scaled, corrected };

class InspectStretches {
public:
    explicit InspectStretches(const DarkCorrection &model);

    // Linear (false) or the auto stretches (true).
    void set_automatic(bool automatic);
    bool automatic() const { return automatic_; }
    // The results under their inputs' stretches instead of their own.
    void set_inputs(bool inputs) { inputs_ = inputs; }
    bool inputs() const { return inputs_; }

    // After a change of the model. Stretches of this change made elsewhere
    // (the main window's) are handed on, so that none is made twice.
    void model_changed(const PictureStretch *corrected, const PictureStretch *scaled);

    // Works out every pane's stretch that is stale, so that painting only
    // reads them; the getters below work out one a caller asks for first.
    void prepare();

    // The stretch a pane's bitmap (8-bit colour) is shown through.
    const DisplayStretch &bitmap_stretch(InspectShown shown);
    // The same for pictures of other samples.
    const PictureStretch &picture_stretch(InspectShown shown);
    // The samples shown black and white in a channel of the pane's picture.
    std::pair<double, double> black_and_white(InspectShown shown, int channel);

private:
    // A value worked out for one state of the model, named by a count.
    template <class Value>
    struct Cached {
        std::optional<std::uint64_t> of;
        Value value;
    };
    const DisplayStretch &scaled_bitmap_stretch();

    const DarkCorrection &model_;
    bool automatic_ = false;
    bool inputs_ = false;
    // Every change of the model counts up: the results' stretches belong to one count.
    std::uint64_t changes_ = 0;
    DisplayStretch linear_;
    Cached<DisplayStretch> test_bitmap_;      // of test_loads()
    Cached<DisplayStretch> dark_bitmap_;      // of dark_loads()
    Cached<DisplayStretch> scaled_bitmap_;    // of changes_
    Cached<DisplayStretch> corrected_bitmap_; // of changes_
    // The scaled dark frame's histograms follow from the dark frame's over
    // the area both pictures share, so a new scale needs no pass over it
    // (without a bias; with one, the scaled bitmap is counted).
    std::array<ChannelHistogram, 3> dark_histograms_{};
    std::optional<std::pair<std::uint64_t, QSize>> dark_histograms_of_; // dark_loads(), area
    Cached<PictureStretch> test_linear_;       // of test_loads()
    Cached<PictureStretch> test_picture_;      // of test_loads()
    Cached<PictureStretch> dark_picture_;      // of dark_loads()
    Cached<PictureStretch> scaled_picture_;    // of changes_
    Cached<PictureStretch> corrected_picture_; // of changes_
};
