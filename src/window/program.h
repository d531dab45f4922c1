#pragma once
// The program with its window: the window system started, the model made,
// the main window shown with the files the command line names.
#include <QCommandLineParser>

// Starts the window system, processes the command line (declared by the
// caller, which has already handled what only prints) against the arguments
// Qt leaves, and runs the event loop until the last window closes. Returns
// the program's exit code.
int run_window_program(int &argc, char *argv[], QCommandLineParser &command_line);
