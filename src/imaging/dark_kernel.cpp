#include "imaging/dark_kernel.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// When the results bypass the caches, the inputs are fetched this many bytes
// ahead, past the caches too: measured here, it takes a 6000 x 4000 pass from
// above memcpy's time for the same bytes to below it (README, Performance).
constexpr std::size_t prefetch_bytes = 1024;
// The 16-bit and float loops fetch further ahead: at 1024 bytes a 16-bit
// pass took as long as memcpy, at 4096 about three quarters of it (README).
constexpr std::size_t deep_prefetch_bytes = 4096;

// The rule one sample at a time, for the ends the vector loops leave.
void scale_and_subtract_plain(const std::uint8_t *dark, const std::uint8_t *raw, std::uint8_t *scaled,
                              std::uint8_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint8_t s = scaled_sample(dark[i], k);
        scaled[i] = s;
        corrected[i] = corrected_sample(raw[i], s);
    }
}

#if defined(__SSE2__)
// 16 samples at a time in 16-bit lanes: x = d * k, then floor(x / 255) as the
// high half of x * 0x8081 shifted right by 7 (exact for x <= 65025), then a
// saturating subtract for the clip at zero. Returns the samples done.
template <bool bypass_cache>
std::size_t scale_and_subtract_sse2(const std::uint8_t *dark, const std::uint8_t *raw, std::uint8_t *scaled,
                                    std::uint8_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(k));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        if constexpr (bypass_cache) {
            _mm_prefetch(reinterpret_cast<const char *>(dark + i + prefetch_bytes), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(raw + i + prefetch_bytes), _MM_HINT_NTA);
        }
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dark + i));
        const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), factor);
        const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), factor);
        const __m128i s = _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(low, reciprocal), 7),
                                           _mm_srli_epi16(_mm_mulhi_epu16(high, reciprocal), 7));
        const __m128i t = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(raw + i)), s);
        if constexpr (bypass_cache) {
            _mm_stream_si128(reinterpret_cast<__m128i *>(scaled + i), s);
            _mm_stream_si128(reinterpret_cast<__m128i *>(corrected + i), t);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(scaled + i), s);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(corrected + i), t);
        }
    }
    return i;
}

// The same, 32 samples at a time, for processors that have AVX2.
__attribute__((target("avx2"))) std::size_t
scale_and_subtract_avx2(const std::uint8_t *dark, const std::uint8_t *raw, std::uint8_t *scaled,
                        std::uint8_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(k));
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
    std::size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        _mm_prefetch(reinterpret_cast<const char *>(dark + i + prefetch_bytes), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char *>(raw + i + prefetch_bytes), _MM_HINT_NTA);
        const __m256i low = _mm256_mullo_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(dark + i))), factor);
        const __m256i high = _mm256_mullo_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(dark + i + 16))), factor);
        // packus works within 128-bit lanes; the permute puts the bytes back in order.
        const __m256i s = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(low, reciprocal), 7),
                                _mm256_srli_epi16(_mm256_mulhi_epu16(high, reciprocal), 7)),
            0xD8);
        const __m256i t = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i)), s);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(scaled + i), s);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(corrected + i), t);
    }
    return i;
}
#endif

