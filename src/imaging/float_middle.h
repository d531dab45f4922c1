#pragma once
// The exact middle of float values without sorting them, from their bits,
// in two passes over the same values. A float's bits, with the sign bit
// turned over for positive values and all bits for negative ones, order as
// the floats do (-NaN, -inf, ..., -0, +0, ..., +inf, +NaN): the top 16 bits
// of every value are counted first, then the low 16 bits of the values that
// share the top bits of a middle rank.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

inline std::uint32_t float_order_key(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

inline float float_of_order_key(std::uint32_t key)
{
    const std::uint32_t bits = key & 0x80000000u ? key & 0x7fffffffu : ~key;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The values of ranks (n-1)/2 and n/2 among the n values of the first pass.
class FloatMiddle {
public:
    static constexpr std::size_t bins = 65536;

    // The first pass: every value.
    void count_first(float v)
    {
        ++total_;
        ++high_[float_order_key(v) >> 16];
    }
    std::uint64_t total() const { return total_; }

    // Between the passes.
    void choose()
    {
        if (total_ == 0)
            return;
        const std::uint64_t ranks[2] = {(total_ - 1) / 2, total_ / 2};
        for (std::size_t r = 0; r < 2; ++r) {
            const auto [bin, rank_in_bin] = find_rank(high_, ranks[r]);
            top_[r] = std::uint32_t(bin);
            rank_in_top_[r] = rank_in_bin;
            low_[r].assign(bins, 0);
        }
    }

    // The second pass: the same values again.
    void count_second(float v)
    {
        const std::uint32_t key = float_order_key(v);
        for (std::size_t r = 0; r < 2; ++r)
            if (key >> 16 == top_[r] && !low_[r].empty())
                ++low_[r][key & 0xffffu];
    }

    // The two middle values; none when the first pass counted none, or when
    // the second did not count them (a pass broken off).
    std::optional<std::pair<float, float>> middle_values() const
    {
        if (total_ == 0 || low_[0].empty())
            return std::nullopt;
        std::array<float, 2> values{};
        for (std::size_t r = 0; r < 2; ++r) {
            const auto [bin, rank_in_bin] = find_rank(low_[r], rank_in_top_[r]);
            if (bin == bins)
                return std::nullopt;
            values[r] = float_of_order_key(top_[r] << 16 | std::uint32_t(bin));
        }
        return std::pair(values[0], values[1]);
    }
    // Their mean.
    std::optional<double> middle() const
    {
        const auto values = middle_values();
        if (!values)
            return std::nullopt;
        return (double(values->first) + double(values->second)) / 2.0;
    }

private:
    // The bin that holds the value of the rank, and its rank among the
    // bin's; `bins` when fewer values were counted.
    static std::pair<std::size_t, std::uint64_t> find_rank(const std::vector<std::uint64_t> &counts,
                                                           std::uint64_t rank)
    {
        std::uint64_t seen = 0;
        for (std::size_t bin = 0; bin < counts.size(); ++bin) {
            if (seen + counts[bin] > rank)
                return {bin, rank - seen};
            seen += counts[bin];
        }
        return {bins, 0};
    }

    std::uint64_t total_ = 0;
    std::vector<std::uint64_t> high_ = std::vector<std::uint64_t>(bins);
    std::array<std::uint32_t, 2> top_{};
    std::array<std::uint64_t, 2> rank_in_top_{};
    std::array<std::vector<std::uint64_t>, 2> low_;
};
