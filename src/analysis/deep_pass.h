#pragma once
// What the scale analysis's passes over integer and over float samples
// share: the parts of rows they run on, the pictures they read, and the
// count of clipped samples at each scale. Inside the analysis layer only.
#include "analysis/bias_rows.h"
#include "analysis/scale_curves.h"
#include "imaging/dark_correction.h"

#include <QSize>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace deep_pass {

// A change of the clipped count at each scale: +1 where a sample's run of
// clipped scales starts, -1 just past where it ends.
using ClipChanges = std::array<std::int64_t, scale_count + 1>;

inline void add_clipped(const ClipChanges &changes, std::array<std::uint64_t, scale_count> &clipped)
{
    std::int64_t running = 0;
    for (int k = 0; k < scale_count; ++k) {
        running += changes[std::size_t(k)];
        clipped[std::size_t(k)] += std::uint64_t(running);
    }
}

// The rows of a part and its pairs to the right and downwards, `gap` samples
// of its colour apart, the pairs from its last rows into the next part's
// included.
struct PartRows {
    int first;
    int end;
};

// What both passes hold: the pictures, their common area, how far apart
// the samples of a pair lie, and the parts of rows, as many as the
// processor's threads (one for PassThreads::one) and at least `min_parts`.
class DeepPass : public ScalePass {
public:
    int part_count() const override { return int(parts_.size()); }

protected:
    DeepPass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap, int min_parts,
             PassThreads threads)
        : dark_(dark)
        , raw_test_(raw_test)
        , bias_(bias, dark)
        , common_(dark.size().boundedTo(raw_test.size()))
        , channels_(dark.channels())
        , gap_(gap)
    {
        const int height = common_.height();
        const int for_threads = threads == PassThreads::one ? 1 : pass_part_count(height);
        const int count = std::min(height, std::max(for_threads, min_parts));
        for (int p = 0; p < count; ++p)
            parts_.push_back({height * p / count, height * (p + 1) / count});
    }

    Picture dark_;
    Picture raw_test_;
    BiasRows bias_;
    QSize common_;
    int channels_;
    int gap_;
    std::vector<PartRows> parts_;
};

// The pass over float samples; its pairs `gap` samples of a colour apart.
std::unique_ptr<ScalePass> float_pass(const Picture &dark, const Bias &bias, const Picture &raw_test, int gap);

} // namespace deep_pass
