#include "imaging/dark_kernel.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// When the results bypass the caches, the inputs are fetched this many bytes
// ahead, past the caches too: measured here, it takes a 6000 x 4000 pass from
// above memcpy's time for the same bytes to below it (README, Performance).
constexpr std::size_t prefetch_bytes = 1024;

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

} // namespace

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
