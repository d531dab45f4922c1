#include "imaging/dark_correction.h"

#include "imaging/dark_kernel.h"
#include "imaging/float_pairing.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <optional>
#include <vector>

namespace {

// A bitmap already of this size that nothing else shares is written in place.
bool reusable(const QImage &bitmap, QSize size)
{
    if (size.isEmpty())
        return bitmap.isNull();
    return bitmap.size() == size && bitmap.format() == bitmap_format && bitmap.isDetached();
}

QImage new_bitmap(QSize size)
{
    if (size.isEmpty())
        return QImage();
    QImage bitmap(size, bitmap_format);
    if (bitmap.isNull())
        throw out_of_memory_error();
    return bitmap;
}

} // namespace

QSize image_dimensions(const QImage &dark, const QImage &raw_test)
{
    return QSize(std::min(dark.width(), raw_test.width()), std::min(dark.height(), raw_test.height()));
}

void scale_and_subtract(const QImage &dark, const QImage &raw_test, std::uint8_t k, QImage &scaled,
                        QImage &corrected)
{
    const QSize common = image_dimensions(dark, raw_test);
    std::optional<QImage> fresh_scaled;
    std::optional<QImage> fresh_corrected;
    if (!reusable(scaled, common))
        fresh_scaled = new_bitmap(common);
    if (!reusable(corrected, raw_test.size()))
        fresh_corrected = new_bitmap(raw_test.size());
    // Nothing below can fail.
    if (fresh_scaled)
        scaled = std::move(*fresh_scaled);
    if (fresh_corrected)
        corrected = std::move(*fresh_corrected);

    // The common area is computed straight from the raw test image; only the
    // rest of the corrected picture is copied.
    const int common_height = std::max(common.height(), 0);
    const std::size_t common_bytes = std::size_t(std::max(common.width(), 0)) * 3;
    const std::size_t row_bytes = std::size_t(raw_test.width()) * 3;
    int y = 0;
    if (dark.width() == raw_test.width() && common.width() == raw_test.width() && common_height > 0) {
        // Pictures of one width have rows of one length: the common rows
        // of all four form one run of samples, padding included.
        const std::size_t bytes = std::size_t(raw_test.bytesPerLine()) * std::size_t(common_height);
        scale_and_subtract_row(dark.constBits(), raw_test.constBits(), scaled.bits(), corrected.bits(), bytes, k);
        y = common_height;
    }
    for (; y < raw_test.height(); ++y) {
        const std::uint8_t *raw = raw_test.constScanLine(y);
        std::uint8_t *out = corrected.scanLine(y);
        std::size_t done = 0;
        if (y < common_height) {
            scale_and_subtract_row(dark.constScanLine(y), raw, scaled.scanLine(y), out, common_bytes, k);
            done = common_bytes;
        }
        std::memcpy(out + done, raw + done, row_bytes - done);
    }
}

