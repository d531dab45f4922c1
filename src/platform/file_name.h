#pragma once
// File names as the system has them: bytes, most often UTF-8, but not always
// (a Latin-1 name from an old archive or a camera card). A byte that is not
// part of valid UTF-8 is kept in the QString as a lone low surrogate,
// U+DC80 to U+DCFF, as Python's "surrogateescape" does, so that every name
// the system gives converts back to the same bytes. Qt's own conversion
// turns such a byte into U+FFFD, and the file can no longer be opened.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

QString file_name_from_bytes(QByteArrayView bytes);

// The bytes of a name made by file_name_from_bytes(), or of any other name
// in UTF-8.
QByteArray file_name_bytes(const QString &name);

// The name for a message: a byte kept as above shows as U+FFFD.
QString shown_file_name(const QString &name);
