#include "batch/batch.h"
#include "batch/batch_scale.h"

#include "analysis/scale_advice.h"
#include "analysis/dark_floor.h"
#include "analysis/scale_analysis.h"
#include "formats/fits_file.h"
#include "formats/picture_file.h"
#include "formats/raw_file.h"
#include "imaging/dark_correction.h"
#include "imaging/float_pairing.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "platform/system_file.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <mutex>
#include <numeric>
#include <new>
#include <system_error>
#include <thread>

namespace {

// The first of the cards' values under these keywords, as the card writes
// it; empty where the header is silent.
QString first_card_value(const QStringList &cards, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (const auto value = fits_card_value(cards, QString::fromLatin1(key)))
            return *value;
    return QString();
}

// The scale analysis of one pair, of the dark current over the bias in
// force, on the calling thread alone: a batch keeps its workers busy with
// lights, not with parts of one.
ScaleCurves curves_for(const Picture &dark, const Bias &bias, const Picture &light)
{
    const std::unique_ptr<ScalePass> pass = scale_pass(dark, bias, light, Pairing::automatic, PassThreads::one);
    const std::atomic<bool> never(false);
    for (int part = 0; part < pass->part_count(); ++part)
        pass->run_part(part, never);
    return pass->curves();
}

QString canonical_folder_of(const QString &path) { return QFileInfo(path).absoluteDir().canonicalPath(); }

// The folder of the file a light's name leads to, links followed.
QString canonical_target_folder_of(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

// A mosaic's colours at the picture's top-left, whatever order its file
// stored its rows in: BAYERPAT names the first row stored, which for a FITS
// file stored bottom row first is the picture's last row (of the other
// colour row where the height is even). Empty for a picture that is not a
// mosaic.
QString top_left_pattern(const Picture &picture)
{
    const QString &pattern = picture.origin().bayer_pattern;
    const bool stored_upwards = picture.origin().kind == FileKind::fits && !fits_rows_run_down(picture.origin());
    if (pattern.size() == 4 && stored_upwards && picture.height() % 2 == 0)
        return pattern.sliced(2) + pattern.first(2);
    return pattern;
}

// Two mosaics whose colours do not fall on the same samples. A frame that
// names no mosaic (a master that left BAYERPAT out) is taken as it comes.
bool mosaics_differ(const Picture &a, const Picture &b)
{
    const QString first = top_left_pattern(a);
    const QString second = top_left_pattern(b);
    return !first.isEmpty() && !second.isEmpty() && first != second;
}

// A mosaic's pattern in a message: "the colour mosaic RGGB at its top-left".
QString mosaic_text(const Picture &picture)
{
    return QStringLiteral("the colour mosaic %1 at its top-left").arg(top_left_pattern(picture));
}

// The name a light's result is written under: its own, but a camera raw
// file, which cannot be written, gives a FITS file ("IMG_0001.CR2" gives
// "IMG_0001.fits").
QString output_name(const QString &light)
{
    const QFileInfo info(light);
    if (raw_file_extensions().contains(info.suffix().toLower()))
        return info.completeBaseName() + QStringLiteral(".fits");
    return info.fileName();
}

} // namespace

bool dark_has_level(const Picture &dark, const Bias &bias) { return !bias.in_force() && dark_floor(dark).has_value(); }

BatchScale batch_scale(const ScaleCurves &curves, bool dark_has_level, int max_scale)
{
    BatchScale chosen{scale_advice(curves), 0};
    ScaleAdvice &advice = chosen.advice;
    advice.dark_has_level = dark_has_level;
    chosen.k = advice.drop_is_chance ? 0 : std::clamp(advice.lowest, 0, std::min(max_scale, highest_scale));
    advice.clipped_share_at_best = curves.clipped_share_at(std::min(chosen.k, full_scale));
    advice.clips_much = advice.clipped_share_at_best - advice.clipped_share_at_zero > clipped_share_limit;
    return chosen;
}

double percent_of_scale(int k) { return k <= full_scale ? int_percent(k) : k * 100.0 / full_scale; }

Batch::Batch(BatchSettings settings)
    : settings_(std::move(settings))
{
    // Checked before the dark frame is read, which can take a while.
    check_lights();
    dark_ = load_picture(settings_.dark_path);
    if (dark_.is_null())
        throw batch_dark_is_empty(settings_.dark_path);
    dark_file_name_ = QFileInfo(settings_.dark_path).fileName();
    // The model's own checks: a bias frame of the dark frame's kind and
    // size, a pedestal its samples can hold.
    Bias bias;
    if (!settings_.bias_path.isEmpty())
        bias = Bias{load_picture(settings_.bias_path), settings_.bias_path, 0.0};
    else if (settings_.pedestal)
        bias.pedestal = *settings_.pedestal;
    else if (const auto black = camera_black_level(dark_.origin()))
        bias.pedestal = *black; // a camera raw file's black level is its bias
    check_bias(dark_, bias, true);
    if (!bias.frame.is_null() && mosaics_differ(bias.frame, dark_))
        throw batch_bias_mosaic_differs(settings_.bias_path, mosaic_text(bias.frame), settings_.dark_path,
                                        mosaic_text(dark_));
    bias_ = std::move(bias);
    note_inputs();
    check_output_pedestal();
    dark_has_level_ = dark_has_level(dark_, bias_);
    forms_for_16_bits_ = master_forms(dark_, bias_, SampleType::uint16);
}

Batch::Batch(BatchSettings settings, Picture dark, Bias bias)
    : settings_(std::move(settings)), dark_(std::move(dark)), bias_(std::move(bias)),
      dark_file_name_(QFileInfo(settings_.dark_path).fileName())
{
    check_lights();
    if (dark_.is_null())
        throw batch_dark_is_empty(settings_.dark_path);
    note_inputs();
    check_output_pedestal();
    dark_has_level_ = dark_has_level(dark_, bias_);
    forms_for_16_bits_ = master_forms(dark_, bias_, SampleType::uint16);
}

void Batch::note_inputs()
{
    const auto note = [&](const QString &path, const QString &role) {
        if (const auto identity = file_identity(path))
            inputs_.emplace_back(*identity, role);
    };
    note(settings_.dark_path, QStringLiteral("the dark frame"));
    note(settings_.bias_path.isEmpty() ? bias_.frame_file : settings_.bias_path, QStringLiteral("the bias frame"));
    for (const QString &light : settings_.lights)
        note(light, QStringLiteral("the light \"%1\"").arg(shown_file_name(light)));
    // The table is replaced through any link that names it: never an input.
    const QString table = QDir(settings_.output_folder).filePath(QStringLiteral("scales.tsv"));
    if (const QString role = input_role(table); !role.isEmpty())
        throw batch_output_is_input(table, role);
}

void Batch::check_output_pedestal() const
{
    const double p = settings_.output_pedestal;
    const double largest = dark_.sample_type() == SampleType::uint8 ? 255.0 : 65535.0;
    const bool holds = dark_.sample_type() == SampleType::float32 ? std::isfinite(p) && std::isfinite(float(p))
                                                                   : p >= 0.0 && p <= largest && p == std::floor(p);
    if (!holds)
        throw batch_output_pedestal_does_not_fit(QString::number(p, 'g', 15),
                                                 sample_kind_text(dark_.sample_type(), dark_.channels()));
}

QString Batch::input_role(const QString &output) const
{
    const auto identity = file_identity(output);
    if (!identity)
        return QString();
    for (const auto &[input, role] : inputs_)
        if (input == *identity)
            return role;
    return QString();
}

std::optional<FrameRow> Batch::kept_row(int index, const QString &output) const
{
    Picture written;
    try {
        written = load_picture(output);
    } catch (const QuarnelError &) {
        return std::nullopt; // not a whole picture of ours: left as it is, and said so
    }
    const PictureOrigin &origin = written.origin();
    int k = -1;
    QString dark_name;
    bool whole_name = true;
    // Our own cards are among the cards as written (the picture's own cards
    // leave them out, so that an export does not repeat them).
    if (const auto value = fits_card_value(origin.header_lines, QString::fromLatin1(fits_scale_key))) {
        bool number = false;
        k = value->toInt(&number);
        if (!number)
            k = -1;
        dark_name = fits_card_value(origin.header_lines, QString::fromLatin1(fits_dark_file_key)).value_or(QString());
        if (dark_name.endsWith(u'&')) { // a long name goes on in CONTINUE cards: its start is compared
            dark_name.chop(1);
            whole_name = false;
        }
    } else {
        // A TIFF file's description says it in words (scale_note_text()).
        static const QRegularExpression note(
            QStringLiteral("^Image description: Quarnel: dark frame (.*) scaled to \\S+ % \\(k = (\\d+) of 255\\)"));
        for (const QString &line : origin.header_lines)
            if (const QRegularExpressionMatch match = note.match(line); match.hasMatch()) {
                dark_name = match.captured(1);
                k = match.captured(2).toInt();
            }
    }
    const bool same_dark = whole_name ? dark_file_name_ == dark_name : dark_file_name_.startsWith(dark_name);
    if (k < 0 || k > highest_correction_scale || dark_name.isEmpty() || !same_dark)
        return std::nullopt;
    FrameRow row;
    row.file = settings_.lights[index];
    row.k = k;
    row.kept = true;
    row.calibrated = true;
    const QStringList &cards = origin.fits_cards;
    row.exposure = first_card_value(cards, {"EXPTIME", "EXPOSURE"});
    row.temperature = first_card_value(cards, {"CCD-TEMP", "SET-TEMP"});
    row.date_obs = first_card_value(cards, {"DATE-OBS"});
    row.status = QStringLiteral("ok: kept from an earlier run, %1").arg(scale_percent_text(k));
    return row;
}

void Batch::check_lights() const
{
    const QString folder = QFileInfo(settings_.output_folder).canonicalFilePath();
    // Names compare as their bytes: names that are not UTF-8 stay apart.
    QHash<QString, QString> by_name;
    for (const QString &light : settings_.lights) {
        if (!folder.isEmpty() && (canonical_folder_of(light) == folder || canonical_target_folder_of(light) == folder))
            throw batch_folder_holds_light(settings_.output_folder, light);
        const QString name = output_name(light);
        if (const auto other = by_name.constFind(name); other != by_name.cend())
            throw batch_lights_share_name(*other, light);
        by_name.insert(name, light);
    }
}

QString Batch::output_path(int index) const
{
    return QDir(settings_.output_folder).filePath(output_name(settings_.lights[index]));
}

void Batch::prepare_output_folder() const
{
    if (const auto failure = make_folders(settings_.output_folder))
        throw QuarnelError(*failure);
}

FrameRow Batch::calibrate(int index) const { return finish_light(write_light(index)); }

FrameRow finish_light(WrittenLight light)
{
    if (light.output) {
        try {
            light.output->finish();
            light.row.calibrated = true;
        } catch (...) {
            light.row.calibrated = false;
            light.row.status = exception_message(std::current_exception());
        }
    }
    return std::move(light.row);
}

WrittenLight Batch::write_light(int index) const
{
    WrittenLight written;
    FrameRow &row = written.row;
    row.file = settings_.lights[index];
    try {
        const QString output = output_path(index);
        if (const QString role = input_role(output); !role.isEmpty())
            throw batch_output_is_input(output, role);
        if (!settings_.overwrite && file_identity(output)) {
            if (std::optional<FrameRow> kept = kept_row(index, output)) {
                written.row = std::move(*kept);
                return written;
            }
            throw batch_output_exists(output);
        }
        Picture light = load_picture(row.file);
        const QStringList &cards = light.origin().fits_cards;
        row.exposure = first_card_value(cards, {"EXPTIME", "EXPOSURE"});
        row.temperature = first_card_value(cards, {"CCD-TEMP", "SET-TEMP"});
        row.date_obs = first_card_value(cards, {"DATE-OBS"});
        if (light.is_null())
            throw batch_light_is_empty(row.file);
        if (!(light.same_kind(dark_) || pairs_by_float_rule(dark_, light)) || light.size() != dark_.size())
            throw batch_light_does_not_fit(row.file, picture_kind_text(light), settings_.dark_path,
                                           picture_kind_text(dark_));
        if (mosaics_differ(light, dark_))
            throw batch_light_does_not_fit(row.file, mosaic_text(light), settings_.dark_path, mosaic_text(dark_));
        // A float master with integer lights: the light's samples taken as
        // float, the master in ADU, the result written as float.
        const bool integer_light = light.sample_type() != SampleType::float32;
        WorkingPair pair = working_pair(dark_, bias_, light,
                                        light.sample_type() == SampleType::uint16 ? forms_for_16_bits_ : WorkingPair());
        light = Picture();
        std::optional<ScaleAdvice> advice;
        std::optional<ScaleCurves> curves;
        int k = 0;
        if (settings_.fixed_scale) {
            k = *settings_.fixed_scale;
        } else {
            curves = curves_for(pair.dark, pair.bias, pair.test);
            const BatchScale chosen = batch_scale(*curves, dark_has_level_, settings_.max_scale);
            advice = chosen.advice;
            k = chosen.k;
            row.good_from = advice->good_from;
            row.good_to = advice->good_to;
            row.noise_before = curves->sigma(0);
            row.noise_after = curves->sigma(point_of_scale(k));
            row.clipped_share = advice->clipped_share_at_best;
        }
        row.k = k;
        const CorrectionRule rule{k, settings_.output_pedestal, integer_light || settings_.clip_float};
        if (const std::optional<std::uint64_t> clipped = correct_in_place(pair.dark, pair.bias, pair.test, rule);
            clipped && advice) {
            // The curves count clipping up to 100 % and without a pedestal;
            // the correction counted it as it was done.
            const double samples = double(pair.test.width()) * pair.test.height() * pair.test.channels();
            row.clipped_share = samples > 0 ? double(*clipped) / samples : 0.0;
            advice->clipped_share_at_best = *row.clipped_share;
            advice->clips_much = advice->clipped_share_at_best - advice->clipped_share_at_zero > clipped_share_limit;
        }
        ScaleNote note{percent_of_scale(k), k, dark_file_name_,
                       bias_.frame.is_null() ? QString() : QFileInfo(bias_.frame_file).fileName(),
                       bias_.frame.is_null() ? bias_.pedestal : 0.0, ScaleNote::Result::corrected_image};
        note.output_pedestal = settings_.output_pedestal;
        note.float_rule = pair.test_taken_as_float;
        written.output = write_picture_file(output, pair.test, note);
        // With the analysis's range and warnings in short form; calibrated
        // once the file is in place.
        row.status = advice ? QStringLiteral("ok: ") + advice_status_text(*advice, k) : QStringLiteral("ok");
    } catch (...) {
        written.output.reset();
        row.status = exception_message(std::current_exception());
    }
    return written;
}

std::vector<FrameRow> run_batch(const Batch &batch, int workers, const std::atomic<bool> &cancel,
                                const std::function<void(int, const FrameRow &)> &done)
{
    std::vector<int> all(std::size_t(batch.frame_count()));
    std::iota(all.begin(), all.end(), 0);
    return run_batch(batch, all, workers, cancel, done);
}

std::vector<FrameRow> run_batch(const Batch &batch, const std::vector<int> &indices, int workers,
                                const std::atomic<bool> &cancel,
                                const std::function<void(int, const FrameRow &)> &done)
{
    const int count = int(indices.size());
    std::vector<FrameRow> rows(indices.size());
    std::atomic<int> next(0);
    std::mutex reporting;
    const auto finish = [&](int slot, WrittenLight &light) {
        FrameRow row = finish_light(std::move(light));
        const std::lock_guard lock(reporting);
        rows[std::size_t(slot)] = std::move(row);
        // Listed once its file is in place, before it is reported: a night
        // cut short keeps the table of every light whose file is whole. A
        // write that fails (or runs out of memory) is left to the last one,
        // which says so.
        if (!batch.settings().table_name.isEmpty()) {
            try {
                write_scales_table(batch.settings().output_folder, batch.settings().table_name, rows);
            } catch (...) {
            }
        }
        done(indices[std::size_t(slot)], rows[std::size_t(slot)]);
    };
    const auto work = [&] {
        // Each light's picture in the memory of the one before.
        const PictureMemoryKeeper keeper;
        // The worker's last light while its file is synced and renamed: at
        // most one, so that a worker holds no more than its light's picture
        // and the files waiting for the disk stay few.
        int finishing_slot = -1;
        WrittenLight finishing_light;
        std::thread finisher;
        for (int slot = next++; slot < count && !cancel.load(); slot = next++) {
            WrittenLight light = batch.write_light(indices[std::size_t(slot)]);
            if (finisher.joinable())
                finisher.join();
            finishing_slot = slot;
            finishing_light = std::move(light);
            try {
                finisher = std::thread([&] { finish(finishing_slot, finishing_light); });
            } catch (const std::system_error &) {
                finish(finishing_slot, finishing_light); // no thread to be had: done here instead
            }
        }
        if (finisher.joinable())
            finisher.join();
    };
    // Nothing may throw once a worker runs but the start of the next one;
    // a worker the system will not start leaves its lights to the others.
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(std::max(std::min(workers, count) - 1, 0)));
    for (int w = 1; w < std::min(workers, count); ++w) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    return rows;
}

