#pragma once
// Making a master frame on the command line: no window and no window
// system, only warnings, progress and errors on standard error.
#include <QCommandLineParser>

// The command line's master options, declared beside the window's and the
// batch's (--out and --overwrite are the batch's, taken here too).
void declare_master_options(QCommandLineParser &command_line);
// What --help says of a master run: its form, the rule and the exit codes.
QString master_usage_text();
// The names of the options only a master run takes.
QStringList master_only_options();

// Makes the master the parsed command line describes. Returns the exit
// code: 0 when the master was written, 2 when nothing was written (a usage
// error, frames that do not go together, a file that cannot be read or
// written).
int run_master_command(const QCommandLineParser &command_line);