namespace {

bool reusable(const Picture &picture, QSize size, const Picture &kind)
{
    if (size.isEmpty())
        return picture.is_null();
    return picture.size() == size && picture.same_kind(kind) && picture.is_detached();
}

// A picture of the kind's samples, a bitmap where the kind is one.
Picture new_picture(QSize size, const Picture &kind)
{
    if (kind.is_bitmap())
        return Picture(new_bitmap(size));
    return Picture(size.width(), size.height(), kind.channels(), kind.sample_type());
}

// Buffers of the sizes and the kind for the scaled and the corrected
// picture: their own where they fit, else fresh ones, all made before either
// is replaced, so that "Out of memory" leaves both as they were. A bitmap is
// reused only while no other picture shares it.
void take_buffers(Picture &scaled, QSize scaled_size, Picture &corrected, QSize corrected_size,
                  const Picture &kind)
{
    const auto fits = [&](const Picture &picture, QSize size) {
        return reusable(picture, size, kind) && picture.is_bitmap() == kind.is_bitmap();
    };
    std::optional<Picture> fresh_scaled;
    std::optional<Picture> fresh_corrected;
    if (!fits(scaled, scaled_size))
        fresh_scaled = new_picture(scaled_size, kind);
    if (!fits(corrected, corrected_size))
        fresh_corrected = new_picture(corrected_size, kind);
    // Nothing below can fail.
    if (fresh_scaled)
        scaled = std::move(*fresh_scaled);
    if (fresh_corrected)
        corrected = std::move(*fresh_corrected);
}

// Samples of a row as the kernel of the sample type takes them.
template <class Sample>
void process_rows(const Picture &dark, const Picture &raw_test, std::uint8_t k, Picture &scaled,
                  Picture &corrected, QSize common)
{
    const int common_height = std::max(common.height(), 0);
    const std::size_t common_samples = std::size_t(std::max(common.width(), 0)) * std::size_t(raw_test.channels());
    const std::size_t row_bytes = std::size_t(raw_test.row_samples()) * sizeof(Sample);
    int y = 0;
    if (dark.width() == raw_test.width() && common.width() == raw_test.width() && common_height > 0) {
        // Rows without padding, of one length: the common rows form one run.
        scale_and_subtract_row(dark.row_of<Sample>(0), raw_test.row_of<Sample>(0), scaled.row_of<Sample>(0),
                               corrected.row_of<Sample>(0), common_samples * std::size_t(common_height), k);
        y = common_height;
    }
    for (; y < raw_test.height(); ++y) {
        std::size_t done = 0;
        if (y < common_height) {
            scale_and_subtract_row(dark.row_of<Sample>(y), raw_test.row_of<Sample>(y), scaled.row_of<Sample>(y),
                                   corrected.row_of<Sample>(y), common_samples, k);
            done = common_samples * sizeof(Sample);
        }
        std::memcpy(corrected.row(y) + done, raw_test.row(y) + done, row_bytes - done);
    }
}

} // namespace

void scale_and_subtract(const Picture &dark, const Picture &raw_test, std::uint8_t k, Picture &scaled,
                        Picture &corrected)
{
    // An empty picture has no kind of its own: the other one's is taken.
    const Picture &kind = raw_test.is_null() ? dark : raw_test;
    const QSize common = dark.same_kind(raw_test) ? dark.size().boundedTo(raw_test.size()) : QSize(0, 0);
    if (kind.is_bitmap() || kind.is_null()) {
        // The bitmaps' own way, exactly as before. The pictures hand their
        // bitmaps over only once nothing can fail any more, so that they
        // are the bitmaps' only holders and are written in place.
        const QSize scaled_size = common.isEmpty() ? QSize() : common;
        std::optional<QImage> fresh_scaled;
        std::optional<QImage> fresh_corrected;
        if (!reusable(scaled.bitmap(), scaled_size))
            fresh_scaled = new_bitmap(scaled_size);
        if (!reusable(corrected.bitmap(), raw_test.size()))
            fresh_corrected = new_bitmap(raw_test.size());
        QImage scaled_bitmap = fresh_scaled ? std::move(*fresh_scaled) : scaled.take_bitmap();
        QImage corrected_bitmap = fresh_corrected ? std::move(*fresh_corrected) : corrected.take_bitmap();
        scale_and_subtract(dark.bitmap(), raw_test.bitmap(), k, scaled_bitmap, corrected_bitmap);
        scaled = Picture(std::move(scaled_bitmap));
        corrected = Picture(std::move(corrected_bitmap));
        scaled.set_origin(dark.origin());
        return;
    }

    take_buffers(scaled, common, corrected, raw_test.size(), kind);
    switch (kind.sample_type()) {
    case SampleType::uint8:
        process_rows<std::uint8_t>(dark, raw_test, k, scaled, corrected, common);
        break;
    case SampleType::uint16:
        process_rows<std::uint16_t>(dark, raw_test, k, scaled, corrected, common);
        break;
    case SampleType::float32:
        process_rows<float>(dark, raw_test, k, scaled, corrected, common);
        break;
    }
    scaled.set_origin(dark.origin());
}

