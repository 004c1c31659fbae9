// tessary-install-helper: installs and removes bundles (legacy panes, screen effects) in the
// all-users folder of their kind.
//
// It runs as root, started through pkexec (which asks for the action of the right "pravell.install"
// each time) or directly by a caller that already is root. Its channel is its standard input: one end
// of a Unix socket pair made by the client (pkexec keeps only descriptors 0 to 2 open). The protocol is
// in InstallHelperProtocol.h.
//
// The helper decides everything that matters itself:
//  - the caller is the peer of the channel (SO_PEERCRED); under pkexec PKEXEC_UID must name the same
//    user. A caller other than the helper's own user is only served by a pkexec'd root helper.
//  - the all-users folder of a bundle is that of its kind (kBundleKinds: "<root>/Library/PreferencePanes"
//    for "<name>.prefPane", ...), the root coming from the root-owned file
//    /etc/lodrin/install-helper.conf ("root=/path") or the compiled-in default, which is the
//    application's default system root (found from the helper's own folder, as the program finds it
//    from its). "--root <path>" is honoured only when the helper's real user is its caller (a root
//    caller, or a test running the helper as itself); a pkexec'd helper refuses it. An install whose
//    client expects another all-users folder is refused: the two disagree on the root, and the client
//    would look for the bundle where it is not.
//  - an install reads the source as the caller (a child process that dropped to the caller's user), so
//    nobody installs what they could not read; the copy goes to a temporary sibling and is checked
//    there (name, manifest) before it is renamed into place, replacing an older copy atomically.
//  - a removal accepts a direct child of the all-users folder of its kind only; the removed bundle can
//    be handed back to the caller by a copy made as the caller.
#include "lodrin/core/plist/Plist.h"
#include "lodrin/security/installhelper/HelperTree.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include <QJsonObject>
#include <QVariantMap>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TESSARY_INSTALL_HELPER_CONFIG
#define TESSARY_INSTALL_HELPER_CONFIG "/etc/lodrin/install-helper.conf"
#endif
#ifndef TESSARY_DEFAULT_ROOT
#define TESSARY_DEFAULT_ROOT "../../share/lodrin/root"
#endif

using namespace lodrin::security::installhelper;

namespace {

constexpr int kChannel = 0;
constexpr auto kInactivityTimeout = std::chrono::seconds(60);
constexpr auto kCopyOutTimeout = std::chrono::minutes(10);

struct Reply {
    int status = StatusOK;
    std::string message;
    std::string path;
};

[[noreturn]] void finish(const Reply& reply)
{
    QJsonObject object { { kKeyStatus, reply.status }, { kKeyMessage, QString::fromStdString(reply.message) },
        { kKeyPath, QString::fromStdString(reply.path) } };
    // The message goes to the client only: it may name the bundle or a file in it.
    if (reply.status != StatusOK)
        std::fprintf(stderr, "tessary-install-helper: refused with status %d\n", reply.status);
    writeFrame(kChannel, object);
    std::exit(0);
}

[[noreturn]] void fail(int status, const std::string& message)
{
    finish(Reply { status, message, {} });
}

std::string errnoText()
{
    return std::strerror(errno);
}

std::string randomSuffix()
{
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        for (auto& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (const auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// The caller and the configuration

struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::vector<gid_t> groups;
};

Caller callerOrExit(const std::optional<std::string>& explicitRoot)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(kChannel, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        std::fprintf(stderr, "tessary-install-helper: standard input is not the socket of a client\n");
        std::exit(1);
    }
    Caller caller;
    caller.uid = cred.uid;
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) fail(StatusCallerRefused, "the helper runs set-id");
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    if (pkexecUid) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(pkexecUid, &end, 10);
        if (errno != 0 || !end || *end != '\0' || end == pkexecUid || value != caller.uid)
            fail(StatusCallerRefused, "the caller is not the user who started the helper");
    }
    if (caller.uid != ::geteuid() && !(::geteuid() == 0 && pkexecUid))
        fail(StatusCallerRefused, "the caller is not authorized to use the helper");
    if (explicitRoot && ::getuid() != caller.uid)
        fail(StatusCallerRefused, "an explicit root is honoured for the helper's own user only");

