/*
 * Checks how private folders and files are made, read, written and set aside, by the errno or
 * value returned and by what is then on disk. Most tests are tables of cases, most of them run in
 * a new temporary folder: a setup prepares it, one operation runs, and a check looks at modes,
 * links and names left behind. The rename, renameat2 and link functions defined here stand in
 * front of the C library's, so that a test can slip a file in just before a move or make a kind of
 * move fail. Those switches are globals, so a test that sets them must reset them.
 */
#include "lodrin/core/files/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace lodrin;

// What the file system does when a file is moved, stood in for by the test where it says so: another
// process makes a file at the name a move is about to give (once), a file system cannot rename without
// replacing, or has no hard links. The real call otherwise.
namespace meddling {
// Called with the destination of the next move, just before the real call. Empty means no
// meddling.
std::function<void(const char* to)> beforeMove;
bool noRenameWithoutReplacing = false;
bool noHardLinks = false;

void meddle(const char* to)
{
    // The exchange empties the hook before calling it, so only the first move is disturbed. A
    // second try at another name goes through, and a move made by the hook itself would not call
    // it again.
    if (const auto once = std::exchange(beforeMove, nullptr)) once(to);
}

template <class F> F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace meddling

// C linkage and the same signature let this definition take the place of the library's. A plain
// rename replaces whatever is at the destination, so code that first looks for a free name and
// then renames would destroy the file the hook makes in between.
extern "C" int rename(const char* from, const char* to) noexcept
{
    meddling::meddle(to);
    return meddling::real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    meddling::meddle(to);
    // Only calls that ask not to replace fail; others pass through. EINVAL is what the kernel
    // gives when a file system does not support the flag. The hook has run by now, so the other
    // process's file is there even though this move fails.
    if (meddling::noRenameWithoutReplacing && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return meddling::real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        fromFd, from, toFd, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    meddling::meddle(to);
    // EPERM is the kernel's answer on a file system without hard links.
    if (meddling::noHardLinks) {
        errno = EPERM;
        return -1;
    }
    return meddling::real<int (*)(const char*, const char*)>("link")(from, to);
}

namespace {

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// The mode is set after writing because the umask would otherwise take bits away, such as the
// group and other write bits that many cases depend on. It returns void because the ASSERT macros
// need that; a failed one leaves this helper only, not the test that called it.
void writePlain(const QString& path, const QByteArray& data, mode_t mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    ::chmod(bytes(path).constData(), mode);
}

// Uses lstat, so a link tells its own mode and not its target's. The mask keeps the setuid, setgid
// and sticky bits, so a comparison with 0700 also fails if one of them is set. Gives 0 when
// nothing is there.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(bytes(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// True for a link whose target is missing too, which QFileInfo::exists would report as absent.
bool isLink(const QString& path)
{
    struct stat st { };
    return ::lstat(bytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Makes a symbolic link, unlike the C function of the same name, which makes hard ones. The
// QString arguments select this overload.
void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(bytes(target).constData(), bytes(at).constData()), 0);
}

// Something of another user: a folder handed to another owner when the tests run as root, else one
// that root owns already.
QString foreignFolder(const QString& dir)
{
    if (::geteuid() != 0) return QStringLiteral("/");
    const QString folder = dir + "/foreign";
    QDir().mkdir(folder);
    // EXPECT and not ASSERT, because a function that returns a value cannot use the latter.
    EXPECT_EQ(::chown(bytes(folder).constData(), 65534, 65534), 0);
    return folder;
}

// A file of another user, readable: one handed to another owner when the tests run as root, else one
// that root owns already.
QString foreignFile(const QString& dir)
{
    if (::geteuid() != 0) return QStringLiteral("/etc/passwd");
    const QString file = dir + "/foreign";
    writePlain(file, "theirs", 0644);
    EXPECT_EQ(::chown(bytes(file).constData(), 65534, 65534), 0);
    return file;
}

// Turns any result into one number, so the tables can expect 0 for success and an errno for a
// refusal.
template <class T> int codeOf(const Result<T>& result)
{
    return result.ok() ? 0 : result.error().code();
}

gid_t groupOf(const QString& path)
{
    struct stat st { };
    return ::lstat(bytes(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

// The names left in a folder, in order.
std::string entries(const QString& folder)
{
    // Hidden and System bring in dot files, pipes and dangling links, so a temporary file left
    // behind shows up whatever its name or kind.
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .join(QLatin1Char(' '))
        .toStdString();
}

} // namespace

// Each case prepares a folder, runs one operation and tells its errno (0 for success), then checks what
// is on disk.
TEST(PrivateFiles, FoldersAndFilesKeepTheirRules)
{
    // All three functions get the path of the same temporary folder. The run function may hold
    // checks of its own, for values that the errno does not tell.
    struct Case {
        const char* name;
        std::function<void(const QString&)> setup;
        std::function<int(const QString&)> run;
        int expected;
        std::function<void(const QString&)> check;
    };
    const auto nothing = [](const QString&) {};
    const std::vector<Case> cases {
        { "a missing private folder is made 0700 with the folders above it", nothing,
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/a/b/private")); }, 0,
            [](const QString& d) {
                EXPECT_EQ(modeOf(d + "/a/b/private"), 0700u);
                EXPECT_EQ(modeOf(d + "/a"), 0700u);
            } },
        { "a wider private folder is narrowed",
            [](const QString& d) {
                QDir().mkdir(d + "/private");
                ::chmod(bytes(d + "/private").constData(), 0755);
            },
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/private")); }, 0,
            [](const QString& d) { EXPECT_EQ(modeOf(d + "/private"), 0700u); } },
        { "a link as the private folder is refused and its target left alone",
            [](const QString& d) {
                QDir().mkdir(d + "/elsewhere");
                ::chmod(bytes(d + "/elsewhere").constData(), 0755);
                // The target is 0755 so that a change through the link would show: narrowing it
                // would leave 0700.
                link(d + "/elsewhere", d + "/private");
            },
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/private")); }, ELOOP,
            [](const QString& d) { EXPECT_EQ(modeOf(d + "/elsewhere"), 0755u); } },
        { "a file as the private folder is refused", [](const QString& d) { writePlain(d + "/private", "x"); },
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/private")); }, ENOTDIR, nothing },
        { "a private folder of another user is refused", nothing,
            [](const QString& d) { return codeOf(files::makePrivateFolder(foreignFolder(d))); }, EPERM, nothing },
        { "a linked folder above the private folder is followed",
            [](const QString& d) {
                // The opposite of the refused link above: here the link is a parent, not the last
                // part of the path, so the folder is made in the target, disk/private.
                QDir().mkdir(d + "/disk");
                link(d + "/disk", d + "/cache");
            },
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/cache/private")); }, 0,
            [](const QString& d) { EXPECT_EQ(modeOf(d + "/disk/private"), 0700u); } },
        { "a user folder may be a link and keeps its mode",
            [](const QString& d) {
                QDir().mkdir(d + "/disk");
                ::chmod(bytes(d + "/disk").constData(), 0755);
                link(d + "/disk", d + "/applications");
            },
            [](const QString& d) { return codeOf(files::makeUserFolder(d + "/applications")); }, 0,
            [](const QString& d) { EXPECT_EQ(modeOf(d + "/disk"), 0755u); } },
        { "a private folder in another user's folder that a link above leads to is refused, nothing made there",
            [](const QString& d) { link(foreignFolder(d), d + "/cache"); },
            [](const QString& d) { return codeOf(files::makePrivateFolder(d + "/cache/private")); }, EPERM,
            [](const QString& d) { EXPECT_FALSE(QFileInfo::exists(d + "/cache/private")); } },
        { "a user folder that leads to another user's is refused",
            [](const QString& d) { link(foreignFolder(d), d + "/applications"); },
            [](const QString& d) { return codeOf(files::makeUserFolder(d + "/applications")); }, EPERM, nothing },
        { "a file is read through a linked folder above it",
            [](const QString& d) {
                QDir().mkdir(d + "/disk");
                link(d + "/disk", d + "/cache");
                writePlain(d + "/disk/file", "contents");
            },
            [](const QString& d) {
                // The link is again only a parent. The same kind of link as the last part of the
                // path gives ELOOP in the next case.
                const auto read = files::readFile(d + "/cache/file", 100);
                EXPECT_EQ(read.valueOr({}), "contents");
                return codeOf(read);
            },
            0, nothing },
        { "a link as the file is not read",
            [](const QString& d) {
                writePlain(d + "/secret", "secret");
                link(d + "/secret", d + "/file");
            },
            [](const QString& d) { return codeOf(files::readFile(d + "/file", 100)); }, ELOOP, nothing },
        { "a missing file", nothing, [](const QString& d) { return codeOf(files::readFile(d + "/file", 100)); }, ENOENT,
            nothing },
        { "a file over the limit is not read", [](const QString& d) { writePlain(d + "/file", QByteArray(101, 'x')); },
            [](const QString& d) { return codeOf(files::readFile(d + "/file", 100)); }, EFBIG, nothing },
        { "a file of another user is not read, unless anyone's is taken", nothing,
            [](const QString& d) {
                // The limit here is 1 MiB, not 100 bytes as elsewhere, because the file may be
                // /etc/passwd; a small limit could refuse it for its size instead of its owner.
                // The first read proves that the file can be read at all, so EPERM comes from the
                // owner rule.
                const QString file = foreignFile(d);
                EXPECT_TRUE(files::readFile(file, 1 << 20, files::Owner::anyone));
                return codeOf(files::readFile(file, 1 << 20));
            },
            EPERM, nothing },
        { "a file others may write is not read, unless anyone's is taken",
            [](const QString& d) {
                // Each file has one write bit beyond the owner's: 0620 for the group, 0602 for
                // others. That way each rule is tested alone.
                writePlain(d + "/group", "x", 0620);
                writePlain(d + "/other", "x", 0602);
            },
            [](const QString& d) {
                // The user's primary group, shared with another user.
                const files::GroupFactsForTesting shared({ "me", groupOf(d + "/group"), "me", {}, true });
                EXPECT_TRUE(files::readFile(d + "/other", 100, files::Owner::anyone));
                // Refused because the facts above say that another user has this group as primary
                // too. Without them the answer would depend on the groups of the machine running
                // the tests.
                EXPECT_EQ(codeOf(files::readFile(d + "/group", 100)), EPERM);
                return codeOf(files::readFile(d + "/other", 100));
            },
            EPERM, nothing },
        { "a pipe is not read (and does not block)",
            [](const QString& d) { ASSERT_EQ(::mkfifo(bytes(d + "/file").constData(), 0600), 0); },
            [](const QString& d) { return codeOf(files::readFile(d + "/file", 100)); }, EINVAL, nothing },
        { "a write replaces a link at the path and leaves its target alone",
            [](const QString& d) {
                writePlain(d + "/target", "old", 0644);
                link(d + "/target", d + "/file");
            },
            [](const QString& d) { return codeOf(files::writeFileAtomically(d + "/file", "new")); }, 0,
            [](const QString& d) {
                EXPECT_FALSE(isLink(d + "/file"));
                EXPECT_EQ(files::readFile(d + "/file", 100).valueOr({}), "new");
                EXPECT_EQ(modeOf(d + "/file"), 0600u);
                EXPECT_EQ(files::readFile(d + "/target", 100).valueOr({}), "old");
            } },
        { "a write gives a wider file 0600", [](const QString& d) { writePlain(d + "/file", "old", 0644); },
            [](const QString& d) { return codeOf(files::writeFileAtomically(d + "/file", "new")); }, 0,
            [](const QString& d) { EXPECT_EQ(modeOf(d + "/file"), 0600u); } },
        { "a write that cannot replace what is there leaves no temporary file",
            [](const QString& d) { QDir().mkdir(d + "/file"); },
            [](const QString& d) { return codeOf(files::writeFileAtomically(d + "/file", "new")); }, EISDIR,
            [](const QString& d) { EXPECT_EQ(entries(d), "file"); } },
        { "a write cut short leaves the old file whole and no partial one",
            [](const QString& d) { writePlain(d + "/file", "old"); },
            [](const QString& d) {
                // The file size limit makes write() fail part way (SIGXFSZ ignored).
                const auto previous = std::signal(SIGXFSZ, SIG_IGN);
                rlimit saved {};
                ::getrlimit(RLIMIT_FSIZE, &saved);
                rlimit small = saved;
                // Only the soft limit is lowered, so it can be raised again without privileges. Of
                // the 65536 bytes written below, 4096 fit; going on past them gives EFBIG. The
                // signal that comes with it would end the process if it were not ignored.
                small.rlim_cur = 4096;
                ::setrlimit(RLIMIT_FSIZE, &small);
                // The code is kept so that the limit and the signal handler are restored before
                // anything else is written, such as the report of a failed check.
                const int code = codeOf(files::writeFileAtomically(d + "/file", QByteArray(64 * 1024, 'n')));
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
                return code;
            },
            EFBIG,
            [](const QString& d) {
                EXPECT_EQ(entries(d), "file");
                EXPECT_EQ(files::readFile(d + "/file", 100).valueOr({}), "old");
            } },
        { "a private file that is a link is not opened",
            [](const QString& d) {
                writePlain(d + "/target", "old", 0644);
                link(d + "/target", d + "/file");
            },
            [](const QString& d) { return codeOf(files::openPrivateFile(d + "/file", O_RDWR | O_APPEND | O_CREAT)); },
            ELOOP, [](const QString& d) { EXPECT_EQ(modeOf(d + "/target"), 0644u); } },
        { "a private file is made 0600 and a wider one narrowed",
            [](const QString& d) { writePlain(d + "/wide", "x", 0644); },
            [](const QString& d) {
                // The setup makes only "wide", so one pass creates a file and the other narrows an
                // existing one. The first failure ends the loop with its errno.
                for (const char* name : { "/file", "/wide" }) {
                    const auto fd = files::openPrivateFile(d + name, O_RDWR | O_APPEND | O_CREAT);
                    if (!fd) return codeOf(fd);
                    ::close(fd.value());
                }
                return 0;
            },
            0,
            [](const QString& d) {
                EXPECT_EQ(modeOf(d + "/file"), 0600u);
                EXPECT_EQ(modeOf(d + "/wide"), 0600u);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, removed at the end of the round, so names such as "file"
        // never meet those of another case.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        c.setup(dir.path());
        const int code = c.run(dir.path());
        EXPECT_EQ(code, c.expected) << strerror(code);
        c.check(dir.path());
    }
}

// A file the user's group may write is the user's only when that group is the user's private one: the
// user's primary group, no member but the user (named like the user, or listing nobody), nobody else's
// primary group. A file that others may write never is.
TEST(PrivateFiles, GroupWritableFilesAreTheUsersOnlyInTheirPrivateGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/file";
    writePlain(file, "mine");
    // Read from the file rather than from the process, because a folder can pass its own group on
    // to new files. The facts must name the group the file really has.
    const gid_t group = groupOf(file);
    // User name, user's primary group, the group's name and members, whether another user has it as primary.
    const files::GroupFacts privateGroup { "me", group, "me", {}, false };
    // One file serves all cases; only its mode and the given facts change. Each refused row
    // departs from the accepted ones in a single point, so it shows that this point alone is
    // enough to refuse.
    const struct {
        const char* name;
        files::GroupFacts facts;
        mode_t mode;
        int expected;
    } cases[] = {
        { "the user's own group, named like the user", privateGroup, 0664, 0 },
        { "a group of the user's alone that lists the user", { "me", group, "me", { "me" }, false }, 0660, 0 },
        { "a group of another name that lists nobody", { "me", group, "solo", {}, false }, 0664, 0 },
        { "others may write all the same", privateGroup, 0666, EPERM },
        { "not the user's primary group", { "me", group + 1, "me", {}, false }, 0664, EPERM },
        { "the user's group unknown", { "me", std::nullopt, "me", {}, false }, 0664, EPERM },
        { "another user's primary group too", { "me", group, "me", {}, true }, 0664, EPERM },
        { "named like the user, with another member", { "me", group, "me", { "me", "them" }, false }, 0664, EPERM },
        { "of another name, listing the user", { "me", group, "staff", { "me" }, false }, 0664, EPERM },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives to the end of the round, so the read and the setting aside below judge by the same
        // facts.
        const files::GroupFactsForTesting given(c.facts);
        ::chmod(bytes(file).constData(), c.mode);
        const auto read = files::readFile(file, 100);
        EXPECT_EQ(codeOf(read), c.expected);
        if (read) {
            EXPECT_EQ(read.value(), "mine");
        }
        // What the store would not read it sets aside; what it reads stays.
        const auto aside = files::setAsideRefused(file, 100);
        ASSERT_TRUE(aside);
        // The two operations must agree: a file that reads with 0 stays, and one refused with
        // EPERM moves. If they differed, a store could overwrite a file it had refused to read, or
        // lose sight of one it could use.
        EXPECT_EQ(aside.value().has_value(), c.expected != 0);
        if (aside.value()) {
            // Moves the file back to its name for the next case, which would otherwise find
            // nothing there and fail with ENOENT.
            ASSERT_TRUE(QFile::rename(aside.value()->path, file));
        }
    }
}

// What a store would not take is moved aside, never deleted: a link (its target untouched), a file of
// another user, one others may write, another kind of file, one too large. A missing file, the user's
// own and a folder stay where they are.
TEST(PrivateFiles, RefusedFilesAreSetAsideBeforeAStoreWrites)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> setup;
        const char* reason; // none: nothing moves
        std::function<void(const QString&)> check;
    };
    const auto nothing = [](const QString&) {};
    const std::vector<Case> cases {
        { "missing", nothing, nullptr, nothing },
        { "the user's own", [](const QString& d) { writePlain(d + "/file", "mine"); }, nullptr,
            [](const QString& d) { EXPECT_EQ(entries(d), "file"); } },
        { "a folder", [](const QString& d) { QDir().mkdir(d + "/file"); }, nullptr,
            [](const QString& d) { EXPECT_EQ(entries(d), "file"); } },
        { "a link",
            [](const QString& d) {
                // The target is a readable file with contents of its own, so the check can tell
                // moving the link from moving or changing what it points to.
                writePlain(d + "/target", "theirs", 0644);
                link(d + "/target", d + "/file");
            },
            "a link, not a file",
            [](const QString& d) {
                EXPECT_TRUE(isLink(d + "/file.refused-1"));
                EXPECT_EQ(files::readFile(d + "/target", 100).valueOr({}), "theirs");
            } },
        // Only root can give a file to another user.
        { "another user's",
            [](const QString& d) {
                // Without root nothing is made here, and the case then expects what "missing"
                // does: no reason and no move.
                if (::geteuid() == 0) {
                    ASSERT_TRUE(QFile::rename(foreignFile(d), d + "/file"));
                }
            },
            ::geteuid() == 0 ? "belongs to another user" : nullptr, nothing },
        { "others may write it", [](const QString& d) { writePlain(d + "/file", "wide", 0646); },
            "others may write to it",
            [](const QString& d) {
                // The file keeps mode 0646 after the move, so a read under the owner's rules would
                // be refused again; Owner::anyone lifts them to look at the contents.
                EXPECT_EQ(files::readFile(d + "/file.refused-1", 100, files::Owner::anyone).valueOr({}), "wide");
            } },
        { "a pipe", [](const QString& d) { ASSERT_EQ(::mkfifo(bytes(d + "/file").constData(), 0600), 0); },
            "not a regular file", nothing },
        { "too large", [](const QString& d) { writePlain(d + "/file", QByteArray(101, 'x')); }, "more than 100",
            nothing },
        { "a second one beside the first",
            [](const QString& d) {
                // The first name is taken already, so the number goes up to 2 and the earlier file
                // keeps its contents.
                writePlain(d + "/file.refused-1", "first", 0646);
                writePlain(d + "/file", "second", 0646);
            },
            "others may write to it",
            [](const QString& d) {
                EXPECT_EQ(files::readFile(d + "/file.refused-1", 100, files::Owner::anyone).valueOr({}), "first");
                EXPECT_EQ(files::readFile(d + "/file.refused-2", 100, files::Owner::anyone).valueOr({}), "second");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        c.setup(dir.path());
        const auto aside = files::setAsideRefused(dir.path() + "/file", 100);
        ASSERT_TRUE(aside) << aside.error().message().toStdString();
        // An empty value means that nothing had to move, which is a success and not an error.
        ASSERT_EQ(aside.value().has_value(), c.reason != nullptr);
        if (c.reason) {
            EXPECT_TRUE(aside.value()->reason.contains(c.reason)) << aside.value()->reason.toStdString();
            // QFileInfo::exists follows links, so it would also be false for a dangling link still
            // at the name; isLink covers that.
            EXPECT_FALSE(QFileInfo::exists(dir.path() + "/file") || isLink(dir.path() + "/file"));
            EXPECT_TRUE(aside.value()->path.startsWith(dir.path() + "/file.refused-"));
        }
        c.check(dir.path());
    }
}

// A name that another process takes while a refused file is being moved aside is never taken from it:
// the file goes to the next free name, also where the file system cannot rename without replacing;
// where it cannot link either, the file stays where it is and the store is told.
TEST(PrivateFiles, SettingAsideNeverReplacesAFileMadeMeanwhile)
{
    // The first two flags say what the file system can do, the last whether the file should end up
    // under another name.
    struct Case {
        const char* name;
        bool renamesWithoutReplacing;
        bool links;
        bool moves;
    };
    const Case cases[] = {
        { "renaming without replacing", true, true, true },
        { "linking and unlinking", false, true, true },
        { "neither", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.path() + "/file";
        writePlain(file, "refused", 0646);
        meddling::noRenameWithoutReplacing = !c.renamesWithoutReplacing;
        meddling::noHardLinks = !c.links;
        // Plays the other process: it takes the very name the move was given, which is
        // file.refused-1. NewOnly makes it create the file only if the name is still free, so it
        // replaces nothing itself.
        meddling::beforeMove = [](const char* to) {
            QFile made(QFile::decodeName(to));
            if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) made.write("made meanwhile");
        };
        const auto aside = files::setAsideRefused(file, 100);
        // Reset before the checks, because a failed ASSERT returns at once and would leave the
        // switches set for later tests.
        meddling::beforeMove = nullptr;
        meddling::noRenameWithoutReplacing = false;
        meddling::noHardLinks = false;

        // Holds in all three cases: the other process's file keeps its name and its contents,
        // whichever way of moving was tried.
        EXPECT_EQ(files::readFile(file + ".refused-1", 100, files::Owner::anyone).valueOr({}), "made meanwhile");
        if (c.moves) {
            ASSERT_TRUE(aside) << aside.error().message().toStdString();
            ASSERT_TRUE(aside.value().has_value());
            // Both renaming without replacing and linking fail on a taken name, so 1 is passed
            // over and the file lands on 2.
            EXPECT_EQ(aside.value()->path, file + ".refused-2");
            EXPECT_EQ(files::readFile(file + ".refused-2", 100, files::Owner::anyone).valueOr({}), "refused");
            EXPECT_FALSE(QFileInfo::exists(file));
        } else {
            // An error and not an empty value, which would tell the store that nothing was refused
            // and that it may write.
            ASSERT_FALSE(aside);
            EXPECT_EQ(files::readFile(file, 100, files::Owner::anyone).valueOr({}), "refused");
            // The failed attempt must leave no second name behind.
            EXPECT_FALSE(QFileInfo::exists(file + ".refused-2"));
        }
    }
}
