#include "MimeInfoCache.h"

#include "KeyFileLines.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/files/PrivateFiles.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <optional>

#include <cerrno>

namespace tessary::mimeinfocache {

using keyfile::groupOf;
using keyfile::keyOf;
using keyfile::listOf;

namespace {

const QString kCacheGroup = QStringLiteral("MIME Cache");
const QString kEntryGroup = QStringLiteral("Desktop Entry");
const QString kMimeTypeKey = QStringLiteral("MimeType");

// Far larger than any folder's cache.
constexpr qint64 maxCacheSize = 16 * 1024 * 1024;

// A type a cache line can carry as its key: "major/minor", printable, without the key file's syntax.
bool isType(const QString& type)
{
    static const QString reserved = QStringLiteral("=;[]#\\");
    if (type.count(QLatin1Char('/')) != 1 || type.startsWith(QLatin1Char('/')) || type.endsWith(QLatin1Char('/')))
        return false;
    return std::all_of(type.cbegin(), type.cend(),
        [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f && !reserved.contains(c); });
}

} // namespace

QStringList typesOf(const QString& entry)
{
    QString group;
    bool sawEntryGroup = false;
    std::optional<QString> value;
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (const auto opened = groupOf(line)) {
            // The first [Desktop Entry] group is the entry's.
            if (group == kEntryGroup) sawEntryGroup = true;
            group = *opened;
            continue;
        }
        // A key given twice: the last one counts, as key files read it.
        if (group == kEntryGroup && !sawEntryGroup && keyOf(line) == kMimeTypeKey) value = line;
    }
    QStringList types;
    if (!value) return types;
    for (const QString& type : listOf(*value)) {
        if (isType(type) && !types.contains(type)) types.append(type);
    }
    return types;
}

QByteArray withEntry(const QByteArray& cache, const QString& desktopID, const QStringList& types)
{
    // Types and the ID are ASCII (isType(), desktop-file IDs); every other byte is kept as it is.
    const QByteArray id = desktopID.toUtf8();
    QList<QByteArray> lines = cache.isEmpty() ? QList<QByteArray>() : cache.split('\n');
    // The text's last line break ends its last line.
    const bool endsWithBreak = !lines.isEmpty() && lines.last().isEmpty();
    if (endsWithBreak) lines.removeLast();

    // The key lines of the cache's group, the last one of each type (a key given twice: the last one
    // counts), and where the group's lines end: after its last key (a comment after it belongs to what
    // follows).
    const QByteArray cacheGroup = kCacheGroup.toLatin1();
    QByteArray group;
    QList<qsizetype> cacheLines;
    QHash<QByteArray, qsizetype> lastOfType;
    qsizetype groupEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto opened = groupOf(lines[i])) {
            group = *opened;
            if (group == cacheGroup) groupEnd = i + 1;
            continue;
        }
        if (group != cacheGroup) continue;
        if (const auto key = keyOf(lines[i])) {
            groupEnd = i + 1;
            cacheLines.append(i);
            lastOfType.insert(*key, i);
        }
    }

    QSet<QByteArray> listed;
    for (const QString& type : types)
        listed.insert(type.toLatin1());
    QSet<qsizetype> changed;
    QSet<qsizetype> dropped;
    for (const qsizetype i : cacheLines) {
        const QByteArray key = *keyOf(lines[i]);
        QList<QByteArray> ids = listOf(lines[i]);
        const QList<QByteArray> before = ids;
        const bool ours = listed.contains(key) && lastOfType.value(key) == i;
        if (ours) {
            // Kept where it stands; one mention.
            const qsizetype at = ids.indexOf(id);
            ids.removeAll(id);
            ids.insert(at < 0 ? ids.size() : at, id);
        } else {
            ids.removeAll(id);
        }
        if (ids == before) continue;
        changed.insert(i);
        if (ids.isEmpty()) {
            dropped.insert(i);
        } else {
            lines[i] = key + '=' + ids.join(';') + ';';
        }
    }

    QList<QByteArray> added;
    for (const QString& type : types) {
        if (!lastOfType.contains(type.toLatin1())) added.append(type.toLatin1() + '=' + id + ';');
    }
    if (added.isEmpty() && changed.isEmpty()) return cache;

    QList<QByteArray> out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == groupEnd) out.append(added);
        if (!dropped.contains(i)) out.append(lines[i]);
    }
    if (groupEnd == lines.size()) {
        out.append(added);
    } else if (groupEnd < 0 && !added.isEmpty()) {
        // Headed by the group the lines belong to; a blank line apart from what was before.
        if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out.append(QByteArray());
        out.append('[' + cacheGroup + ']');
        out.append(added);
    }
    if (out.isEmpty()) return {};
    return out.join('\n') + '\n';
}

lodrin::Result<UpdateResult> update(const QString& folder, const QString& desktopID, const QStringList& types)
{
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(fileName);
    const auto read = lodrin::files::readSharedFile(path, maxCacheSize);
    // A cache that cannot be read is kept: its lines would be lost.
    if (!read && read.error().code() != ENOENT) return read.error();
    const QByteArray current = read ? read.value().data : QByteArray();
    const QByteArray contents = withEntry(current, desktopID, types);
    if (contents == current) return UpdateResult::unchanged;
    if (auto made = lodrin::files::makeUserFolder(folder); !made) return made.error();
    if (auto written = lodrin::files::writeSharedFileAtomically(
            path, contents, read ? std::optional<mode_t>(read.value().mode) : std::nullopt);
        !written)
        return written.error();
    if (read && read.value().link)
        AppLog::shared().log(path + QStringLiteral(" was a link: it is a file now, with the lines it led to"));
    return UpdateResult::written;
}

} // namespace tessary::mimeinfocache
