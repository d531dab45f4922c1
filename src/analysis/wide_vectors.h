#pragma once
// The loops of the scale analysis's passes are built twice on x86-64: for
// every processor, and for those with AVX2 and FMA, whose vectors are twice
// as wide; a pass takes the second where the processor has them. Their
// arithmetic gives the same either way (exact integers, or floating point
// in the same order). Inside the analysis layer only.

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARNEL_WIDE_VECTORS
#endif

inline bool has_wide_vectors()
{
#ifdef QUARNEL_WIDE_VECTORS
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}
