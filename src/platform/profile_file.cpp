#include "platform/profile_file.h"

#include "platform/errors.h"
#include "platform/system_file.h"

#include <QFile>

#include <algorithm>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Views, not copies: a line may be very long.
QByteArrayView trimmed_blanks(QByteArrayView text)
{
    while (!text.isEmpty() && is_blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && is_blank(text.back()))
        text.chop(1);
    return text;
}

bool has_matching_quotes(QByteArrayView text)
{
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'')
        && text.back() == text.front();
}

bool is_ascii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

// Every line is compared on each look-up: a name of ASCII bytes, as names
// are, is compared without decoding it.
bool same_name(QByteArrayView raw_name, const QString &name)
{
    const QByteArrayView trimmed = trimmed_blanks(raw_name);
    if (is_ascii(trimmed))
        return QLatin1StringView(trimmed).compare(name, Qt::CaseInsensitive) == 0;
    return QString::fromUtf8(trimmed).compare(name, Qt::CaseInsensitive) == 0;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// A "[name]" line gives its name; other lines give nothing.
std::optional<QByteArrayView> section_name(QByteArrayView line)
{
    const QByteArrayView text = trimmed_blanks(line);
    if (!text.startsWith('['))
        return std::nullopt;
    const qsizetype close = text.indexOf(']');
    return close < 0 ? text.sliced(1) : text.sliced(1, close - 1);
}

} // namespace

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path))
{
    const RegularFile file(path_, RegularFile::IfMissing::empty);
    if (file.size() > max_file_bytes)
        throw file_too_large(path_, file.size(), max_file_bytes);
    content_ = QByteArray(file.size(), Qt::Uninitialized);
    if (!file.read(0, {iovec{content_.data(), std::size_t(content_.size())}}))
        throw cannot_open_file(path_, file_cut_short_reason());
    // Windows editors start a UTF-8 file with a byte-order mark; it is no
    // part of the first line, and is written back.
    if (content_.startsWith("\xEF\xBB\xBF"))
        first_line_ = 3;
    const Line first = line_at(first_line_);
    if (first.end_size > 0)
        line_end_ = content_.sliced(first.start + first.text_size, first.end_size);
}

ProfileFile::Line ProfileFile::line_at(qsizetype start) const
{
    const auto begin = content_.cbegin() + start;
    const auto end = std::find_if(begin, content_.cend(), is_line_end);
    const qsizetype text_size = end - begin;
    qsizetype end_size = 0;
    if (end != content_.cend())
        end_size = *end == '\r' && end + 1 != content_.cend() && end[1] == '\n' ? 2 : 1;
    return Line{start, text_size, end_size};
}

bool ProfileFile::ends_with_line_end() const
{
    return content_.size() == first_line_ || is_line_end(content_.back());
}

std::optional<ProfileFile::SectionLines> ProfileFile::find_section(const QString &section) const
{
    for (qsizetype start = first_line_; start < content_.size();) {
        const Line header = line_at(start);
        start = header.next();
        const auto name = section_name(text_of(header));
        if (!name || !same_name(*name, section))
            continue;
        qsizetype end = header.next();
        for (qsizetype at = header.next(); at < content_.size();) {
            const Line line = line_at(at);
            if (section_name(text_of(line)))
                break;
            if (!trimmed_blanks(text_of(line)).isEmpty())
                end = line.next();
            at = line.next();
        }
        return SectionLines{header, end};
    }
    return std::nullopt;
}

std::optional<ProfileFile::Line> ProfileFile::find_key(const SectionLines &lines, const QString &key) const
{
    for (qsizetype at = lines.header.next(); at < lines.end;) {
        const Line line = line_at(at);
        const QByteArrayView text = text_of(line);
        const qsizetype equals = text.indexOf('=');
        if (equals >= 0 && same_name(text.first(equals), key))
            return line;
        at = line.next();
    }
    return std::nullopt;
}

std::optional<QString> ProfileFile::read_string(const QString &section, const QString &key) const
{
    const auto lines = find_section(section);
    if (!lines)
        return std::nullopt;
    const auto found = find_key(*lines, key);
    if (!found)
        return std::nullopt;
    const QByteArrayView line = text_of(*found);
    QByteArrayView value = trimmed_blanks(line.sliced(line.indexOf('=') + 1));
    if (has_matching_quotes(value))
        value = value.sliced(1, value.size() - 2);
    // Only the start of a long value is decoded; a cut never splits a pair
    // of UTF-16 surrogates.
    QString text = QString::fromUtf8(value.first(std::min<qsizetype>(value.size(), 4 * max_value_length)));
    if (text.size() > max_value_length)
        text.truncate(text[max_value_length - 1].isHighSurrogate() ? max_value_length - 1 : max_value_length);
    return text;
}

void ProfileFile::set_string(const QString &section, const QString &key, const QString &value)
{
    QByteArray text = value.toUtf8();
    // Quotes keep blanks at the ends, and quotes the value itself has, when
    // the value is read back.
    if (trimmed_blanks(text).size() != text.size() || has_matching_quotes(text))
        text = '"' + text + '"';
    const QByteArray line = key.toUtf8() + '=' + text;

    // A last line without its end gets the file's before a line follows it.
    const QByteArray before_last = ends_with_line_end() ? QByteArray() : line_end_;
    const auto lines = find_section(section);
    if (!lines) {
        content_ += before_last + '[' + section.toUtf8() + ']' + line_end_ + line + line_end_;
        return;
    }
    if (const auto found = find_key(*lines, key))
        content_.replace(found->start, found->text_size, line);
    else if (lines->end == content_.size())
        content_ += before_last + line + line_end_;
    else
        content_.insert(lines->end, line + line_end_);
}

void ProfileFile::save() const
{
    // A last line without its end gets the file's.
    const QByteArray last_end = ends_with_line_end() ? QByteArray() : line_end_;
    if (const auto failure = replace_file(path_, [&](QIODevice &device) {
            return device.write(content_) == content_.size() && device.write(last_end) == last_end.size();
        }))
        throw unable_to_write(path_, *failure);
}