    if (caller.uid != ::geteuid()) {
        const passwd* pw = ::getpwuid(caller.uid);
        if (!pw) fail(StatusCallerRefused, "the caller has no user entry");
        caller.name = pw->pw_name;
        caller.gid = pw->pw_gid;
        int count = 64;
        caller.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, caller.groups.data(), &count) < 0) {
            caller.groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(pw->pw_name, pw->pw_gid, caller.groups.data(), &count);
        }
        caller.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    }
    return caller;
}

// In a child process: becomes the caller for good. Exits when that fails.
void becomeCaller(const Caller& caller)
{
    if (caller.uid == ::geteuid()) return;
    if (::setgroups(caller.groups.size(), caller.groups.data()) != 0
        || ::setresgid(caller.gid, caller.gid, caller.gid) != 0 || ::setresuid(caller.uid, caller.uid, caller.uid) != 0
        || ::geteuid() != caller.uid || ::setuid(0) == 0) {
        std::_Exit(120);
    }
}

// The root installed with the helper: a relative TESSARY_DEFAULT_ROOT is taken from the helper's own
// folder, as the kernel names it.
std::string defaultRoot()
{
    const std::string root = TESSARY_DEFAULT_ROOT;
    if (root.front() == '/') return root;
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof program))
        fail(StatusConfiguration, "cannot find the helper's own folder");
    const std::string path(program, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + root;
}

std::string configuredRoot()
{
    const int fd = ::open(TESSARY_INSTALL_HELPER_CONFIG, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return defaultRoot();
    struct stat st { };
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 022)
        && st.st_size < 4096) {
        text.resize(static_cast<std::size_t>(st.st_size));
        if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
    } else {
        ::close(fd);
        fail(StatusConfiguration, "the configuration file is not the administrator's own");
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("root=", 0) == 0 && line.size() > 6 && line[5] == '/') return line.substr(5);
        start = end + 1;
    }
    return defaultRoot();
}

struct Folder {
    int fd = -1;
    std::string path; // canonical
};

// The real path of a folder of the system root (a Lodrin path "/a/b"), as written.
std::string underRoot(const std::string& root, const std::string& lodrinFolder)
{
    std::string path = root;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + lodrinFolder;
}

// Opens (creating when missing) the all-users folder of a kind and checks that only the helper's user
// can write it.
Folder openAllUsersFolder(const std::string& root, const BundleKind& kind)
{
    // One folder after the other below the root: "<root>/Library", then "<root>/Library/PreferencePanes".
    const std::string lodrinFolder = kind.allUsersFolder;
    for (std::size_t end = lodrinFolder.find('/', 1);; end = lodrinFolder.find('/', end + 1)) {
        const std::string part = underRoot(root, lodrinFolder.substr(0, end));
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            fail(StatusConfiguration, "cannot create the all-users folder: " + errnoText());
        if (end == std::string::npos) break;
    }
    const std::string path = underRoot(root, lodrinFolder);
    Folder folder;
    folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) fail(StatusConfiguration, "cannot open the all-users folder: " + errnoText());
    struct stat st { };
    if (::fstat(folder.fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022))
        fail(StatusConfiguration, "the all-users folder is writable by others than the administrator");
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) fail(StatusConfiguration, "cannot resolve the all-users folder");
    folder.path = resolved;
    return folder;
}

// ---------------------------------------------------------------------------------------------
// The stream of a bundle from the reading child to the helper

enum Record : char {
    RecordHeader = 'H',
    RecordDir = 'D',
    RecordFile = 'F',
    RecordLink = 'L',
    RecordEnd = 'E',
    RecordError = 'X'
};

