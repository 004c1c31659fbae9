/*
 * Decides whether this process holds a named right by asking polkit's authority over D-Bus, and
 * maps the answer to a status code. A request first turns the right into an action id, which also
 * validates it, then settles root and a missing bus connection locally, and only then makes a
 * blocking call. The subject sent is this process, identified by pid, start time and user id. The
 * constructor registers the D-Bus argument types, which has to happen before such a call can be
 * marshalled.
 */
#include "lodrin/security/authorization/Authorization.h"

#include "lodrin/core/log/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <QVariantMap>

#include <unistd.h>

namespace {

// Travels as one D-Bus structure, a string followed by a string-to-variant map, so both stream
// operators must keep this field order.
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

using PolkitDetails = QMap<QString, QString>;

} // namespace

// Q_DECLARE_METATYPE specializes a Qt template and has to stand at global scope, hence the break
// in the unnamed namespace.
Q_DECLARE_METATYPE(PolkitSubject)
Q_DECLARE_METATYPE(PolkitDetails)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger instance("com.kelvane.pravell", "Authorization");
    return instance;
}

// The start time of this process in clock ticks since boot (field 22 of /proc/self/stat), which polkit
// uses with the pid to tell processes apart.
quint64 processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or a ')', so only the last
    // ')' marks its end reliably.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return 0;
    // Skipping ") " puts field 3 at index 0, so field 22 is at index 22 - 3 = 19 and the list
    // needs at least 20 entries.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Fields after the command start at field 3 ("state"); the start time is field 22.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

constexpr char kPolkitService[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr uint kAllowUserInteraction = 1;

} // namespace

namespace lodrin::security {

Authorization::Authorization()
    : Authorization(QDBusConnection::systemBus(), ::geteuid())
{
}

Authorization::Authorization(const QDBusConnection& bus, uid_t uid)
    : m_bus(bus)
    , m_uid(uid)
{
    // A static local is initialized once, even when several threads construct the first objects
    // together.
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitDetails>();
        return true;
    }();
    (void)registered;
}

QString Authorization::actionForRight(const QString& right)
{
    if (right.isEmpty() || right.size() > 200) return {};
    for (const QChar c : right) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        if (!allowed) return {};
    }
    // Dots may only separate non-empty parts: "a.b" passes, while ".a", "a." and "a..b" yield an
    // empty action.
    if (right.startsWith(u'.') || right.endsWith(u'.') || right.contains(QStringLiteral(".."))) return {};
    return QStringLiteral("org.lodrin.") + right;
}

int Authorization::request(const QString& right, bool interactive) const
{
    const QString action = actionForRight(right);
    if (action.isEmpty()) return kAuthorizationInvalidRight;
    // Comes after the name check, so a malformed right is refused for root too.
    if (m_uid == 0) return kAuthorizationSuccess;
    if (!m_bus.isConnected()) return kAuthorizationDenied;

    // The install right is obtained when the helper starts; here it is only checked that it can be.
    const bool deferred = right == QLatin1String("pravell.install");
    const bool allowInteraction = interactive && !deferred;

    // The variants carry the exact integer types polkit expects: unsigned 32-bit pid, unsigned
    // 64-bit start time, signed 32-bit uid.
    PolkitSubject subject { QStringLiteral("unix-process"),
        { { QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(::getpid())) },
            { QStringLiteral("start-time"), QVariant::fromValue(processStartTime()) },
            { QStringLiteral("uid"), QVariant::fromValue(static_cast<qint32>(m_uid)) } } };
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPolkitService), QLatin1String(kPolkitPath),
        QLatin1String(kPolkitInterface), QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << QVariant::fromValue(action) << QVariant::fromValue(PolkitDetails {})
         << QVariant::fromValue(allowInteraction ? kAllowUserInteraction : 0u) << QVariant::fromValue(QString());
    if (allowInteraction) call.setInteractiveAuthorizationAllowed(true);
    // In milliseconds: 600000 leaves the user ten minutes to authenticate, otherwise 25000 bounds
    // the wait.
    const int timeout = allowInteraction ? 10 * 60 * 1000 : 25 * 1000;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeout);
    // A timeout or D-Bus error also arrives here as a non-reply message, so failure to get an
    // answer counts as denial.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || !reply.arguments().at(0).canConvert<QDBusArgument>()) {
        logger().write(lodrin::log::Level::Default, "no answer from the authority for %{public}s: %{public}s",
            { right.toStdString(), reply.errorMessage().toStdString() });
        return kAuthorizationDenied;
    }
    bool authorized = false;
    bool challenge = false;
    PolkitDetails details;
    // Must stay const: the const overload of beginStructure() reads, the non-const one starts
    // writing.
    const QDBusArgument result = reply.arguments().at(0).value<QDBusArgument>();
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();

    if (authorized) return kAuthorizationSuccess;
    // A challenge means authentication could still grant the right. For an interactive
    // "pravell.install" that is enough, otherwise the caller gets
    // kAuthorizationInteractionNotAllowed.
    if (challenge) return deferred && interactive ? kAuthorizationSuccess : kAuthorizationInteractionNotAllowed;
    if (details.value(QStringLiteral("polkit.dismissed")) == QLatin1String("true")) return kAuthorizationCanceled;
    return kAuthorizationDenied;
}

} // namespace lodrin::security
