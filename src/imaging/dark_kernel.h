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

// A run of samples (three per pixel, one row or whole pictures of one
// width): scaled = floor(dark * k / 255), corrected = raw - scaled, never
// below zero.
void scale_and_subtract_row(const std::uint8_t *dark, const std::uint8_t *raw,
                            std::uint8_t *scaled, std::uint8_t *corrected,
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
