#pragma once
#include <QString>

// Where dark.ini is read and written. Beside the program file when a dark.ini
// is already there or that folder takes new files: a portable copy and the
// build folder keep their settings with them. Otherwise, as for an installed
// program in a system folder, in the user's configuration folder
// ($XDG_CONFIG_HOME/Quarnel), which may not exist yet. program_folder ends
// with a separator.
QString settings_file_path(const QString &program_folder);
