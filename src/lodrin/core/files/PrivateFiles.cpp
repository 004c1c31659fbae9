#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lodrin::files {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

Error failure(int code, const QString& what, const QString& path)
{
    return posixError(
        code, what + QLatin1Char(' ') + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Makes every missing folder of the path, 0700; what exists already (links too) is left as it is.
Result<void> makeFolders(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    QString sofar = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        sofar += part;
        if (::mkdir(encoded(sofar).constData(), 0700) != 0 && errno != EEXIST)
            return failure(errno, QStringLiteral("cannot make"), sofar);
        sofar += QLatin1Char('/');
    }
    return {};
}

} // namespace

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

Error posixError(int code, const QString& message)
{
    return Error(QStringLiteral("posix"), code, message);
}

Result<void> makePrivateFolder(const QString& folder)
{
    if (auto made = makeFolders(folder); !made) return made.error();
    const Descriptor fd(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        // With O_DIRECTORY a link gives ENOTDIR, as another kind of file does.
        struct stat st { };
        if (err == ENOTDIR && ::lstat(encoded(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        if (err == ELOOP) return failure(err, QStringLiteral("a link, not a folder:"), folder);
        if (err == ENOTDIR) return failure(err, QStringLiteral("not a folder:"), folder);
        return failure(err, QStringLiteral("cannot open the folder"), folder);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), folder);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), folder);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return failure(errno, QStringLiteral("cannot restrict"), folder);
    return {};
}

Result<void> makeUserFolder(const QString& folder)
{
    if (auto made = makeFolders(folder); !made) return made.error();
    struct stat st { };
    if (::stat(encoded(folder).constData(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), folder);
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR, QStringLiteral("not a folder:"), folder);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), folder);
    return {};
}

Result<QByteArray> readFile(const QString& path, qint64 maxSize, Owner owner)
{
    const Descriptor fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return failure(errno, QStringLiteral("cannot open"), path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, QStringLiteral("not a regular file:"), path);
    if (owner == Owner::thisUser && st.st_uid != ::geteuid())
        return failure(EPERM, QStringLiteral("belongs to another user:"), path);
    if (owner == Owner::thisUser && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return failure(EPERM, QStringLiteral("others may write to it:"), path);
    if (st.st_size > maxSize)
        return failure(EFBIG, QStringLiteral("%1 bytes, more than %2, in").arg(st.st_size).arg(maxSize), path);
    // Sized by what fstat tells; a file that shrinks meanwhile is taken as what was there.
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno, QStringLiteral("cannot read"), path);
        if (n == 0) break;
        done += n;
    }
    data.truncate(done);
    return data;
}

Result<int> openPrivateFile(const QString& path, int flags)
{
    Descriptor fd(::open(encoded(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) return failure(errno, QStringLiteral("cannot open"), path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, QStringLiteral("not a regular file:"), path);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        return failure(errno, QStringLiteral("cannot restrict"), path);
    return fd.release();
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray target = encoded(path);
    QByteArray temporary;
    int created = -1;
    for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
        temporary = encoded(folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".tmp-")
            + QString::number(QRandomGenerator::global()->generate64(), 36));
        created = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created < 0 && errno != EEXIST)
            return failure(errno, QStringLiteral("cannot make a temporary file for"), path);
    }
    if (created < 0) return failure(EEXIST, QStringLiteral("cannot make a temporary file for"), path);
    Descriptor fd(created);
    // 0600 whatever the umask.
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    int err = errno;
    if (ok && ::close(fd.release()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return failure(err, QStringLiteral("cannot write"), path);
    }
    // The rename lasts once the folder is synced.
    const Descriptor dir(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

} // namespace lodrin::files
