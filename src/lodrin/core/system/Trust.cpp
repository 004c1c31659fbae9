#include "lodrin/core/system/Trust.h"

#include "lodrin/core/system/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lodrin::system {

namespace {

// -1 (as uid_t) means "no replacement": root.
std::atomic<long long> s_trustedOwner { -1 };

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

uid_t trustedOwnerUid()
{
    const long long v = s_trustedOwner.load();
    return v < 0 ? uid_t(0) : uid_t(v);
}

void setTrustedOwnerUidForTesting(std::optional<uid_t> uid)
{
    s_trustedOwner.store(uid ? static_cast<long long>(*uid) : -1);
}

namespace {

// What identifies one state of a file: a file put in its place or changed in any way (its contents, its
// mode, its owner) differs in one of these. The time of the last change cannot be set by users.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    timespec modified {};
    timespec changed {};

    explicit FileState(const struct stat& st)
        : device(st.st_dev)
        , inode(st.st_ino)
        , size(st.st_size)
        , mode(st.st_mode)
        , owner(st.st_uid)
        , modified(st.st_mtim)
        , changed(st.st_ctim)
    {
    }

    bool operator==(const FileState& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mode == o.mode && owner == o.owner
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

using FolderStates = std::vector<std::pair<QByteArray, FileState>>;

// The states of the folders from `folder` up to `top` (as untrustedFolderOnTheWay() goes); none when one
// cannot be looked at.
std::optional<FolderStates> folderStates(const QString& folder, const QString& top)
{
    FolderStates states;
    for (QString path = folder;; path = QFileInfo(path).path()) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st { };
        if (::stat(native.constData(), &st) != 0) {
            return std::nullopt;
        }
        states.emplace_back(native, FileState(st));
        if (path.size() <= top.size() || path == QLatin1String("/")) {
            return states;
        }
    }
}

// Trusted files read before, with the state of the file and of every folder the check looked at. While
// a look at the name and at those folders finds each as it was, the check would decide as it did and
// the file holds what was read: asked for the same file again and again (a feature switch for every
// pane), readers pay one stat per folder instead of opening, checking and reading the file.
class TrustedFileCache {
public:
    std::optional<QByteArray> find(const QString& key, const QByteArray& native)
    {
        std::shared_ptr<const Entry> entry;
        {
            std::lock_guard lock(m_mutex);
            entry = m_entries.value(key);
        }
        struct stat st { };
        if (!entry || ::stat(native.constData(), &st) != 0 || !(entry->file == FileState(st))) {
            return std::nullopt;
        }
        for (const auto& [folder, state] : entry->folders) {
            if (::stat(folder.constData(), &st) != 0 || !(state == FileState(st))) {
                return std::nullopt;
            }
        }
        return entry->data;
    }

    void insert(const QString& key, const FileState& file, FolderStates folders, const QByteArray& data)
    {
        auto entry = std::make_shared<const Entry>(Entry { file, std::move(folders), data });
        std::lock_guard lock(m_mutex);
        if (m_entries.size() >= 64) {
            m_entries.clear();
        }
        m_entries.insert(key, std::move(entry));
    }

private:
    struct Entry {
        FileState file;
        FolderStates folders;
        QByteArray data;
    };
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<const Entry>> m_entries;
};

TrustedFileCache& trustedFileCache()
{
    // Never destroyed: readers on other threads may still ask while the process ends.
    static auto* cache = new TrustedFileCache;
    return *cache;
}

} // namespace

TrustedFile readTrustedFile(const QString& realPath)
{
    TrustedFile result;
    const QByteArray native = QFile::encodeName(realPath);
    // The system root and the trusted owner may change (in tests): they are part of what was checked.
    const QString cacheKey = realPath + QLatin1Char('\n') + paths::canonicalSystemRoot() + QLatin1Char('\n')
        + QString::number(trustedOwnerUid());
    if (auto data = trustedFileCache().find(cacheKey, native)) {
        result.status = TrustedFile::Status::Ok;
        result.data = std::move(*data);
        return result;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        result.status
            = (err == ENOENT || err == ENOTDIR) ? TrustedFile::Status::Missing : TrustedFile::Status::Unreadable;
        result.reason = errnoText(err);
        return result;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        result.status = TrustedFile::Status::Unreadable;
        result.reason = errnoText(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = TrustedFile::Status::Untrusted;
        result.reason = QStringLiteral("not a regular file");
    } else if (st.st_uid != trustedOwnerUid()) {
        result.status = TrustedFile::Status::Untrusted;
        result.reason = QStringLiteral("owned by uid %1, not %2").arg(st.st_uid).arg(trustedOwnerUid());
    } else if (st.st_mode & S_IWOTH) {
        result.status = TrustedFile::Status::Untrusted;
        result.reason = QStringLiteral("writable by others");
    }
    std::optional<FolderStates> folders;
    if (result.reason.isEmpty()) {
        const QString root = paths::canonicalSystemRoot();
        QString real = realPathOfOpenFile(fd);
        if (real.isEmpty()) {
            real = paths::canonicalize(realPath);
        }
        // Taken before the folders are checked: a change during the check shows at the next look.
        folders = folderStates(QFileInfo(real).path(), root);
        if (!paths::isInside(real, root) || real == root) {
            result.status = TrustedFile::Status::Untrusted;
            result.reason = QStringLiteral("%1 lies outside the system root %2").arg(real, root);
        } else if (auto why = untrustedFolderOnTheWay(QFileInfo(real).path(), root, true)) {
            result.status = TrustedFile::Status::Untrusted;
            result.reason = *why;
        }
    }
    if (!result.reason.isEmpty()) {
        ::close(fd);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        result.status = TrustedFile::Status::Unreadable;
        result.reason = file.errorString();
        return result;
    }
    result.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.status = TrustedFile::Status::Unreadable;
        result.reason = file.errorString();
        result.data.clear();
        return result;
    }
    result.status = TrustedFile::Status::Ok;
    if (folders) {
        trustedFileCache().insert(cacheKey, FileState(st), std::move(*folders), result.data);
    }
    return result;
}

bool isTrustedFile(const QString& realPath, QString* reason)
{
    const TrustedFile f = readTrustedFile(realPath);
    if (reason) {
        *reason = f.reason;
    }
    return f.status == TrustedFile::Status::Ok;
}

QString realPathOfOpenFile(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0 || buffer[0] != '/') {
        return {};
    }
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

std::optional<QString> untrustedFolderOnTheWay(const QString& folder, const QString& top, bool groupMayWrite)
{
    if (!paths::isInside(folder, top)) {
        return QStringLiteral("%1 is not inside %2").arg(folder, top);
    }
    const mode_t forbidden = groupMayWrite ? S_IWOTH : (S_IWOTH | S_IWGRP);
    const uid_t owner = trustedOwnerUid();
    for (QString path = folder;; path = QFileInfo(path).path()) {
        struct stat st { };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            return QStringLiteral("folder %1: %2").arg(path, errnoText(errno));
        }
        if (!S_ISDIR(st.st_mode)) {
            return QStringLiteral("%1 is not a folder").arg(path);
        }
        if (st.st_uid != owner) {
            return QStringLiteral("folder %1 is owned by uid %2, not %3").arg(path).arg(st.st_uid).arg(owner);
        }
        if (st.st_mode & forbidden) {
            return QStringLiteral("folder %1 is writable by %2")
                .arg(path, groupMayWrite ? QStringLiteral("others") : QStringLiteral("group or others"));
        }
        if (path.size() <= top.size() || path == QLatin1String("/")) {
            return std::nullopt;
        }
    }
}

} // namespace lodrin::system
