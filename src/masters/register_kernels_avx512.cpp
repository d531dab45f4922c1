// The combine's kernels for processors with AVX-512.
#include "masters/register_kernels.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <type_traits>
#include <utility>

namespace {
#pragma GCC push_options
#pragma GCC target("avx512f")
// Twice the AVX2 widths under the same names: 16 floats or 8 doubles to a register.
typedef float Float __attribute__((vector_size(64)));
typedef double Double __attribute__((vector_size(64)));
// The comparison yields its bit mask directly, one bit for each of 16 lanes, with no movemask
// step.
inline std::uint32_t nan_lanes(Float x) { return _mm512_cmp_ps_mask(__m512(x), __m512(x), _CMP_UNORD_Q); }
// Strict and ordered: a lane equal to the bound, or NaN, gives 0.
inline std::uint32_t below_lanes(Double x, Double bound) { return _mm512_cmp_pd_mask(__m512d(x), __m512d(bound), _CMP_LT_OQ); }
inline std::uint32_t above_lanes(Double x, Double bound) { return _mm512_cmp_pd_mask(__m512d(x), __m512d(bound), _CMP_GT_OQ); }
#include "masters/register_block.inc"
#pragma GCC pop_options

} // namespace

template <class Sample>
const RegisterKernels<Sample> &avx512_kernels()
{
    return kernels<Sample>;
}
// Other files see the declaration alone and link to these two instances.
template const RegisterKernels<float> &avx512_kernels<float>();
template const RegisterKernels<std::uint16_t> &avx512_kernels<std::uint16_t>();
