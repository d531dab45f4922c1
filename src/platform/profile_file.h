#pragma once
// A Windows profile (INI) file: "[section]" lines followed by "key=value"
// lines. Section and key names match without regard to case; a value is read
// trimmed of surrounding blanks and of one pair of matching quotes, and at
// most 2047 characters of it are taken. A line ends at a line feed, a
// carriage return and line feed, or a carriage return alone (as old Mac
// editors write). Writing changes only the lines of the keys written: every
// other line, comment and section stays byte for byte as it was, its own
// line end and a UTF-8 byte-order mark at the start included.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class ProfileFile {
public:
    static constexpr int max_value_length = 2047;
    // The largest file read: a settings file is a few lines, and anything
    // past this is not one.
    static constexpr qint64 max_file_bytes = 1 << 20;

    // Reads the file, as pictures are read: a missing file (or a link to
    // none) reads as empty. Throws "Cannot open file "path". reason" for a
    // file that cannot be read, one that is not a regular file, and one
    // larger than max_file_bytes. Holds the file's bytes once.
    explicit ProfileFile(QString path);

    // The value of the key, or nothing when the section or the key is missing.
    std::optional<QString> read_string(const QString &section, const QString &key) const;

    // Sets the key in memory, for save() to write; a missing key is added at the end of its
    // section, a missing section at the end of the file.
    void set_string(const QString &section, const QString &key, const QString &value);

    // Writes the whole file to a temporary file beside it and renames it into
    // place. Throws "Unable to write to <path>. <reason>" on any failure.
    void save() const;

private:
    // A line of content_: its text, then its end ("\n", "\r\n", "\r", or
    // none on a last line without one).
    struct Line {
        qsizetype start;
        qsizetype text_size;
        qsizetype end_size;
        qsizetype next() const { return start + text_size + end_size; }
    };
    Line line_at(qsizetype start) const;
    QByteArrayView text_of(const Line &line) const { return QByteArrayView(content_).sliced(line.start, line.text_size); }

    // The section's header line, and where its last non-blank line ends.
    struct SectionLines {
        Line header;
        qsizetype end;
    };
    std::optional<SectionLines> find_section(const QString &section) const;
    std::optional<Line> find_key(const SectionLines &lines, const QString &key) const;
    bool ends_with_line_end() const;

    QString path_;
    // The file's bytes, byte-order mark included; lines are found in them
    // when needed rather than kept apart, so that a file of many short lines
    // costs no more than its size.
    QByteArray content_;
    qsizetype first_line_ = 0; // past a UTF-8 byte-order mark
    QByteArray line_end_ = "\n"; // of new lines: the file's first line end
};
