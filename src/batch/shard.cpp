#include "batch/shard.h"

#include "platform/errors.h"
#include "platform/system_file.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <map>
#include <sys/uio.h>

Shard shard_of_text(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})/([0-9]{1,9})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        throw shard_not_understood(text);
    const Shard shard{match.captured(1).toInt(), match.captured(2).toInt()};
    if (!is_shard(shard.index, shard.count))
        throw shard_not_understood(text);
    return shard;
}

bool is_shard(int index, int count) { return count >= 1 && index >= 1 && index <= count; }

std::vector<int> shard_lights(int light_count, Shard shard)
{
    std::vector<int> lights;
    for (int light = shard.index - 1; light < light_count; light += shard.count)
        lights.push_back(light);
    return lights;
}

QString shard_table_name(Shard shard)
{
    return QStringLiteral("scales-%1-of-%2.tsv").arg(shard.index).arg(shard.count);
}

namespace {

QByteArray content_of(const QString &path)
{
    const RegularFile file(path);
    QByteArray content(file.size(), Qt::Uninitialized);
    if (!file.read(0, {iovec{content.data(), std::size_t(content.size())}}))
        throw cannot_open_file(path, file_cut_short_reason());
    return content;
}

// Where the field that starts at `start` ends: at the tab or line break
// after it, a field in double quotes (its own doubled) holding either, as
// the table writes a field that has one; -1 where the content ends first.
qsizetype field_end(const QByteArray &content, qsizetype start)
{
    qsizetype i = start;
    if (i < content.size() && content[i] == '"') {
        for (++i; i < content.size(); ++i) {
            if (content[i] != '"')
                continue;
            if (i + 1 < content.size() && content[i + 1] == '"') {
                ++i;
                continue;
            }
            ++i; // past the closing quote
            break;
        }
    }
    for (; i < content.size(); ++i)
        if (content[i] == '\t' || content[i] == '\n')
            return i;
    return -1;
}

// One past the line break that ends the row starting at `start`; -1 for a
// row cut short.
qsizetype row_end(const QByteArray &content, qsizetype start)
{
    for (qsizetype i = start;;) {
        const qsizetype end = field_end(content, i);
        if (end < 0)
            return -1;
        if (content[end] == '\n')
            return end + 1;
        i = end + 1;
    }
}

// A shard's table as its rows, each with its line break; the header first.
QList<QByteArray> rows_of(const QString &path)
{
    const QByteArray content = content_of(path);
    QList<QByteArray> rows;
    for (qsizetype start = 0; start < content.size();) {
        const qsizetype end = row_end(content, start);
        if (end < 0)
            throw shard_table_does_not_fit(path); // cut short in a row
        rows.append(content.mid(start, end - start));
        start = end;
    }
    if (rows.isEmpty() || rows.first() != scales_table_header())
        throw shard_table_does_not_fit(path);
    return rows;
}

} // namespace

int merge_shard_tables(const QString &folder)
{
    static const QRegularExpression name_form(QStringLiteral("^scales-([0-9]{1,9})-of-([0-9]{1,9})\\.tsv$"));
    // The tables there by shard count, then by shard.
    std::map<int, std::map<int, QString>> tables;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = name_form.match(name);
        const int index = match.captured(1).toInt();
        const int count = match.captured(2).toInt();
        if (match.hasMatch() && is_shard(index, count))
            tables[count][index] = dir.filePath(name);
    }
    if (tables.empty())
        throw shard_tables_missing(folder);
    if (tables.size() > 1)
        throw shard_tables_of_two_splits(folder, tables.begin()->first, std::next(tables.begin())->first);
    const int count = tables.begin()->first;
    const std::map<int, QString> &shards = tables.begin()->second;
    for (int index = 1; index <= count; ++index)
        if (!shards.contains(index))
            throw shard_table_missing(folder, index, count);

    std::vector<QList<QByteArray>> rows; // per shard, without the header
    QHash<QByteArray, QString> table_of_light;
    int light_count = 0;
    for (const auto &[index, path] : shards) {
        QList<QByteArray> lines = rows_of(path);
        lines.removeFirst();
        for (const QByteArray &line : lines) {
            const QByteArray light = line.left(field_end(line, 0));
            if (const auto other = table_of_light.constFind(light); other != table_of_light.cend())
                throw shard_tables_overlap(QString::fromUtf8(light), *other, path);
            table_of_light.insert(light, path);
        }
        light_count += int(lines.size());
        rows.push_back(std::move(lines));
    }
    // Shard I holds the I-th, (I+N)-th, ... light of the night: its rows'
    // count follows from the night's, and the rows interleave.
    for (const auto &[index, path] : shards)
        if (rows[std::size_t(index - 1)].size() != qsizetype(shard_lights(light_count, {index, count}).size()))
            throw shard_table_does_not_fit(path);
    QByteArray table = scales_table_header();
    for (int light = 0; light < light_count; ++light)
        table += rows[std::size_t(light % count)][light / count];
    const QString path = dir.filePath(QStringLiteral("scales.tsv"));
    if (const auto failure = replace_file(path, [&](QIODevice &device) { return device.write(table) == table.size(); }))
        throw cannot_create_file(path, *failure);
    return light_count;
}
