#include "lodrin/core/system/Trust.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

} // namespace lodrin::system
