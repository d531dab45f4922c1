// The program's entry. The command line decides whether a window is needed
// at all: --help and --version print, and a --batch run calibrates its
// lights, without a window system; nothing of the window layer is touched
// on their way.
#include "main/batch_command.h"
#include "main/master_command.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "platform/system_file.h"
#include "window/program.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

void declare_command_line(QCommandLineParser &command_line)
{
    command_line.setApplicationDescription(
        QStringLiteral("Subtracts a scaled dark frame from an astronomical image.\n"
                       "Pictures load from FITS (.fits .fit .fts .fz), TIFF (.tif .tiff), XISF (.xisf), camera raw\n"
                       "(.cr2 .cr3 .nef .arw .dng and the like) and BMP (.bmp) files.\n\n"
                       "With DARK-FRAME and TEST-IMAGE it opens its window with them loaded.\n\n")
        + batch_usage_text() + QStringLiteral("\n\n") + master_usage_text());
    command_line.addHelpOption();
    command_line.addVersionOption();
    command_line.addOption({QStringLiteral("bias"),
                            QStringLiteral("Master bias frame, kept out of the scaling of the dark frame."),
                            QStringLiteral("FILE")});
    command_line.addOption({QStringLiteral("pedestal"),
                            QStringLiteral("The camera's bias as one value, kept out of the scaling."),
                            QStringLiteral("ADU")});
    // Help joins the two syntax strings into "[DARK-FRAME [TEST-IMAGE]]", which is why the
    // brackets look unbalanced here: a test image can be given only after a dark frame.
    command_line.addPositionalArgument(QStringLiteral("DARK-FRAME"),
                                       QStringLiteral("FITS, TIFF, XISF, camera raw or BMP file to load as the dark frame."),
                                       QStringLiteral("[DARK-FRAME"));
    command_line.addPositionalArgument(QStringLiteral("TEST-IMAGE"),
                                       QStringLiteral("FITS, TIFF, XISF, camera raw or BMP file to load as the test image."),
                                       QStringLiteral("[TEST-IMAGE]]"));
    // Batch and master options share one parser, because a master run also reads --out and
    // --overwrite from the batch's set. Taking either declaration away would leave the checks in
    // main asking for options the parser does not know.
    declare_batch_options(command_line);
    declare_master_options(command_line);
}

// True when the command line asks for --help or --version, which only print.
bool only_prints(QCommandLineParser &command_line, int argc, char *argv[])
{
    // Leaves its parse in command_line, and main's later isSet calls rely on it, so this has to
    // run before any of them. It works from argv directly and needs no application object.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // An unknown option is reported later, by the full parse.
    command_line.parse(arguments);
    return command_line.isSet(QStringLiteral("help")) || command_line.isSet(QStringLiteral("help-all"))
        || command_line.isSet(QStringLiteral("version"));
}

} // namespace

// Chooses the kind of run in a fixed order: printing, master, batch or table merge, then the
// window. Each branch returns, so a later test can take it that the earlier kinds were not asked
// for. Usage errors found here go to standard error and exit with 2.
int main(int argc, char *argv[])
{
    raise_open_file_limit();
    // Name and version are static settings, so they can be set before an application object
    // exists; --version prints them.
    QCoreApplication::setApplicationName(QStringLiteral("Quarnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARNEL_VERSION));
    QCommandLineParser command_line;
    declare_command_line(command_line);
    if (only_prints(command_line, argc, argv)) {
        const QCoreApplication printing(argc, argv);
        command_line.process(printing); // prints and ends the program
    }
    // Tested before --batch, so a command line with both comes here and is refused by settings_of.
    if (command_line.isSet(QStringLiteral("master"))) {
        const QCoreApplication master(argc, argv);
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(file_name_from_bytes(argv[i]));
        // This second parse replaces the one made by only_prints, whose local 8-bit decoding could
        // change a file name. It is also where an unknown option ends the run.
        if (!command_line.parse(arguments)) {
            std::fprintf(stderr, "quarnel: %s\n", command_line.errorText().toLocal8Bit().constData());
            return 2;
        }
        return run_master_command(command_line);
    }
    // Reached without --master, so any option of its own is an error. Standing ahead of the batch
    // branch, it also refuses a line such as --batch --combine median.
    for (const QString &option : master_only_options()) {
        if (command_line.isSet(option)) {
            std::fprintf(stderr, "quarnel: %s\n", master_options_without_master().message().toLocal8Bit().constData());
            return 2;
        }
    }
    if (command_line.isSet(QStringLiteral("batch")) || merge_tables_asked(command_line)) {
        const QCoreApplication batch(argc, argv);
        // Each file name as the system gave it, whatever its bytes.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(file_name_from_bytes(argv[i]));
        if (!command_line.parse(arguments)) {
            std::fprintf(stderr, "quarnel: %s\n", command_line.errorText().toLocal8Bit().constData());
            return 2;
        }
        // When both --merge-tables and --batch are given, the merge wins.
        return merge_tables_asked(command_line) ? run_merge_command(command_line) : run_batch_command(command_line);
    }
    // Both runs that take these options have returned by now, so one found here would otherwise be
    // silently ignored by the window.
    for (const QString &option : batch_only_options()) {
        if (command_line.isSet(option)) {
            std::fprintf(stderr, "quarnel: %s\n", batch_options_without_batch().message().toLocal8Bit().constData());
            return 2;
        }
    }
    return run_window_program(argc, argv, command_line);
}
