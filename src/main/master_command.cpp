/*
 * Turns the command line of a --master run into MasterSettings and drives a Master with them.
 * settings_of checks the options against each other and throws at the first that does not fit;
 * run_master_command then opens the frames, prints the warnings, combines and reports. Errors from
 * either stage end in the same handlers, which print one line and give exit code 2. The option
 * names are shared constants, so declaration, lookup and error messages cannot drift apart.
 */
#include "main/master_command.h"

#include "masters/master.h"
#include "platform/errors.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace {

const QString master_option = QStringLiteral("master");
const QString combine_option = QStringLiteral("combine");
const QString reject_option = QStringLiteral("reject");
const QString sigma_option = QStringLiteral("sigma");
const QString imagetyp_option = QStringLiteral("imagetyp");

// Everything a run prints goes through here to standard error, in the encoding of the user's
// locale.
void say(const QString &line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

// "3,3" or "2.5,4": two numbers of sigma, neither negative.
std::pair<double, double> sigma_bounds(const QString &text)
{
    // "2.5,4" gives two parts. "3" gives one and "2,5,4" three, so both are refused; a decimal
    // comma cannot be used.
    const QStringList parts = text.split(u',');
    const auto fail = [&] {
        return master_value_not_understood(sigma_option, QStringLiteral("LOW,HIGH, two numbers of sigma such as 3,3"),
                                           text);
    };
    if (parts.size() != 2)
        throw fail();
    double bounds[2] = {};
    for (int i = 0; i < 2; ++i) {
        bool number = false;
        bounds[i] = parts[i].trimmed().toDouble(&number);
        if (!number || !std::isfinite(bounds[i]) || bounds[i] < 0)
            throw fail();
    }
    return {bounds[0], bounds[1]};
}

// Reads the options in an order that matters: the method comes before --reject and --sigma,
// because both are judged by whether the master is a median. Nothing is read from disk here.
MasterSettings settings_of(const QCommandLineParser &command_line)
{
    // The parser knows these options for the other kinds of run and would accept them without a
    // word, so they are refused by name.
    for (const char *option : {"batch", "dark", "scale", "bias", "pedestal"})
        if (command_line.isSet(QLatin1String(option)))
            throw master_option_not_for_master(QLatin1String(option));
    MasterSettings settings;
    settings.output = command_line.value(QStringLiteral("out"));
    if (settings.output.isEmpty())
        throw master_needs(QStringLiteral("--out FILE, the master's FITS file"));
    // The parser hands over every positional argument, however many, although help names just two
    // for the window.
    settings.frames = command_line.positionalArguments();
    if (settings.frames.size() < 2)
        throw master_needs(QStringLiteral("at least 2 FRAMEs to combine"));
    // Values are compared exactly, so "Median" is refused. "mean" matches and changes nothing, as
    // it is the rule's default.
    if (command_line.isSet(combine_option)) {
        const QString combine = command_line.value(combine_option);
        if (combine == u"median")
            settings.rule.method = CombineMethod::median;
        else if (combine != u"mean")
            throw master_value_not_understood(combine_option, QStringLiteral("median or mean"), combine);
    }
    // Rejection is on by default, so a median has to switch it off before --reject is looked at.
    // After that, --reject none still passes with a median, while sigma and winsor are refused.
    const bool median = settings.rule.method == CombineMethod::median;
    if (median)
        settings.rule.rejection = Rejection::none;
    if (command_line.isSet(reject_option)) {
        const QString reject = command_line.value(reject_option);
        if (reject == u"sigma")
            settings.rule.rejection = Rejection::sigma;
        else if (reject == u"winsor")
            settings.rule.rejection = Rejection::winsor;
        else if (reject == u"none")
            settings.rule.rejection = Rejection::none;
        else
            throw master_value_not_understood(reject_option, QStringLiteral("sigma, winsor or none"), reject);
        if (median && settings.rule.rejection != Rejection::none)
            throw master_rejection_needs_mean();
    }
    if (command_line.isSet(sigma_option)) {
        if (median)
            throw master_rejection_needs_mean();
        // "2.5,4" sets low to 2.5 and high to 4.
        std::tie(settings.rule.low, settings.rule.high) = sigma_bounds(command_line.value(sigma_option));
    }
    // Without this option kind stays empty, which tells Master::open_frames to go by the frames'
    // own IMAGETYP.
    if (command_line.isSet(imagetyp_option)) {
        const QString kind = command_line.value(imagetyp_option);
        if (kind == u"dark")
            settings.kind = MasterKind::dark;
        else if (kind == u"bias")
            settings.kind = MasterKind::bias;
        else
            throw master_value_not_understood(imagetyp_option, QStringLiteral("dark or bias"), kind);
    }
    settings.overwrite = command_line.isSet(QStringLiteral("overwrite"));
    return settings;
}

} // namespace