namespace {

// Rows of the common area through the row kernel, a row at a time into
// scratch rows, the corrected row then copied over the light's; over the
// bias in force, as the model's kernels take it out.
template <class Sample>
void subtract_rows(const Picture &dark, const Bias &bias, Picture &light, std::uint8_t k)
{
    const QSize common = dark.size().boundedTo(light.size());
    const std::size_t samples = std::size_t(common.width()) * std::size_t(light.channels());
    std::vector<Sample> scaled(samples);
    std::vector<Sample> corrected(samples);
    for (int y = 0; y < common.height(); ++y) {
        const Sample *d = dark.row_of<Sample>(y);
        const Sample *t = light.row_of<Sample>(y);
        if (!bias.in_force())
            scale_and_subtract_row(d, t, scaled.data(), corrected.data(), samples, k);
        else if (bias.frame.is_null())
            scale_and_subtract_row_over_pedestal(d, static_cast<Sample>(bias.pedestal), t, scaled.data(),
                                                 corrected.data(), samples, k);
        else
            scale_and_subtract_row_over_bias(d, bias.frame.row_of<Sample>(y), t, scaled.data(), corrected.data(),
                                             samples, k);
        std::memcpy(light.row(y), corrected.data(), samples * sizeof(Sample));
    }
}

// Rows over a bias, as process_rows() has them without one.
template <class Sample>
void process_rows_over_bias(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k,
                            Picture &scaled, Picture &corrected, QSize common)
{
    const auto run = [&](int y, std::size_t samples) {
        if (bias.frame.is_null())
            scale_and_subtract_row_over_pedestal(dark.row_of<Sample>(y), static_cast<Sample>(bias.pedestal),
                                                 raw_test.row_of<Sample>(y), scaled.row_of<Sample>(y),
                                                 corrected.row_of<Sample>(y), samples, k);
        else
            scale_and_subtract_row_over_bias(dark.row_of<Sample>(y), bias.frame.row_of<Sample>(y),
                                             raw_test.row_of<Sample>(y), scaled.row_of<Sample>(y),
                                             corrected.row_of<Sample>(y), samples, k);
    };
    const int common_height = std::max(common.height(), 0);
    const std::size_t common_samples = std::size_t(std::max(common.width(), 0)) * std::size_t(raw_test.channels());
    const std::size_t row_bytes = std::size_t(raw_test.row_samples()) * sizeof(Sample);
    const qsizetype stride = raw_test.stride();
    int y = 0;
    if (dark.width() == raw_test.width() && common.width() == raw_test.width() && common_height > 0
        && dark.stride() == stride && scaled.stride() == stride && corrected.stride() == stride
        && (bias.frame.is_null() || bias.frame.stride() == stride)) {
        // Rows of one length: the common rows form one run, padding included.
        run(0, std::size_t(stride) / sizeof(Sample) * std::size_t(common_height));
        y = common_height;
    }
    for (; y < raw_test.height(); ++y) {
        std::size_t done = 0;
        if (y < common_height) {
            run(y, common_samples);
            done = common_samples * sizeof(Sample);
        }
        std::memcpy(corrected.row(y) + done, raw_test.row(y) + done, row_bytes - done);
    }
}

} // namespace

void subtract_in_place(const Picture &dark, const Bias &bias, Picture &light, std::uint8_t k)
{
    switch (light.sample_type()) {
    case SampleType::uint8:
        subtract_rows<std::uint8_t>(dark, bias, light, k);
        break;
    case SampleType::uint16:
        subtract_rows<std::uint16_t>(dark, bias, light, k);
        break;
    case SampleType::float32:
        subtract_rows<float>(dark, bias, light, k);
        break;
    }
}

