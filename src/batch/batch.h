#pragma once
// A night of light frames calibrated with one master dark frame, without
// widgets: each light read, given its own best scale (or one fixed scale),
// corrected by the sample rule and written to an output folder, one light at
// a time per worker. The window and the command line only drive it.
#include "formats/picture_file.h"
#include "imaging/dark_correction.h"
#include "imaging/picture.h"
#include "platform/system_file.h"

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
    // None: each light gets the best scale the scale analysis finds for it,
    // up to max_scale (k; 765 is 300 %, as far as the analysis looks).
    std::optional<std::uint8_t> fixed_scale;
    int max_scale = highest_correction_scale;
    // Added to every corrected sample before the clip at zero, for lights
    // whose sky lies near zero; whole ADU for integer lights.
    double output_pedestal = 0.0;
    // Float lights keep corrected samples below zero (integer ones cannot).
    bool clip_float = true;
    QString output_folder;
    // The table's file in the output folder, written again as each light
    // finishes (a shard's is scales-I-of-N.tsv); empty for none.
    QString table_name = QStringLiteral("scales.tsv");
    bool overwrite = false;
    QStringList lights;
};

// What became of one light: a row of the table scales.tsv.
struct FrameRow {
    QString file; // the light's path as given
    bool calibrated = false;
    // The scale applied, k of 255 (past 255 past 100 %); none when the light
    // failed before one was chosen.
    std::optional<int> k;
    // Written by an earlier run of this batch (same dark frame) and kept:
    // the scale is its file's own.
    bool kept = false;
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

// A light read, scaled, corrected and written, all but the wait for its
// file to reach the disk and its rename into place (finish_light()).
struct WrittenLight {
    FrameRow row; // "ok" only once its file is in place
    std::optional<PendingPictureFile> output; // none when the light failed or was kept
};

// Syncs the light's file and puts it in place: the row as calibrate() gives
// it. A failure there fails the light, with its reason. Never throws.
FrameRow finish_light(WrittenLight light);

class Batch {
public:
    // Reads the dark frame and checks the lights' names against the output
    // folder. Throws, before anything is written, "Cannot open file ...",
    // the dark frame's read error, or the refusal of a folder that holds a
    // light (also through a link) or of two lights that would be written
    // under one name.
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
    // A light of another size, kind or mosaic than the dark frame fails and
    // nothing is written for it. An output that is the dark frame, the bias
    // frame or a light (by any name or link) is never written. An output this
    // batch wrote before with the same dark frame is kept, without
    // --overwrite, and its row read back from its cards.
    FrameRow calibrate(int index) const;
    // The same in two steps: all but the sync and rename of the light's
    // file, which finish_light() does (on another thread, as it may).
    WrittenLight write_light(int index) const;

private:
    void check_lights() const;
    void check_output_pedestal() const;
    void note_inputs();
    // What an existing output is to this batch: one of its inputs (the
    // role's words), else empty.
    QString input_role(const QString &output) const;
    // The row of a light whose output an earlier run wrote; none when the
    // file does not say it was this batch's.
    std::optional<FrameRow> kept_row(int index, const QString &output) const;

    BatchSettings settings_;
    Picture dark_;
    Bias bias_;
    // A float dark frame and bias as 16-bit lights read them, made once.
    WorkingPair forms_for_16_bits_;
    QString dark_file_name_;
    // The files the batch reads, by identity, with their roles' words.
    std::vector<std::pair<FileIdentity, QString>> inputs_;
    // The dark frame has a level of its own above zero (no bias in force).
    bool dark_has_level_ = false;
};

// Calibrates every light on `workers` threads (one light per worker at a
// time; a thread the system will not start leaves its share to the others,
// or to the calling thread). Each worker's last file is synced and put in
// place on a thread of its own while the worker goes on with its next light
// (or by the worker, where the system gives no thread). `done` is called
// with each row once its light's file is in place and scales.tsv lists it,
// one call at a time, on a thread of the batch's (the table is written again
// as each light finishes; a failure to write it is left to the last write).
// Lights not yet started when `cancel` becomes true are left out: their rows
// stay empty (status ""); those started are finished, their files whole.
// Returns the rows in the order of the lights.
std::vector<FrameRow> run_batch(const Batch &batch, int workers, const std::atomic<bool> &cancel,
                                const std::function<void(int index, const FrameRow &row)> &done);
// The same for the lights of the given indices only (a shard of the night),
// returning their rows in the order given.
std::vector<FrameRow> run_batch(const Batch &batch, const std::vector<int> &indices, int workers,
                                const std::atomic<bool> &cancel,
                                const std::function<void(int index, const FrameRow &row)> &done);

// Writes FOLDER/scales.tsv: a header row, then a row per light in the order
// given (lights that were never started are left out). Written through a
// temporary file renamed into place. A field holding a tab or a line break,
// or beginning with a double quote, is put in double quotes, its quotes
// doubled, as CSV readers expect; a file name is written as its own bytes. Throws "Cannot
// create file ...".
void write_scales_table(const QString &folder, const std::vector<FrameRow> &rows);
// The same under another file name in the folder (a shard's table).
void write_scales_table(const QString &folder, const QString &file_name, const std::vector<FrameRow> &rows);

// The table's text as written: its header line, and the line of one row,
// each ending in a line break.
QByteArray scales_table_header();
QByteArray scales_table_line(const FrameRow &row);
