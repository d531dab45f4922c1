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

bool same_name(QByteArrayView raw_name, const QString &name)
{
    return QString::fromUtf8(trimmed_blanks(raw_name)).compare(name, Qt::CaseInsensitive) == 0;
}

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
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    QByteArrayView rest = content;
    // Windows editors start a UTF-8 file with a byte-order mark; it is no
    // part of the first line, and is written back.
    if (rest.startsWith("\xEF\xBB\xBF")) {
        byte_order_mark_ = true;
        rest = rest.sliced(3);
    }
    while (!rest.isEmpty()) {
        const auto end = std::find_if(rest.begin(), rest.end(), [](char c) { return c == '\n' || c == '\r'; });
        const qsizetype text_size = end - rest.begin();
        qsizetype end_size = 0;
        if (end != rest.end())
            end_size = *end == '\r' && text_size + 1 < rest.size() && end[1] == '\n' ? 2 : 1;
        lines_.push_back(Line{rest.first(text_size).toByteArray(), rest.sliced(text_size, end_size).toByteArray()});
        rest = rest.sliced(text_size + end_size);
    }
    if (!lines_.empty() && !lines_.front().end.isEmpty())
        line_end_ = lines_.front().end;
}

std::optional<ProfileFile::SectionLines> ProfileFile::find_section(const QString &section) const
{
    for (std::size_t header = 0; header < lines_.size(); ++header) {
        const auto name = section_name(lines_[header].text);
        if (!name || !same_name(*name, section))
            continue;
        std::size_t end = header + 1;
        for (std::size_t i = header + 1; i < lines_.size() && !section_name(lines_[i].text); ++i) {
            if (!trimmed_blanks(lines_[i].text).isEmpty())
                end = i + 1;
        }
        return SectionLines{header, end};
    }
    return std::nullopt;
}

std::optional<ProfileFile::KeyLine> ProfileFile::find_key(const SectionLines &lines,
                                                          const QString &key) const
{
    for (std::size_t i = lines.header + 1; i < lines.end; ++i) {
        const QByteArray &line = lines_[i].text;
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && same_name(QByteArrayView(line).first(equals), key))
            return KeyLine{i, QByteArrayView(line).sliced(equals + 1)};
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
    QByteArrayView value = trimmed_blanks(found->value);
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

    const auto lines = find_section(section);
    if (!lines) {
        lines_.push_back(Line{'[' + section.toUtf8() + ']', line_end_});
        lines_.push_back(Line{line, line_end_});
        return;
    }
    if (const auto found = find_key(*lines, key))
        lines_[found->line].text = line;
    else
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lines->end), Line{line, line_end_});
}

void ProfileFile::save() const
{
    QByteArray content;
    if (byte_order_mark_)
        content += "\xEF\xBB\xBF";
    // A last line without its end gets the file's.
    for (const Line &line : lines_)
        content += line.text + (line.end.isEmpty() ? line_end_ : line.end);
    if (const auto failure = replace_file(path_, [&](QIODevice &device) {
            return device.write(content) == content.size();
        }))
        throw unable_to_write(path_, *failure);
}
