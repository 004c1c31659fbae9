#pragma once
// A bus daemon of one test's own: tests of other binaries run at the same time on the shared session
// bus, and a name or a stand-in service there would meet theirs. The daemon ends with the object.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

// Makes `process`, when started, run as `user` (as its group too, without supplementary groups), to
// call a bus as another user. Needs root; the child ends with status 99 when it cannot switch.
void runAsUser(QProcess& process, uid_t user);

class PrivateBus {
public:
    // With anyUser, processes of every user may connect (a test that calls as another user); by
    // default only the user running the test may: its socket lies in a folder that nobody else may
    // enter, as a desktop's session bus in the user's runtime folder.
    explicit PrivateBus(bool anyUser = false);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // For DBUS_SESSION_BUS_ADDRESS of child processes.
    QString address() const { return m_address; }
    // A new connection to the bus (not connected when the daemon did not start). Closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace testsupport