namespace {

template <class Sample>
std::uint64_t correct_rows(const Picture &dark, const Bias &bias, Picture &light, const CorrectionRule &rule)
{
    const QSize common = dark.size().boundedTo(light.size());
    const std::size_t samples = std::size_t(common.width()) * std::size_t(light.channels());
    const Sample pedestal = static_cast<Sample>(bias.frame.is_null() ? bias.pedestal : 0.0);
    std::uint64_t clipped = 0;
    for (int y = 0; y < common.height(); ++y)
        clipped += correct_row_in_place(dark.row_of<Sample>(y),
                                        bias.frame.is_null() ? nullptr : bias.frame.row_of<Sample>(y), pedestal,
                                        light.row_of<Sample>(y), samples, rule);
    return clipped;
}

} // namespace

std::optional<std::uint64_t> correct_in_place(const Picture &dark, const Bias &bias, Picture &light,
                                              const CorrectionRule &rule)
{
    if (rule.k >= 0 && rule.k <= 255 && rule.output_pedestal == 0.0 && rule.clip) {
        subtract_in_place(dark, bias, light, std::uint8_t(rule.k));
        return std::nullopt;
    }
    switch (light.sample_type()) {
    case SampleType::uint8:
        return correct_rows<std::uint8_t>(dark, bias, light, rule);
    case SampleType::uint16:
        return correct_rows<std::uint16_t>(dark, bias, light, rule);
    case SampleType::float32:
        break;
    }
    return correct_rows<float>(dark, bias, light, rule);
}

void scale_and_subtract(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k,
                        Picture &scaled, Picture &corrected)
{
    const Picture &kind = raw_test.is_null() ? dark : raw_test;
    if (!bias.in_force() || kind.is_null()) {
        scale_and_subtract(dark, raw_test, k, scaled, corrected);
        return;
    }
    const QSize common = dark.same_kind(raw_test) ? dark.size().boundedTo(raw_test.size()) : QSize(0, 0);
    take_buffers(scaled, common, corrected, raw_test.size(), kind);
    switch (kind.sample_type()) {
    case SampleType::uint8:
        process_rows_over_bias<std::uint8_t>(dark, bias, raw_test, k, scaled, corrected, common);
        break;
    case SampleType::uint16:
        process_rows_over_bias<std::uint16_t>(dark, bias, raw_test, k, scaled, corrected, common);
        break;
    case SampleType::float32:
        process_rows_over_bias<float>(dark, bias, raw_test, k, scaled, corrected, common);
        break;
    }
    scaled.set_origin(dark.origin());
}

QString picture_kind_text(const Picture &picture)
{
    return QStringLiteral("%1 %2 x %3")
        .arg(sample_kind_text(picture.sample_type(), picture.channels()))
        .arg(picture.width())
        .arg(picture.height());
}

bool bias_fits(const Picture &dark, const Bias &bias)
{
    if (dark.is_null() || !bias.in_force())
        return true;
    // A float bias frame goes with an integer dark frame too (the float rule).
    if (!bias.frame.is_null())
        return bias.frame.size() == dark.size()
            && (bias.frame.same_kind(dark) || pairs_by_float_rule(bias.frame, dark));
    const double p = bias.pedestal;
    const double largest = dark.sample_type() == SampleType::uint8 ? 255.0 : 65535.0;
    return dark.sample_type() == SampleType::float32 ? std::isfinite(p) && std::isfinite(float(p))
                                                     : p >= 0.0 && p <= largest && p == std::floor(p);
}

void check_bias(const Picture &dark, const Bias &bias, bool bias_is_new)
{
    if (bias_fits(dark, bias))
        return;
    if (!bias.frame.is_null())
        throw bias_does_not_fit(picture_kind_text(bias.frame), picture_kind_text(dark), bias_is_new);
    throw pedestal_does_not_fit(QString::number(bias.pedestal, 'g', 15),
                                sample_kind_text(dark.sample_type(), dark.channels()), bias_is_new);
}

