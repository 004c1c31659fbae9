#pragma once
// Who is at the other end of a bus message: the process and user of a connection, as the bus daemon
// reports them for its unique name. Never taken from a message's contents.
#include <QString>

#include <optional>

class QDBusConnection;

namespace lodrin::notify {

struct BusPeer {
    qint64 pid = -1;
    qint64 uid = -1;
    QString executable; // /proc/<pid>/exe, empty when it cannot be read
};

// The executable of a process (/proc/<pid>/exe); empty when it cannot be read.
QString executableOf(qint64 pid);

// Asks the daemon of `connection` (a blocking round trip to the daemon, not to the peer). None when
// the daemon cannot tell, as for a peer that has left the bus.
std::optional<BusPeer> identifyBusPeer(const QDBusConnection& connection, const QString& uniqueName);

} // namespace lodrin::notify
