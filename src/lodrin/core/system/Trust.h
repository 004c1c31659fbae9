#pragma once
// Files that only the system's owner may write: the system root's configuration (feature switches,
// managed preferences, the internal-build marker). Such a file is trusted when it is a regular file
// owned by the trusted owner (root) and not writable by others. Anything else is ignored by its
// readers, which log why.
#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace lodrin::system {

// The uid that must own trusted files: 0, unless a test replaced it.
uid_t trustedOwnerUid();
// Replaces the trusted owner for the rest of the process (tests only; nullopt restores root).
void setTrustedOwnerUidForTesting(std::optional<uid_t> uid);

struct TrustedFile {
    enum class Status { Ok, Missing, Untrusted, Unreadable };
    Status status = Status::Missing;
    QByteArray data; // the contents when Ok
    QString reason; // why it is not Ok, for the log
};

// Opens the file once and checks the opened file (not the name), so it cannot be swapped between the
// check and the read. A symbolic link is followed; what it leads to must be trusted. The file must
// also lie inside the system root (lodrin::paths), and every folder from its own up to the root
// (both included) must be owned by the trusted owner and not writable by others: whoever may write
// one of those folders could remove the file or put another in its place. A trusted file is kept with
// the state (device, inode, size, mode, owner, times) of the file and of those folders: while a look at
// each finds the same state, the answer is the one given before.
TrustedFile readTrustedFile(const QString& realPath);
// Whether the file exists and is trusted (see readTrustedFile).
bool isTrustedFile(const QString& realPath, QString* reason = nullptr);

// The canonical real path of the file open as `fd` (through /proc/self/fd); empty when unknown.
QString realPathOfOpenFile(int fd);

// Why one of the folders from `folder` up to `top` (canonical real paths, `folder` inside `top`; both
// included) cannot be trusted: not a folder, not owned by the trusted owner, writable by others, or,
// when `groupMayWrite` is false, by its group. None when every one of them can.
std::optional<QString> untrustedFolderOnTheWay(const QString& folder, const QString& top, bool groupMayWrite);

} // namespace lodrin::system
