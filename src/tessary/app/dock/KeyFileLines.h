#pragma once
// The lines of a key file (a desktop entry, an applications folder's mimeinfo.cache) as the dock's
// writers read them: line by line, so that every line they do not change is kept as it stands.
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::keyfile {

// The group a line opens, if it is a group header.
inline std::optional<QString> groupOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']')))
        return std::nullopt;
    return trimmed.mid(1, trimmed.size() - 2);
}

// The key of a "key=value" line; none for a comment, a blank line or another line.
inline std::optional<QString> keyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) return std::nullopt;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals <= 0) return std::nullopt;
    return trimmed.left(equals).trimmed();
}

// The elements of a list value ("a;b;"), each trimmed, empty ones left out.
inline QStringList listOf(const QString& line)
{
    QStringList out;
    for (const QString& element : line.section(QLatin1Char('='), 1).split(QLatin1Char(';'))) {
        const QString trimmed = element.trimmed();
        if (!trimmed.isEmpty()) out.append(trimmed);
    }
    return out;
}

} // namespace tessary::keyfile
