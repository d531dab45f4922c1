#pragma once
// The pass of the scale analysis for 8-bit colour bitmaps: tables per pair
// of dark values, of fixed size, from which every curve follows.
#include "analysis/scale_curves.h"

#include <QImage>
#include <vector>

// What the pass gathers for one channel. A pair is two horizontally or
// vertically adjacent samples; it counts only when none of its two test and
// two dark samples is 255, since a saturated sample says nothing about noise.
struct ChannelTables {
    // Samples with dark value d and test value t < d, the only ones any
    // scale up to 100 % can clip, at d * 256 + t.
    std::vector<std::uint64_t> clippable_at;
    // Counting pairs whose samples have dark values d1 and d2, at d1 * 256 + d2
    // (each pair once, in either order).
    std::vector<std::uint64_t> pairs_at;
    // Per dark value d: the sum of t - t' over the counting pairs, taken from
    // each of their samples with dark value d (t its test value, t' the other's).
    std::array<std::int64_t, 256> steps_from{};
    // The same over the hot pairs only (dark values hot_pair_dark_step or more apart).
    std::array<std::int64_t, 256> hot_steps_from{};
    // The sum of (t - t')^2 over the counting pairs.
    std::uint64_t squared_steps = 0;
};

struct ScaleTables {
    std::array<ChannelTables, channel_count> channels;
    std::uint64_t samples_per_channel = 0; // the pixels of the common area
};

// The one pass over the top-left area both pictures share (bitmap_format),
// split into parts of rows that may run on different threads at once. All
// memory is taken when it is made; a part then runs without failing.
class ScaleTablesPass final : public ScalePass {
public:
    ScaleTablesPass(const QImage &dark, const QImage &raw_test);
    ~ScaleTablesPass() override;

    int part_count() const override;
    // Adds a part's counts to the tables; safe to call for different parts
    // at once. Stops early, leaving the tables incomplete, once `stop` is true.
    void run_part(int part, const std::atomic<bool> &stop) noexcept override;
    ScaleCurves curves() const override;
    // Complete once every part has run to its end.
    const ScaleTables &tables() const;
    // The same, moved out: the pass holds none after.
    ScaleTables take_tables();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The pass, its parts spread over the processor's threads (any the system
// will not start are run on the calling thread).
ScaleTables scale_tables(const QImage &dark, const QImage &raw_test);

// Takes the same time for pictures of any size: the tables are of fixed size.
ScaleCurves scale_curves(const ScaleTables &tables);
