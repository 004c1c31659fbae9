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

QString withEntry(const QString& cache, const QString& desktopID, const QStringList& types)
{
    QStringList lines = cache.isEmpty() ? QStringList() : cache.split(QLatin1Char('\n'));
    // The text's last line break ends its last line.
    const bool endsWithBreak = !lines.isEmpty() && lines.last().isEmpty();
    if (endsWithBreak) lines.removeLast();

    // The key lines of the cache's group, the last one of each type (a key given twice: the last one
    // counts), and where the group's lines end: after its last key (a comment after it belongs to what
    // follows).
    QString group;
    QList<qsizetype> cacheLines;
    QHash<QString, qsizetype> lastOfType;
    qsizetype groupEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto opened = groupOf(lines[i])) {
            group = *opened;
            if (group == kCacheGroup) groupEnd = i + 1;
            continue;
        }
        if (group != kCacheGroup) continue;
        if (const auto key = keyOf(lines[i])) {
            groupEnd = i + 1;
            cacheLines.append(i);
            lastOfType.insert(*key, i);
        }
    }

    const QSet<QString> listed(types.cbegin(), types.cend());
    QSet<qsizetype> changed;
    QSet<qsizetype> dropped;
    for (const qsizetype i : cacheLines) {
        const QString key = *keyOf(lines[i]);
        QStringList ids = listOf(lines[i]);
        const QStringList before = ids;
        const bool ours = listed.contains(key) && lastOfType.value(key) == i;
        if (ours) {
            // Kept where it stands; one mention.
            const qsizetype at = ids.indexOf(desktopID);
            ids.removeAll(desktopID);
            ids.insert(at < 0 ? ids.size() : at, desktopID);
        } else {
            ids.removeAll(desktopID);
        }
        if (ids == before) continue;
        changed.insert(i);
        if (ids.isEmpty()) {
            dropped.insert(i);
        } else {
            lines[i] = key + QLatin1Char('=') + ids.join(QLatin1Char(';')) + QLatin1Char(';');
        }
    }

    QStringList added;
    for (const QString& type : types) {
        if (!lastOfType.contains(type)) added.append(type + QLatin1Char('=') + desktopID + QLatin1Char(';'));
    }
    if (added.isEmpty() && changed.isEmpty()) return cache;

    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == groupEnd) out.append(added);
        if (!dropped.contains(i)) out.append(lines[i]);
    }
    if (groupEnd == lines.size()) {
        out.append(added);
    } else if (groupEnd < 0 && !added.isEmpty()) {
        // Headed by the group the lines belong to; a blank line apart from what was before.
        if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out.append(QString());
        out.append(QLatin1Char('[') + kCacheGroup + QLatin1Char(']'));
        out.append(added);
    }
    if (out.isEmpty()) return {};
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

lodrin::Result<UpdateResult> update(const QString& folder, const QString& desktopID, const QStringList& types)
{
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(fileName);
    const auto read = lodrin::files::readFile(path, maxCacheSize, lodrin::files::Owner::thisUser);
    QString current;
    if (read) {
        current = QString::fromUtf8(read.value());
    } else if (const int code = read.error().code(); code != ENOENT) {
        // A cache that is not the user's (a link, another kind of file, another user's, one that others
        // may write, one far too large) has nothing of ours to take out, and is set aside when there is
        // something to list; one that cannot be read for another reason is kept as it is.
        const bool refused = code == ELOOP || code == ENOTDIR || code == EINVAL || code == EPERM || code == EFBIG;
        if (!refused) return read.error();
        if (types.isEmpty()) return UpdateResult::unchanged;
    }

    const QString text = withEntry(current, desktopID, types);
    if (read && text == current) return UpdateResult::unchanged;
    if (!read && text.isEmpty()) return UpdateResult::unchanged;
    if (auto made = lodrin::files::makeUserFolder(folder); !made) return made.error();
    const auto aside = lodrin::files::setAsideRefused(path, maxCacheSize);
    if (!aside) return aside.error();
    if (aside.value())
        AppLog::shared().error(QStringLiteral("Desktop types cache not taken: ") + aside.value()->message());
    if (auto written = lodrin::files::writeFileAtomically(path, text.toUtf8()); !written) return written.error();
    return UpdateResult::written;
}

} // namespace tessary::mimeinfocache