// The rule one sample at a time, for 16-bit and float runs.
template <class Sample>
void scale_and_subtract_plain(const Sample *dark, const Sample *raw, Sample *scaled, Sample *corrected,
                              std::size_t samples, std::uint8_t k) noexcept
{
    for (std::size_t i = 0; i < samples; ++i) {
        const Sample s = scaled_sample(dark[i], k);
        scaled[i] = s;
        corrected[i] = corrected_sample(raw[i], s);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// floor(x / 255) of eight 32-bit x <= 65535 * 255, as scaled_sample() has it.
__attribute__((target("avx2"), always_inline)) inline __m256i floor_255(__m256i x)
{
    const __m256i x1 = _mm256_add_epi32(x, _mm256_set1_epi32(1));
    return _mm256_srli_epi32(_mm256_add_epi32(x1, _mm256_srli_epi32(_mm256_add_epi32(x1, _mm256_srli_epi32(x, 8)), 8)),
                             8);
}

// 16 samples of 16 bits at a time: the 32-bit products d * k from the low
// and high halves of 16-bit multiplies, floor(x / 255) as in scaled_sample(),
// a saturating subtract for the clip at zero. Unpacking and packing both work
// within 128-bit lanes, so the samples come back in order. Returns the
// samples done.
template <bool bypass_cache>
__attribute__((target("avx2"))) std::size_t
scale_and_subtract_avx2(const std::uint16_t *dark, const std::uint16_t *raw, std::uint16_t *scaled,
                        std::uint16_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(k));
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        if constexpr (bypass_cache) {
            _mm_prefetch(reinterpret_cast<const char *>(dark + i) + deep_prefetch_bytes, _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(raw + i) + deep_prefetch_bytes, _MM_HINT_NTA);
        }
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dark + i));
        const __m256i low = _mm256_mullo_epi16(d, factor);
        const __m256i high = _mm256_mulhi_epu16(d, factor);
        const __m256i s = _mm256_packus_epi32(floor_255(_mm256_unpacklo_epi16(low, high)),
                                              floor_255(_mm256_unpackhi_epi16(low, high)));
        const __m256i t = _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i)), s);
        if constexpr (bypass_cache) {
            _mm256_stream_si256(reinterpret_cast<__m256i *>(scaled + i), s);
            _mm256_stream_si256(reinterpret_cast<__m256i *>(corrected + i), t);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(scaled + i), s);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(corrected + i), t);
        }
    }
    return i;
}

// 8 float samples at a time, in the order of scaled_sample() and
// corrected_sample(): max(0, c) with the zero first, so that a NaN c stays.
template <bool bypass_cache>
__attribute__((target("avx2"))) std::size_t
scale_and_subtract_avx2(const float *dark, const float *raw, float *scaled, float *corrected,
                        std::size_t samples, std::uint8_t k) noexcept
{
    const __m256 factor = _mm256_set1_ps(float(k));
    const __m256 full = _mm256_set1_ps(255.0f);
    const __m256 zero = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        if constexpr (bypass_cache) {
            _mm_prefetch(reinterpret_cast<const char *>(dark + i) + deep_prefetch_bytes, _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(raw + i) + deep_prefetch_bytes, _MM_HINT_NTA);
        }
        const __m256 s = _mm256_div_ps(_mm256_mul_ps(_mm256_loadu_ps(dark + i), factor), full);
        const __m256 t = _mm256_max_ps(zero, _mm256_sub_ps(_mm256_loadu_ps(raw + i), s));
        if constexpr (bypass_cache) {
            _mm256_stream_ps(scaled + i, s);
            _mm256_stream_ps(corrected + i, t);
        } else {
            _mm256_storeu_ps(scaled + i, s);
            _mm256_storeu_ps(corrected + i, t);
        }
    }
    return i;
}
#endif

// A run of 16-bit or float samples: with AVX2 where the processor has it,
// past the caches for a run larger than them whose outputs lie alike.
template <class Sample>
void scale_and_subtract_wide(const Sample *dark, const Sample *raw, Sample *scaled, Sample *corrected,
                             std::size_t samples, std::uint8_t k) noexcept
{
    std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) {
        const auto address = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
        if (samples * sizeof(Sample) >= bypass_cache_samples && ((address(scaled) ^ address(corrected)) & 31) == 0) {
            // Streaming stores need 32-byte alignment: the head goes plainly.
            done = std::min(samples, ((32 - (address(scaled) & 31)) & 31) / sizeof(Sample));
            scale_and_subtract_plain(dark, raw, scaled, corrected, done, k);
            done += scale_and_subtract_avx2<true>(dark + done, raw + done, scaled + done, corrected + done,
                                                  samples - done, k);
            _mm_sfence();
        } else {
            done = scale_and_subtract_avx2<false>(dark, raw, scaled, corrected, samples, k);
        }
    }
#endif
    scale_and_subtract_plain(dark + done, raw + done, scaled + done, corrected + done, samples - done, k);
}

} // namespace

