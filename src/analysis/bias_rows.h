#pragma once
// The bias in force as the passes of the scale analysis read it: a row of
// bias samples for each row of the dark frame, from the master bias frame
// or, for a pedestal, one row of it that serves every row. The passes take
// it out by the rule over a bias in dark_kernel.h: what they analyse is the
// dark current a = d - b (integer samples: 0 where d <= b) against the test
// image over the bias, t - b.
#include "imaging/dark_correction.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// The dark current of a sample over its bias sample, as the rule over a bias
// scales it: d - b, for integer samples 0 where d <= b.
template <class Sample>
constexpr Sample dark_current(Sample d, Sample b)
{
    if constexpr (std::is_floating_point_v<Sample>)
        return d - b;
    else
        return static_cast<Sample>(d > b ? d - b : 0);
}

// A test sample over the bias, t - b, below zero where t < b: for integer
// samples in a signed type that holds it.
template <class Sample>
using OverBias = std::conditional_t<std::is_floating_point_v<Sample>, Sample,
                                    std::conditional_t<sizeof(Sample) == 1, std::int16_t, std::int32_t>>;

template <class Sample>
constexpr OverBias<Sample> test_over_bias(Sample t, Sample b)
{
    return static_cast<OverBias<Sample>>(OverBias<Sample>(t) - OverBias<Sample>(b));
}

class BiasRows {
public:
    BiasRows() = default;
    // None when no bias is in force. The bias must fit the dark frame (the
    // model's rule). Throws std::bad_alloc.
    BiasRows(const Bias &bias, const Picture &dark);

    bool in_force() const { return in_force_; }
    template <class Sample>
    const Sample *row_of(int y) const
    {
        return frame_.is_null() ? reinterpret_cast<const Sample *>(pedestal_row_.data()) : frame_.row_of<Sample>(y);
    }

private:
    bool in_force_ = false;
    // Shallow: a load replaces a picture whole and never writes one in place.
    Picture frame_;
    std::vector<std::uint8_t> pedestal_row_;
};
