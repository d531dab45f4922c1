/*
 * Turns the command line into batch settings, calibrates the lights with one worker per usable
 * core and reports to standard error. Settings and output folder are checked first, and a failure
 * there returns 2 before any light is begun. After that each light that ends comes back as a row
 * to print, the rows returned at the end become the table, and the exit code follows from the
 * failures and the signal. The signal handler talks to the run through two flags: one that asks
 * the workers to stop, one that keeps the signal's number for the exit code.
 */
#include "main/batch_command.h"

#include "batch/batch.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <sched.h>
#include <unistd.h>

namespace {

const QString dark_option = QStringLiteral("dark");
const QString scale_option = QStringLiteral("scale");
const QString out_option = QStringLiteral("out");
const QString overwrite_option = QStringLiteral("overwrite");
const QString max_scale_option = QStringLiteral("max-scale");
const QString output_pedestal_option = QStringLiteral("output-pedestal");
const QString no_clip_option = QStringLiteral("no-clip");

// The signal that asked the batch to stop (SIGINT or SIGTERM), 0 for none.
// The first lets the lights in flight finish and the table be written; a
// second ends the program at once. Files are only ever put in place whole,
// and one being written has no name yet, so nothing half-written is left.
volatile std::sig_atomic_t stop_signal = 0;
// Read by the run's threads, which a sig_atomic_t does not allow for. It must be lock-free because
// a handler may interrupt the very thread that would hold the lock.
std::atomic<bool> stop_asked(false);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int signal)
{
    // _exit() may be called from a signal handler, unlike exit(), which runs exit handlers and
    // flushes streams. The code is that of the second signal: SIGINT followed by SIGTERM gives 128
    // + 15 = 143.
    if (stop_signal != 0)
        ::_exit(128 + signal);
    // The number is stored before the request to stop, so that it is already there when the run
    // ends because of it.
    stop_signal = signal;
    stop_asked.store(true);
}

// One light per core the program may run on (taskset, a container's
// share): reading and writing a light leave a core idle that a split of one
// light's passes would not fill.
int usable_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // The call fails where the system has more processors than the fixed-size set can hold; the
    // thread library's count then serves, and since that may be 0 for unknown, at least one worker
    // is kept.
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the first signal instead of failing with
    // EINTR, so a light being read or written is not lost to it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The line is passed as an argument, never as the format, because scales and file names in it may
// hold percent signs.
void say(const QString &line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

// A command line's text is complete as typed, so zeros after the point,
// which the box waits on ("60.0" may yet become "60.05"), are taken as the
// number they end. None where the box's number check refuses it.
std::optional<double> percent_of_text(const QString &text)
{
    QString complete = text;
    // Only a text with a point or comma loses zeros: "60.50" becomes "60.5" and "60.0" becomes
    // "60." and then "60", while "100" stays as it is.
    if (complete.contains(u'.') || complete.contains(u',')) {
        while (complete.endsWith(u'0'))
            complete.chop(1);
        if (complete.endsWith(u'.') || complete.endsWith(u','))
            complete.chop(1);
    }
    const NumberCheck check = is_number(complete);
    // An empty text is no percentage, whatever the check makes of it.
    if (!check.accepted || text.isEmpty())
        return std::nullopt;
    return number_from_text(check.text);
}

// The scale the percentage box gives for the same text: the same number
// check and the same k. None for "auto". A percentage outside 0 to 100, or
// past the cap, is refused, not clamped.
std::optional<std::uint8_t> scale_of_text(const QString &text, int max_scale, const QString &max_text)
{
    if (text == u"auto")
        return std::nullopt;
    const std::optional<double> percent = percent_of_text(text);
    if (!percent || *percent < 0 || *percent > 100)
        throw batch_scale_not_understood(text);
    const std::uint8_t k = percent_int(*percent).scale;
    // The cap is compared as k, not as a percentage. Up to 100 % both options use the same
    // conversion, so --scale 40 passes --max-scale 40. A cap above 100 % can refuse nothing here.
    if (k > max_scale)
        throw batch_scale_past_limit(text, max_text);
    return k;
}

// --max-scale PERCENT as k: the scale of the percentage, up to 300 %.
int max_scale_of_text(const QString &text)
{
    const std::optional<double> percent = percent_of_text(text);
    if (!percent || *percent < 0 || *percent > 300)
        throw batch_max_scale_not_understood(text);
    // Past 100 % the k is rounded down so that the cap is not exceeded: 150 % is 382.5 and gives
    // 382, 300 % gives 765. The tiny addition keeps a product that rounding left just under a
    // whole number from losing a whole step.
    return *percent <= 100 ? percent_int(*percent).scale : int(std::floor(*percent / 100 * 255 + 1e-9));
}

// Throws at the first thing that is missing or cannot be read, so the user is told of one problem
// at a time. Options that are not given leave the defaults of BatchSettings in place.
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
    // A pedestal of "0" is not an empty text, so it counts as given and excludes a bias frame too.
    if (!bias.isEmpty() && !pedestal.isEmpty())
        throw batch_bias_or_pedestal();
    settings.bias_path = bias;
    if (!pedestal.isEmpty()) {
        bool number = false;
        settings.pedestal = pedestal.toDouble(&number);
        if (!number)
            throw batch_pedestal_not_understood(pedestal);
    }
    // The cap has to be read before the scale, which is checked against it.
    if (command_line.isSet(max_scale_option))
        settings.max_scale = max_scale_of_text(command_line.value(max_scale_option));
    if (command_line.isSet(scale_option))
        settings.fixed_scale = scale_of_text(command_line.value(scale_option), settings.max_scale,
                                             command_line.value(max_scale_option));
    if (command_line.isSet(output_pedestal_option)) {
        const QString text = command_line.value(output_pedestal_option);
        bool number = false;
        settings.output_pedestal = text.toDouble(&number);
        if (!number || !std::isfinite(settings.output_pedestal))
            throw batch_output_pedestal_not_understood(text);
    }
    settings.clip_float = !command_line.isSet(no_clip_option);
    settings.overwrite = command_line.isSet(overwrite_option);
    return settings;
}

} // namespace

