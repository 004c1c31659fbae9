#include "lodrin/security/Trust.h"

#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lodrin::security {

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

std::optional<QString> realPathOf(const QString& path, QString* error)
{
    auto resolved = paths::resolve(path);
    if (!resolved) {
        *error = path + ": " + errnoText(errno);
    }
    return resolved;
}

// The real path of the trusted folder: the same for every bundle, so resolved once for each value.
std::optional<QString> trustedFolderPath(const QString& folder, QString* error)
{
    static std::mutex mutex;
    static auto* resolved = new QHash<QString, QString>;
    {
        std::lock_guard lock(mutex);
        if (const auto it = resolved->constFind(folder); it != resolved->constEnd()) {
            return *it;
        }
    }
    auto path = realPathOf(folder, error);
    if (path) {
        std::lock_guard lock(mutex);
        resolved->insert(folder, *path);
    }
    return path;
}

bool writableByOthers(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether one entry's owner and mode pass. Symbolic links have no meaningful mode.
bool passes(const struct stat& st, uid_t owner)
{
    return st.st_uid == owner && (S_ISLNK(st.st_mode) || !writableByOthers(st.st_mode));
}

// Checks one entry's owner and mode: why it does not pass.
std::optional<QString> checkEntry(const QString& path, const struct stat& st, uid_t owner)
{
    if (st.st_uid != owner) {
        return path + " is owned by uid " + QString::number(st.st_uid)
            + ", not by the owner of the trusted folder (uid " + QString::number(owner) + ")";
    }
    if (!S_ISLNK(st.st_mode) && writableByOthers(st.st_mode)) {
        return path + " is writable by group or others (mode " + QString::number(st.st_mode & 07777, 8) + ")";
    }
    return std::nullopt;
}

// One entry of a bundle as the walk saw it: its path relative to the bundle folder and its state. Any
// change to an entry (its contents, mode, owner, a link's target) or to a folder's entries changes the
// state of the entry or of its folder.
struct Seen {
    QByteArray relative;
    dev_t device;
    ino_t inode;
    timespec changed;

    Seen(QByteArray path, const struct stat& st)
        : relative(std::move(path))
        , device(st.st_dev)
        , inode(st.st_ino)
        , changed(st.st_ctim)
    {
    }

    bool matches(const struct stat& st) const
    {
        return device == st.st_dev && inode == st.st_ino && changed.tv_sec == st.st_ctim.tv_sec
            && changed.tv_nsec == st.st_ctim.tv_nsec;
    }
};

class Walker {
public:
    Walker(QString bundleRoot, uid_t owner)
        : m_root(std::move(bundleRoot))
        , m_owner(owner)
    {
    }

    // Walks the folder open as dirFd (`relative` to the bundle, empty for the bundle itself), which it
    // takes over and closes; answers the first reason to refuse. Paths are put together only for a
    // reason: most bundles have none.
    std::optional<QString> walk(int dirFd, const QByteArray& relative, int depth)
    {
        if (depth > maxTrustedDepth) {
            ::close(dirFd);
            return pathOf(relative) + " is nested deeper than " + QString::number(maxTrustedDepth) + " levels";
        }
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            const int err = errno;
            ::close(dirFd);
            return pathOf(relative) + ": " + errnoText(err);
        }
        std::optional<QString> reason;
        while (!reason) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    reason = pathOf(relative) + ": " + errnoText(errno);
                }
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (++m_entries > maxTrustedEntries) {
                reason = m_root + " has more than " + QString::number(maxTrustedEntries) + " entries";
                break;
            }
            reason = visit(dirFd, relative, entry->d_name, depth);
        }
        ::closedir(dir);
        return reason;
    }

    // Every entry the walk looked at, in the order it did.
    std::vector<Seen> takeSeen() { return std::move(m_seen); }

