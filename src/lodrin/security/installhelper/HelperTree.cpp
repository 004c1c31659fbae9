/*
 * Copies and deletes folder trees through open descriptors. walkTree lists a source folder and
 * hands its entries to a TreeSink; TreeBuilder is a sink that recreates them under its own root,
 * so the two together make a copy. The builder checks paths, counts and sizes itself and relies on
 * nothing the walker checked. The first failed entry ends a walk, and what was built up to then
 * stays on disk. checkLinks has to come after the last entry, since it judges links by the
 * finished tree. removeTreeAt shares no state with the others.
 */
#include "lodrin/security/installhelper/HelperTree.h"

#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace lodrin::security::installhelper {

namespace {

TreeResult failure(int status, const std::string& message)
{
    return TreeResult { status, message };
}

TreeResult ioFailure(const std::string& what, const std::string& relPath)
{
    return failure(StatusCopyFailed, what + " " + relPath + ": " + std::strerror(errno));
}

// Keeps empty parts, so callers can tell "a//b" ("a", "", "b") and "a/" ("a", "") from plain
// paths. The result is never empty: "" gives one empty part.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// One instance serves a whole walk, so m_entries counts across all folders. The limits are held by
// reference and must outlive it.
class Walker {
public:
    Walker(TreeSink& sink, const TreeLimits& limits)
        : m_sink(sink)
        , m_limits(limits)
    {
    }

    // The top folder has depth 1. With maxDepth 64, a folder whose path has 64 parts still reaches
    // the sink, but entering it at depth 65 fails, even when it is empty.
    TreeResult walk(int dirFd, const std::string& prefix, int depth)
    {
        if (depth > m_limits.maxDepth) return failure(StatusTooLarge, "folders nested too deep at " + prefix);
        // closedir() also closes the descriptor given to fdopendir(), so the stream gets a
        // duplicate and dirFd stays usable for the calls below. Both share one read position.
        const int own = ::dup(dirFd);
        if (own < 0) return ioFailure("cannot read", prefix);
        DIR* dir = ::fdopendir(own);
        if (!dir) {
            ::close(own);
            return ioFailure("cannot read", prefix);
        }
        // Names are collected and the stream closed before descending, so each level keeps one
        // descriptor open during the recursion.
        std::vector<std::string> names;
        // readdir() returns null both at the end and on an error; only errno tells them apart.
        errno = 0;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counting while listing stops a huge folder before its names fill memory. Exactly
            // maxEntries entries are still accepted.
            if (++m_entries > m_limits.maxEntries) {
                ::closedir(dir);
                return failure(StatusTooLarge, "too many entries");
            }
            names.push_back(name);
        }
        const bool readFailed = errno != 0;
        ::closedir(dir);
        if (readFailed) return ioFailure("cannot read", prefix);

        for (const std::string& name : names) {
            const std::string rel = prefix.empty() ? name : prefix + "/" + name;
            struct stat st { };
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ioFailure("cannot stat", rel);
            if (S_ISDIR(st.st_mode)) {
                // O_NOFOLLOW makes this fail if the folder was replaced by a link after fstatat().
                const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) return ioFailure("cannot open", rel);
                TreeResult result = m_sink.directory(rel, st.st_mode);
                if (result) result = walk(child, rel, depth + 1);
                ::close(child);
                if (!result) return result;
            } else if (S_ISREG(st.st_mode)) {
                // Opening a pipe for reading can block until a writer comes. O_NONBLOCK avoids
                // that if one took the file's place since fstatat().
                const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) return ioFailure("cannot open", rel);
                struct stat opened { };
                // From here on, type, mode and size come from the opened file, not from the name,
                // which may now mean something else.
                if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                    ::close(fd);
                    return failure(StatusInvalidBundle, "changed while copied: " + rel);
                }
                const auto size = static_cast<std::uint64_t>(opened.st_size);
                // Fills the whole length or fails. A file that shrank ends early and gives false;
                // data appended after fstat() is not asked for by a sink that reads only `size`
                // bytes.
                auto read = [fd](char* buffer, std::size_t length) {
                    while (length > 0) {
                        const ssize_t n = ::read(fd, buffer, length);
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) return false;
                        buffer += n;
                        length -= static_cast<std::size_t>(n);
                    }
                    return true;
                };
                const TreeResult result = m_sink.file(rel, opened.st_mode, size, read);
                ::close(fd);
                if (!result) return result;
            } else if (S_ISLNK(st.st_mode)) {
                // readlinkat() cuts a long target without an error. The extra byte reveals it:
                // with maxPath 4096, a result of 4097 means the target is too long.
                std::string target(static_cast<std::size_t>(m_limits.maxPath) + 1, '\0');
                const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
                if (n < 0) return ioFailure("cannot read link", rel);
                if (static_cast<std::size_t>(n) > m_limits.maxPath)
                    return failure(StatusTooLarge, "link too long: " + rel);
                target.resize(static_cast<std::size_t>(n));
                if (const TreeResult result = m_sink.symlink(rel, target); !result) return result;
            } else {
                return failure(StatusInvalidBundle, "not a file, folder or link: " + rel);
            }
        }
        return {};
    }

