#pragma once
// Private folders and files: the caches and stores that hold what only this user may read (the sidebar
// and menu caches, the desktop entry's copy, the preferences, the usage records, the search index)
// make their folder and read and write their files here, with one set of rules.
//
// Links: the folders above a private folder are the user's own setup and are followed, so a home, an
// $XDG_CACHE_HOME, a ~/.cache or a ~/.local/share/applications that is a link to another disk works;
// where the folder that holds a store leads must be a folder of this user all the same. The private
// folder itself and every file read or written here are never a link: a link in the folder's place is
// refused, a file is opened without following one, and a write replaces what is at the path (a link
// included) instead of writing where it leads.
//
// Whose files: a store's file is the user's when this user owns it and no one else may write it. The
// user's private group counts as no one else: a file that its group may write is the user's when that
// group is the user's primary group, is named like the user or lists no members, lists no member but
// the user and is the primary group of no other user (as with a umask of 002 on systems that give each
// user a group of their own). A file that others may write is never the user's. A store takes no file
// that is not the user's, nor a link or another kind of file in its place: it sets it aside before it
// writes its own (setAsideRefused), so that nothing of the user's is lost without a trace.
//
// Modes: folders made here are 0700 (the ones above a private folder too), a private folder found
// wider is narrowed to 0700, and files written or opened here are 0600 (a shared file, below, keeps
// the mode it had).
//
// Errors have the domain "posix" and the errno value as their code: ENOENT for a missing file, ELOOP
// for a link, ENOTDIR or EINVAL for another kind of file, EPERM for one of another user, EFBIG for a
// file over the size limit.
//
// The functions touch only the file system and may run on any thread; they block.
#include "lodrin/core/result/Result.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace lodrin::files {

// Makes the folder when it is missing (and the missing folders above it), 0700. The folder itself must
// be a real folder (not a link) of this user, in a folder of this user (makeUserFolder: a link there is
// followed); a wider mode is narrowed to 0700.
Result<void> makePrivateFolder(const QString& folder);

// Makes a folder of the user's own setup that may be a link (a cache home, a data home's applications
// folder) when it is missing, 0700 with the folders above it. Where it leads must be a folder of this
// user; its mode is left as it is.
Result<void> makeUserFolder(const QString& folder);

// Whose files readFile takes: the user's (see the top of this file), or (installed files) anyone's.
enum class Owner { thisUser, anyone };

// The contents of a regular file, read without following a link. A file that is not the user's (of
// another user, or one that others may write) is refused (EPERM) unless `owner` is anyone. A file
// larger than `maxSize` is not read (EFBIG).
Result<QByteArray> readFile(const QString& path, qint64 maxSize, Owner owner = Owner::thisUser);

// What the user and group databases tell about a group, for the rule of the user's private group.
struct GroupFacts {
    QByteArray userName; // this user's
    std::optional<gid_t> userGroup; // this user's primary group
    QByteArray groupName; // the group's own name; empty when the group has no entry
    QByteArrayList members; // the group's member list
    bool primaryOfAnotherUser = false; // another user has it as primary group (asked of the user's only)
};
// The facts of a group from the system's databases.
GroupFacts groupFacts(gid_t group);
// Whether the group is this user's private group (see the top of this file).
bool isPrivateGroup(gid_t group, const GroupFacts& facts);
// For tests: the rule of readFile() and setAsideRefused() takes these facts for every group in place of
// groupFacts() for as long as this lives (one at a time).
class GroupFactsForTesting {
public:
    explicit GroupFactsForTesting(const GroupFacts& facts);
    ~GroupFactsForTesting();
    GroupFactsForTesting(const GroupFactsForTesting&) = delete;
    GroupFactsForTesting& operator=(const GroupFactsForTesting&) = delete;
};

// A store's file that it did not take, moved aside.
struct SetAside {
    QString path; // where it is now
    QString reason; // why it was not taken (with its former path)
    // "<reason>; moved aside to <path>".
    QString message() const;
};
// Before a store replaces its file: what is at the path that readFile(path, maxSize) would refuse (a
// link, another kind of file, a file that is not the user's or is too large; a folder excepted) is
// moved to "<path>.refused-<n>", n the first number free. None when nothing had to move; an error
// when it had to and could not (the store then must not write).
Result<std::optional<SetAside>> setAsideRefused(const QString& path, qint64 maxSize);

// Opens a file of this user in place (to append to it or read part of it) with the open() flags given
// (O_CREAT makes it 0600), never through a link. A file of another kind or owner is refused, a wider
// mode narrowed to 0600. The caller closes the descriptor.
Result<int> openPrivateFile(const QString& path, int flags);

// Replaces the file atomically with `data`, 0600: a temporary file in the same folder, synced, renamed
// over the path, the folder synced. Whatever was at the path (a link too) is replaced, never followed;
// on a failure the path keeps what it had and no temporary file is left.
Result<void> writeFileAtomically(const QString& path, const QByteArray& data);

// A file of the user's folders that other programs write as well and that holds nothing private (an
// applications folder's mimeinfo.cache): whoever wrote it last, its lines are the user's.
struct SharedFile {
    QByteArray data;
    mode_t mode = 0; // its permission bits
    bool link = false; // the path is a link to it
};
// Reads such a file whoever owns it, through a link. Another kind of file is refused (EINVAL; EISDIR for
// a folder), and so is one larger than `maxSize` (EFBIG).
Result<SharedFile> readSharedFile(const QString& path, qint64 maxSize);
// Replaces such a file as writeFileAtomically() does (never through a link), with the user as its owner
// and the permission bits given, less write permission for anyone but the user; a new file (none given)
// gets 0666 less the umask, as programs make files that others may read.
Result<void> writeSharedFileAtomically(const QString& path, const QByteArray& data, std::optional<mode_t> mode);

// Writes all of `data` at the descriptor's position (again after an interrupted write). False, with
// errno set, when a write fails.
bool writeAll(int fd, const QByteArray& data);

// An error of this file's domain.
Error posixError(int code, const QString& message);

} // namespace lodrin::files
