#include "platform/profile_file.h"

#include "platform/errors.h"

#include <QFile>
#include <QSaveFile>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

QByteArray trimmed_blanks(QByteArray text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool has_matching_quotes(const QByteArray &text)
{
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'')
        && text.back() == text.front();
}

bool same_name(const QByteArray &raw_name, const QString &name)
{
    return QString::fromUtf8(trimmed_blanks(raw_name)).compare(name, Qt::CaseInsensitive) == 0;
}

// A "[name]" line gives its name; other lines give nothing.
std::optional<QByteArray> section_name(const QByteArray &line)
{
    const QByteArray text = trimmed_blanks(line);
    if (!text.startsWith('['))
        return std::nullopt;
    const qsizetype close = text.indexOf(']');
    return close < 0 ? text.mid(1) : text.mid(1, close - 1);
}

} // namespace

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path))
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return;
    for (const QByteArray &line : content.split('\n'))
        lines_.push_back(line);
    if (content.endsWith('\n'))
        lines_.pop_back();
    if (lines_.front().endsWith('\r'))
        line_end_ = "\r\n";
    for (QByteArray &line : lines_) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
}

std::optional<ProfileFile::SectionLines> ProfileFile::find_section(const QString &section) const
{
    for (std::size_t header = 0; header < lines_.size(); ++header) {
        const auto name = section_name(lines_[header]);
        if (!name || !same_name(*name, section))
            continue;
        std::size_t end = header + 1;
        for (std::size_t i = header + 1; i < lines_.size() && !section_name(lines_[i]); ++i) {
            if (!trimmed_blanks(lines_[i]).isEmpty())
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
        const QByteArray &line = lines_[i];
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && same_name(line.left(equals), key))
            return KeyLine{i, line.mid(equals + 1)};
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
    QByteArray value = trimmed_blanks(found->value);
    if (has_matching_quotes(value))
        value = value.mid(1, value.size() - 2);
    return QString::fromUtf8(value).left(max_value_length);
}

void ProfileFile::write_string(const QString &section, const QString &key, const QString &value)
{
    QByteArray text = value.toUtf8();
    // Quotes keep blanks at the ends, and quotes the value itself has, when
    // the value is read back.
    if (trimmed_blanks(text) != text || has_matching_quotes(text))
        text = '"' + text + '"';
    const QByteArray line = key.toUtf8() + '=' + text;

    const auto lines = find_section(section);
    if (!lines) {
        lines_.push_back('[' + section.toUtf8() + ']');
        lines_.push_back(line);
        return;
    }
    if (const auto found = find_key(*lines, key))
        lines_[found->line] = line;
    else
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lines->end), line);
}

void ProfileFile::save() const
{
    QByteArray content;
    for (const QByteArray &line : lines_)
        content += line + line_end_;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw unable_to_write(path_);
}
