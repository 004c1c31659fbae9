#pragma once
// The lines of a key file (a desktop entry, an applications folder's mimeinfo.cache) as the dock's
// writers read them: line by line, so that every line they do not change is kept as it stands.
//
// Each helper takes a line as text (QString) or as the file's own bytes (QByteArray): a file that other
// programs write too may hold bytes that are not UTF-8, which text would not give back as they were.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tessary::keyfile {

// The group a line opens, if it is a group header.
template <class Line> std::optional<Line> groupOf(const Line& line)
{
    const Line trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith('[') || !trimmed.endsWith(']')) return std::nullopt;
    return trimmed.mid(1, trimmed.size() - 2);
}

// The key of a "key=value" line; none for a comment, a blank line or another line.
template <class Line> std::optional<Line> keyOf(const Line& line)
{
    const Line trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#')) return std::nullopt;
    const qsizetype equals = trimmed.indexOf('=');
    if (equals <= 0) return std::nullopt;
    return trimmed.left(equals).trimmed();
}

// The elements of a list value ("a;b;"), each trimmed, empty ones left out.
template <class Line> QList<Line> listOf(const Line& line)
{
    QList<Line> out;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) return out;
    for (const Line& element : line.mid(equals + 1).split(';')) {
        const Line trimmed = element.trimmed();
        if (!trimmed.isEmpty()) out.append(trimmed);
    }
    return out;
}

} // namespace tessary::keyfile
