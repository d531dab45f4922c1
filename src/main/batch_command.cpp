#include "main/batch_command.h"

#include "batch/batch.h"
#include "batch/shard.h"
#include "platform/errors.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <thread>

namespace {

const QString dark_option = QStringLiteral("dark");
const QString scale_option = QStringLiteral("scale");
const QString out_option = QStringLiteral("out");
const QString overwrite_option = QStringLiteral("overwrite");
const QString shard_option = QStringLiteral("shard");
const QString merge_option = QStringLiteral("merge-tables");

void say(const QString &line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

// The scale the percentage box gives for the same text: the same number
// check and the same k. None for "auto". A command line's text is complete
// as typed, so zeros after the point, which the box waits on ("60.0" may
// yet become "60.05"), are taken as the number they end.
std::optional<std::uint8_t> scale_of_text(const QString &text)
{
    if (text == u"auto")
        return std::nullopt;
    QString complete = text;
    if (complete.contains(u'.') || complete.contains(u',')) {
        while (complete.endsWith(u'0'))
            complete.chop(1);
        if (complete.endsWith(u'.') || complete.endsWith(u','))
            complete.chop(1);
    }
    const NumberCheck check = is_number(complete);
    if (!check.accepted || text.isEmpty())
        throw batch_scale_not_understood(text);
    return percent_int(number_from_text(check.text)).scale;
}

BatchSettings settings_of(const QCommandLineParser &command_line)
{
    BatchSettings settings;
    settings.dark_path = command_line.value(dark_option);
    if (settings.dark_path.isEmpty())
        throw batch_needs(QStringLiteral("--dark DARK, the master dark frame"));
    settings.output_folder = command_line.value(out_option);
    if (settings.output_folder.isEmpty())
        throw batch_needs(QStringLiteral("--out FOLDER, the folder the calibrated lights are written to"));
    settings.lights = command_line.positionalArguments();
    if (settings.lights.isEmpty())
        throw batch_needs(QStringLiteral("at least one LIGHT to calibrate"));
    const QString bias = command_line.value(QStringLiteral("bias"));
    const QString pedestal = command_line.value(QStringLiteral("pedestal"));
    if (!bias.isEmpty() && !pedestal.isEmpty())
        throw batch_bias_or_pedestal();
    settings.bias_path = bias;
    if (!pedestal.isEmpty()) {
        bool number = false;
        settings.pedestal = pedestal.toDouble(&number);
        if (!number)
            throw batch_pedestal_not_understood(pedestal);
    }
    if (command_line.isSet(scale_option))
        settings.fixed_scale = scale_of_text(command_line.value(scale_option));
    settings.overwrite = command_line.isSet(overwrite_option);
    return settings;
}

} // namespace

void declare_batch_options(QCommandLineParser &command_line)
{
    command_line.addOptions({
        {QStringLiteral("batch"), QStringLiteral("Calibrates every LIGHT named after the options with the dark "
                                                 "frame, without a window.")},
        {dark_option, QStringLiteral("The master dark frame of a --batch run."), QStringLiteral("DARK")},
        {scale_option,
         QStringLiteral("auto (the default) gives each light the best scale the scale analysis finds for it; "
                        "a percentage from 0 to 100 gives every light that scale."),
         QStringLiteral("auto|PERCENT")},
        {out_option,
         QStringLiteral("The folder each calibrated light is written to, under its own file name, with "
                        "scales.tsv, the table of the scales; made if missing, and never a folder that holds "
                        "a light."),
         QStringLiteral("FOLDER")},
        {overwrite_option, QStringLiteral("Replaces files already in the output folder; without it such a "
                                          "light is reported and skipped.")},
        {shard_option,
         QStringLiteral("Calibrates shard I of N of the lights (I from 1): the I-th, (I+N)-th, ... light, with "
                        "its table in FOLDER/scales-I-of-N.tsv in place of scales.tsv."),
         QStringLiteral("I/N")},
        {merge_option,
         QStringLiteral("Merges the shards' tables in FOLDER into FOLDER/scales.tsv, in the order of the whole "
                        "night's lights."),
         QStringLiteral("FOLDER")},
    });
}

QString batch_usage_text()
{
    return QStringLiteral(
        "quarnel --batch --dark DARK [--bias BIAS | --pedestal ADU] [--scale auto|PERCENT]\n"
        "        --out FOLDER [--overwrite] [--shard I/N] LIGHT...\n"
        "calibrates a night of lights without a window or a display: each LIGHT gets its\n"
        "own best scale of the dark frame (or the one PERCENT), and its corrected image is\n"
        "written to FOLDER under its own file name, in its own kind of file and depth,\n"
        "with its header and cards that name the dark frame, the bias and the scale.\n"
        "The bias (a master bias frame or a pedestal) is kept out of the scaling.\n"
        "FOLDER/scales.tsv lists each light's scale, its range of equally good scales,\n"
        "the noise before and after, the clipped share, EXPTIME, CCD-TEMP, DATE-OBS and\n"
        "its status. Progress and errors go to standard error. Exit codes: 0 every light\n"
        "was calibrated; 1 at least one failed (the others are written); 2 a usage error\n"
        "or an unusable dark frame (nothing is written).\n\n"
        "A night can be split over the nodes of a cluster: --shard I/N calibrates the\n"
        "I-th, (I+N)-th, ... light only (I from 1, for the job arrays of a batch\n"
        "scheduler) and writes its rows to FOLDER/scales-I-of-N.tsv; give every shard\n"
        "the whole night's lights. Then\n"
        "quarnel --merge-tables FOLDER\n"
        "merges the N tables into FOLDER/scales.tsv as the whole batch writes it, and\n"
        "refuses (exit code 2, nothing written) while a shard's table is missing, or\n"
        "the tables overlap or come from two splits.");
}

QStringList batch_only_options() { return {dark_option, scale_option, out_option, overwrite_option, shard_option}; }

bool merge_tables_asked(const QCommandLineParser &command_line) { return command_line.isSet(merge_option); }

int run_merge_command(const QCommandLineParser &command_line)
{
    const QString folder = command_line.value(merge_option);
    try {
        const int rows = merge_shard_tables(folder);
        say(QStringLiteral("%1 lights' rows merged into %2").arg(rows).arg(QDir(folder).filePath(QStringLiteral("scales.tsv"))));
        return 0;
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
    } catch (const std::bad_alloc &) {
        say(QStringLiteral("quarnel: ") + out_of_memory_error().message());
    }
    return 2;
}

int run_batch_command(const QCommandLineParser &command_line)
{
    std::optional<Batch> batch;
    std::optional<Shard> shard;
    try {
        if (command_line.isSet(shard_option))
            shard = shard_of_text(command_line.value(shard_option));
        batch.emplace(settings_of(command_line));
        batch->prepare_output_folder();
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
        return 2;
    } catch (const std::bad_alloc &) {
        say(QStringLiteral("quarnel: ") + out_of_memory_error().message());
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    // One light per core: reading and writing a light leave a core idle
    // that a split of one light's passes would not fill.
    const int workers = int(std::max(1u, std::thread::hardware_concurrency()));
    // Every shard is given the whole night, so that each refuses what the
    // whole batch would (two lights of one name), and takes its own lights.
    const std::vector<int> lights = shard_lights(batch->frame_count(), shard.value_or(Shard{1, 1}));
    const int count = int(lights.size());
    int finished = 0;
    int failed = 0;
    const std::atomic<bool> never(false);
    const std::vector<FrameRow> rows = run_batch(*batch, lights, workers, never, [&](int, const FrameRow &row) {
        ++finished;
        const QString name = QFileInfo(row.file).fileName();
        QString result;
        if (row.calibrated) {
            result = QStringLiteral("%1 % (k %2)").arg(QString::number(int_percent(*row.k), 'f', 1)).arg(*row.k);
        } else {
            ++failed;
            result = row.status;
        }
        say(QStringLiteral("[%1/%2] %3: %4").arg(finished).arg(count).arg(name, result));
    });
    int code = failed == 0 ? 0 : 1;
    try {
        write_scales_table(batch->settings().output_folder,
                           shard ? shard_table_name(*shard) : QStringLiteral("scales.tsv"), rows);
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
        code = 1;
    }
    say(QStringLiteral("%1 of %2 lights calibrated, %3 failed, in %4 s")
            .arg(count - failed)
            .arg(count)
            .arg(failed)
            .arg(QString::number(double(timer.elapsed()) / 1000, 'f', 1)));
    return code;
}
