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

// Whether no process of another user (root aside) can connect to the daemon of `connection`: its socket
// is a file below a folder of `user` that nobody else may enter (a desktop's
// unix:path=/run/user/<uid>/bus), or a socket file of `user` that nobody else may write; or the daemon
// runs as `user` and its configuration lets no other user in (a dbus-daemon admits only its own user's
// processes unless an <allow user=...> or <allow group=...> rule or <allow_anonymous/> says otherwise:
// a bus started by dbus-launch or dbus-run-session, whose socket anyone may reach). False where neither
// can be told. Asks the daemon for its own process once per connection name, then keeps the answer.
bool busAdmitsOnly(const QDBusConnection& connection, qint64 user);

} // namespace lodrin::notify
