#pragma once
// The combine's kernels for blocks of places in vector registers, for
// counts of frames up to register_frames: the network is known when
// compiling, so that each exchange is a min and a max of two vector
// registers, with no loads or stores between them. A vector holds one
// sample of each of the block's places. Built once for each instruction set,
// each in a file of its own (register_kernels_*.cpp), which the build
// compiles side by side.
#include "masters/master_combine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int register_frames = 32;

struct Exchange {
    std::int8_t low, high;
};

// The pairs sorting_network() builds, in its order, written to `to` when
// given; their number.
constexpr int batcher_exchanges(int count, Exchange *to)
{
    int size = 1, made = 0;
    while (size < count)
        size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < std::min(k, size - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < count) {
                        if (to)
                            to[made] = {std::int8_t(i + j), std::int8_t(i + j + k)};
                        ++made;
                    }
    return made;
}

// Of a sorting network for `count` inputs, the exchanges that the middle
// one or two outputs depend on, in order: the median's network. Writes them
// to `to` when given; their number.
constexpr int median_exchanges(int count, Exchange *to)
{
    std::array<Exchange, 256> all{};
    const int size = batcher_exchanges(count, all.data());
    std::array<bool, register_frames> needed{};
    std::array<bool, 256> kept{};
    needed[std::size_t(count / 2)] = true;
    needed[std::size_t((count - 1) / 2)] = true;
    for (int e = size - 1; e >= 0; --e) {
        const Exchange x = all[std::size_t(e)];
        if (needed[std::size_t(x.low)] || needed[std::size_t(x.high)]) {
            kept[std::size_t(e)] = true;
            needed[std::size_t(x.low)] = needed[std::size_t(x.high)] = true;
        }
    }
    int made = 0;
    for (int e = 0; e < size; ++e)
        if (kept[std::size_t(e)]) {
            if (to)
                to[made] = all[std::size_t(e)];
            ++made;
        }
    return made;
}

template <int N, bool MedianOnly>
inline constexpr auto register_network = [] {
    constexpr int size = MedianOnly ? median_exchanges(N, nullptr) : batcher_exchanges(N, nullptr);
    std::array<Exchange, std::size_t(size)> network{};
    if constexpr (MedianOnly)
        median_exchanges(N, network.data());
    else
        batcher_exchanges(N, network.data());
    return network;
}();

// What a block in registers gives: each place settled with its result, or
// not (the rounds go on one place at a time, from `sorted`); or, where a
// sample is NaN or infinite, nothing (the block goes a place at a time).
struct RegisterBlock {
    bool finite = true;
    std::uint32_t unsettled = 0;
};

template <class Sample>
using RegisterKernel = RegisterBlock (*)(const Sample *const *, std::size_t, const CombineRule &, bool, bool, float *,
                                         float *);

template <class Sample>
using RegisterKernels = std::array<RegisterKernel<Sample>, register_frames - 1>;

// The kernel for N frames at [N - 2], of float or 16-bit samples, for
// processors with AVX2, and for those with AVX-512.
template <class Sample>
const RegisterKernels<Sample> &avx2_kernels();
template <class Sample>
const RegisterKernels<Sample> &avx512_kernels();