class PipeWriter {
public:
    explicit PipeWriter(int fd)
        : m_fd(fd)
    {
    }
    bool bytes(const void* data, std::size_t size)
    {
        auto p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(m_fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool u8(char c) { return bytes(&c, 1); }
    bool u32(std::uint32_t v) { return bytes(&v, sizeof v); }
    bool u64(std::uint64_t v) { return bytes(&v, sizeof v); }
    bool string(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) && bytes(s.data(), s.size()); }

private:
    int m_fd;
};

class PipeReader {
public:
    explicit PipeReader(int fd)
        : m_fd(fd)
    {
    }
    bool bytes(void* data, std::size_t size)
    {
        auto p = static_cast<char*>(data);
        while (size > 0) {
            pollfd pfd { m_fd, POLLIN, 0 };
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kInactivityTimeout).count()));
            if (ready == 0) {
                m_timedOut = true;
                return false;
            }
            if (ready < 0 && errno == EINTR) continue;
            const ssize_t n = ::read(m_fd, p, size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool u8(char* c) { return bytes(c, 1); }
    bool u32(std::uint32_t* v) { return bytes(v, sizeof *v); }
    bool u64(std::uint64_t* v) { return bytes(v, sizeof *v); }
    bool string(std::string* s, std::size_t max)
    {
        std::uint32_t size = 0;
        if (!u32(&size) || size > max) return false;
        s->resize(size);
        return bytes(s->data(), size);
    }
    bool timedOut() const { return m_timedOut; }

private:
    int m_fd;
    bool m_timedOut = false;
};

class StreamSink final : public TreeSink {
public:
    explicit StreamSink(PipeWriter& out)
        : m_out(out)
    {
    }
    TreeResult directory(const std::string& rel, mode_t mode) override
    {
        return check(m_out.u8(RecordDir) && m_out.string(rel) && m_out.u32(mode));
    }
    TreeResult file(const std::string& rel, mode_t mode, std::uint64_t size,
        const std::function<bool(char*, std::size_t)>& read) override
    {
        if (!(m_out.u8(RecordFile) && m_out.string(rel) && m_out.u32(mode) && m_out.u64(size))) return check(false);
        std::vector<char> buffer(64 * 1024);
        for (std::uint64_t left = size; left > 0;) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!read(buffer.data(), chunk)) std::_Exit(2); // the file changed: the helper sees a cut stream
            if (!m_out.bytes(buffer.data(), chunk)) return check(false);
            left -= chunk;
        }
        return {};
    }
    TreeResult symlink(const std::string& rel, const std::string& target) override
    {
        return check(m_out.u8(RecordLink) && m_out.string(rel) && m_out.string(target));
    }

private:
    static TreeResult check(bool ok)
    {
        return ok ? TreeResult {} : TreeResult { StatusCopyFailed, "the helper went away" };
    }
    PipeWriter& m_out;
};

// The reading child: opens the source as the caller and streams it.
[[noreturn]] void streamSource(const Caller& caller, const std::string& source, int out)
{
    becomeCaller(caller);
    PipeWriter writer(out);
    auto error = [&](int status, const std::string& message) {
        writer.u8(RecordError);
        writer.u32(static_cast<std::uint32_t>(status));
        writer.string(message);
        std::_Exit(0);
    };
    const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error(errno == ENOENT ? StatusNotFound : StatusInvalidBundle, "cannot open the bundle folder: " + errnoText());
    struct stat st { };
    char resolved[PATH_MAX];
    if (::fstat(fd, &st) != 0 || !::realpath(source.c_str(), resolved))
        error(StatusInvalidBundle, "cannot read the bundle");
    writer.u8(RecordHeader);
    writer.u64(st.st_dev);
    writer.u64(st.st_ino);
    writer.string(resolved);
    StreamSink sink(writer);
    if (const TreeResult result = walkTree(fd, sink, TreeLimits {}); !result) error(result.status, result.message);
    writer.u8(RecordEnd);
    std::_Exit(0);
}

