#pragma once
// The pixel work of the dark-frame correction, free of Qt so that it can be
// tested over every input and measured alone.
#include <cstddef>
#include <cstdint>

// The rule of the correction, for one sample, written out once: every kernel,
// table, view and test oracle uses these.
//   scaled sample     S = floor(d * k / 255)
//   corrected sample  C = t - S, never below zero
//   clipped at zero   where t < S
//
// floor(d * k / 255) for every d and k in 0..255, without a division:
// for x = d * k <= 65025, floor(x / 255) == (x + 1 + (x >> 8)) >> 8.
constexpr std::uint8_t scaled_sample(std::uint8_t d, std::uint8_t k)
{
    const unsigned x = unsigned{d} * k;
    return static_cast<std::uint8_t>((x + 1 + (x >> 8)) >> 8);
}

constexpr std::uint8_t corrected_sample(std::uint8_t t, std::uint8_t s)
{
    return t > s ? static_cast<std::uint8_t>(t - s) : std::uint8_t{0};
}

constexpr bool clipped_at_zero(std::uint8_t t, std::uint8_t s) { return t < s; }

// 16-bit samples, the same rule: S = floor(d * k / 255), C = t - S, never
// below zero. For x = d * k <= 65535 * 255,
// floor(x / 255) == (x + 1 + ((x + 1 + (x >> 8)) >> 8)) >> 8.
constexpr std::uint16_t scaled_sample(std::uint16_t d, std::uint8_t k)
{
    const std::uint32_t x = std::uint32_t{d} * k;
    return static_cast<std::uint16_t>((x + 1 + ((x + 1 + (x >> 8)) >> 8)) >> 8);
}

constexpr std::uint16_t corrected_sample(std::uint16_t t, std::uint16_t s)
{
    return t > s ? static_cast<std::uint16_t>(t - s) : std::uint16_t{0};
}

constexpr bool clipped_at_zero(std::uint16_t t, std::uint16_t s) { return t < s; }

// Float samples, in single precision and in this order, everywhere:
//   S = (d * k) / 255
//   C = t - S, and 0 where that is below 0: C = 0 > t - S ? 0 : t - S
//   clipped at zero where t < S
// IEEE arithmetic throughout, with nothing replaced: a NaN in d or t (a
// sample a stacking program rejected) gives a NaN in S and C, never a made-up
// value, and is never counted as clipped; an infinite d gives an infinite S,
// except at k = 0, where infinity times zero is NaN.
constexpr float scaled_sample(float d, std::uint8_t k) { return d * float(k) / 255.0f; }

constexpr float corrected_sample(float t, float s)
{
    const float c = t - s;
    return 0.0f > c ? 0.0f : c;
}

constexpr bool clipped_at_zero(float t, float s) { return t < s; }

// With the camera's bias b taken out first (a bias frame, b per sample, or a
// pedestal, one b for all), only the dark current above it scales:
//   integer samples  a = d - b where d > b, else 0;  S = b + floor(a * k / 255)
//   float samples    S = b + (d - b) * k / 255, in single precision, in this
//                    order (no clip of d - b: a float bias is not a floor)
//   C and "clipped at zero" from this S exactly as above.
// With b = 0 this is the rule above, result for result; where no bias is in
// force the functions and kernels above are the ones used.
constexpr std::uint8_t scaled_sample_over_bias(std::uint8_t d, std::uint8_t b, std::uint8_t k)
{
    return static_cast<std::uint8_t>(b + scaled_sample(static_cast<std::uint8_t>(d > b ? d - b : 0), k));
}

constexpr std::uint16_t scaled_sample_over_bias(std::uint16_t d, std::uint16_t b, std::uint8_t k)
{
    return static_cast<std::uint16_t>(b + scaled_sample(static_cast<std::uint16_t>(d > b ? d - b : 0), k));
}

constexpr float scaled_sample_over_bias(float d, float b, std::uint8_t k) { return b + (d - b) * float(k) / 255.0f; }

// A run of samples (three per pixel, one row or whole pictures of one
// width): scaled = floor(dark * k / 255), corrected = raw - scaled, never
// below zero.
void scale_and_subtract_row(const std::uint8_t *dark, const std::uint8_t *raw,
                            std::uint8_t *scaled, std::uint8_t *corrected,
                            std::size_t samples, std::uint8_t k) noexcept;