bool can_pair(const Picture &dark, const Picture &raw_test)
{
    return dark.is_null() || raw_test.is_null() || dark.same_kind(raw_test) || pairs_by_float_rule(dark, raw_test);
}


// Each change computes first and takes the new value only after that has
// succeeded: scale_and_subtract() fails, if at all, before it writes.
namespace {

SpareBuffers spare_buffers_of(const Picture &picture, SampleType type)
{
    SpareBuffers spare{Picture(picture.width(), picture.height(), picture.channels(), type),
                       Picture(picture.width(), picture.height(), picture.channels(), type)};
    const std::size_t bytes = std::size_t(spare.scaled.stride()) * std::size_t(picture.height());
    std::memset(spare.scaled.row(0), 0, bytes);
    std::memset(spare.corrected.row(0), 0, bytes);
    return spare;
}

} // namespace

SpareBuffers spare_buffers_like(const Picture &picture)
{
    if (picture.is_bitmap() || picture.is_null())
        return {};
    return spare_buffers_of(picture, picture.sample_type());
}

SpareBuffers spare_buffers_for_pair(const Picture &picture, bool picture_is_dark, SampleType partner_type,
                                    int partner_channels)
{
    if (picture.is_null() || picture.channels() != partner_channels)
        return {};
    const bool picture_float = picture.sample_type() == SampleType::float32;
    const bool partner_float = partner_type == SampleType::float32;
    // A float dark frame with integer samples: the float rule's buffers.
    if (picture_float != partner_float && picture_float == picture_is_dark)
        return spare_buffers_of(picture, SampleType::float32);
    return picture.sample_type() == partner_type ? spare_buffers_like(picture) : SpareBuffers();
}

namespace {

// A float bias frame with an integer dark frame: the dark frame is taken as
// float too, and the float rule computes the pair.
bool float_bias_with_integer_dark(const Picture &dark, const Bias &bias)
{
    return !dark.is_null() && dark.sample_type() != SampleType::float32 && !bias.frame.is_null()
        && bias.frame.sample_type() == SampleType::float32;
}

} // namespace

WorkingPair master_forms(const Picture &dark, const Bias &bias, SampleType light_type, const WorkingPair &held)
{
    WorkingPair pair{dark, bias, Picture()};
    const bool float_dark = dark.sample_type() == SampleType::float32 && !dark.is_null();
    if ((!float_dark && !float_bias_with_integer_dark(dark, bias)) || light_type == SampleType::float32)
        return pair;
    const float full = integer_full_scale(light_type);
    pair.full_scale = full;
    if (!float_dark) {
        pair.dark = held.dark_taken_as_float && !held.dark.is_null() ? held.dark : taken_as_float(dark);
        pair.dark_taken_as_float = true;
    } else if (held.dark_full_scale == full && !held.dark.is_null()) {
        pair.dark = held.dark;
        pair.dark_full_scale = full;
    } else if (reads_as_normalised(dark)) {
        pair.dark = times(dark, full);
        pair.dark_full_scale = full;
    }
    if (held.bias_full_scale == full && !held.bias.frame.is_null()) {
        pair.bias.frame = held.bias.frame;
        pair.bias_full_scale = full;
    } else if (!bias.frame.is_null() && reads_as_normalised(bias.frame)) {
        pair.bias.frame = times(bias.frame, full);
        pair.bias_full_scale = full;
    }
    return pair;
}

WorkingPair working_pair(const Picture &dark, const Bias &bias, const Picture &light, const WorkingPair &held)
{
    const bool integer_light = !light.is_null() && light.sample_type() != SampleType::float32;
    if (!pairs_by_float_rule(dark, light) && !(integer_light && float_bias_with_integer_dark(dark, bias)))
        return WorkingPair{dark, bias, light};
    WorkingPair pair = master_forms(dark, bias, light.sample_type(), held);
    pair.test = held.test_taken_as_float && !held.test.is_null() ? held.test : taken_as_float(light);
    pair.test_taken_as_float = true;
    return pair;
}

