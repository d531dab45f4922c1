#pragma once
// The batch on the command line: no window and no window system, only its
// progress and its errors on standard error.
#include <QCommandLineParser>

// The command line's batch options, declared beside the window's.
void declare_batch_options(QCommandLineParser &command_line);
// What --help says of a batch run: its form, its output and its exit codes.
QString batch_usage_text();
// The names of the options only a batch run takes.
QStringList batch_only_options();

// Runs the batch the parsed command line describes. Returns the exit code:
// 0 when every light was calibrated, 1 when at least one failed, 2 for a
// usage error or an unusable dark frame (nothing is written then).
int run_batch_command(const QCommandLineParser &command_line);

// Whether the command line asks for --merge-tables FOLDER, a run of its own.
bool merge_tables_asked(const QCommandLineParser &command_line);
// Merges the shards' tables the command line names. Returns the exit code:
// 0 when scales.tsv was written, 2 when the tables were refused (nothing is
// written then).
int run_merge_command(const QCommandLineParser &command_line);
