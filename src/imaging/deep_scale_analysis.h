#pragma once
// What the passes of the scale analysis share, and the pass for pictures that
// are not 8-bit colour bitmaps: 16-bit, float and 8-bit mono samples.
#include "imaging/scale_analysis.h"

#include <cstdlib>
#include <memory>
#include <new>

// An array that starts as zeros without being written: its pages stay
// untouched until used. A pass uses only a few pages of its large tables,
// and clearing them all would take longer than filling them.
template <class T>
class ZeroedArray {
public:
    explicit ZeroedArray(std::size_t size)
        : data_(static_cast<T *>(std::calloc(size, sizeof(T))))
    {
        if (!data_)
            throw std::bad_alloc();
    }
    T *data() const { return data_.get(); }
    T &operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};

// Into how many parts of rows a pass over this many rows is split: one per
// thread the processor runs, up to 8, and none of fewer than 64 rows.
int pass_part_count(int rows);

// Which instructions the loops of a pass over integer samples use: the
// widest vectors the processor has, or those every processor of its kind has
// (so that tests check both). A pass over float samples has one build.
enum class PassInstructions { widest, baseline };

// The pass for two pictures of one kind that are not both bitmaps.
// Throws std::bad_alloc.
std::unique_ptr<ScalePass> deep_scale_pass(const Picture &dark, const Picture &raw_test,
                                           PassInstructions instructions = PassInstructions::widest);