void scale_and_subtract_row(const std::uint16_t *dark, const std::uint16_t *raw, std::uint16_t *scaled,
                            std::uint16_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    scale_and_subtract_wide(dark, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row(const float *dark, const float *raw, float *scaled, float *corrected,
                            std::size_t samples, std::uint8_t k) noexcept
{
    scale_and_subtract_wide(dark, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_bypassing_cache(const std::uint8_t *dark, const std::uint8_t *raw,
                                        std::uint8_t *scaled, std::uint8_t *corrected,
                                        std::size_t samples, std::uint8_t k) noexcept
{
    std::size_t done = 0;
#if defined(__SSE2__)
    if (reinterpret_cast<std::uintptr_t>(scaled) & 31)
        done = scale_and_subtract_sse2<true>(dark, raw, scaled, corrected, std::min<std::size_t>(16, samples), k);
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    done += has_avx2
        ? scale_and_subtract_avx2(dark + done, raw + done, scaled + done, corrected + done, samples - done, k)
        : scale_and_subtract_sse2<true>(dark + done, raw + done, scaled + done, corrected + done, samples - done, k);
    _mm_sfence();
#endif
    scale_and_subtract_plain(dark + done, raw + done, scaled + done, corrected + done, samples - done, k);
}

void scale_and_subtract_row(const std::uint8_t *dark, const std::uint8_t *raw,
                            std::uint8_t *scaled, std::uint8_t *corrected,
                            std::size_t samples, std::uint8_t k) noexcept
{
    const auto address = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
    if (samples >= bypass_cache_samples && (address(scaled) & 15) == 0
        && ((address(scaled) ^ address(corrected)) & 31) == 0) {
        scale_and_subtract_bypassing_cache(dark, raw, scaled, corrected, samples, k);
        return;
    }
    std::size_t done = 0;
#if defined(__SSE2__)
    done = scale_and_subtract_sse2<false>(dark, raw, scaled, corrected, samples, k);
#endif
    scale_and_subtract_plain(dark + done, raw + done, scaled + done, corrected + done, samples - done, k);
}

namespace {

// Where a sample's bias comes from: a row in step with the dark frame's, or
// one pedestal for every sample.
template <class Sample, bool per_sample>
struct BiasSource {
    const Sample *row;
    Sample pedestal;
    Sample at(std::size_t i) const
    {
        if constexpr (per_sample)
            return row[i];
        else
            return pedestal;
    }
};

// The rule over a bias one sample at a time, samples [from, to).
template <class Sample, bool per_sample>
void over_bias_plain(const Sample *dark, BiasSource<Sample, per_sample> bias, const Sample *raw, Sample *scaled,
                     Sample *corrected, std::size_t from, std::size_t to, std::uint8_t k) noexcept
{
    for (std::size_t i = from; i < to; ++i) {
        const Sample s = scaled_sample_over_bias(dark[i], bias.at(i), k);
        scaled[i] = s;
        corrected[i] = corrected_sample(raw[i], s);
    }
}

#if defined(__x86_64__) || defined(__i386__)
template <class Sample, bool bypass_cache, bool per_sample>
__attribute__((target("avx2"), always_inline)) inline void
prefetch_over_bias(const Sample *dark, BiasSource<Sample, per_sample> bias, const Sample *raw, std::size_t i)
{
    if constexpr (bypass_cache) {
        _mm_prefetch(reinterpret_cast<const char *>(dark + i) + deep_prefetch_bytes, _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char *>(raw + i) + deep_prefetch_bytes, _MM_HINT_NTA);
        if constexpr (per_sample)
            _mm_prefetch(reinterpret_cast<const char *>(bias.row + i) + deep_prefetch_bytes, _MM_HINT_NTA);
    }
}

template <bool bypass_cache>
__attribute__((target("avx2"), always_inline)) inline void store_pair(void *scaled, void *corrected, __m256i s,
                                                                       __m256i t)
{
    if constexpr (bypass_cache) {
        _mm256_stream_si256(static_cast<__m256i *>(scaled), s);
        _mm256_stream_si256(static_cast<__m256i *>(corrected), t);
    } else {
        _mm256_storeu_si256(static_cast<__m256i *>(scaled), s);
        _mm256_storeu_si256(static_cast<__m256i *>(corrected), t);
    }
}

// 32 samples of 8 bits at a time from sample i on: a = d - b saturating at
// zero, floor(a * k / 255) in 16-bit lanes as the 8-bit kernel has it (the
// unpacks and the pack both work within 128-bit lanes, so the order stays),
// then b added back (no carry: the sum is at most max(d, b)). Returns where
// it stopped.
template <bool bypass_cache, bool per_sample>
__attribute__((target("avx2"))) std::size_t
over_bias_avx2(const std::uint8_t *dark, BiasSource<std::uint8_t, per_sample> bias, const std::uint8_t *raw,
               std::uint8_t *scaled, std::uint8_t *corrected, std::size_t i, std::size_t samples, std::uint8_t k)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(k));
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
    const __m256i pedestal = _mm256_set1_epi8(static_cast<char>(bias.pedestal));
    for (; i + 32 <= samples; i += 32) {
        prefetch_over_bias<std::uint8_t, bypass_cache>(dark, bias, raw, i);
        __m256i b = pedestal;
        if constexpr (per_sample)
            b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias.row + i));
        const __m256i a = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(dark + i)), b);
        const __m256i low = _mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), factor);
        const __m256i high = _mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), factor);
        const __m256i s = _mm256_add_epi8(
            _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(low, reciprocal), 7),
                                _mm256_srli_epi16(_mm256_mulhi_epu16(high, reciprocal), 7)),
            b);
        const __m256i t = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i)), s);
        store_pair<bypass_cache>(scaled + i, corrected + i, s, t);
    }
    return i;
}

