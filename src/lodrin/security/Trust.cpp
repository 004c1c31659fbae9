#include "lodrin/security/Trust.h"

#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lodrin::security {

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

std::optional<QString> realPathOf(const QString& path, QString* error)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) {
        *error = path + ": " + errnoText(errno);
        return std::nullopt;
    }
    return QFile::decodeName(buffer);
}

bool writableByOthers(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Checks one entry's owner and mode. Symbolic links have no meaningful mode.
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

class Walker {
public:
    Walker(QString bundleRoot, uid_t owner)
        : m_root(std::move(bundleRoot))
        , m_owner(owner)
    {
    }

    // Walks the folder open as dirFd (real path `path`); answers the first reason to refuse.
    std::optional<QString> walk(int dirFd, const QString& path, int depth)
    {
        if (depth > maxTrustedDepth) {
            return path + " is nested deeper than " + QString::number(maxTrustedDepth) + " levels";
        }
        const int listFd = ::dup(dirFd);
        if (listFd < 0) {
            return path + ": " + errnoText(errno);
        }
        DIR* dir = ::fdopendir(listFd);
        if (!dir) {
            const int err = errno;
            ::close(listFd);
            return path + ": " + errnoText(err);
        }
        std::optional<QString> reason;
        while (!reason) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    reason = path + ": " + errnoText(errno);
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
            reason = visit(dirFd, path, entry->d_name, depth);
        }
        ::closedir(dir);
        return reason;
    }

    std::optional<QString> checkLink(int dirFd, const QString& folder, const char* name, const QString& path)
    {
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target - 1);
        if (n < 0) {
            return path + ": " + errnoText(errno);
        }
        target[n] = '\0';
        const QString text = QFile::decodeName(target);
        const QString lexical = QDir::cleanPath(text.startsWith('/') ? text : folder + "/" + text);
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

private:
    std::optional<QString> visit(int dirFd, const QString& folder, const char* name, int depth)
    {
        const QString path = folder + "/" + QFile::decodeName(name);
        struct stat st { };
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return path + ": " + errnoText(errno);
        }
        if (auto reason = checkEntry(path, st, m_owner)) {
            return reason;
        }
        if (S_ISLNK(st.st_mode)) {
            return checkLink(dirFd, folder, name, path);
        }
        if (!S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) {
            return path + ": " + errnoText(errno);
        }
        auto reason = walk(childFd, path, depth + 1);
        ::close(childFd);
        return reason;
    }

    QString m_root;
    uid_t m_owner;
    int m_entries = 0;
};

TrustResult refuse(QString reason)
{
    return TrustResult { false, std::move(reason) };
}

} // namespace

TrustResult isTrustedBundle(const QString& realPath)
{
    return isTrustedBundleIn(realPath, paths::systemRoot() + "/System");
}

TrustResult isTrustedBundleIn(const QString& realPath, const QString& trustedFolder)
{
    QString error;
    const auto tree = realPathOf(trustedFolder, &error);
    if (!tree) {
        return refuse("no trusted folder: " + error);
    }
    const auto bundle = realPathOf(realPath, &error);
    if (!bundle) {
        return refuse(error);
    }
    if (*bundle == *tree || !paths::isInside(*bundle, *tree)) {
        return refuse(*bundle + " is not inside " + *tree);
    }

    struct stat treeStat { };
    if (::stat(QFile::encodeName(*tree).constData(), &treeStat) != 0) {
        return refuse(*tree + ": " + errnoText(errno));
    }
    const uid_t owner = treeStat.st_uid;

    // Every folder from the bundle's parent up to the trusted folder: anyone who may write one of them
    // could swap the bundle for another.
    for (QString folder = QFileInfo(*bundle).path();; folder = QFileInfo(folder).path()) {
        struct stat st { };
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
            return refuse(folder + ": " + errnoText(errno));
        }
        if (auto reason = checkEntry(folder, st, owner)) {
            return refuse(*reason);
        }
        if (folder == *tree || folder.size() <= tree->size()) {
            break;
        }
    }

    const QByteArray encoded = QFile::encodeName(*bundle);
    struct stat st { };
    if (::lstat(encoded.constData(), &st) != 0) {
        return refuse(*bundle + ": " + errnoText(errno));
    }
    if (auto reason = checkEntry(*bundle, st, owner)) {
        return refuse(*reason);
    }
    if (!S_ISDIR(st.st_mode)) {
        return TrustResult { true, {} };
    }
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return refuse(*bundle + ": " + errnoText(errno));
    }
    Walker walker(*bundle, owner);
    auto reason = walker.walk(fd, *bundle, 0);
    ::close(fd);
    if (reason) {
        return refuse(*reason);
    }
    return TrustResult { true, {} };
}

} // namespace lodrin::security