private:
    TreeSink& m_sink;
    const TreeLimits& m_limits;
    std::uint32_t m_entries = 0;
};

} // namespace

TreeResult walkTree(int dirFd, TreeSink& sink, const TreeLimits& limits)
{
    Walker walker(sink, limits);
    return walker.walk(dirFd, std::string(), 1);
}

bool isPlainRelativePath(const std::string& relPath, const TreeLimits& limits)
{
    // A NUL would end the path early in the system calls, so the path checked here would not be
    // the one used.
    if (relPath.empty() || relPath.size() > limits.maxPath || relPath.find('\0') != std::string::npos) return false;
    const auto parts = splitPath(relPath);
    if (static_cast<int>(parts.size()) > limits.maxDepth) return false;
    for (const auto& part : parts) {
        // Empty parts also catch a leading slash, a trailing one and doubled ones.
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    }
    return true;
}

// Counts folders by text alone, without looking at other links. For the link "a/b/l" the depth
// starts at 2: "../../x" goes 1, 0, 1 and passes, while "../../../a" reaches -1 and fails, even
// though it comes down again.
bool linkStaysInside(const std::string& linkRelPath, const std::string& target)
{
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return false;
    auto parts = splitPath(linkRelPath);
    parts.pop_back(); // the link itself
    long depth = static_cast<long>(parts.size());
    for (const auto& part : splitPath(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

// What the builder has made so far: folders that may serve as parents, and links that checkLinks()
// has yet to resolve.
struct TreeBuilder::Folders {
    std::set<std::string> paths;
    std::vector<std::string> links;
};

TreeBuilder::TreeBuilder(int rootFd, TreeLimits limits)
    : m_rootFd(rootFd)
    , m_limits(limits)
    , m_folders(new Folders)
{
}

// The root descriptor is not closed here; it stays the caller's.
TreeBuilder::~TreeBuilder()
{
    delete m_folders;
}

// Each kind of entry passes through here before it is created. On success `parentFd` is -1 for an
// entry directly in the root, otherwise an open descriptor that the caller must close.
TreeResult TreeBuilder::checkNewEntry(const std::string& relPath, int* parentFd, std::string* leaf)
{
    if (!isPlainRelativePath(relPath, m_limits)) return failure(StatusInvalidBundle, "not a plain path: " + relPath);
    if (++m_entries > m_limits.maxEntries) return failure(StatusTooLarge, "too many entries");
    const std::size_t slash = relPath.rfind('/');
    *leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
    if (slash == std::string::npos) {
        *parentFd = -1;
        return {};
    }
    const std::string parent = relPath.substr(0, slash);
    // Only folders made here are walked through: no entry can lead through a link.
    if (!m_folders->paths.count(parent)) return failure(StatusInvalidBundle, "no folder for " + relPath);
    *parentFd = ::openat(m_rootFd, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*parentFd < 0) return ioFailure("cannot open", parent);
    return {};
}

TreeResult TreeBuilder::directory(const std::string& relPath, mode_t)
{
    int parentFd = -1;
    std::string leaf;
    if (TreeResult r = checkNewEntry(relPath, &parentFd, &leaf); !r) return r;
    const int at = parentFd >= 0 ? parentFd : m_rootFd;
    TreeResult result;
    // The folder starts private and gets its final mode through fchmod(), which the umask does not
    // affect. An existing name makes mkdirat() fail.
    if (::mkdirat(at, leaf.c_str(), 0700) != 0) {
        result = ioFailure("cannot create", relPath);
    } else {
        const int fd = ::openat(at, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fchmod(fd, 0755) != 0) result = ioFailure("cannot set the mode of", relPath);
        if (fd >= 0) ::close(fd);
        // Recorded only once complete, so nothing can be added below a folder whose setup failed.
        if (result) m_folders->paths.insert(relPath);
    }
    if (parentFd >= 0) ::close(parentFd);
    return result;
}

TreeResult TreeBuilder::file(
    const std::string& relPath, mode_t mode, std::uint64_t size, const std::function<bool(char*, std::size_t)>& read)
{
    // Testing `size` alone first keeps the sum from wrapping around for a huge value. With a limit
    // of 100 and 90 bytes counted, 10 more pass and 11 fail.
    if (size > m_limits.maxBytes || m_bytes + size > m_limits.maxBytes)
        return failure(StatusTooLarge, "bundle too large");
    m_bytes += size;
    int parentFd = -1;
    std::string leaf;
    if (TreeResult r = checkNewEntry(relPath, &parentFd, &leaf); !r) return r;
    const int at = parentFd >= 0 ? parentFd : m_rootFd;
    TreeResult result;
    // O_EXCL refuses any existing name, a link included, so nothing is overwritten or written
    // through. The file stays at 0600 until its data is complete.
    const int fd = ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (parentFd >= 0) ::close(parentFd);
    if (fd < 0) return ioFailure("cannot create", relPath);
    // An empty file skips the loop and is still created with its final mode.
    std::vector<char> buffer(64 * 1024);
    std::uint64_t left = size;
    while (left > 0 && result) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!read(buffer.data(), chunk)) {
            result = failure(StatusCopyFailed, "cannot read " + relPath);
            break;
        }
        const char* p = buffer.data();
        std::size_t n = chunk;
        // write() may take only part of the chunk; the rest is offered again.
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result = ioFailure("cannot write", relPath);
                break;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        left -= chunk;
    }
    // One execute bit is enough: 0744 becomes 0755 and 0640 becomes 0644. Set-user-ID and similar
    // bits are dropped.
    const mode_t finalMode = (mode & 0111) ? 0755 : 0644;
    if (result && ::fchmod(fd, finalMode) != 0) result = ioFailure("cannot set the mode of", relPath);
    // Some file systems report a failed write only at close().
    if (::close(fd) != 0 && result) result = ioFailure("cannot write", relPath);
    return result;
}

TreeResult TreeBuilder::symlink(const std::string& relPath, const std::string& target)
{
    // This also refuses absolute targets, which the fallback in checkLinks() relies on.
    if (!linkStaysInside(relPath, target))
        return failure(StatusInvalidBundle, "link leads out of the bundle: " + relPath);
    int parentFd = -1;
    std::string leaf;
    if (TreeResult r = checkNewEntry(relPath, &parentFd, &leaf); !r) return r;
    TreeResult result;
    if (::symlinkat(target.c_str(), parentFd >= 0 ? parentFd : m_rootFd, leaf.c_str()) != 0)
        result = ioFailure("cannot create", relPath);
    else
        m_folders->links.push_back(relPath);
    if (parentFd >= 0) ::close(parentFd);
    return result;
}

TreeResult TreeBuilder::checkLinks() const
{
    for (const std::string& link : m_folders->links) {
        // The kernel resolves the link the way a reader of the installed bundle will, and refuses to
        // leave the tree on the way (EXDEV).
        open_how how {};
        // O_PATH locates the target without opening its contents, so no read permission on it is
        // needed. Without O_NOFOLLOW the last link is followed too.
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, m_rootFd, link.c_str(), &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            continue;
        }
        if (errno == ENOENT || errno == ENOTDIR) continue;
        // ENOSYS comes from a kernel without openat2; a system call filter may answer EPERM.
        if (errno == ENOSYS || errno == EPERM) {
            // No resolution beneath a folder here: links that climb at all are refused instead.
            std::string target(m_limits.maxPath + 1, '\0');
            const ssize_t n = ::readlinkat(m_rootFd, link.c_str(), target.data(), target.size());
            if (n >= 0) {
                target.resize(static_cast<std::size_t>(n));
                // Targets are relative, so one without ".." can only lead downwards, and so can a
                // chain of such links.
                bool climbs = false;
                for (const auto& part : splitPath(target))
                    climbs = climbs || part == "..";
                if (!climbs) continue;
            }
        }
        return failure(StatusInvalidBundle, "link leads out of the bundle: " + link);
    }
    return {};
}

// A name that is already gone counts as removed. A link is unlinked itself, and its target is left
// alone.
bool removeTreeAt(int dirFd, const std::string& name, int depthLeft)
{
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    // Bounds the recursion and the descriptors it holds, one for each open level.
    if (depthLeft <= 0) {
        errno = ELOOP;
        return false;
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Listing first keeps the removals from disturbing readdir().
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    bool ok = true;
    // The call stands before `&& ok`, so the remaining children are still removed after one has
    // failed.
    for (const auto& child : names)
        ok = removeTreeAt(::dirfd(dir), child, depthLeft - 1) && ok;
    ::closedir(dir);
    return ok && (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace lodrin::security::installhelper
