/*
 * Builds the one row of repeated pedestal samples that row_of() hands out for every y when there
 * is no master bias frame.
 */
#include "analysis/bias_rows.h"

#include <cstring>

namespace {

template <class Sample>
void fill_row(std::vector<std::uint8_t> &row, std::size_t samples, Sample value)
{
    row.resize(samples * sizeof(Sample));
    // Copied bytewise since the row is raw storage: three uint16 samples take 6 bytes, written at
    // offsets 0, 2 and 4.
    for (std::size_t i = 0; i < samples; ++i)
        std::memcpy(row.data() + i * sizeof(Sample), &value, sizeof(Sample));
}

} // namespace

BiasRows::BiasRows(const Bias &bias, const Picture &dark)
    : in_force_(bias.in_force() && !dark.is_null())
    , frame_(bias.frame)
{
    // With a frame the pedestal row stays empty, as row_of() then reads the frame alone.
    if (!in_force_ || !frame_.is_null())
        return;
    // The pedestal as the kernels take it: converted to the samples' type.
    const std::size_t samples = std::size_t(dark.row_samples());
    // row_of() only reinterprets these bytes, so its Sample must be the type chosen here from the
    // dark frame.
    switch (dark.sample_type()) {
    case SampleType::uint8:
        fill_row(pedestal_row_, samples, static_cast<std::uint8_t>(bias.pedestal));
        break;
    case SampleType::uint16:
        fill_row(pedestal_row_, samples, static_cast<std::uint16_t>(bias.pedestal));
        break;
    case SampleType::float32:
        fill_row(pedestal_row_, samples, static_cast<float>(bias.pedestal));
        break;
    }
}
