#pragma once
// The pictures of a dark-frame correction and the scale, without widgets:
// what the window shows, the export writes and the companion windows read.
#include "imaging/bitmap.h"

#include <QImage>
#include <QSize>
#include <cstdint>

// The area that is processed: the top-left part both pictures share.
QSize image_dimensions(const QImage &dark, const QImage &raw_test);

// scaled := floor(dark * k / 255) over the common area; corrected := raw_test
// minus scaled there, never below zero, and raw_test elsewhere. Buffers of the
// right size that nothing else shares are reused, so a rerun allocates
// nothing. Every allocation is made before either picture is written: on
// "Out of memory" both are left as they were.
void scale_and_subtract(const QImage &dark, const QImage &raw_test, std::uint8_t k, QImage &scaled,
                        QImage &corrected);

// What a change of the model changed, for those that show it.
enum class ShownChange { dark, test, scale };

// The model keeps one rule: whenever both pictures are loaded, the scaled
// dark frame and the corrected image are those of the current pair at the
// current scale. Each change computes them at once; a change that fails
// (out of memory) changes nothing.
class DarkCorrection {
public:
    // A picture from a successful load; it counts as loaded from then on.
    void set_dark(QImage dark);
    void set_test(QImage raw_test);
    void set_scale(std::uint8_t k);

    const QImage &dark() const { return dark_; }
    const QImage &raw_test() const { return raw_test_; }
    // Null until both pictures are loaded.
    const QImage &scaled() const { return scaled_; }
    const QImage &corrected() const { return corrected_; }
    std::uint8_t scale() const { return k_; }
    bool dark_loaded() const { return dark_loaded_; }
    bool test_loaded() const { return test_loaded_; }
    bool both_loaded() const { return dark_loaded_ && test_loaded_; }
    QSize common_size() const { return image_dimensions(dark_, raw_test_); }

private:
    QImage dark_;
    QImage raw_test_;
    QImage scaled_;
    QImage corrected_;
    std::uint8_t k_ = 255;
    bool dark_loaded_ = false;
    bool test_loaded_ = false;
};