// 16 samples of 16 bits at a time, the same way as the 16-bit kernel without
// a bias, on a = d - b saturating at zero, with b added back.
template <bool bypass_cache, bool per_sample>
__attribute__((target("avx2"))) std::size_t
over_bias_avx2(const std::uint16_t *dark, BiasSource<std::uint16_t, per_sample> bias, const std::uint16_t *raw,
               std::uint16_t *scaled, std::uint16_t *corrected, std::size_t i, std::size_t samples, std::uint8_t k)
{
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(k));
    const __m256i pedestal = _mm256_set1_epi16(static_cast<short>(bias.pedestal));
    for (; i + 16 <= samples; i += 16) {
        prefetch_over_bias<std::uint16_t, bypass_cache>(dark, bias, raw, i);
        __m256i b = pedestal;
        if constexpr (per_sample)
            b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias.row + i));
        const __m256i a = _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(dark + i)), b);
        const __m256i low = _mm256_mullo_epi16(a, factor);
        const __m256i high = _mm256_mulhi_epu16(a, factor);
        const __m256i s = _mm256_add_epi16(_mm256_packus_epi32(floor_255(_mm256_unpacklo_epi16(low, high)),
                                                               floor_255(_mm256_unpackhi_epi16(low, high))),
                                           b);
        const __m256i t = _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + i)), s);
        store_pair<bypass_cache>(scaled + i, corrected + i, s, t);
    }
    return i;
}

// 8 float samples at a time, in the order of scaled_sample_over_bias().
template <bool bypass_cache, bool per_sample>
__attribute__((target("avx2"))) std::size_t
over_bias_avx2(const float *dark, BiasSource<float, per_sample> bias, const float *raw, float *scaled,
               float *corrected, std::size_t i, std::size_t samples, std::uint8_t k)
{
    const __m256 factor = _mm256_set1_ps(float(k));
    const __m256 full = _mm256_set1_ps(255.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 pedestal = _mm256_set1_ps(bias.pedestal);
    for (; i + 8 <= samples; i += 8) {
        prefetch_over_bias<float, bypass_cache>(dark, bias, raw, i);
        __m256 b = pedestal;
        if constexpr (per_sample)
            b = _mm256_loadu_ps(bias.row + i);
        const __m256 s = _mm256_add_ps(
            b, _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(dark + i), b), factor), full));
        const __m256 t = _mm256_max_ps(zero, _mm256_sub_ps(_mm256_loadu_ps(raw + i), s));
        store_pair<bypass_cache>(scaled + i, corrected + i, _mm256_castps_si256(s), _mm256_castps_si256(t));
    }
    return i;
}
#endif

// A run over a bias: with AVX2 where the processor has it, past the caches
// for a run larger than them whose outputs lie alike, as without a bias.
template <class Sample, bool per_sample>
void over_bias_wide(const Sample *dark, BiasSource<Sample, per_sample> bias, const Sample *raw, Sample *scaled,
                    Sample *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) {
        const auto address = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
        if (samples * sizeof(Sample) >= bypass_cache_samples && ((address(scaled) ^ address(corrected)) & 31) == 0
            && address(scaled) % sizeof(Sample) == 0) {
            // Streaming stores need 32-byte alignment: the head goes plainly.
            done = std::min(samples, ((32 - (address(scaled) & 31)) & 31) / sizeof(Sample));
            over_bias_plain(dark, bias, raw, scaled, corrected, 0, done, k);
            done = over_bias_avx2<true>(dark, bias, raw, scaled, corrected, done, samples, k);
            _mm_sfence();
        } else {
            done = over_bias_avx2<false>(dark, bias, raw, scaled, corrected, 0, samples, k);
        }
    }
