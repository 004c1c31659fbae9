/*
 * Locates, prepares and reads the dock-menu cache file, and builds its entries. The folder is the
 * user's cache home; prepareFolder() creates and checks it, while read() loads the file and
 * accepts a property list whose root is an array. Failures come back as a reason text, not through
 * the log.
 */
#include "MenuCacheFile.h"

#include "tessary/sidebar/CacheFile.h"

#include "lodrin/core/plist/Plist.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::menucache {

namespace {

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

} // namespace

QString folder()
{
    return sidebarcache::userCacheHome();
}

QString path(const QString& folder)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(fileName);
}

bool prepareFolder(const QString& folder, QString* error)
{
    QString sofar;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        sofar += QLatin1Char('/') + part;
        // Each prefix is created in turn: for "/a/b/c" that is "/a", "/a/b", "/a/b/c". Folders
        // that exist keep their mode; new ones are open to the user alone. EEXIST says nothing
        // about the kind of file, hence the check after the loop.
        if (::mkdir(QFile::encodeName(sofar).constData(), 0700) != 0 && errno != EEXIST) {
            setError(error,
                QStringLiteral("Failed to create ") + folder + QStringLiteral(". Error: ")
                    + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The cache home may be a link the user made; what matters is where it leads.
    struct stat st { };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setError(error, folder + QStringLiteral(" is not a directory"));
        return false;
    }
    if (st.st_uid != ::getuid()) {
        setError(error, folder + QStringLiteral(" belongs to another user"));
        return false;
    }
    return true;
}

Read read(const QString& path)
{
    Read result;
    QByteArray data;
    switch (sidebarcache::readFile(path, &data, &result.reason)) {
    case sidebarcache::ReadResult::missing:
        result.reason = QStringLiteral("no such file");
        return result;
    // The reason is already filled in by readFile(); as with a missing file, failure keeps its
    // initial value and entries stays empty.
    case sidebarcache::ReadResult::failed:
        return result;
    case sidebarcache::ReadResult::ok:
        break;
    }
    const auto root = lodrin::plist::read(data, &result.reason);
    if (!root) {
        result.failure = ReadFailure::notPropertyList;
    } else if (root->typeId() != QMetaType::QVariantList) {
        result.failure = ReadFailure::notArray;
        result.reason = QStringLiteral("its root is no array");
    } else {
        result.entries = root->toList();
    }
    return result;
}

QVariantMap entry(const QString& id, const QString& label)
{
    return { { QString::fromLatin1(idKey), id }, { QString::fromLatin1(labelKey), label } };
}

} // namespace tessary::menucache