// The same for runs of 16-bit and of float samples, any channel count.
void scale_and_subtract_row(const std::uint16_t *dark, const std::uint16_t *raw, std::uint16_t *scaled,
                            std::uint16_t *corrected, std::size_t samples, std::uint8_t k) noexcept;
void scale_and_subtract_row(const float *dark, const float *raw, float *scaled, float *corrected,
                            std::size_t samples, std::uint8_t k) noexcept;

// From this many samples on, and when the outputs are aligned alike,
// scale_and_subtract_row() writes past the caches: a picture far larger than
// the caches is then not read into them only to be overwritten.
inline constexpr std::size_t bypass_cache_samples = std::size_t{8} << 20;

// The same, writing past the caches (with AVX2 where the processor has it).
// Both outputs must be 16-byte aligned and lie alike modulo 32 bytes.
void scale_and_subtract_bypassing_cache(const std::uint8_t *dark, const std::uint8_t *raw,
                                        std::uint8_t *scaled, std::uint8_t *corrected,
                                        std::size_t samples, std::uint8_t k) noexcept;

// The runs above with the bias taken out, by the rule over a bias: a bias
// row (the bias frame's samples in step with dark) or one pedestal.
void scale_and_subtract_row_over_bias(const std::uint8_t *dark, const std::uint8_t *bias, const std::uint8_t *raw,
                                      std::uint8_t *scaled, std::uint8_t *corrected, std::size_t samples,
                                      std::uint8_t k) noexcept;
void scale_and_subtract_row_over_bias(const std::uint16_t *dark, const std::uint16_t *bias, const std::uint16_t *raw,
                                      std::uint16_t *scaled, std::uint16_t *corrected, std::size_t samples,
                                      std::uint8_t k) noexcept;
void scale_and_subtract_row_over_bias(const float *dark, const float *bias, const float *raw, float *scaled,
                                      float *corrected, std::size_t samples, std::uint8_t k) noexcept;
void scale_and_subtract_row_over_pedestal(const std::uint8_t *dark, std::uint8_t pedestal, const std::uint8_t *raw,
                                          std::uint8_t *scaled, std::uint8_t *corrected, std::size_t samples,
                                          std::uint8_t k) noexcept;
void scale_and_subtract_row_over_pedestal(const std::uint16_t *dark, std::uint16_t pedestal,
                                          const std::uint16_t *raw, std::uint16_t *scaled,
                                          std::uint16_t *corrected, std::size_t samples, std::uint8_t k) noexcept;
void scale_and_subtract_row_over_pedestal(const float *dark, float pedestal, const float *raw, float *scaled,
                                          float *corrected, std::size_t samples, std::uint8_t k) noexcept;

// A batch's correction of a light in place, where the scale may lie past
// 100 % (k up to highest_correction_scale, 300 %) and the corrected samples
// may sit on an output pedestal P:
//   integer samples  a = d - b where d > b, else 0;  S = b + floor(a * k / 255)
//                    in 32 bits (S may exceed the samples' range);
//                    C = t + P - S, clipped at zero and at the largest sample
//   float samples    S = b + (d - b) * k / 255, C = (t - S) + P, in single
//                    precision, in this order; clipped at zero unless asked
//                    not to (a float reader keeps negative samples)
//   clipped at zero  where C before the clip is below zero (t + P < S)
// With k <= 255, P = 0 and the clip this is the rule over a bias above (b = 0
// where none is in force), result for result.
inline constexpr int highest_correction_scale = 765;

struct CorrectionRule {
    int k = 255;
    double output_pedestal = 0.0; // a whole number within the range for integer samples
    bool clip = true;             // integer samples always clip
};

// Corrects `samples` samples of `light` in place; `bias` is a row in step
// with `dark`, or null for the one `pedestal`. Returns how many samples
// clipped at zero.
std::size_t correct_row_in_place(const std::uint8_t *dark, const std::uint8_t *bias, std::uint8_t pedestal,
                                 std::uint8_t *light, std::size_t samples, const CorrectionRule &rule) noexcept;
std::size_t correct_row_in_place(const std::uint16_t *dark, const std::uint16_t *bias, std::uint16_t pedestal,
                                 std::uint16_t *light, std::size_t samples, const CorrectionRule &rule) noexcept;
std::size_t correct_row_in_place(const float *dark, const float *bias, float pedestal, float *light,
                                 std::size_t samples, const CorrectionRule &rule) noexcept;
