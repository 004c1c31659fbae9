#include "lodrin/core/notify/BusPeer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>

#include <dbus/dbus.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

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

bool busReachableOnlyBy(const QDBusConnection& connection, qint64 user)
{
    // The connection's socket, and the path the daemon bound it to.
    auto* bus = static_cast<DBusConnection*>(connection.internalPointer());
    int fd = -1;
    if (!bus || !dbus_connection_get_socket(bus, &fd) || fd < 0) return false;
    sockaddr_un address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return false;
    const std::size_t pathLength = length > offsetof(sockaddr_un, sun_path)
        ? ::strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path))
        : 0;
    // Empty or starting with a zero byte: an abstract socket, which any process may reach.
    std::string path(address.sun_path, pathLength);
    if (path.empty() || path.front() != '/') return false;

    // To connect, a process needs to enter every folder on the path and to write the socket.
    const auto shutsOthersOut = [user](const std::string& component, mode_t othersNeed) {
        struct stat status { };
        return ::stat(component.c_str(), &status) == 0 && qint64(status.st_uid) == user
            && (status.st_mode & othersNeed) == 0;
    };
    if (shutsOthersOut(path, S_IWGRP | S_IWOTH)) return true;
    while (true) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        path.resize(slash);
        if (shutsOthersOut(path, S_IXGRP | S_IXOTH)) return true;
    }
}

} // namespace lodrin::notify
