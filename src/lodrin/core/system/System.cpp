/*
 * Answers questions about the machine, the operating system and the user from small text files,
 * environment variables and the system's user and group database. File contents come in through
 * readText(), which turns a failed read into empty text; callers take that as a missing value and
 * fall back to another source or a default. The internal-build marker is the exception: it is
 * checked through isTrustedFile(). No answer is kept here between calls, so the functions can be
 * called in any order and a changed file or variable shows at the next call.
 */
#include "lodrin/core/system/System.h"

#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/Trust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace lodrin::system {

namespace {

// Reads at most 64 KiB. A file that cannot be opened gives the same empty text as an empty file,
// so callers cannot tell the two apart.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.read(64 * 1024));
}

QString sysfsRoot()
{
    const char* v = std::getenv("LODRIN_SYSFS");
    return v && *v ? QString::fromLocal8Bit(v) : QStringLiteral("/sys");
}

// The leading "major[.minor[.patch]]" of a text as three numbers; none when it does not start with
// a digit.
std::optional<std::array<int, 3>> leadingVersion(const QString& text)
{
    // Nothing anchors the end, so trailing text is ignored: "12.8-rc1" gives 12, 8, 0.
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    std::array<int, 3> parts { 0, 0, 0 };
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // A part that is absent or too large for an int fails to convert and becomes 0.
        const int v = m.captured(i + 1).toInt(&ok);
        parts[size_t(i)] = ok ? v : 0;
    }
    return parts;
}

