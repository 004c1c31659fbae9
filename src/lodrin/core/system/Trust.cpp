#include "lodrin/core/system/Trust.h"

#include "lodrin/core/system/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

TrustedFile readTrustedFile(const QString& realPath)
{
    TrustedFile result;
    const QByteArray native = QFile::encodeName(realPath);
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
    if (result.reason.isEmpty()) {
        const QString root = paths::canonicalize(paths::systemRoot());
        QString real = realPathOfOpenFile(fd);
        if (real.isEmpty()) {
            real = paths::canonicalize(realPath);
        }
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