private:
    // The real path of an entry given relative to the bundle.
    QString pathOf(const QByteArray& relative) const
    {
        return relative.isEmpty() ? m_root : m_root + "/" + QFile::decodeName(relative);
    }

    std::optional<QString> checkLink(
        int dirFd, const QByteArray& folderRelative, const char* name, const QByteArray& relative)
    {
        const QString path = pathOf(relative);
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target - 1);
        if (n < 0) {
            return path + ": " + errnoText(errno);
        }
        target[n] = '\0';
        const QString text = QFile::decodeName(target);
        const QString lexical = QDir::cleanPath(text.startsWith('/') ? text : pathOf(folderRelative) + "/" + text);
        if (!paths::isInside(lexical, m_root)) {
            return "symbolic link " + path + " leads out of the bundle (to " + text + ")";
        }
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(path).constData(), resolved)) {
            const QString real = QFile::decodeName(resolved);
            if (!paths::isInside(real, m_root)) {
                return "symbolic link " + path + " leads out of the bundle (to " + real + ")";
            }
        }
        return std::nullopt;
    }

    std::optional<QString> visit(int dirFd, const QByteArray& folderRelative, const char* name, int depth)
    {
        QByteArray relative = folderRelative;
        if (!relative.isEmpty()) {
            relative += '/';
        }
        relative += name;
        struct stat st { };
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return pathOf(relative) + ": " + errnoText(errno);
        }
        if (!passes(st, m_owner)) {
            return checkEntry(pathOf(relative), st, m_owner);
        }
        m_seen.emplace_back(relative, st);
        if (S_ISLNK(st.st_mode)) {
            return checkLink(dirFd, folderRelative, name, relative);
        }
        if (!S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) {
            return pathOf(relative) + ": " + errnoText(errno);
        }
        return walk(childFd, relative, depth + 1);
    }

    QString m_root;
    uid_t m_owner;
    int m_entries = 0;
    std::vector<Seen> m_seen;
};

// Bundles whose walk found them trusted, with every entry the walk saw. A bundle is trusted again
// without a walk when the bundle folder and every one of those entries are still as they were: one look
// at each entry instead of reading every folder (the extension query walks the system's bundles on its
// threads, so discovery on the main thread only looks).
class CheckedBundles {
public:
    static CheckedBundles& shared()
    {
        // Never destroyed: discovery threads may still check while the process ends.
        static auto* checked = new CheckedBundles;
        return *checked;
    }

    static QString key(const QString& bundle, const QString& tree, uid_t owner)
    {
        return bundle + QLatin1Char('\n') + tree + QLatin1Char('\n') + QString::number(owner);
    }