WorkingPair DarkCorrection::working_pair(const Picture &dark, const Bias &bias, const Picture &raw_test,
                                         bool same_dark, bool same_bias, bool same_test) const
{
    // The forms the model holds of the pictures that stay are taken again.
    WorkingPair held;
    if (same_dark && (dark_full_scale_ != 0.0f || dark_taken_as_float_)) {
        held.dark = dark_;
        held.dark_full_scale = dark_full_scale_;
        held.dark_taken_as_float = dark_taken_as_float_;
    }
    if (same_bias && bias_full_scale_ != 0.0f) {
        held.bias = bias_;
        held.bias_full_scale = bias_full_scale_;
    }
    if (same_test && test_taken_as_float_) {
        held.test = raw_test_;
        held.test_taken_as_float = true;
    }
    return ::working_pair(dark, bias, raw_test, held);
}

void DarkCorrection::take(WorkingPair pair, bool new_dark, bool new_test)
{
    // A picture the correction computes with that is not the one it had is
    // a new picture to those that show it.
    if (new_dark || dark_.row(0) != pair.dark.row(0) || dark_.size() != pair.dark.size())
        ++dark_loads_;
    if (new_test || raw_test_.row(0) != pair.test.row(0) || raw_test_.size() != pair.test.size())
        ++test_loads_;
    dark_ = std::move(pair.dark);
    bias_ = std::move(pair.bias);
    raw_test_ = std::move(pair.test);
    dark_full_scale_ = pair.dark_full_scale;
    bias_full_scale_ = pair.bias_full_scale;
    test_full_scale_ = pair.full_scale;
    test_taken_as_float_ = pair.test_taken_as_float;
    dark_taken_as_float_ = pair.dark_taken_as_float;
}

void DarkCorrection::scale_and_subtract_with(const WorkingPair &pair, SpareBuffers &spare)
{
    const Picture &dark = pair.dark;
    const Picture &raw_test = pair.test;
    // A spare stands in only for a buffer of the model's own that does not
    // fit. The processing writes nothing unless it succeeds, so on a failure
    // the model's own go back as they were.
    const QSize common = dark.same_kind(raw_test) ? dark.size().boundedTo(raw_test.size()) : QSize(0, 0);
    const Picture &kind = raw_test.is_null() ? dark : raw_test;
    const bool spare_scaled = !reusable(scaled_, common, kind) && reusable(spare.scaled, common, kind);
    const bool spare_corrected =
        !reusable(corrected_, raw_test.size(), kind) && reusable(spare.corrected, raw_test.size(), kind);
    Picture scaled = std::exchange(spare_scaled ? spare.scaled : scaled_, Picture());
    Picture corrected = std::exchange(spare_corrected ? spare.corrected : corrected_, Picture());
    try {
        scale_and_subtract(dark, pair.bias, raw_test, k_, scaled, corrected);
    } catch (...) {
        if (!spare_scaled)
            scaled_ = std::move(scaled);
        if (!spare_corrected)
            corrected_ = std::move(corrected);
        throw;
    }
    scaled_ = std::move(scaled);
    corrected_ = std::move(corrected);
}

