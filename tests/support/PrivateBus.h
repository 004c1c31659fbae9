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
    // Who may connect: by default only the user running the test, whose folder (that nobody else may
    // enter) holds the socket, as a desktop's runtime folder holds its session bus; with socketOpen
    // anyone may reach the socket (as one in /tmp that dbus-launch makes) but the daemon admits only its
    // own user, as it does unless configured otherwise; with anyUser processes of every user may
    // connect (a test that calls as another user).
    enum class Reach { user, socketOpen, anyUser };
    explicit PrivateBus(Reach reach = Reach::user);
    // A bus of the user's that starts the services of the service files in `serviceFolder`, in
    // `environment` (the daemon's own, which each program it starts inherits).
    PrivateBus(const QString& serviceFolder, const QProcessEnvironment& environment);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // For DBUS_SESSION_BUS_ADDRESS of child processes.
    QString address() const { return m_address; }
    // A new connection to the bus (not connected when the daemon did not start). Closed with the bus.
    QDBusConnection connect(const QString& name);
    // What the daemon and the programs it started wrote to standard error so far.
    QByteArray errors() { return m_daemon.readAllStandardError(); }

private:
    void start(Reach reach, const QString& serviceFolder);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace testsupport
