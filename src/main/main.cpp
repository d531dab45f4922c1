// The program's entry. The command line decides whether a window is needed
// at all: --help and --version print without a window system, and so will
// a run that needs no window (a batch over many frames), which is to branch
// off here before anything of the window layer is touched.
#include "window/program.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

void declare_command_line(QCommandLineParser &command_line)
{
    command_line.setApplicationDescription(
        QStringLiteral("Subtracts a scaled dark frame from an astronomical image."));
    command_line.addHelpOption();
    command_line.addVersionOption();
    command_line.addOption({QStringLiteral("bias"),
                            QStringLiteral("Master bias frame, kept out of the scaling of the dark frame."),
                            QStringLiteral("FILE")});
    command_line.addOption({QStringLiteral("pedestal"),
                            QStringLiteral("The camera's bias as one value, kept out of the scaling."),
                            QStringLiteral("ADU")});
    command_line.addPositionalArgument(QStringLiteral("DARK-FRAME"),
                                       QStringLiteral("BMP file to load as the dark frame."),
                                       QStringLiteral("[DARK-FRAME"));
    command_line.addPositionalArgument(QStringLiteral("TEST-IMAGE"),
                                       QStringLiteral("BMP file to load as the test image."),
                                       QStringLiteral("[TEST-IMAGE]]"));
}

// True when the command line asks for --help or --version, which only print.
bool only_prints(QCommandLineParser &command_line, int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // An unknown option is reported later, by the full parse.
    command_line.parse(arguments);
    return command_line.isSet(QStringLiteral("help")) || command_line.isSet(QStringLiteral("help-all"))
        || command_line.isSet(QStringLiteral("version"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Quarnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARNEL_VERSION));
    QCommandLineParser command_line;
    declare_command_line(command_line);
    if (only_prints(command_line, argc, argv)) {
        const QCoreApplication printing(argc, argv);
        command_line.process(printing); // prints and ends the program
    }
    return run_window_program(argc, argv, command_line);
}
