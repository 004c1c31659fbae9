#pragma once
// Objects that an application serves on the session bus, with the checks every one of them needs:
//
// - Callers: every call (other than the bus's own introspection and ping) is answered only for a
//   caller of the serving process's own user, as the bus daemon reports the sender's user; others get
//   org.freedesktop.DBus.Error.AccessDenied. What a message says about its sender is never used. The
//   daemon cannot tell of a sender that has left (a launcher that sends without waiting for an answer,
//   also to a service the bus is still starting): its call is answered where the bus admits no other
//   user (notify::busAdmitsOnly), and refused elsewhere.
// - Arguments: the object declares its interfaces, methods and argument types once (the
//   introspection data is made from that declaration); a call whose arguments have other types gets
//   InvalidArgs, an unknown method UnknownMethod, and the handler never runs. Handlers check sizes
//   with the readers below and answer InvalidArgs for anything outside the limits, changing nothing.
// - Answers: each call is answered exactly once. A handler may keep its BusCall and answer later (a
//   delayed reply); a call dropped without an answer is answered with org.freedesktop.DBus.Error.Failed.
// - Holding: an object may be served before the work behind it exists; while it is held, calls wait
//   (up to heldCallLimit of them) and run in order once it is released.
// - Counting: an object may tell of each call that comes and of its answer (setCallCount()), for a
//   process that ends once nobody has asked it anything for a while.
//
// Main thread: the bus delivers calls to these objects on the thread that runs the event loop.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lodrin::events {

namespace busError {
inline const QString accessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
inline const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
inline const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
inline const QString unknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
inline const QString limitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
inline const QString failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
} // namespace busError

// What one argument from the bus may hold.
namespace limits {
// Characters of a URL or other free text.
inline constexpr qsizetype maximumTextLength = 8192;
// Characters of an identifier (a pane, an anchor, a search result, an action name).
inline constexpr qsizetype maximumIdentifierLength = 1024;
// Entries of a list or map.
inline constexpr qsizetype maximumListLength = 64;
} // namespace limits

// Who may call. The default allows the serving process's own user.
class CallerCheck {
public:
    // The user of a sender (a unique bus name), as the daemon of the connection reports it; none when it
    // cannot tell. The default one also answers for a sender that has left (see above).
    using UserLookup = std::function<std::optional<qint64>(const QDBusConnection&, const QString& sender)>;

    CallerCheck();
    CallerCheck(qint64 allowedUser, UserLookup lookup);

    // Asks the daemon once per sender (unique names are never reused on a bus).
    bool allows(const QDBusConnection& connection, const QString& sender) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Told +1 when a call comes and -1 when it is answered.
using BusCallCount = std::function<void(int change)>;

// One call, to be answered once. Copies share the call.
class BusCall {
public:
    BusCall(const QDBusConnection& connection, const QDBusMessage& message, BusCallCount count = {});

    const QDBusMessage& message() const;
    QVariantList arguments() const { return message().arguments(); }
    // The sender's unique bus name.
    QString sender() const { return message().service(); }

    void reply(const QVariantList& values = {}) const;
    void fail(const QString& errorName, const QString& text) const;
    bool isAnswered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct BusArgument {
    QString name;
    QString type; // a D-Bus signature of one complete type
};

struct BusMethod {
    QString name;
    QList<BusArgument> in;
    QList<BusArgument> out;
    std::function<void(const BusCall&)> handler;
    // An optional description, written into the introspection data as an annotation.
    QString description;
};

struct BusInterface {
    QString name;
    QList<BusMethod> methods;
};

class BusObject : public QDBusVirtualObject {
public:
    static constexpr int heldCallLimit = 256;

    explicit BusObject(CallerCheck callerCheck = {});
    ~BusObject() override;

    // Held calls wait until release(); release() runs them in the order they came.
    void hold();
    void release();
    bool isHeld() const { return m_held; }

    // Each call that comes from now on (but the bus's own introspection and ping) counts +1, and -1
    // when it is answered, refused or dropped.
    void setCallCount(BusCallCount count) { m_callCount = std::move(count); }

    // The introspection data of the declared interfaces.
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Readers for handlers: none when the value is not of the type or outside the limits.
    static std::optional<QString> text(const QVariant& value, qsizetype maximumLength);
    static std::optional<QStringList> textList(const QVariant& value, qsizetype maximumCount, qsizetype maximumLength);
    // An "a{sv}" argument: at most maximumListLength entries, string values at most maximumTextLength
    // characters (other values are kept as they came).
    static std::optional<QVariantMap> variantMap(const QVariant& value);
    // An "av" argument, each variant unwrapped.
    static std::optional<QVariantList> variantList(const QVariant& value, qsizetype maximumCount);

protected:
    void addInterface(BusInterface interface);

private:
    void dispatch(const BusCall& call);

    CallerCheck m_callerCheck;
    BusCallCount m_callCount;
    QList<BusInterface> m_interfaces;
    bool m_held = false;
    std::vector<BusCall> m_heldCalls;
};

} // namespace lodrin::events