QString osReleaseValue(const QString& text, const QString& key)
{
    const auto lines = text.split('\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // The '=' belongs to the comparison, so asking for "VERSION" does not stop at a
        // "VERSION_ID=" line. The first matching line wins.
        if (!line.startsWith(key + '=')) {
            continue;
        }
        QString value = line.mid(key.size() + 1).trimmed();
        // Quotes come off only as a matching pair; the length check keeps a lone quote character
        // from counting as both ends. Escapes inside the value stay as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

bool isPlaceholder(const QString& dmiValue)
{
    static const QStringList placeholders = { "to be filled by o.e.m.", "system product name", "system version",
        "default string", "not applicable", "none", "0" };
    // The value is lowercased before the lookup, so entries added to the list must be lowercase.
    // Only a whole match counts.
    return dmiValue.isEmpty() || placeholders.contains(dmiValue.toLower());
}

QString dmiValue(const QString& name)
{
    const QString v = readText(sysfsRoot() + "/class/dmi/id/" + name).trimmed();
    return isPlaceholder(v) ? QString() : v;
}

} // namespace

QString parseProductVersion(const QString& osReleaseText, const QString& debianVersionText)
{
    const auto fromOsRelease = leadingVersion(osReleaseValue(osReleaseText, "VERSION_ID"));
    const auto fromDebian = leadingVersion(debianVersionText);
    std::array<int, 3> v { 0, 0, 0 };
    // With VERSION_ID "12" and Debian "12.8" the majors agree and the result is "12.8.0". With
    // "22.04" and "bookworm/sid" only the first parses, giving "22.4.0": parts are numbers, so
    // leading zeros are lost.
    if (fromDebian && (!fromOsRelease || (*fromOsRelease)[0] == (*fromDebian)[0])) {
        v = *fromDebian;
    } else if (fromOsRelease) {
        v = *fromOsRelease;
    }
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

QString productVersion(const QString& osReleasePath, const QString& debianVersionPath)
{
    return parseProductVersion(readText(osReleasePath), readText(debianVersionPath));
}

QString productVersion()
{
    const QString osRelease = QFileInfo::exists("/etc/os-release") ? QStringLiteral("/etc/os-release")
                                                                   : QStringLiteral("/usr/lib/os-release");
    return productVersion(osRelease, QStringLiteral("/etc/debian_version"));
}

QString modelName()
{
    const QString name = dmiValue("product_name");
    return name.isEmpty() ? QStringLiteral("Linux Computer") : name;
}

QString modelCode()
{
    const QString version = dmiValue("product_version");
    return version.isEmpty() ? dmiValue("board_name") : version;
}

std::optional<QStringList> powerSourceTypes()
{
    const QDir folder(sysfsRoot() + "/class/power_supply");
    if (!folder.exists()) {
        return std::nullopt;
    }
    bool mains = false;
    bool battery = false;
    const auto entries = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        const QString base = folder.filePath(entry) + '/';
        const QString type = readText(base + "type").trimmed();
        if (type == "Mains") {
            mains = true;
        } else if (type == "Battery") {
            // A supply without a scope file reads as empty text here and so counts as a system
            // battery.
            if (readText(base + "scope").trimmed() == "Device") {
                continue;
            }
            // A battery slot reports present=0 when empty; a battery without the file is there.
            if (QFileInfo::exists(base + "present") && readText(base + "present").trimmed() == "0") {
                continue;
            }
            battery = true;
        }
    }
    // Built from the two flags, so several supplies of one kind give a single entry and mains
    // comes first whatever the folder order.
    QStringList types;
    if (mains) {
        types << QStringLiteral("AC Power");
    }
    if (battery) {
        types << QStringLiteral("Battery Power");
    }
    return types;
}

bool hasBattery()
{
    const auto types = powerSourceTypes();
    // An unknown answer (no power-supply folder) counts as having no battery.
    return types && types->contains(QStringLiteral("Battery Power"));
}

bool isLoginSessionComplete()
{
    for (const char* name : { "XDG_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS" }) {
        const char* v = std::getenv(name);
        if (v && *v) {
            return true;
        }
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()) {
        return true;
    }
    return QFileInfo::exists(QStringLiteral("/run/systemd/users/%1").arg(::getuid()));
}

bool isSandboxed()
{
    const char* snap = std::getenv("SNAP");
    return (snap && *snap) || QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

bool isMemberOfGroup(const QString& groupName)
{
    const QByteArray name = groupName.toLocal8Bit();
    // The strings of the record found point into this buffer. A record too large for it makes the
    // call fail, and the answer is then false.
    std::vector<char> buffer(16384);
    struct group gr { };
    struct group* found = nullptr;
    if (groupName.isEmpty() || ::getgrnam_r(name.constData(), &gr, buffer.data(), buffer.size(), &found) != 0
        || !found) {
        return false;
    }
    const gid_t wanted = found->gr_gid;
    // The process's own primary group settles the question without a look at the user database.
    if (::getgid() == wanted || ::getegid() == wanted) {
        return true;
    }
    std::vector<char> pwBuffer(16384);
    struct passwd pw { };
    struct passwd* me = nullptr;
    if (::getpwuid_r(::getuid(), &pw, pwBuffer.data(), pwBuffer.size(), &me) != 0 || !me) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(size_t(count));
        int n = count;
        // Asks the group database, not the running process's group list, so a membership added
        // since login already counts.
        if (::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &n) >= 0) {
            // Cuts off the unused tail. Its entries are zero and would otherwise match a wanted
            // group whose id is 0.
            groups.resize(size_t(n));
            break;
        }
        // A failed call may report the size it needs in n: with 64 offered and 100 reported, the
        // next try uses 100. Without a larger number the size grows fourfold (64, 256, 1024,
        // 4096). After four failures the list is empty and the answer is false.
        count = n > count ? n : count * 4;
        groups.clear();
    }
    for (gid_t g : groups) {
        if (g == wanted) {
            return true;
        }
    }
    return false;
}

bool isAdminUser()
{
    // Looks at the real user id, not the effective one.
    if (::getuid() == 0) {
        return true;
    }
    const char* v = std::getenv("LODRIN_ADMIN_GROUP");
    return isMemberOfGroup(v && *v ? QString::fromLocal8Bit(v) : QStringLiteral("sudo"));
}

bool hasInternalBuildMarker()
{
    return isTrustedFile(paths::toReal(QStringLiteral("/System/Library/Lodrin/InternalBuild")));
}

bool isInternalBuild()
{
#ifdef LODRIN_INTERNAL_BUILD
    return hasInternalBuildMarker();
#else
    return false;
#endif
}

QString userName()
{
    std::vector<char> buffer(16384);
    struct passwd pw { };
    struct passwd* me = nullptr;
    // The user database comes first; USER is consulted only when the lookup fails or has no entry
    // for this uid.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &me) == 0 && me) {
        return QString::fromLocal8Bit(me->pw_name);
    }
    const char* v = std::getenv("USER");
    return v ? QString::fromLocal8Bit(v) : QString();
}

QString hostID()
{
    for (const char* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
        // An unreadable or blank file gives empty text, which moves the loop on to the next path.
        const QString id = readText(QString::fromLatin1(path)).trimmed();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return {};
}

} // namespace lodrin::system