#endif
    over_bias_plain(dark, bias, raw, scaled, corrected, done, samples, k);
}

} // namespace

void scale_and_subtract_row_over_bias(const std::uint8_t *dark, const std::uint8_t *bias, const std::uint8_t *raw,
                                      std::uint8_t *scaled, std::uint8_t *corrected, std::size_t samples,
                                      std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<std::uint8_t, true>{bias, 0}, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row_over_bias(const std::uint16_t *dark, const std::uint16_t *bias, const std::uint16_t *raw,
                                      std::uint16_t *scaled, std::uint16_t *corrected, std::size_t samples,
                                      std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<std::uint16_t, true>{bias, 0}, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row_over_bias(const float *dark, const float *bias, const float *raw, float *scaled,
                                      float *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<float, true>{bias, 0.0f}, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row_over_pedestal(const std::uint8_t *dark, std::uint8_t pedestal, const std::uint8_t *raw,
                                          std::uint8_t *scaled, std::uint8_t *corrected, std::size_t samples,
                                          std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<std::uint8_t, false>{nullptr, pedestal}, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row_over_pedestal(const std::uint16_t *dark, std::uint16_t pedestal,
                                          const std::uint16_t *raw, std::uint16_t *scaled,
                                          std::uint16_t *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<std::uint16_t, false>{nullptr, pedestal}, raw, scaled, corrected, samples, k);
}

void scale_and_subtract_row_over_pedestal(const float *dark, float pedestal, const float *raw, float *scaled,
                                          float *corrected, std::size_t samples, std::uint8_t k) noexcept
{
    over_bias_wide(dark, BiasSource<float, false>{nullptr, pedestal}, raw, scaled, corrected, samples, k);
}

namespace {

// One plain pass: the compiler vectorises the integer loop, and a batch
// reads and writes its light far longer than this takes.
template <class Sample>
std::size_t correct_integer_row(const Sample *dark, const Sample *bias, Sample pedestal, Sample *light,
                                std::size_t samples, const CorrectionRule &rule) noexcept
{
    const std::uint32_t k = std::uint32_t(std::clamp(rule.k, 0, highest_correction_scale));
    const std::int64_t out = std::int64_t(rule.output_pedestal);
    constexpr std::int64_t largest = std::numeric_limits<Sample>::max();
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t b = bias ? bias[i] : pedestal;
        const std::uint32_t d = dark[i];
        const std::uint32_t a = d > b ? d - b : 0;
        const std::int64_t s = std::int64_t(b + a * k / 255);
        const std::int64_t c = std::int64_t(light[i]) + out - s;
        clipped += c < 0;
        light[i] = static_cast<Sample>(std::clamp<std::int64_t>(c, 0, largest));
    }
    return clipped;
}

} // namespace

std::size_t correct_row_in_place(const std::uint8_t *dark, const std::uint8_t *bias, std::uint8_t pedestal,
                                 std::uint8_t *light, std::size_t samples, const CorrectionRule &rule) noexcept
{
    return correct_integer_row(dark, bias, pedestal, light, samples, rule);
}

std::size_t correct_row_in_place(const std::uint16_t *dark, const std::uint16_t *bias, std::uint16_t pedestal,
                                 std::uint16_t *light, std::size_t samples, const CorrectionRule &rule) noexcept
{
    return correct_integer_row(dark, bias, pedestal, light, samples, rule);
}

std::size_t correct_row_in_place(const float *dark, const float *bias, float pedestal, float *light,
                                 std::size_t samples, const CorrectionRule &rule) noexcept
{
    const float k = float(std::clamp(rule.k, 0, highest_correction_scale));
    const float out = float(rule.output_pedestal);
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const float b = bias ? bias[i] : pedestal;
        const float s = b + (dark[i] - b) * k / 255.0f;
        const float c = (light[i] - s) + out;
        clipped += 0.0f > c;
        light[i] = rule.clip && 0.0f > c ? 0.0f : c;
    }
    return clipped;
}
