/*
 * Reads, writes and creates files and folders that should belong to the current user alone, with a
 * looser pair of functions for files shared with others. Readers open first and examine the
 * descriptor afterwards, so the checks apply to the very file that is then read. refusal() holds
 * the common acceptance rules; for a group-writable file it relies on groupFacts() and
 * isPrivateGroup(). Both atomic writers go through replaceFile(), which fills a temporary file and
 * renames it over the target. Failures come back as "posix" errors carrying the errno value.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lodrin::files {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Takes the errno value as an argument, so a caller that makes further system calls before
// reporting must save it first.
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
    // Leaves -1 behind, so the destructor does not close the descriptor a second time; the caller
    // now owns it.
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
        // EEXIST is accepted whatever has the name, even a plain file. Callers find that out when
        // they examine the finished path.
        if (::mkdir(encoded(sofar).constData(), 0700) != 0 && errno != EEXIST)
            return failure(errno, QStringLiteral("cannot make"), sofar);
        sofar += QLatin1Char('/');
    }
    return {};
}

// Runs a reentrant lookup of the user or group database with a buffer large enough for its entry.
template <class Lookup> bool lookUp(std::vector<char>& buffer, Lookup lookup)
{
    // Starts at 16 KiB and doubles on ERANGE up to 16 MiB, where it gives up. True means only that
    // the lookup ran without error; an entry that does not exist also gives 0, so callers check
    // the result pointer too.
    for (buffer.resize(16 * 1024);; buffer.resize(buffer.size() * 2)) {
        const int rc = lookup(buffer);
        if (rc != ERANGE || buffer.size() >= 16 * 1024 * 1024) return rc == 0;
    }
}

// The facts a test gives in place of the system's.
struct GivenFacts {
    std::mutex mutex;
    std::optional<GroupFacts> facts;
};

GivenFacts& givenFacts()
{
    static auto* instance = new GivenFacts; // lives for the process: any thread may read files
    return *instance;
}

GroupFacts currentGroupFacts(gid_t group)
{
    {
        // The lock is released before groupFacts() runs, since that may walk the entire user
        // database.
        std::lock_guard lock(givenFacts().mutex);
        if (givenFacts().facts) return *givenFacts().facts;
    }
    return groupFacts(group);
}

// Why a store does not take a file (what lstat or fstat tells of it): none when it is a regular file,
// the user's (or anyone's, as `owner` says) and no larger than `maxSize`.
std::optional<Error> refusal(const struct stat& st, const QString& path, qint64 maxSize, Owner owner)
{
    // Only lstat can report a link here; fstat describes what was opened. The order of the tests
    // decides which reason is reported when several apply.
    if (S_ISLNK(st.st_mode)) return failure(ELOOP, QStringLiteral("a link, not a file:"), path);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, QStringLiteral("not a regular file:"), path);
    if (owner == Owner::thisUser && st.st_uid != ::geteuid())
        return failure(EPERM, QStringLiteral("belongs to another user:"), path);
    if (owner == Owner::thisUser && (st.st_mode & S_IWOTH) != 0)
        return failure(EPERM, QStringLiteral("others may write to it:"), path);
    // The mode bit is tested first, so the costly group lookup happens only for files their group
    // may write to. With mode 0664 the group must be private to the user; with 0644 it does not
    // matter.
    if (owner == Owner::thisUser && (st.st_mode & S_IWGRP) != 0
        && !isPrivateGroup(st.st_gid, currentGroupFacts(st.st_gid)))
        return failure(EPERM,
            QStringLiteral("its group (gid %1) may write to it and is not this user's alone:").arg(st.st_gid), path);
    // The limit is inclusive: with a `maxSize` of 100, a file of 100 bytes passes and one of 101
    // is refused.
    if (st.st_size > maxSize)
        return failure(EFBIG, QStringLiteral("%1 bytes, more than %2, in").arg(st.st_size).arg(maxSize), path);
    return std::nullopt;
}

// The contents of an open regular file of `size` bytes (as fstat told); a file that shrinks meanwhile is
// taken as what was there.
Result<QByteArray> readOpened(int fd, qint64 size, const QString& path)
{
    // The buffer is fixed at the size already checked against the limit, so a file that grows
    // meanwhile is read only up to that size. One that shrinks from 10 bytes to 6 gives a read of
    // 6, then 0, and the truncate drops the 4 uninitialised bytes.
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno, QStringLiteral("cannot read"), path);
        if (n == 0) break;
        done += n;
    }
    data.truncate(done);
    return data;
}

// Gives the file (or link) `from` the name `to` unless something has that name already: 0, or the
// error (EEXIST when the name is taken). On a file system that cannot rename without replacing, the
// file gets `to` as a second link and then loses `from`; one without links too keeps the file where
// it is and says why.
int moveWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes mean that the rename flag is not supported. Anything else, EEXIST
    // included, is the real answer and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.constData(), to.constData()) != 0) return errno;
    if (::unlink(from.constData()) != 0) {
        // Saved because the unlink that takes back the second name may overwrite errno.
        const int code = errno;
        ::unlink(to.constData());
        return code;
    }
    return 0;
}

} // namespace

GroupFacts groupFacts(gid_t group)
{
    GroupFacts facts;
    const uid_t uid = ::geteuid();
    std::vector<char> buffer;
    struct passwd user { };
    struct passwd* foundUser = nullptr;
    const auto userEntry
        = [&](std::vector<char>& b) { return ::getpwuid_r(uid, &user, b.data(), b.size(), &foundUser); };
    if (lookUp(buffer, userEntry) && foundUser) {
        // The name is copied now because it points into `buffer`, which the group lookup below
        // reuses.
        facts.userName = QByteArray(foundUser->pw_name);
        facts.userGroup = foundUser->pw_gid;
    }
    struct group entry { };
    struct group* foundGroup = nullptr;
    const auto groupEntry
        = [&](std::vector<char>& b) { return ::getgrgid_r(group, &entry, b.data(), b.size(), &foundGroup); };
    if (lookUp(buffer, groupEntry) && foundGroup) {
        facts.groupName = QByteArray(foundGroup->gr_name);
        for (char** member = foundGroup->gr_mem; member && *member; ++member)
            facts.members.append(QByteArray(*member));
    }
    // isPrivateGroup() rejects a group that is not the user's primary one anyway, so the walk
    // through all users is skipped. An empty `userGroup` also compares unequal and returns here.
    if (facts.userGroup != group) return facts;
    // The enumeration's position is the process's: one enumeration at a time.
    static auto* enumeration = new std::mutex;
    std::lock_guard lock(*enumeration);
    ::setpwent();
    while (const struct passwd* other = ::getpwent()) {
        // A user's primary group is recorded in the user entry and need not show in the group's
        // member list, so only this walk finds another user who has it. One is enough to stop.
        if (other->pw_gid == group && other->pw_uid != uid) {
            facts.primaryOfAnotherUser = true;
            break;
        }
    }
    ::endpwent();
    return facts;
}

bool isPrivateGroup(gid_t group, const GroupFacts& facts)
{
    // Facts that could not be looked up count against the group: without a known primary group the
    // answer is no. For a user "ann" with primary group 1000, an empty member list passes, and so
    // does the list "ann" if the group is also named "ann"; "ann, bob" does not.
    if (!facts.userGroup || *facts.userGroup != group || facts.primaryOfAnotherUser) return false;
    if (facts.members.isEmpty()) return true;
    // A group named like the user may list the user, and no one else.
    return !facts.userName.isEmpty() && facts.groupName == facts.userName
        && std::all_of(facts.members.cbegin(), facts.members.cend(),
            [&](const QByteArray& member) { return member == facts.userName; });
}

GroupFactsForTesting::GroupFactsForTesting(const GroupFacts& facts)
{
    std::lock_guard lock(givenFacts().mutex);
    givenFacts().facts = facts;
}

GroupFactsForTesting::~GroupFactsForTesting()
{
    // Clears the given facts instead of restoring earlier ones, so these objects do not nest.
    std::lock_guard lock(givenFacts().mutex);
    givenFacts().facts.reset();
}

QString SetAside::message() const
{
    return reason + QStringLiteral("; moved aside to ") + path;
}

// Moves a file that refusal() rejects out of the way and tells where it went. An empty optional
// means nothing was moved: the path does not exist, is a folder, or is acceptable. A link is moved
// itself and its target stays untouched, since neither lstat nor the rename follows it.
Result<std::optional<SetAside>> setAsideRefused(const QString& path, qint64 maxSize)
{
    struct stat st { };
    if (::lstat(encoded(path).constData(), &st) != 0) {
        if (errno == ENOENT) return std::optional<SetAside>();
        return failure(errno, QStringLiteral("cannot examine"), path);
    }
    if (S_ISDIR(st.st_mode)) return std::optional<SetAside>();
    const std::optional<Error> why = refusal(st, path, maxSize, Owner::thisUser);
    if (!why) return std::optional<SetAside>();
    // Tries numbered names until one is free: if "a.refused-1" is taken, "a" becomes
    // "a.refused-2". The move itself reports a taken name, so no separate check can go stale
    // between looking and moving.
    for (int n = 1;; ++n) {
        const QString aside = path + QStringLiteral(".refused-") + QString::number(n);
        const int code = moveWithoutReplacing(encoded(path), encoded(aside));
        if (code == EEXIST) continue;
        if (code != 0) return failure(code, QStringLiteral("cannot move aside"), path);
        return std::optional<SetAside>(SetAside { aside, why->message() });
    }
}

// A write may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause, which replaceFile()
// reads.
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
    // Never made in (nor taken from) a folder of another user that a link above leads to.
    const QString clean = QDir::cleanPath(folder);
    // Only the last folder is made private. Those above may be reached through links, but the
    // immediate parent must belong to the user.
    if (auto above = makeUserFolder(QFileInfo(clean).path()); !above) return above.error();
    if (::mkdir(encoded(clean).constData(), 0700) != 0 && errno != EEXIST)
        return failure(errno, QStringLiteral("cannot make"), clean);
    // Owner and mode are checked and changed through this descriptor, so swapping the name for
    // something else in between cannot redirect the chmod.
    const Descriptor fd(::open(encoded(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Kept in a variable because the lstat below may change errno.
        int err = errno;
        // With O_DIRECTORY a link gives ENOTDIR, as another kind of file does.
        struct stat st { };
        if (err == ENOTDIR && ::lstat(encoded(clean).constData(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        if (err == ELOOP) return failure(err, QStringLiteral("a link, not a folder:"), folder);
        if (err == ENOTDIR) return failure(err, QStringLiteral("not a folder:"), folder);
        return failure(err, QStringLiteral("cannot open the folder"), folder);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), folder);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), folder);
    // Tightens a folder that existed before, such as 0755 to 0700, and also repairs a new one
    // whose mode the umask reduced. The mask takes in the setuid, setgid and sticky bits, so 02700
    // is reset as well.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return failure(errno, QStringLiteral("cannot restrict"), folder);
    return {};
}

Result<void> makeUserFolder(const QString& folder)
{
    if (auto made = makeFolders(folder); !made) return made.error();
    struct stat st { };
    // Uses stat, which follows links: a link to a folder of the user's own is accepted here,
    // whereas makePrivateFolder() refuses one as its last part.
    if (::stat(encoded(folder).constData(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), folder);
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR, QStringLiteral("not a folder:"), folder);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), folder);
    return {};
}

Result<QByteArray> readFile(const QString& path, qint64 maxSize, Owner owner)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which refusal()
    // then turns down. It has no effect on reading a regular file.
    const Descriptor fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 && errno == ELOOP) return failure(ELOOP, QStringLiteral("a link, not a file:"), path);
    if (fd.get() < 0) return failure(errno, QStringLiteral("cannot open"), path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    if (auto why = refusal(st, path, maxSize, owner)) return *why;
    return readOpened(fd.get(), st.st_size, path);
}

Result<int> openPrivateFile(const QString& path, int flags)
{
    // The 0600 matters only when `flags` contains O_CREAT. An existing file keeps its mode at the
    // open and is restricted through the descriptor further down.
    Descriptor fd(::open(encoded(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) return failure(errno, QStringLiteral("cannot open"), path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL, QStringLiteral("not a regular file:"), path);
    if (st.st_uid != ::geteuid()) return failure(EPERM, QStringLiteral("belongs to another user:"), path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        return failure(errno, QStringLiteral("cannot restrict"), path);
    // From here the caller owns the descriptor and must close it; on the error paths above, the
    // destructor does.
    return fd.release();
}

namespace {

// Replaces the file atomically (see writeFileAtomically()), giving it `mode`, or 0666 less the umask.
Result<void> replaceFile(const QString& path, const QByteArray& data, std::optional<mode_t> mode)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray target = encoded(path);
    QByteArray temporary;
    int created = -1;
    // The temporary file sits in the target's folder, because a rename cannot cross file systems.
    // O_EXCL makes a name that is already taken fail with EEXIST, which leads to another random
    // name, up to 16 tries; other errors end the attempt at once.
    for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
        temporary = encoded(folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".tmp-")
            + QString::number(QRandomGenerator::global()->generate64(), 36));
        // With a mode given, the file starts at 0600 and gets its final mode before any data is
        // written. Without one, the umask applies to 0666: 022 leaves 0644.
        created
            = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
        if (created < 0 && errno != EEXIST)
            return failure(errno, QStringLiteral("cannot make a temporary file for"), path);
    }
    if (created < 0) return failure(EEXIST, QStringLiteral("cannot make a temporary file for"), path);
    Descriptor fd(created);
    // The mode given whatever the umask.
    bool ok = (!mode || ::fchmod(fd.get(), *mode) == 0) && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    // Read at once, while errno still belongs to whichever step of the chain failed first; the
    // value is used only if `ok` is false.
    int err = errno;
    // The descriptor is released before closing so that the destructor does not close it again. A
    // close can report a late write error, so it is checked before the rename makes the new
    // contents visible.
    if (ok && ::close(fd.release()) != 0) {
        ok = false;
        err = errno;
    }
    // The data was synced before this point, so a crash after the rename should not leave the name
    // on a file with missing contents. If the target is a link, the link itself is replaced, not
    // the file it leads to.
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
    // A failure here is not reported, since the new contents are already in place under the target
    // name.
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

} // namespace

Result<void> writeFileAtomically(const QString& path, const QByteArray& data)
{
    return replaceFile(path, data, 0600);
}

Result<SharedFile> readSharedFile(const QString& path, qint64 maxSize)
{
    struct stat link { };
    // Examines the name itself, only to tell the caller whether it is a link. The open below
    // follows links, so size, mode and contents are those of the file it leads to.
    if (::lstat(encoded(path).constData(), &link) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    const Descriptor fd(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return failure(errno, QStringLiteral("cannot open"), path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) return failure(errno, QStringLiteral("cannot examine"), path);
    if (S_ISDIR(st.st_mode)) return failure(EISDIR, QStringLiteral("a folder, not a file:"), path);
    // With Owner::anyone only the file type and the size limit are checked, not the owner or the
    // write bits.
    if (auto why = refusal(st, path, maxSize, Owner::anyone)) return *why;
    auto data = readOpened(fd.get(), st.st_size, path);
    if (!data) return data.error();
    return SharedFile { data.value(), mode_t(st.st_mode & 07777), S_ISLNK(link.st_mode) };
}

Result<void> writeSharedFileAtomically(const QString& path, const QByteArray& data, std::optional<mode_t> mode)
{
    // Drops write permission for group and others along with the setuid, setgid and sticky bits:
    // 0664 becomes 0644 and 04755 becomes 0755, while 0600 stays. Without a mode, the umask
    // decides in replaceFile().
    if (mode) *mode &= 0755;
    return replaceFile(path, data, mode);
}

} // namespace lodrin::files
