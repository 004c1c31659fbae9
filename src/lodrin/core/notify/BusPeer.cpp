#include "lodrin/core/notify/BusPeer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>

#include <unistd.h>

namespace lodrin::notify {

QString executableOf(qint64 pid)
{
    if (pid <= 0) return {};
    char buffer[4096];
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLatin1();
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

std::optional<BusPeer> identifyBusPeer(const QDBusConnection& connection, const QString& uniqueName)
{
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus || uniqueName.isEmpty()) return std::nullopt;
    const QDBusReply<uint> pid = bus->servicePid(uniqueName);
    const QDBusReply<uint> uid = bus->serviceUid(uniqueName);
    if (!pid.isValid() || !uid.isValid()) return std::nullopt;
    return BusPeer { pid.value(), uid.value(), executableOf(pid.value()) };
}

} // namespace lodrin::notify
