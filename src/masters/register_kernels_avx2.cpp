// The combine's kernels for processors with AVX2.
#include "masters/register_kernels.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <type_traits>
#include <utility>

namespace {
#pragma GCC push_options
#pragma GCC target("avx2")
// The included block is written against these names: here a register holds 8 floats or 4 doubles.
typedef float Float __attribute__((vector_size(32)));
typedef double Double __attribute__((vector_size(32)));
// Only NaN is unordered with itself, so bit i is set where lane i is NaN.
inline std::uint32_t nan_lanes(Float x)
{
    return std::uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(__m256(x), __m256(x), _CMP_UNORD_Q)));
}
// Lanes 1, 5, 2, 9 against a bound of 3 give binary 0101. A lane equal to its bound stays clear.
inline std::uint32_t below_lanes(Double x, Double bound)
{
    return std::uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(__m256d(x), __m256d(bound), _CMP_LT_OQ)));
}
inline std::uint32_t above_lanes(Double x, Double bound)
{
    return std::uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(__m256d(x), __m256d(bound), _CMP_GT_OQ)));
}
#include "masters/register_block.inc"
#pragma GCC pop_options

} // namespace

template <class Sample>
const RegisterKernels<Sample> &avx2_kernels()
{
    return kernels<Sample>;
}
// The template's body is in this file alone, so both instances are made here.
template const RegisterKernels<float> &avx2_kernels<float>();
template const RegisterKernels<std::uint16_t> &avx2_kernels<std::uint16_t>();
