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
// check and the read. A symbolic link is followed; what it leads to must be trusted.
TrustedFile readTrustedFile(const QString& realPath);
// Whether the file exists and is trusted (see readTrustedFile).
bool isTrustedFile(const QString& realPath, QString* reason = nullptr);

} // namespace lodrin::system
