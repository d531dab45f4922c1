#pragma once
// The median of values counted in a histogram, exact in integers.
#include <cstdint>
#include <span>

// The sum of the values of ranks (n-1)/2 and n/2 among the `total` values
// counted (counts[v] of the value v); a sum keeps an even count's median
// exact in integers.
inline std::uint64_t middle_sum(std::span<const std::uint64_t> counts, std::uint64_t total)
{
    const std::uint64_t low_rank = (total - 1) / 2;
    const std::uint64_t high_rank = total / 2;
    std::uint64_t seen = 0;
    std::uint64_t sum = 0;
    bool low_found = false;
    for (std::size_t value = 0; value < counts.size(); ++value) {
        seen += counts[value];
        if (!low_found && seen > low_rank) {
            sum += value;
            low_found = true;
        }
        if (seen > high_rank)
            return sum + value;
    }
    return sum;
}
