#pragma once
// The loops of the scale analysis's passes are built more than once on
// x86-64: for every processor, for those with AVX2 and FMA, whose vectors
// are twice as wide, and some for those with AVX-512 (its foundation, byte
// and word, double and quad word, and shorter-vector instructions), twice as
// wide again; a pass takes the widest the processor has. Their arithmetic
// gives the same either way (exact integers, or floating point in the same
// order). Inside the analysis layer only.

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARNEL_WIDE_VECTORS
#endif

// In order of width.
enum class VectorWidth { baseline, avx2, avx512 };

inline VectorWidth widest_vectors()
{
#ifdef QUARNEL_WIDE_VECTORS
    static const VectorWidth widest = [] {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return VectorWidth::baseline;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
            return VectorWidth::avx512;
        return VectorWidth::avx2;
    }();
    return widest;
#else
    return VectorWidth::baseline;
#endif
}

// AVX2 and FMA at least.
inline bool has_wide_vectors() { return widest_vectors() != VectorWidth::baseline; }
