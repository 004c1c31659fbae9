#include "PrivateBus.h"

#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

void runAsUser(QProcess& process, uid_t user)
{
    process.setChildProcessModifier([user] {
        ::setgroups(0, nullptr);
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(99);
    });
}

PrivateBus::PrivateBus(bool anyUser)
{
    QStringList arguments { QStringLiteral("--nofork"), QStringLiteral("--print-address") };
    if (!m_dir.isValid()) return;
    if (anyUser) {
        // Reachable by every user: a socket folder others may enter, and a policy that lets them in.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        arguments << QStringLiteral("--config-file=") + config;
    } else {
        // The socket in the test's own folder, which nobody else may enter, as a desktop's session bus
        // lies in the user's runtime folder.
        arguments << QStringLiteral("--session") << QStringLiteral("--address=unix:path=") + m_dir.filePath("bus");
    }
    m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
    if (!m_daemon.waitForStarted(5000)) return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) { }
    if (m_daemon.canReadLine()) m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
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
    m_names << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace testsupport
