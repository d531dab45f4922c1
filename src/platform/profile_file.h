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
#include <vector>

class ProfileFile {
public:
    static constexpr int max_value_length = 2047;

    // Reads the file; a missing or unreadable file reads as empty.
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
    struct KeyLine {
        std::size_t line;
        QByteArrayView value; // inside lines_
    };
    // The section's header line and the line after its last non-blank line.
    struct SectionLines {
        std::size_t header;
        std::size_t end;
    };
    std::optional<SectionLines> find_section(const QString &section) const;
    std::optional<KeyLine> find_key(const SectionLines &lines, const QString &key) const;

    struct Line {
        QByteArray text;
        QByteArray end; // "\n", "\r\n", "\r", or empty on a last line without one
    };

    QString path_;
    std::vector<Line> lines_;
    QByteArray line_end_ = "\n"; // of new lines: the file's first line end
    bool byte_order_mark_ = false;
};
