#include "window/program.h"

#include "window/main_window.h"

#include "platform/errors.h"
#include "platform/file_name.h"
#include "widgets/error_box.h"
#include "widgets/painting_threads.h"
#include "platform/system_file.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>

namespace {

// The icon of the desktop entry, at every size rendered from it.
QIcon program_icon()
{
    QIcon icon;
    for (const QFileInfo &picture : QDir(QStringLiteral(":/icon")).entryInfoList())
        icon.addFile(picture.filePath());
    return icon;
}

} // namespace

int run_window_program(int &argc, char *argv[], QCommandLineParser &command_line)
{
    ignore_file_size_signal();
    if (!start_painting_threads()) {
        std::fprintf(stderr, "quarnel: %s\n", no_painting_thread().message().toLocal8Bit().constData());
        return 1;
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
    // At most one bias is in force: a bias frame given too goes before a pedestal.
    const QString bias = command_line.value(QStringLiteral("bias"));
    const QString pedestal = command_line.value(QStringLiteral("pedestal"));
    if (!bias.isEmpty() && !pedestal.isEmpty())
        queue_error_box(bias_and_pedestal_given());
    if (!bias.isEmpty())
        run_guarded([&] { window.load_file(Tquarnel::Role::bias_frame, bias); });
    else if (!pedestal.isEmpty())
        run_guarded([&] { window.set_pedestal(pedestal); });
    return application.exec();
}
