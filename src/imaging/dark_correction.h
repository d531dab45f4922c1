#pragma once
// The pictures of a dark-frame correction and the scale, without widgets:
// what the window shows, the export writes and the companion windows read.
#include "imaging/bitmap.h"
#include "imaging/dark_kernel.h"
#include "imaging/picture.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>

// The area that is processed: the top-left part both pictures share.
QSize image_dimensions(const QImage &dark, const QImage &raw_test);

// scaled := floor(dark * k / 255) over the common area; corrected := raw_test
// minus scaled there, never below zero, and raw_test elsewhere. Buffers of the
// right size that nothing else shares are reused, so a rerun allocates
// nothing. Every allocation is made before either picture is written: on
// "Out of memory" both are left as they were.
void scale_and_subtract(const QImage &dark, const QImage &raw_test, std::uint8_t k, QImage &scaled,
                        QImage &corrected);
// The same for pictures of one kind of samples (type and channels), each by
// its own rule in dark_kernel.h; 8-bit colour pictures go the way above.
void scale_and_subtract(const Picture &dark, const Picture &raw_test, std::uint8_t k, Picture &scaled,
                        Picture &corrected);

// The camera's bias, taken out of the dark frame before it is scaled: a
// master bias frame (the dark frame's kind and size) or a pedestal in ADU
// for every sample. At most one is in force; a pedestal of 0 is none.
struct Bias {
    Picture frame;
    // The file the bias frame came from, which the export names.
    QString frame_file;
    double pedestal = 0.0;
    // The pedestal is the dark frame's camera black level, which leaves
    // with the dark frame.
    bool black_level = false;

    bool in_force() const { return !frame.is_null() || pedestal != 0.0; }
};

// The same with the bias taken out by the rule over a bias in dark_kernel.h;
// with none in force, exactly the function above.
void scale_and_subtract(const Picture &dark, const Bias &bias, const Picture &raw_test, std::uint8_t k,
                        Picture &scaled, Picture &corrected);

// corrected := light minus the scaled dark frame (over the bias in force, by
// the rule in dark_kernel.h) over the common area, never below zero,
// written over the light's own samples; the light keeps its other samples
// and its origin. For a batch of lights, where a light is not needed once it
// is corrected: no picture-sized buffer is taken. The light must be
// detached and of the dark frame's kind, the bias fit the dark frame.
void subtract_in_place(const Picture &dark, const Bias &bias, Picture &light, std::uint8_t k);
// The same by the batch's rule in dark_kernel.h: a scale up to 300 %, an
// output pedestal, float samples unclipped if asked. Over the common area;
// returns how many samples clipped at zero where the general rule was
// needed, none where it is the rule above (k <= 255, no output pedestal,
// clipped), which runs as subtract_in_place() does.
std::optional<std::uint64_t> correct_in_place(const Picture &dark, const Bias &bias, Picture &light,
                                              const CorrectionRule &rule);

// The picture's kind in a message about a bias: "16-bit colour 6000 x 4000".
QString picture_kind_text(const Picture &picture);

// Refuses a bias that does not fit the dark frame: a bias frame of another
// kind or size, or a pedestal that is not a sample value of the dark
// frame's type. An empty dark frame takes any bias. `bias_is_new` says
// which of the two the message blames. The model checks every change with
// it, and the batch its dark frame and bias before the first light.
void check_bias(const Picture &dark, const Bias &bias, bool bias_is_new);
// Whether check_bias() lets the bias pass.
bool bias_fits(const Picture &dark, const Bias &bias);

// Whether a dark frame and a test image make a pair: one kind of samples,
// a float dark frame with integer samples of as many channels (see
// DarkCorrection), or either empty.
bool can_pair(const Picture &dark, const Picture &raw_test);

// What a new picture put out of the model besides the one it replaced.
struct Displaced {
    // The other picture, closed because the two cannot pair; null for none.
    Picture closed;
    // A bias frame, or a pedestal, that does not fit the new dark frame,
    // dropped; none in force for none.
    Bias dropped_bias;
};

// Buffers for the scaled dark frame and the corrected image, made and
// touched ahead of time on another thread, so that the first pair's
// processing does not first fault in hundreds of MiB of fresh memory on the
// thread that shows it. The model takes them only where they fit.
struct SpareBuffers {
    Picture scaled;
    Picture corrected;
};

// Two pictures of the kind and size of the picture, written once. None for a
// bitmap or an empty picture. Throws "Out of memory".
SpareBuffers spare_buffers_like(const Picture &picture);
// The buffers of the pair the picture makes with a picture of the partner's
// kind: float ones where a float dark frame meets integer samples (the float
// rule), the picture's own kind where both are of it, none where the two
// cannot pair.
SpareBuffers spare_buffers_for_pair(const Picture &picture, bool picture_is_dark, SampleType partner_type,
                                    int partner_channels);

// The pictures a correction computes with (see DarkCorrection).
struct WorkingPair {
    Picture dark;
    Bias bias;
    Picture test;
    // The light's full scale where the dark or bias frame is read as 0..1
    // of it, else 0.
    float dark_full_scale = 0.0f;
    float bias_full_scale = 0.0f;
    float full_scale = 0.0f;
    bool test_taken_as_float = false;
    // An integer dark frame taken as float, beside a float bias frame.
    bool dark_taken_as_float = false;
};

// The pictures a correction computes with: those given, or, for a float
// dark frame with a light (or test image) of integer samples, the light's
// samples taken as float and a dark or bias frame whose finite samples all
// lie within 0..1 read in ADU, times the light's full scale
// (float_pairing.h); for a float bias frame with an integer dark frame and
// light, both taken as float and the bias frame read the same way. `held`
// holds forms made before of these same pictures (a picture taken as
// float, a frame in ADU), which are taken again. Throws "Out of memory".
WorkingPair working_pair(const Picture &dark, const Bias &bias, const Picture &light, const WorkingPair &held = {});
// The same without a light: the dark and bias frames as the float rule reads
// them beside lights of that type (no test picture).
WorkingPair master_forms(const Picture &dark, const Bias &bias, SampleType light_type, const WorkingPair &held = {});

