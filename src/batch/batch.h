#pragma once
// A night of light frames calibrated with one master dark frame, without
// widgets: each light read, given its own best scale (or one fixed scale),
// corrected by the sample rule and written to an output folder, one light at
// a time per worker. The window and the command line only drive it.
#include "imaging/dark_correction.h"
#include "imaging/picture.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct BatchSettings {
    QString dark_path;
    // The camera's bias, kept out of the scaling: a master bias frame's
    // file, or a pedestal in ADU; at most one.
    QString bias_path;
    std::optional<double> pedestal;
    // None: each light gets the best scale the scale analysis finds for it.
    std::optional<std::uint8_t> fixed_scale;
    QString output_folder;
    bool overwrite = false;
    QStringList lights;
};

// What became of one light: a row of the table scales.tsv.
struct FrameRow {
    QString file; // the light's path as given
    bool calibrated = false;
    // The scale applied; none when the light failed before one was chosen.
    std::optional<std::uint8_t> k;
    // From the scale analysis (auto scale only): the equally good scales as
    // k, the noise (sigma) at 0 % and at k, and the share clipped at zero.
    std::optional<int> good_from;
    std::optional<int> good_to;
    std::optional<double> noise_before;
    std::optional<double> noise_after;
    std::optional<double> clipped_share;
    // What the light's header says, as it says it; empty where it is silent.
    QString exposure;
    QString temperature;
    QString date_obs;
    // "ok" (with the scale analysis's advice in short form: "ok: 59.6 %
    // (57.3 to 62.0 %)"), or the error's text, the same the window shows.
    QString status;
};

class Batch {
public:
    // Reads the dark frame and checks the lights' names against the output
    // folder. Throws, before anything is written, "Cannot open file ...",
    // the dark frame's read error, or the refusal of a folder that holds a
    // light or of two lights that would be written under one name.
    explicit Batch(BatchSettings settings);
    // The same with the dark frame and the bias already loaded (the
    // window's); settings.dark_path names the dark frame's file.
    Batch(BatchSettings settings, Picture dark, Bias bias);

    const BatchSettings &settings() const { return settings_; }
    int frame_count() const { return int(settings_.lights.size()); }
    // The file light `index` is written to: the light's own name in the
    // output folder, with ".fits" in place of a camera raw file's extension.
    QString output_path(int index) const;

    // Makes the output folder where it is missing. Throws "Cannot create
    // folder ...".
    void prepare_output_folder() const;

    // Reads, scales, corrects and writes light `index`. Never throws: a
    // failure is the row's status. Safe to call for different lights at once.
    // Once `cancel` is set, a light's long read (a camera raw file's
    // decode) stops and the row says so.
    FrameRow calibrate(int index, const std::atomic<bool> *cancel = nullptr) const;

private:
    void check_lights() const;

    BatchSettings settings_;
    Picture dark_;
    Bias bias_;
    QString dark_file_name_;
};

// Calibrates every light on `workers` threads (one light per worker at a
// time; a thread the system will not start leaves its share to the others,
// or to the calling thread), calling `done` with each row as its light
// finishes, one call at a time, on the worker's thread. Lights not yet
// started when `cancel` becomes true, and those whose read it stopped, are
// left out: their rows stay empty (status ""). Returns the rows in the order of the lights.
std::vector<FrameRow> run_batch(const Batch &batch, int workers, const std::atomic<bool> &cancel,
                                const std::function<void(int index, const FrameRow &row)> &done);

// Writes FOLDER/scales.tsv: a header row, then a row per light in the order
// given (lights that were never started are left out). Written through a
// temporary file renamed into place. Throws "Cannot create file ...".
void write_scales_table(const QString &folder, const std::vector<FrameRow> &rows);