void declare_master_options(QCommandLineParser &command_line)
{
    command_line.addOptions({
        {master_option, QStringLiteral("Combines every FRAME named after the options into one master dark or bias "
                                       "frame, without a window; --out names its FITS file.")},
        {combine_option, QStringLiteral("How a --master combines each pixel's samples: mean (the default) or median."),
         QStringLiteral("median|mean")},
        {reject_option,
         QStringLiteral("What a --master's mean leaves out first: sigma (the default), winsor or none."),
         QStringLiteral("sigma|winsor|none")},
        {sigma_option, QStringLiteral("The bounds of --reject below and above the median, in sigma (default 3,3)."),
         QStringLiteral("LOW,HIGH")},
        {imagetyp_option,
         QStringLiteral("What a --master's IMAGETYP says it is; without it, what the frames' IMAGETYP say."),
         QStringLiteral("dark|bias")},
    });
}

QString master_usage_text()
{
    return QStringLiteral(
        "quarnel --master --out FILE [--combine median|mean] [--reject sigma|winsor|none]\n"
        "        [--sigma LOW,HIGH] [--imagetyp dark|bias] [--overwrite] FRAME...\n"
        "makes a master dark or bias frame of the FRAMEs (FITS, TIFF, camera raw or BMP\n"
        "files of one size, colour and mosaic) without a window or a display, and writes\n"
        "it to FILE (.fits, .fit, .fts, or .fz tile-compressed) as 32-bit float in ADU,\n"
        "the mosaic and the row order kept, a raw file's black level kept in the data.\n"
        "median: each pixel's median (for an even count the mean of the two middle\n"
        "samples). mean (the default) with sigma rejection (the default): samples outside\n"
        "median - LOW*sigma .. median + HIGH*sigma (default 3,3), sigma = 1.4826 x MAD,\n"
        "are dropped and both recomputed on those kept, until none is dropped (at most\n"
        "10 rounds); then the mean of those kept. winsor replaces them by the bounds\n"
        "instead. NaN samples are left out. Progress and warnings (exposures or\n"
        "temperatures that differ) go to standard error. Exit codes: 0 the master was\n"
        "written; 2 a usage error, frames that do not go together, or a file that cannot\n"
        "be read or written (nothing is written).");
}

// Leaves out --master itself, and --out and --overwrite, which a batch run takes too. main refuses
// the listed options when --master is absent.
QStringList master_only_options() { return {combine_option, reject_option, sigma_option, imagetyp_option}; }

int run_master_command(const QCommandLineParser &command_line)
{
    QElapsedTimer timer;
    timer.start();
    // Master polls a cancel flag for callers that can stop it; nothing sets this one, so the run
    // goes on to its end or to an error.
    const std::atomic<bool> never(false);
    try {
        // Built inside the try, so that a usage error takes the same way out as a file error.
        Master master(settings_of(command_line));
        const int threads = available_cores();
        const int count = int(master.settings().frames.size());
        say(QStringLiteral("Reading %1 frames").arg(count));
        master.open_frames(threads, never);
        // Known once the frames are open, and printed before the long combining starts.
        for (const QString &warning : master.warnings())
            say(QStringLiteral("quarnel: warning: ") + warning);
        int last_tenth = 0;
        const MasterSummary summary = master.combine_and_write(threads, never, [&](int done, int total) {
            // Prints each tenth at most once and skips those that fall between bands: with 3 bands
            // the lines say 30, 60 and 100. The callback runs on this thread, inside the wait for
            // the workers, so last_tenth needs no lock.
            const int tenth = done * 10 / total;
            if (tenth > last_tenth) {
                last_tenth = tenth;
                say(QStringLiteral("%1 % combined").arg(tenth * 10));
            }
        });
        // Takes the rule from the summary and not from the settings, because open_frames may have
        // dropped rejection for too few frames. A share of 0.00123 prints as 0.123, and the time
        // includes opening the frames.
        say(QStringLiteral("%1 written: %2 of %3 frames, %4 % of the samples %5, in %6 s")
                .arg(QFileInfo(master.settings().output).fileName(), combine_rule_text(summary.rule))
                .arg(summary.frames)
                .arg(QString::number(summary.rejected_share * 100, 'f', 3),
                     summary.rule.rejection == Rejection::winsor ? QStringLiteral("replaced") : QStringLiteral("rejected"),
                     QString::number(double(timer.elapsed()) / 1000, 'f', 1)));
        return 0;
    } catch (const QuarnelError &error) {
        say(QStringLiteral("quarnel: ") + error.message());
    } catch (const std::bad_alloc &) {
        // Buffers are allocated in worker threads as well; their exceptions are thrown again on
        // this thread and so arrive here.
        say(QStringLiteral("quarnel: ") + out_of_memory_error().message());
    }
    return 2;
}
