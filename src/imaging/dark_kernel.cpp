#include "imaging/dark_kernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void scale_and_subtract_row(const std::uint8_t *dark, const std::uint8_t *raw,
                            std::uint8_t *scaled, std::uint8_t *corrected,
                            std::size_t samples, std::uint8_t k) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // 16 samples at a time in 16-bit lanes: x = d * k, then floor(x / 255)
    // as the high half of x * 0x8081 shifted right by 7 (exact for x <= 65025),
    // then a saturating subtract for the clip at zero.
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(k));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    for (; i + 16 <= samples; i += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dark + i));
        const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), factor);
        const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), factor);
        const __m128i s = _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(low, reciprocal), 7),
                                           _mm_srli_epi16(_mm_mulhi_epu16(high, reciprocal), 7));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(scaled + i), s);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(corrected + i), _mm_subs_epu8(r, s));
    }
#endif
    for (; i < samples; ++i) {
        const std::uint8_t s = scaled_sample(dark[i], k);
        scaled[i] = s;
        corrected[i] = raw[i] > s ? static_cast<std::uint8_t>(raw[i] - s) : 0;
    }
}