    // Whether the bundle folder open as `fd` and everything in it are as the walk kept under `key` saw them.
    bool unchanged(const QString& key, int fd)
    {
        std::shared_ptr<const Checked> checked;
        {
            std::lock_guard lock(m_mutex);
            checked = m_checked.value(key);
        }
        struct stat st { };
        if (!checked || ::fstat(fd, &st) != 0 || !checked->folder.matches(st)) {
            return false;
        }
        return std::all_of(checked->entries.cbegin(), checked->entries.cend(), [fd](const Seen& seen) {
            struct stat entry { };
            return ::fstatat(fd, seen.relative.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && seen.matches(entry);
        });
    }

    void insert(const QString& key, const struct stat& folder, std::vector<Seen> entries)
    {
        // A bundle of very many entries is walked each time rather than kept.
        if (entries.size() > 4096) {
            return;
        }
        auto checked = std::make_shared<const Checked>(Checked { Seen(QByteArray("."), folder), std::move(entries) });
        std::lock_guard lock(m_mutex);
        if (m_checked.size() >= 4096) m_checked.clear();
        m_checked.insert(key, std::move(checked));
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_checked.clear();
    }

private:
    struct Checked {
        Seen folder;
        std::vector<Seen> entries;
    };
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<const Checked>> m_checked;
};

TrustResult refuse(QString reason)
{
    return TrustResult { false, std::move(reason) };
}

// Where a bundle lies, as its check found it.
struct Location {
    QString bundle; // its real path
    QString tree; // the trusted folder's real path
    uid_t owner = 0; // the owner of the trusted folder
    struct stat st { }; // the bundle's own state
};

// Where a bundle lies, checked before anything in it is looked at: answers a refusal, or fills `where`.
std::optional<TrustResult> checkLocation(const QString& realPath, const QString& trustedFolder, Location& where)
{
    QString& bundle = where.bundle;
    QString& tree = where.tree;
    QString error;
    const auto treePath = trustedFolderPath(trustedFolder, &error);
    if (!treePath) {
        return refuse("no trusted folder: " + error);
    }
    tree = *treePath;
    const auto bundlePath = realPathOf(realPath, &error);
    if (!bundlePath) {
        return refuse(error);
    }
    bundle = *bundlePath;
    if (bundle == tree || !paths::isInside(bundle, tree)) {
        return refuse(bundle + " is not inside " + tree);
    }

    struct stat treeStat { };
    if (::stat(QFile::encodeName(tree).constData(), &treeStat) != 0) {
        return refuse(tree + ": " + errnoText(errno));
    }
    where.owner = treeStat.st_uid;

    // Every folder from the bundle's parent up to the trusted folder: anyone who may write one of them
    // could swap the bundle for another.
    for (QString folder = QFileInfo(bundle).path();; folder = QFileInfo(folder).path()) {
        struct stat folderStat { };
        if (::lstat(QFile::encodeName(folder).constData(), &folderStat) != 0) {
            return refuse(folder + ": " + errnoText(errno));
        }
        if (auto reason = checkEntry(folder, folderStat, where.owner)) {
            return refuse(*reason);
        }
        if (folder == tree || folder.size() <= tree.size()) {
            break;
        }
    }

    if (::lstat(QFile::encodeName(bundle).constData(), &where.st) != 0) {
        return refuse(bundle + ": " + errnoText(errno));
    }
    if (auto reason = checkEntry(bundle, where.st, where.owner)) {
        return refuse(*reason);
    }
    return std::nullopt;
}

} // namespace

TrustResult isTrustedBundle(const QString& realPath)
{
    return isTrustedBundleIn(realPath, paths::systemRoot() + "/System");
}

TrustResult isTrustedBundleIn(const QString& realPath, const QString& trustedFolder)
{
    Location where;
    if (auto refused = checkLocation(realPath, trustedFolder, where)) {
        return *refused;
    }
    const QString& bundle = where.bundle;
    const uid_t owner = where.owner;
    if (!S_ISDIR(where.st.st_mode)) {
        return TrustResult { true, {} };
    }
    const QByteArray encoded = QFile::encodeName(bundle);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return refuse(bundle + ": " + errnoText(errno));
    }
    const QString checkedKey = CheckedBundles::key(bundle, where.tree, owner);
    if (CheckedBundles::shared().unchanged(checkedKey, fd)) {
        ::close(fd);
        return TrustResult { true, {} };
    }
    // The state of the folder that was opened and walked, not of whatever has its name by now.
    struct stat walked { };
    if (::fstat(fd, &walked) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(bundle + ": " + errnoText(err));
    }
    Walker walker(bundle, owner);
    auto reason = walker.walk(fd, QByteArray(), 0);
    if (reason) {
        return refuse(*reason);
    }
    CheckedBundles::shared().insert(checkedKey, walked, walker.takeSeen());
    return TrustResult { true, {} };
}

TrustResult isTrustedBundleLocation(const QString& realPath, const QStringList& files)
{
    Location where;
    if (auto refused = checkLocation(realPath, paths::systemRoot() + "/System", where)) {
        return *refused;
    }
    for (const QString& file : files) {
        const QString path = where.bundle + "/" + file;
        struct stat fileStat { };
        if (::lstat(QFile::encodeName(path).constData(), &fileStat) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return refuse(path + ": " + errnoText(errno));
        }
        // Where a link leads is for the whole check to judge.
        if (S_ISLNK(fileStat.st_mode)) {
            return isTrustedBundle(where.bundle);
        }
        if (auto reason = checkEntry(path, fileStat, where.owner)) {
            return refuse(*reason);
        }
    }
    return TrustResult { true, {} };
}

void forgetCheckedBundles()
{
    CheckedBundles::shared().clear();
}

} // namespace lodrin::security