void declare_batch_options(QCommandLineParser &command_line)
{
    // An entry with a third string takes a value; the others are plain switches. The defaults
    // named in the help are not given to the parser, so an option left out reads as empty and not
    // set, which settings_of() relies on.
    command_line.addOptions({
        {QStringLiteral("batch"), QStringLiteral("Calibrates every LIGHT named after the options with the dark "
                                                 "frame, without a window.")},
        {dark_option, QStringLiteral("The master dark frame of a --batch run."), QStringLiteral("DARK")},
        {scale_option,
         QStringLiteral("auto (the default) gives each light the best scale the scale analysis finds for it, "
                        "past 100 % too for a light warmer or longer than the dark frame; a percentage from 0 "
                        "to 100 gives every light that scale."),
         QStringLiteral("auto|PERCENT")},
        {max_scale_option,
         QStringLiteral("The highest scale auto gives, from 0 to 300 (the default); 100 keeps every light at "
                        "or below the dark frame."),
         QStringLiteral("PERCENT")},
        {output_pedestal_option,
         QStringLiteral("Added to every corrected sample before the clip at zero, for lights whose sky lies "
                        "near zero; recorded as OUTPED. Whole ADU for integer lights."),
         QStringLiteral("ADU")},
        {no_clip_option,
         QStringLiteral("Float lights keep corrected samples below zero instead of clipping them (integer "
                        "lights cannot hold them).")},
        {out_option,
         QStringLiteral("The folder each calibrated light is written to, under its own file name, with "
                        "scales.tsv, the table of the scales; made if missing, and never a folder that holds "
                        "a light."),
         QStringLiteral("FOLDER")},
        {overwrite_option, QStringLiteral("Replaces the files this batch writes that are already in the "
                                          "output folder; without it a light this batch calibrated before "
                                          "with the same dark frame is kept and listed with its scale, and "
                                          "any other file is reported and left alone. The dark frame, the "
                                          "bias frame and the lights are never replaced.")},
    });
}

QString batch_usage_text()
{
    // The exit codes promised here are the ones run_batch_command() and on_stop_signal() give; a
    // change to either must be made in this text too.
    return QStringLiteral(
        "quarnel --batch --dark DARK [--bias BIAS | --pedestal ADU] [--scale auto|PERCENT]\n"
        "        [--max-scale PERCENT] [--output-pedestal ADU] [--no-clip]\n"
        "        --out FOLDER [--overwrite] LIGHT...\n"
        "calibrates a night of lights without a window or a display: each LIGHT gets its\n"
        "own best scale of the dark frame (or the one PERCENT), and its corrected image is\n"
        "written to FOLDER under its own file name, in its own kind of file and depth,\n"
        "with its own header and cards that name the dark frame, the bias and the scale.\n"
        "The bias (a master bias frame or a pedestal) is kept out of the scaling.\n"
        "A light of another size, kind or colour mosaic than the dark frame is refused.\n"
        "FOLDER/scales.tsv lists each light's scale, its range of equally good scales,\n"
        "the noise before and after, the clipped share, EXPTIME, CCD-TEMP, DATE-OBS and\n"
        "its status, and is written again as each light finishes. A rerun into FOLDER\n"
        "keeps the lights already done and calibrates the rest. Progress and errors go\n"
        "to standard error. Exit codes: 0 every light was calibrated; 1 at least one\n"
        "failed (the others are written); 2 a usage error or an unusable dark frame\n"
        "(nothing is written); 130 or 143 stopped by SIGINT or SIGTERM (128 + the\n"
        "signal's number): the lights in flight are finished and the table written; a\n"
        "second signal stops at once, leaving only whole files.");
}

