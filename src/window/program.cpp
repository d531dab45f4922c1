#include "window/main.h"

#include "platform/errors.h"
#include "platform/file_name.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>

namespace {

void declare_command_line(QCommandLineParser &command_line)
{
    command_line.setApplicationDescription(
        QStringLiteral("Subtracts a scaled dark frame from an astronomical image."));
    command_line.addHelpOption();
    command_line.addVersionOption();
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

// The icon of the desktop entry, at every size rendered from it.
QIcon program_icon()
{
    QIcon icon;
    for (const QFileInfo &picture : QDir(QStringLiteral(":/icon")).entryInfoList())
        icon.addFile(picture.filePath());
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationVersion(QStringLiteral(QUARNEL_VERSION));
    QCommandLineParser command_line;
    declare_command_line(command_line);
    // Help and version are printed without opening the window system, so
    // that they work where there is no display.
    if (only_prints(command_line, argc, argv)) {
        const QCoreApplication printing(argc, argv);
        command_line.process(printing); // prints and ends the program
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quarnel"));
    QApplication::setDesktopFileName(QStringLiteral("quarnel"));
    QApplication::setWindowIcon(program_icon());
    // The arguments Qt left (it takes its own, such as -style), each file
    // name as the system gave it: QCoreApplication::arguments() loses the
    // bytes of a name that is not UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(file_name_from_bytes(argv[i]));
    command_line.process(arguments);
    const QStringList files = command_line.positionalArguments();
    if (files.size() > 2)
        std::fprintf(stderr, "quarnel: %s\n", too_many_files(files).message().toLocal8Bit().constData());
    DarkCorrection model; // outlives every window
    Tquarnel window(model);
    window.show();
    window.open_files(files);
    return application.exec();
}