Displaced DarkCorrection::set_dark(Picture dark, SpareBuffers spare)
{
    Displaced displaced;
    // The old dark frame's black level leaves with it; a bias given stays
    // while it fits, and the new dark frame's black level comes in where
    // none is in force.
    Bias bias = loaded_bias_.black_level ? Bias() : loaded_bias_;
    if (!bias_fits(dark, bias))
        displaced.dropped_bias = std::exchange(bias, Bias());
    if (const auto black = camera_black_level(dark.origin()); black && !bias.in_force())
        bias = Bias{Picture(), QString(), *black, true};
    const bool bias_changed = bias.frame.row(0) != loaded_bias_.frame.row(0) || bias.pedestal != loaded_bias_.pedestal
        || bias.black_level != loaded_bias_.black_level;
    // A test image the new dark frame cannot pair with is closed.
    const bool close_test = test_loaded_ && !can_pair(dark, loaded_test_);
    WorkingPair pair{dark, bias, Picture()};
    if (test_loaded_ && !close_test) {
        pair = working_pair(dark, bias, loaded_test_, false, !bias_changed, true);
        scale_and_subtract_with(pair, spare);
    }
    // Nothing below can fail.
    if (close_test) {
        displaced.closed = std::exchange(loaded_test_, Picture());
        test_loaded_ = false;
        scaled_ = Picture();
        corrected_ = Picture();
    }
    loaded_dark_ = std::move(dark);
    loaded_bias_ = std::move(bias);
    take(std::move(pair), true, close_test);
    dark_loaded_ = true;
    if (bias_changed)
        ++bias_changes_;
    return displaced;
}

Displaced DarkCorrection::set_test(Picture raw_test, SpareBuffers spare)
{
    Displaced displaced;
    // A dark frame the new test image cannot pair with is closed, and its
    // black level with it.
    const bool close_dark = dark_loaded_ && !can_pair(loaded_dark_, raw_test);
    const Bias bias = close_dark && loaded_bias_.black_level ? Bias() : loaded_bias_;
    WorkingPair pair{close_dark ? Picture() : loaded_dark_, bias, raw_test};
    if (dark_loaded_ && !close_dark) {
        pair = working_pair(loaded_dark_, bias, raw_test, true, true, false);
        scale_and_subtract_with(pair, spare);
    }
    // Nothing below can fail.
    if (close_dark) {
        displaced.closed = std::exchange(loaded_dark_, Picture());
        dark_loaded_ = false;
        scaled_ = Picture();
        corrected_ = Picture();
        if (loaded_bias_.black_level) {
            loaded_bias_ = Bias();
            ++bias_changes_;
        }
    }
    loaded_test_ = std::move(raw_test);
    take(std::move(pair), close_dark, true);
    test_loaded_ = true;
    return displaced;
}

void DarkCorrection::close_dark()
{
    if (!dark_loaded_)
        return;
    if (loaded_bias_.black_level) {
        loaded_bias_ = Bias();
        ++bias_changes_;
    }
    loaded_dark_ = Picture();
    dark_loaded_ = false;
    scaled_ = Picture();
    corrected_ = Picture();
    take(WorkingPair{Picture(), loaded_bias_, loaded_test_}, true, false);
}

void DarkCorrection::close_test()
{
    if (!test_loaded_)
        return;
    loaded_test_ = Picture();
    test_loaded_ = false;
    scaled_ = Picture();
    corrected_ = Picture();
    take(WorkingPair{loaded_dark_, loaded_bias_, Picture()}, false, true);
}

void DarkCorrection::set_scale(std::uint8_t k)
{
    if (both_loaded())
        scale_and_subtract(dark_, bias_, raw_test_, k, scaled_, corrected_);
    k_ = k;
}

void DarkCorrection::set_bias(Picture frame, const QString &file)
{
    change_bias(Bias{std::move(frame), file, 0.0});
}

void DarkCorrection::set_pedestal(double adu)
{
    change_bias(Bias{Picture(), QString(), adu});
}

void DarkCorrection::clear_bias()
{
    change_bias(Bias());
}

void DarkCorrection::change_bias(Bias bias)
{
    if (dark_loaded_)
        check_bias(loaded_dark_, bias, true);
    WorkingPair pair{loaded_dark_, bias, loaded_test_};
    if (both_loaded()) {
        pair = working_pair(loaded_dark_, bias, loaded_test_, true, false, true);
        scale_and_subtract(pair.dark, pair.bias, pair.test, k_, scaled_, corrected_);
    }
    loaded_bias_ = bias;
    take(std::move(pair), false, false);
    ++bias_changes_;
}
