#include "lodrin/core/notify/BusPeer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QXmlStreamReader>

#include <dbus/dbus.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

bool socketReachableOnlyBy(const QDBusConnection& connection, qint64 user)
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

// Whether a dbus-daemon configuration file, with the files it includes, lets no process of another user
// connect: false where it lets some in (<allow user=...> or <allow group=...> in any policy,
// <allow_anonymous/>), or where a file cannot be read or could have been changed by another user.
bool configShutsOthersOut(const QString& path, qint64 user, bool ignoreMissing, int depth)
{
    if (depth > 16) return false;
    QFile file(path);
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return ignoreMissing && errno == ENOENT;
    if (!S_ISREG(status.st_mode) || (status.st_uid != 0 && qint64(status.st_uid) != user)
        || (status.st_mode & (S_IWGRP | S_IWOTH)) || !file.open(QIODevice::ReadOnly))
        return false;
    const QDir folder = QFileInfo(path).dir();
    QXmlStreamReader xml(&file);
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement()) continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (name == u"allow_anonymous") return false;
        if (name == u"allow"
            && (attributes.hasAttribute(QLatin1String("user")) || attributes.hasAttribute(QLatin1String("group"))))
            return false;
        if (name != u"include" && name != u"includedir") continue;
        // The daemon reads these only on a system with SELinux, and they hold no policy.
        const bool selinux = attributes.value(QLatin1String("if_selinux_enabled")) == u"yes";
        const bool missingIsFine = attributes.value(QLatin1String("ignore_missing")) == u"yes";
        const QString included = folder.absoluteFilePath(xml.readElementText().trimmed());
        if (selinux) continue;
        if (name == u"include") {
            if (!configShutsOthersOut(included, user, missingIsFine, depth + 1)) return false;
            continue;
        }
        // A folder that is not there holds nothing.
        const QDir files(included);
        for (const QString& entry : files.entryList({ QStringLiteral("*.conf") }, QDir::Files, QDir::Name)) {
            if (!configShutsOthersOut(files.absoluteFilePath(entry), user, false, depth + 1)) return false;
        }
    }
    return !xml.hasError();
}

// Whether the daemon of `connection` is a dbus-daemon of `user` whose configuration lets no other user
// connect. Its configuration is the one its command line names: --config-file, else --session's.
bool daemonShutsOthersOut(const QDBusConnection& connection, qint64 user)
{
    const std::optional<BusPeer> daemon = identifyBusPeer(connection, QStringLiteral("org.freedesktop.DBus"));
    if (!daemon || daemon->uid != user || !QFileInfo(daemon->executable).fileName().startsWith(u"dbus-daemon"))
        return false;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(daemon->pid));
    if (!commandLine.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> arguments = commandLine.readAll().split('\0');
    QString config;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        if (argument == "--session" && config.isEmpty()) config = QStringLiteral("/usr/share/dbus-1/session.conf");
        if (argument == "--system") return false;
        if (argument.startsWith("--config-file=")) config = QFile::decodeName(argument.mid(14));
        if (argument == "--config-file" && i + 1 < arguments.size()) config = QFile::decodeName(arguments.at(i + 1));
    }
    return QDir::isAbsolutePath(config) && configShutsOthersOut(config, user, false, 0);
}

} // namespace

bool busAdmitsOnly(const QDBusConnection& connection, qint64 user)
{
    if (socketReachableOnlyBy(connection, user)) return true;
    // The daemon and its configuration stay what they were as long as the connection does.
    static QMutex mutex;
    static QHash<QString, bool> known;
    const QString key = connection.name() + QLatin1Char('\n') + QString::number(user);
    {
        const QMutexLocker lock(&mutex);
        if (auto it = known.constFind(key); it != known.constEnd()) return *it;
    }
    const bool shut = daemonShutsOthersOut(connection, user);
    const QMutexLocker lock(&mutex);
    known.insert(key, shut);
    return shut;
}

} // namespace lodrin::notify
