#pragma once
#include <QString>
#include <QStringList>

// The binary folders an installed program runs from: the install prefix's
// and the Debian package's, as this build was configured.
QStringList installed_program_folders();

// Where dark.ini is read and written. A program run from one of the
// installed folders keeps it in the user's configuration folder, whoever
// runs it (root too, who could write beside it, where every other user would
// then read it and fail to save). Any other copy, such as the build folder
// or one unpacked anywhere, keeps it beside the program file when a dark.ini
// is already there or that folder takes new files; otherwise in the user's
// configuration folder, which may not exist yet. program_folder ends with a
// separator. Throws as user_config_folder() does.
QString settings_file_path(const QString &program_folder,
                           const QStringList &installed_folders = installed_program_folders());

// The program's folder in the user's configuration folder, by the XDG base
// directory rules: $XDG_CONFIG_HOME when it is an absolute path (a relative
// one is ignored), else the home folder's .config. The home folder is $HOME
// when that is an absolute path, else the one the user database gives.
// Throws "Cannot find a folder for the settings..." when there is none.
QString user_config_folder();
