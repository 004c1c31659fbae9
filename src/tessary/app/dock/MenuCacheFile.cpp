/*
 * Turns the dock-menu cache file into a list of entries or a classified failure, and supplies the
 * path and entry shape that its writer uses too.
 */
#include "MenuCacheFile.h"

#include "tessary/sidebar/model/CacheFile.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/plist/Plist.h"

#include <cerrno>

namespace tessary::menucache {

QString folder()
{
    return sidebarcache::userCacheHome();
}

QString path(const QString& folder)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(fileName);
}

Read read(const QString& path)
{
    Read result;
    const auto data = lodrin::files::readFile(path, maxFileSize);
    if (!data) {
        // The failure kind stays at its default, unreadable, for a missing file as for a refused
        // one; only the reason differs.
        result.reason = data.error().code() == ENOENT ? QStringLiteral("no such file") : data.error().message();
        return result;
    }
    const auto root = lodrin::plist::read(data.value(), &result.reason);
    if (!root) {
        result.failure = ReadFailure::notPropertyList;
    } else if (root->typeId() != QMetaType::QVariantList) {
        // Kept apart from a parse failure because MenuCache logs this case as a nil cache, without
        // the reason.
        result.failure = ReadFailure::notArray;
        result.reason = QStringLiteral("its root is no array");
    } else {
        // An empty array still sets the optional, so a valid empty menu differs from a failed
        // read.
        result.entries = root->toList();
    }
    return result;
}

QVariantMap entry(const QString& id, const QString& label)
{
    return { { QString::fromLatin1(idKey), id }, { QString::fromLatin1(labelKey), label } };
}

} // namespace tessary::menucache
