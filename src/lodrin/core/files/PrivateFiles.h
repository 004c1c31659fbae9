#pragma once
// Private folders and files: the caches and stores that hold what only this user may read (the sidebar
// and menu caches, the usage records, the search index) make their folder and read and write their
// files here, with one set of rules.
//
// Links: the folders above a private folder are the user's own setup and are followed, so a home, an
// $XDG_CACHE_HOME, a ~/.cache or a ~/.local/share/applications that is a link to another disk works.
// The private folder itself and every file read or written here are never a link: a link in the
// folder's place is refused, a file is opened without following one, and a write replaces what is at
// the path (a link included) instead of writing where it leads.
//
// Modes: folders made here are 0700 (the ones above a private folder too), a private folder found
// wider is narrowed to 0700, and files written or opened here are 0600.
//
// Errors have the domain "posix" and the errno value as their code: ENOENT for a missing file, ELOOP
// for a link, ENOTDIR or EINVAL for another kind of file, EPERM for one of another user, EFBIG for a
// file over the size limit.
//
// The functions touch only the file system and may run on any thread; they block.
#include "lodrin/core/result/Result.h"

#include <QByteArray>
#include <QString>

namespace lodrin::files {

// Makes the folder when it is missing (and the missing folders above it), 0700. The folder itself must
// be a real folder (not a link) of this user; a wider mode is narrowed to 0700.
Result<void> makePrivateFolder(const QString& folder);

// Makes a folder of the user's own setup that may be a link (a cache home, a data home's applications
// folder) when it is missing, 0700 with the folders above it. Where it leads must be a folder of this
// user; its mode is left as it is.
Result<void> makeUserFolder(const QString& folder);

// Whose files readFile takes: this user's own that no one else may write, or (installed files) anyone's.
enum class Owner { thisUser, anyone };

// The contents of a regular file, read without following a link. A file of another user, or one that
// its group or others may write, is refused (EPERM) unless `owner` is anyone. A file larger than
// `maxSize` is not read (EFBIG).
Result<QByteArray> readFile(const QString& path, qint64 maxSize, Owner owner = Owner::thisUser);

// Opens a file of this user in place (to append to it or read part of it) with the open() flags given
// (O_CREAT makes it 0600), never through a link. A file of another kind or owner is refused, a wider
// mode narrowed to 0600. The caller closes the descriptor.
Result<int> openPrivateFile(const QString& path, int flags);

// Replaces the file atomically with `data`, 0600: a temporary file in the same folder, synced, renamed
// over the path, the folder synced. Whatever was at the path (a link too) is replaced, never followed;
// on a failure the path keeps what it had and no temporary file is left.
Result<void> writeFileAtomically(const QString& path, const QByteArray& data);

// Writes all of `data` at the descriptor's position (again after an interrupted write). False, with
// errno set, when a write fails.
bool writeAll(int fd, const QByteArray& data);

// An error of this file's domain.
Error posixError(int code, const QString& message);

} // namespace lodrin::files
