/*
 * Decides when a float master and an integer light belong together, and brings samples to float
 * and to a common scale. The conversions leave their input untouched and return a new float
 * picture that carries its origin.
 */
#include "imaging/float_pairing.h"

#include "imaging/frame_facts.h"

#include <cmath>

bool pairs_by_float_rule(const Picture &master, const Picture &light)
{
    return !master.is_null() && !light.is_null() && master.sample_type() == SampleType::float32
        && light.sample_type() != SampleType::float32 && master.channels() == light.channels();
}

float integer_full_scale(SampleType integer_type)
{
    return integer_type == SampleType::uint8 ? 255.0f : 65535.0f;
}

// One finite sample outside 0..1 settles it: 0.2, NaN, 0.9 give true, 0.2, 1.5 give false. A
// master with no finite sample gives false.
bool reads_as_normalised(const Picture &master)
{
    if (master.sample_type() != SampleType::float32 || master.is_null())
        return false;
    // Asked before the scan, since a dark in ADU whose samples all happen to lie within 0..1 would
    // look normalised by its values alone.
    if (const auto unit = fits_card_value(master.origin().fits_cards, QStringLiteral("BUNIT"));
        unit && unit->trimmed().compare(QStringLiteral("ADU"), Qt::CaseInsensitive) == 0)
        return false;
    bool any = false;
    for (int y = 0; y < master.height(); ++y) {
        const float *row = master.row_of<float>(y);
        for (qsizetype i = 0; i < master.row_samples(); ++i) {
            const float v = row[i];
            if (!std::isfinite(v))
                continue;
            if (v < 0.0f || v > 1.0f)
                return false;
            any = true;
        }
    }
    return any;
}

namespace {

// Values are kept, not rescaled: 65535 becomes 65535.0f, exactly, as a float holds every whole
// number up to 2^24.
template <class Sample>
void copy_as_float(const Picture &from, Picture &to)
{
    for (int y = 0; y < from.height(); ++y) {
        const Sample *in = from.row_of<Sample>(y);
        float *out = to.row_of<float>(y);
        for (qsizetype i = 0; i < from.row_samples(); ++i)
            out[i] = float(in[i]);
    }
}

} // namespace

Picture taken_as_float(const Picture &picture)
{
    Picture floats(picture.width(), picture.height(), picture.channels(), SampleType::float32);
    switch (picture.sample_type()) {
    case SampleType::uint8:
        copy_as_float<std::uint8_t>(picture, floats);
        break;
    case SampleType::uint16:
        copy_as_float<std::uint16_t>(picture, floats);
        break;
    case SampleType::float32:
        copy_as_float<float>(picture, floats);
        break;
    }
    floats.set_origin(picture.origin());
    return floats;
}

// Rows are read as float whatever the type, so integer pictures must go through taken_as_float()
// first. With factor 65535, 0.5 becomes 32767.5; nothing is clamped.
Picture times(const Picture &picture, float factor)
{
    Picture scaled(picture.width(), picture.height(), picture.channels(), SampleType::float32);
    for (int y = 0; y < picture.height(); ++y) {
        const float *in = picture.row_of<float>(y);
        float *out = scaled.row_of<float>(y);
        for (qsizetype i = 0; i < picture.row_samples(); ++i)
            out[i] = in[i] * factor;
    }
    scaled.set_origin(picture.origin());
    return scaled;
}