// What a change of the model changed, for those that show it.
enum class ShownChange { dark, test, scale };

// The model keeps one rule: whenever both pictures are loaded, the scaled
// dark frame and the corrected image are those of the current pair at the
// current scale. Each change computes them at once; a change that fails
// (out of memory) changes nothing. Both pictures have one kind of samples:
// a picture of a kind the other cannot pair with closes the other (the
// change says which, see Displaced). An empty picture combines with any. A
// bias in force fits the dark frame: a bias frame of another kind or size,
// or a pedestal its samples cannot hold, is refused and changes nothing; a
// new dark frame that the bias in force does not fit drops that bias. A
// camera raw dark frame's black level is in force as its pedestal while no
// other bias is, and leaves with it.
//
// One mix of kinds pairs: a float dark frame (a stacking program's master)
// with a test image of 8- or 16-bit samples of as many channels. The pair is
// computed by the float rule on the test image's samples taken as float
// (float_pairing.h), into float scaled and corrected pictures. A float bias
// frame fits an integer dark frame of as many channels: with an integer
// test image, the dark frame is then taken as float too. A dark or
// bias frame whose samples all lie within 0..1 is read in ADU, times the
// test image's full scale. The pictures the model gives out (dark_picture(),
// test_picture(), bias()) are those it computes with; each load and count
// is of the pictures as loaded, and a form that changes counts as a new
// picture.
class DarkCorrection {
public:
    // A picture from a successful load; it counts as loaded from then on.
    // The spare buffers are used where the model has none that fit.
    Displaced set_dark(Picture dark, SpareBuffers spare = {});
    Displaced set_test(Picture raw_test, SpareBuffers spare = {});
    // The picture is no longer loaded (nor the dark frame's black level).
    void close_dark();
    void close_test();
    void set_scale(std::uint8_t k);
    // A master bias frame, loaded from `file`, in place of any bias in force.
    void set_bias(Picture frame, const QString &file);
    // A pedestal in ADU in place of any bias in force; 0 clears it.
    void set_pedestal(double adu);
    void clear_bias();
    const Bias &bias() const { return bias_; }
    // How many times the bias in force was set or cleared, as the loads count pictures.
    std::uint64_t bias_changes() const { return bias_changes_; }
    // The test image's full scale where the dark frame, or the bias frame,
    // is read as 0..1 of it (65535 for 16-bit samples), else 0.
    float dark_full_scale() const { return dark_full_scale_; }
    float bias_full_scale() const { return bias_full_scale_; }
    // The pictures as loaded, before any is taken as float or read in ADU.
    const Picture &dark_as_loaded() const { return loaded_dark_; }
    const Picture &test_as_loaded() const { return loaded_test_; }
    const Bias &bias_as_loaded() const { return loaded_bias_; }

    const Picture &dark_picture() const { return dark_; }
    const Picture &test_picture() const { return raw_test_; }
    // Null until both pictures are loaded. The scaled dark frame keeps the
    // dark frame's origin, which its export writes again.
    const Picture &scaled_picture() const { return scaled_; }
    const Picture &corrected_picture() const { return corrected_; }

    // The same pictures as bitmaps, for what works on 8-bit colour only;
    // null for pictures of other samples.
    const QImage &dark() const { return dark_.bitmap(); }
    const QImage &raw_test() const { return raw_test_.bitmap(); }
    const QImage &scaled() const { return scaled_.bitmap(); }
    const QImage &corrected() const { return corrected_.bitmap(); }
    std::uint8_t scale() const { return k_; }
    bool dark_loaded() const { return dark_loaded_; }
    // How many pictures were set so far: a new picture, even at the address
    // of an old one, changes the count.
    std::uint64_t dark_loads() const { return dark_loads_; }
    std::uint64_t test_loads() const { return test_loads_; }
    bool test_loaded() const { return test_loaded_; }
    bool both_loaded() const { return dark_loaded_ && test_loaded_; }
    QSize common_size() const { return dark_.size().boundedTo(raw_test_.size()); }

private:
    void change_bias(Bias bias);
    // The pair to compute with for these pictures as loaded; `same_...`
    // where the picture is the one the model holds, whose forms it reuses.
    WorkingPair working_pair(const Picture &dark, const Bias &bias, const Picture &raw_test, bool same_dark,
                             bool same_bias, bool same_test) const;
    // Takes the pair as the one computed with; cannot fail.
    void take(WorkingPair pair, bool new_dark, bool new_test);
    // scale_and_subtract() into the model's buffers, or the spares where
    // the model's do not fit.
    void scale_and_subtract_with(const WorkingPair &pair, SpareBuffers &spare);

    // As loaded.
    Picture loaded_dark_;
    Picture loaded_test_;
    Bias loaded_bias_;
    // As computed with.
    Picture dark_;
    Picture raw_test_;
    Bias bias_;
    float dark_full_scale_ = 0.0f;
    float bias_full_scale_ = 0.0f;
    float test_full_scale_ = 0.0f;
    bool test_taken_as_float_ = false;
    bool dark_taken_as_float_ = false;
    Picture scaled_;
    Picture corrected_;
    std::uint8_t k_ = 255;
    bool dark_loaded_ = false;
    bool test_loaded_ = false;
    std::uint64_t dark_loads_ = 0;
    std::uint64_t test_loads_ = 0;
    std::uint64_t bias_changes_ = 0;
};