namespace {

QString optional_number(const std::optional<double> &value, char format, int precision)
{
    return value ? QString::number(*value, format, precision) : QString();
}

QString optional_percent(const std::optional<int> &k)
{
    return k ? general_number_text(percent_of_scale(*k)) : QString();
}

// A field as a TSV reader (Python's csv, pandas, a spreadsheet) takes it:
// as it is, or in double quotes, its own doubled, where it holds a tab or a
// line break or begins with a quote. A quote inside a field is read as it
// stands, so the error texts keep theirs.
QByteArray field(const QByteArray &text)
{
    if (!text.contains('\t') && !text.contains('\n') && !text.contains('\r') && !text.startsWith('"'))
        return text;
    return '"' + QByteArray(text).replace('"', "\"\"") + '"';
}

QByteArray field(const QString &text) { return field(text.toUtf8()); }

} // namespace

QByteArray scales_table_header()
{
    return "file\tk\tpercent\tgood_from_percent\tgood_to_percent\tnoise_before\tnoise_after\t"
           "clipped_percent\tEXPTIME\tCCD-TEMP\tDATE-OBS\tstatus\n";
}

QByteArray scales_table_line(const FrameRow &row)
{
    const QList<QByteArray> fields = {
        field(file_name_bytes(row.file)),
        row.k ? QByteArray::number(*row.k) : QByteArray(),
        field(optional_percent(row.k)),
        field(optional_percent(row.good_from)),
        field(optional_percent(row.good_to)),
        field(optional_number(row.noise_before, 'g', 6)),
        field(optional_number(row.noise_after, 'g', 6)),
        row.clipped_share ? QByteArray::number(*row.clipped_share * 100, 'g', 6) : QByteArray(),
        field(row.exposure),
        field(row.temperature),
        field(row.date_obs),
        field(row.status),
    };
    return fields.join('\t') + '\n';
}

void write_scales_table(const QString &folder, const std::vector<FrameRow> &rows)
{
    write_scales_table(folder, QStringLiteral("scales.tsv"), rows);
}

void write_scales_table(const QString &folder, const QString &file_name, const std::vector<FrameRow> &rows)
{
    QByteArray table = scales_table_header();
    for (const FrameRow &row : rows) {
        if (row.status.isEmpty())
            continue; // never started
        table += scales_table_line(row);
    }
    const QString path = QDir(folder).filePath(file_name);
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return device.write(table) == table.size(); }))
        throw cannot_create_file(path, *failure);
}
