/*
 * Starts a dbus-daemon, reads its address from its standard output and hands out named Qt
 * connections to it. Both constructors go through start(), which returns early on failure and
 * leaves the address empty; isRunning() reports just that. The destructor closes the connections
 * before it ends the daemon.
 */
#include "PrivateBus.h"

#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

void runAsUser(QProcess& process, uid_t user)
{
    // Runs in the child before the program is executed. The order matters: once setuid() has given
    // up root, the groups can no longer be changed. The user's number serves as the group's number
    // too.
    process.setChildProcessModifier([user] {
        ::setgroups(0, nullptr);
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(99);
    });
}

PrivateBus::PrivateBus(Reach reach)
{
    start(reach, {});
}

PrivateBus::PrivateBus(const QString& serviceFolder, const QProcessEnvironment& environment)
{
    // Must come before start(), as a process takes its environment when it is started.
    m_daemon.setProcessEnvironment(environment);
    start(Reach::user, serviceFolder);
}

void PrivateBus::start(Reach reach, const QString& serviceFolder)
{
    QStringList arguments { QStringLiteral("--nofork"), QStringLiteral("--print-address") };
    if (!m_dir.isValid()) return;
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    // QTemporaryDir makes a folder that only its owner may enter; others need to pass through it
    // to reach the socket.
    if (reach != Reach::user) ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    if (reach == Reach::anyUser || !serviceFolder.isEmpty()) {
        // A policy that lets every user in, or a folder of services to start (given time enough for a
        // loaded machine).
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        QString services;
        if (!serviceFolder.isEmpty()) {
            services = QStringLiteral("<servicedir>%1</servicedir>\n  "
                                      "<limit name=\"service_start_timeout\">120000</limit>")
                           .arg(serviceFolder.toHtmlEscaped());
        }
        // The paths are escaped because they stand in XML. One arg() call fills all the places at
        // once, so a "%2" within a path is not taken for a place.
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  %2
  <policy context="default">
    %3
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(socket.toHtmlEscaped(), services,
                           reach == Reach::anyUser ? QStringLiteral(R"(<allow user="*"/>)") : QString())
                       .toUtf8());
        file.close();
        arguments << QStringLiteral("--config-file=") + config;
    } else {
        arguments << QStringLiteral("--session") << QStringLiteral("--address=unix:path=") + socket;
    }
    m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
    if (!m_daemon.waitForStarted(5000)) return;
    // Output may come in pieces, so this waits for a whole line. The wait fails on a timeout or
    // when the daemon ends, which leaves the loop.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) { }
    if (!m_daemon.canReadLine()) return;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // Any process may write a socket that is open to it.
    if (reach != Reach::user) ::chmod(QFile::encodeName(socket).constData(), 0777);
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    // Qt keeps connections by name for the whole process: a name still in use would return the
    // existing connection, even one to another bus.
    m_names << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace testsupport