// Reads the stream into the builder. On success the header's source identity is in the out-arguments.
TreeResult receiveTree(
    PipeReader& in, TreeBuilder& builder, const std::function<TreeResult(dev_t, ino_t, const std::string&)>& onHeader)
{
    const TreeLimits limits;
    const TreeResult cut { StatusCopyFailed, "the bundle could not be read completely" };
    char type = 0;
    if (!in.u8(&type)) return in.timedOut() ? TreeResult { StatusTimedOut, "reading the bundle timed out" } : cut;
    if (type == RecordError) {
        std::uint32_t status = 0;
        std::string message;
        if (!in.u32(&status) || !in.string(&message, 4096)) return cut;
        return TreeResult { static_cast<int>(status), message };
    }
    if (type != RecordHeader) return cut;
    std::uint64_t dev = 0, ino = 0;
    std::string canonical;
    if (!in.u64(&dev) || !in.u64(&ino) || !in.string(&canonical, limits.maxPath)) return cut;
    if (TreeResult r = onHeader(static_cast<dev_t>(dev), static_cast<ino_t>(ino), canonical); !r) return r;
    for (;;) {
        if (!in.u8(&type)) return in.timedOut() ? TreeResult { StatusTimedOut, "reading the bundle timed out" } : cut;
        std::string rel, target;
        std::uint32_t mode = 0;
        std::uint64_t size = 0;
        TreeResult result;
        switch (type) {
        case RecordEnd:
            return {};
        case RecordError: {
            std::uint32_t status = 0;
            std::string message;
            if (!in.u32(&status) || !in.string(&message, 4096)) return cut;
            return TreeResult { static_cast<int>(status), message };
        }
        case RecordDir:
            if (!in.string(&rel, limits.maxPath) || !in.u32(&mode)) return cut;
            result = builder.directory(rel, mode);
            break;
        case RecordFile:
            if (!in.string(&rel, limits.maxPath) || !in.u32(&mode) || !in.u64(&size)) return cut;
            result = builder.file(rel, mode, size, [&in](char* b, std::size_t n) { return in.bytes(b, n); });
            break;
        case RecordLink:
            if (!in.string(&rel, limits.maxPath) || !in.string(&target, limits.maxPath)) return cut;
            result = builder.symlink(rel, target);
            break;
        default:
            return cut;
        }
        if (!result) return result;
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

std::string requireString(const QJsonObject& request, const char* key)
{
    const auto value = request.value(QLatin1String(key));
    if (!value.isString()) fail(StatusMalformedRequest, std::string("the request has no \"") + key + "\" text");
    const QByteArray bytes = value.toString().toUtf8();
    if (bytes.isEmpty() || bytes.front() != '/' || bytes.contains('\0') || bytes.size() > 4096)
        fail(StatusMalformedRequest, std::string("\"") + key + "\" is no absolute path");
    return bytes.toStdString();
}

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The manifest of the copy: a property list dictionary naming the bundle and its library.
bool hasValidManifest(int bundleFd, std::string* why)
{
    const int fd = ::openat(bundleFd, kManifestName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024 * 1024) {
        if (fd >= 0) ::close(fd);
        *why = "the bundle has no manifest";
        return false;
    }
    QByteArray data(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    const bool complete = ::read(fd, data.data(), static_cast<std::size_t>(data.size())) == data.size();
    ::close(fd);
    const auto manifest = complete ? lodrin::plist::read(data) : std::nullopt;
    if (!manifest || manifest->typeId() != QMetaType::QVariantMap) {
        *why = "the manifest is no property list dictionary";
        return false;
    }
    const QVariantMap map = manifest->toMap();
    for (const char* key : { "LDBundleIdentifier", "LDBundleExecutable" }) {
        const QVariant value = map.value(QLatin1String(key));
        if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
            *why = std::string("the manifest has no ") + key;
            return false;
        }
    }
    return true;
}

[[noreturn]] void install(const QJsonObject& request, const Caller& caller, const std::string& root)
{
    const std::string source = requireString(request, kKeySource);
    const std::string name = lastComponent(source);
    const BundleKind* kind = bundleKindOf(QByteArray::fromStdString(name));
    if (!kind) fail(StatusBadName, "not a plain bundle name: " + name);
    const Folder folder = openAllUsersFolder(root, *kind);
    if (request.contains(QLatin1String(kKeyDestination))) {
        char expected[PATH_MAX];
        if (!::realpath(requireString(request, kKeyDestination).c_str(), expected) || folder.path != expected)
            fail(StatusConfiguration, "the client expects another all-users folder than " + folder.path);
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(StatusCopyFailed, "cannot make a pipe: " + errnoText());
    const pid_t child = ::fork();
    if (child < 0) fail(StatusCopyFailed, "cannot start the reader: " + errnoText());
    if (child == 0) {
        ::close(fds[0]);
        ::close(folder.fd);
        streamSource(caller, source, fds[1]);
    }
    ::close(fds[1]);

    const std::string temporary = "." + name + ".install-" + randomSuffix();
    if (::mkdirat(folder.fd, temporary.c_str(), 0700) != 0)
        fail(StatusCopyFailed, "cannot create a temporary copy: " + errnoText());
    const int tmpFd = ::openat(folder.fd, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Once reaped, the reader is forgotten: its process id may already belong to another process.
    bool readerReaped = false;
    auto abandon = [&](int status, const std::string& message) {
        if (!readerReaped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        removeTreeAt(folder.fd, temporary);
        fail(status, message);
    };
    if (tmpFd < 0) abandon(StatusCopyFailed, "cannot open the temporary copy: " + errnoText());

    PipeReader reader(fds[0]);
    TreeBuilder builder(tmpFd, TreeLimits {});
    const std::string destination = folder.path + "/" + name;
    auto checkSource = [&](dev_t dev, ino_t ino, const std::string& canonical) -> TreeResult {
        struct stat existing { };
        const bool same = canonical == destination
            || (::fstatat(folder.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && existing.st_dev == dev
                && existing.st_ino == ino);
        if (same) return TreeResult { StatusSourceIsDestination, "the bundle is the installed copy itself" };
        return {};
    };
    if (const TreeResult result = receiveTree(reader, builder, checkSource); !result)
        abandon(result.status, result.message);
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    readerReaped = true;
    ::close(fds[0]);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        abandon(StatusCopyFailed, "the bundle could not be read");

    if (const TreeResult links = builder.checkLinks(); !links) abandon(links.status, links.message);
    std::string why;
    if (!hasValidManifest(tmpFd, &why)) abandon(StatusInvalidBundle, why);
    if (::fchmod(tmpFd, 0755) != 0) abandon(StatusCopyFailed, "cannot set the mode of the copy");
    ::close(tmpFd);

    // Into place: a new name appears complete; an old copy is swapped out in one step and removed after.
    if (::renameat2(folder.fd, temporary.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EEXIST || ::renameat2(folder.fd, temporary.c_str(), folder.fd, name.c_str(), RENAME_EXCHANGE) != 0)
            abandon(StatusCopyFailed, "cannot move the copy into place: " + errnoText());
        if (!removeTreeAt(folder.fd, temporary))
            std::fprintf(stderr, "tessary-install-helper: the old copy stays as %s\n", temporary.c_str());
    }
    finish(Reply { StatusOK, {}, destination });
}

// In a child process as the caller: copies the bundle open at `bundleFd` to a new folder `destination`.
[[noreturn]] void copyOut(const Caller& caller, int bundleFd, const std::string& destination, int out)
{
    becomeCaller(caller);
    PipeWriter writer(out);
    auto done = [&](const TreeResult& result) {
        writer.u32(static_cast<std::uint32_t>(result.status));
        writer.string(result.message);
        std::_Exit(0);
    };
    const std::size_t slash = destination.rfind('/');
    const std::string parent = slash == 0 ? "/" : destination.substr(0, slash);
    const std::string leaf = destination.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        done({ StatusMalformedRequest, "the destination is no new folder" });
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0 || ::mkdirat(parentFd, leaf.c_str(), 0700) != 0)
        done({ StatusCopyFailed, "cannot create the destination: " + errnoText() });
    const int destFd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (destFd < 0) done({ StatusCopyFailed, "cannot open the destination: " + errnoText() });
    TreeBuilder builder(destFd, TreeLimits {});
    TreeResult result = walkTree(bundleFd, builder, TreeLimits {});
    if (result && ::fchmod(destFd, 0755) != 0) result = { StatusCopyFailed, "cannot set the mode of the destination" };
    done(result);
    std::_Exit(0);
}

[[noreturn]] void uninstall(const QJsonObject& request, const Caller& caller, const std::string& root)
{
    const std::string path = requireString(request, kKeyPath);
    std::optional<std::string> destination;
    if (request.contains(QLatin1String(kKeyDestination))) destination = requireString(request, kKeyDestination);

    // The bundle must lie directly in the all-users folder of a kind, and be named as that kind.
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    char resolved[PATH_MAX];
    const BundleKind* kind = nullptr;
    if (::realpath(parent.c_str(), resolved)) {
        for (const BundleKind& candidate : kBundleKinds) {
            char folderPath[PATH_MAX];
            if (::realpath(underRoot(root, candidate.allUsersFolder).c_str(), folderPath)
                && std::strcmp(folderPath, resolved) == 0)
                kind = &candidate;
        }
    }
    if (!kind) fail(StatusOutsideFolder, "not a bundle of an all-users folder");
    if (bundleKindOf(QByteArray::fromStdString(name)) != kind) fail(StatusBadName, "not a plain bundle name: " + name);
    const Folder folder = openAllUsersFolder(root, *kind);
    if (folder.path != resolved) fail(StatusOutsideFolder, "not a bundle of an all-users folder");

    struct stat st { };
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(StatusNotFound, "no such bundle");
    if (S_ISLNK(st.st_mode)) fail(StatusOutsideFolder, "the bundle is a symbolic link");
    if (!S_ISDIR(st.st_mode)) fail(StatusInvalidBundle, "the bundle is no folder");

    if (destination) {
        const int bundleFd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int fds[2];
        if (bundleFd < 0 || ::pipe2(fds, O_CLOEXEC) != 0)
            fail(StatusRemoveFailed, "cannot open the bundle: " + errnoText());
        const pid_t child = ::fork();
        if (child < 0) fail(StatusRemoveFailed, "cannot start the copy: " + errnoText());
        if (child == 0) {
            ::close(fds[0]);
            ::close(folder.fd);
            copyOut(caller, bundleFd, *destination, fds[1]);
        }
        ::close(fds[1]);
        ::close(bundleFd);
        // The copy reports when it is done; the limit bounds a destination that never answers.
        pollfd pfd { fds[0], POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kCopyOutTimeout).count()));
        PipeReader reader(fds[0]);
        std::uint32_t status = StatusCopyFailed;
        std::string message = "the copy to the destination failed";
        const bool reported = ready > 0 && reader.u32(&status) && reader.string(&message, 4096);
        if (ready <= 0) ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (!reported) fail(ready == 0 ? StatusTimedOut : StatusCopyFailed, "the copy to the destination failed");
        if (status != StatusOK) fail(static_cast<int>(status), message);
    }

    const std::string away = "." + name + ".remove-" + randomSuffix();
    if (::renameat(folder.fd, name.c_str(), folder.fd, away.c_str()) != 0)
        fail(StatusRemoveFailed, "cannot remove the bundle: " + errnoText());
    if (!removeTreeAt(folder.fd, away)) fail(StatusRemoveFailed, "cannot remove all of the bundle: " + errnoText());
    finish(Reply { StatusOK, {}, destination.value_or(std::string()) });
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    // pkexec hands the caller's resource limits on: a limit on file size or processor time would end the
    // helper in the middle of a copy. Root lifts them; elsewhere a write over the limit only fails.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int resource : { RLIMIT_FSIZE, RLIMIT_CPU }) {
        const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
        ::setrlimit(resource, &unlimited);
    }

    std::optional<std::string> explicitRoot;
    bool badArguments = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            explicitRoot = argv[++i];
        } else {
            badArguments = true;
        }
    }
    const Caller caller = callerOrExit(explicitRoot);
    if (badArguments) fail(StatusConfiguration, "unknown arguments");
    const std::string root = explicitRoot ? *explicitRoot : configuredRoot();
    if (root.empty() || root.front() != '/') fail(StatusConfiguration, "the system root is not an absolute path");

    if (!writeFrame(kChannel, QJsonObject { { kKeyReady, true } })) return 1;
    FrameError frameError = FrameError::None;
    const auto payload = readFrame(kChannel, kRequestTimeout, &frameError);
    if (!payload) {
        switch (frameError) {
        case FrameError::TooLarge:
            fail(StatusTooLarge, "the request is too large");
        case FrameError::TimedOut:
            fail(StatusTimedOut, "no request came in time");
        default:
            fail(StatusMalformedRequest, "the request was cut short");
        }
    }
    const auto request = parseObject(*payload);
    if (!request) fail(StatusMalformedRequest, "the request is no JSON object");
    const auto verb = request->value(QLatin1String(kKeyRequest));
    if (!verb.isString()) fail(StatusMalformedRequest, "the request names no operation");
    if (verb.toString() == QLatin1String(kRequestInstall)) install(*request, caller, root);
    if (verb.toString() == QLatin1String(kRequestUninstall)) uninstall(*request, caller, root);
    fail(StatusUnknownRequest, "unknown request: " + verb.toString().left(64).toStdString());
}
