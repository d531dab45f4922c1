#include "batch/batch.h"

#include "analysis/scale_advice.h"
#include "analysis/scale_analysis.h"
#include "formats/picture_file.h"
#include "formats/raw_file.h"
#include "imaging/dark_correction.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/system_file.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>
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
ScaleAdvice advice_for(const Picture &dark, const Bias &bias, const Picture &light, FrameRow &row)
{
    const std::unique_ptr<ScalePass> pass = scale_pass(dark, bias, light);
    const std::atomic<bool> never(false);
    for (int part = 0; part < pass->part_count(); ++part)
        pass->run_part(part, never);
    const ScaleCurves curves = pass->curves();
    const ScaleAdvice advice = scale_advice(curves);
    row.good_from = advice.good_from;
    row.good_to = advice.good_to;
    row.noise_before = curves.sigma(0);
    row.noise_after = curves.sigma(point_of_scale(advice.best));
    row.clipped_share = advice.clipped_share_at_best;
    return advice;
}

QString canonical_folder_of(const QString &path) { return QFileInfo(path).absoluteDir().canonicalPath(); }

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
    bias_ = std::move(bias);
}

Batch::Batch(BatchSettings settings, Picture dark, Bias bias)
    : settings_(std::move(settings)), dark_(std::move(dark)), bias_(std::move(bias)),
      dark_file_name_(QFileInfo(settings_.dark_path).fileName())
{
    check_lights();
    if (dark_.is_null())
        throw batch_dark_is_empty(settings_.dark_path);
}

void Batch::check_lights() const
{
    const QString folder = QFileInfo(settings_.output_folder).canonicalFilePath();
    QHash<QString, QString> by_name;
    for (const QString &light : settings_.lights) {
        if (!folder.isEmpty() && canonical_folder_of(light) == folder)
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

FrameRow Batch::calibrate(int index, const std::atomic<bool> *cancel) const
{
    FrameRow row;
    row.file = settings_.lights[index];
    try {
        const QString output = output_path(index);
        if (!settings_.overwrite && QFileInfo::exists(output))
            throw batch_output_exists(output);
        Picture light = load_picture(row.file, max_picture_bytes, cancel);
        const QStringList &cards = light.origin().fits_cards;
        row.exposure = first_card_value(cards, {"EXPTIME", "EXPOSURE"});
        row.temperature = first_card_value(cards, {"CCD-TEMP", "SET-TEMP"});
        row.date_obs = first_card_value(cards, {"DATE-OBS"});
        if (light.is_null())
            throw batch_light_is_empty(row.file);
        if (!light.same_kind(dark_))
            throw pictures_cannot_be_combined(sample_kind_text(dark_.sample_type(), dark_.channels()),
                                              settings_.dark_path,
                                              sample_kind_text(light.sample_type(), light.channels()), row.file,
                                              false);
        std::optional<ScaleAdvice> advice;
        if (!settings_.fixed_scale)
            advice = advice_for(dark_, bias_, light, row);
        const std::uint8_t k = advice ? advice->best : *settings_.fixed_scale;
        row.k = k;
        subtract_in_place(dark_, bias_, light, k);
        const ScaleNote note{int_percent(k), k, dark_file_name_,
                             bias_.frame.is_null() ? QString() : QFileInfo(bias_.frame_file).fileName(),
                             bias_.frame.is_null() ? bias_.pedestal : 0.0, ScaleNote::Result::corrected_image};
        save_picture(output, light, note);
        row.calibrated = true;
        // With the analysis's range and warnings in short form.
        row.status = advice ? QStringLiteral("ok: ") + advice_status_text(*advice) : QStringLiteral("ok");
    } catch (...) {
        row.status = exception_message(std::current_exception());
    }
    return row;
}

std::vector<FrameRow> run_batch(const Batch &batch, int workers, const std::atomic<bool> &cancel,
                                const std::function<void(int, const FrameRow &)> &done)
{
    std::vector<FrameRow> rows(std::size_t(batch.frame_count()));
    std::atomic<int> next(0);
    std::mutex reporting;
    const auto work = [&] {
        for (int index = next++; index < batch.frame_count() && !cancel.load(); index = next++) {
            FrameRow row = batch.calibrate(index, &cancel);
            if (!row.calibrated && cancel.load())
                break;
            const std::lock_guard lock(reporting);
            rows[std::size_t(index)] = std::move(row);
            done(index, rows[std::size_t(index)]);
        }
    };
    // Nothing may throw once a worker runs but the start of the next one;
    // a worker the system will not start leaves its lights to the others.
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(std::max(workers - 1, 0)));
    for (int w = 1; w < workers; ++w) {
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
    return k ? general_number_text(int_percent(*k)) : QString();
}

// A field of the table holds no tab or line break: an error text that has
// one gets a blank in its place.
QString field(QString text)
{
    for (QChar &c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

} // namespace

void write_scales_table(const QString &folder, const std::vector<FrameRow> &rows)
{
    QByteArray table = "file\tk\tpercent\tgood_from_percent\tgood_to_percent\tnoise_before\tnoise_after\t"
                       "clipped_percent\tEXPTIME\tCCD-TEMP\tDATE-OBS\tstatus\n";
    for (const FrameRow &row : rows) {
        if (row.status.isEmpty())
            continue; // never started
        const QStringList fields = {
            field(row.file),
            row.k ? QString::number(*row.k) : QString(),
            row.k ? general_number_text(int_percent(*row.k)) : QString(),
            optional_percent(row.good_from),
            optional_percent(row.good_to),
            optional_number(row.noise_before, 'g', 6),
            optional_number(row.noise_after, 'g', 6),
            row.clipped_share ? QString::number(*row.clipped_share * 100, 'g', 6) : QString(),
            field(row.exposure),
            field(row.temperature),
            field(row.date_obs),
            field(row.status),
        };
        table += fields.join(u'\t').toUtf8() + '\n';
    }
    const QString path = QDir(folder).filePath(QStringLiteral("scales.tsv"));
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return device.write(table) == table.size(); }))
        throw cannot_create_file(path, *failure);
}