QStringList batch_only_options()
{
    // Holds the names declared above except "batch" itself. A new option that only a batch
    // understands has to be added here as well as there.
    return {dark_option, scale_option, out_option, overwrite_option, max_scale_option, output_pedestal_option,
            no_clip_option};
}

int run_batch_command(const QCommandLineParser &command_line)
{
    // Optional so that it can be made inside the try block and still be used after it.
    std::optional<Batch> batch;
    try {
        batch.emplace(settings_of(command_line));
        batch->prepare_output_folder();
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
        return 2;
    } catch (const std::bad_alloc &) {
        say(QStringLiteral("quarnel: ") + out_of_memory_error().message());
        return 2;
    }

    // Until here a signal has its usual effect. From here on the first one only asks the run to
    // stop, so nothing slow that ignores stop_asked should be put after this line.
    catch_stop_signals();
    QElapsedTimer timer;
    timer.start();
    const int workers = usable_cores();
    const int count = batch->frame_count();
    int finished = 0;
    int failed = 0;
    int kept = 0;
    // The counters are plain integers, so this relies on run_batch() making its calls one at a
    // time. The number printed is the order of finishing, not the light's place on the command
    // line, which is why the index goes unused.
    const std::vector<FrameRow> rows = run_batch(*batch, workers, stop_asked, [&](int, const FrameRow &row) {
        ++finished;
        const QString name = shown_file_name(QFileInfo(row.file).fileName());
        // The scale, with the analysis's warnings as the table has them.
        QString result;
        if (row.calibrated) {
            kept += row.kept;
            // The percentage is worked back from k, so it may differ a little from the one typed:
            // k 152 shows as 59.6 %. A k above 255 shows more than 100 %.
            result = QStringLiteral("%1 % (k %2)")
                         .arg(QString::number(*row.k * 100.0 / 255, 'f', 1))
                         .arg(*row.k);
            if (row.kept) {
                result += QStringLiteral(", kept from an earlier run");
            } else if (row.status.startsWith(u"ok: ")) {
                // The status's words beyond the scale itself: "dark frame
                // too weak (...)", "capped (...)", then each warning.
                const QStringList parts = row.status.sliced(4).split(QStringLiteral("; "));
                // The first part starts with the scale, already shown above, so only what follows
                // its first comma is kept: a status "ok: A, B; C" adds ", B; C" to the line.
                if (const qsizetype comma = parts[0].indexOf(u", "); comma >= 0)
                    result += parts[0].sliced(comma);
                for (qsizetype i = 1; i < parts.size(); ++i)
                    result += QStringLiteral("; ") + parts[i];
            }
        } else {
            ++failed;
            result = row.status;
        }
        // Name and result go in with one call, so a "%4" inside a file name is not taken for a
        // place to fill.
        say(QStringLiteral("[%1/%2] %3: %4").arg(finished).arg(count).arg(name, result));
    });
    int code = failed == 0 ? 0 : 1;
    try {
        // Also reached after a stop, so the lights that did finish are listed. A table that cannot
        // be written makes the code 1 even when every light succeeded.
        write_scales_table(batch->settings().output_folder, rows);
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
        code = 1;
    }
    // Kept lights count as calibrated. With 10 lights, 4 finished and 1 of them failed, a stopped
    // run says 3 of 10 calibrated, 1 failed and 6 not started.
    QString summary = QStringLiteral("%1 of %2 lights calibrated").arg(finished - failed).arg(count);
    if (kept > 0)
        summary += QStringLiteral(" (%1 kept from an earlier run)").arg(kept);
    summary += QStringLiteral(", %1 failed").arg(failed);
    if (stop_signal != 0)
        summary += QStringLiteral(", %1 not started (stopped by a signal)").arg(count - finished);
    say(summary + QStringLiteral(", in %1 s").arg(QString::number(double(timer.elapsed()) / 1000, 'f', 1)));
    // A signal outranks failed lights: the code is 130 after SIGINT even if some failed, or if the
    // signal came when the last light was already under way.
    if (stop_signal != 0)
        return 128 + int(stop_signal);
    return code;
}
