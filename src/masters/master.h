#pragma once
// A master dark or bias frame made of many frames of one camera, without
// widgets: the frames checked against each other before any work, then
// combined a band of rows at a time by several threads, in bounded memory
// whatever their number, and written as one 32-bit float FITS file in ADU,
// through a temporary file renamed into place.
#include "masters/master_combine.h"
#include "masters/master_frame.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class MasterKind { dark, bias };

struct MasterSettings {
    QStringList frames;
    // A FITS file: .fits, .fit, .fts, or .fz for a tile-compressed one.
    QString output;
    CombineRule rule;
    bool overwrite = false;
    // What IMAGETYP says; none: what the frames' IMAGETYP say.
    std::optional<MasterKind> kind;
};

// Frames whose EXPTIME differ by more than this share of the longest, or
// whose CCD-TEMP differ by more than this many degrees, give a warning.
inline constexpr double exposure_tolerance = 0.01;
inline constexpr double temperature_tolerance_celsius = 1.0;

// The memory the bands of all frames take at once, over all threads; a
// band is at least one row of each frame.
inline constexpr qint64 master_band_bytes = qint64{64} << 20;
// A thread's band where that leaves room: about what a core's share of the
// caches holds.
inline constexpr qint64 cached_band_bytes = qint64{2} << 20;

// What was made.
struct MasterSummary {
    int frames = 0;
    CombineRule rule;
    // Samples rejected (dropped or replaced) of those that were not NaN.
    double rejected_share = 0.0;
};
Q_DECLARE_METATYPE(MasterSummary)

class Master {
public:
    // Checks the settings and the output's name. Throws, before anything is
    // read, the refusal of a wrong option or of an output that exists
    // (without overwrite), is not FITS, or is one of the frames.
    explicit Master(MasterSettings settings);
    ~Master();
    Master(const Master &) = delete;
    Master &operator=(const Master &) = delete;

    const MasterSettings &settings() const { return settings_; }

    // Opens every frame (decoding camera raw and BMP ones, on up to
    // `threads` threads) and checks each against the first: size, channels,
    // mosaic pattern and row order, and IMAGETYP. Throws naming the odd
    // frame, or a frame's read error; nothing is written then. Afterwards,
    // warnings() says what is doubtful but allowed.
    void open_frames(int threads, const std::atomic<bool> &cancel);
    QStringList warnings() const { return warnings_; }
    // The kind IMAGETYP gets: the setting's, else the frames'; none when
    // neither says.
    std::optional<MasterKind> kind() const { return kind_; }

    // Combines the frames band by band on `threads` threads and writes the
    // master, each band into its file as soon as it is made (a .fz master
    // once whole). `progress(done, total)` is called on the calling thread as
    // bands finish. Throws a read or write error, or "cancelled" once
    // `cancel` is set; nothing is written then.
    MasterSummary combine_and_write(int threads, const std::atomic<bool> &cancel,
                                    const std::function<void(int done, int total)> &progress);

private:
    MasterSettings settings_;
    std::vector<std::unique_ptr<MasterFrame>> frames_;
    QStringList warnings_;
    std::optional<MasterKind> kind_;
    // The rule applied: no rejection with fewer than 3 frames.
    CombineRule rule_;
};

// The processors this process may run on.
int available_cores();

// "mean of the samples kept by sigma rejection (3, 3)": the rule in words.
QString combine_rule_text(const CombineRule &rule);
