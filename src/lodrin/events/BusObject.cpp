/*
 * Takes method calls that the bus delivers to a virtual object, checks which user sent them, and
 * runs the handler declared for the method. handleMessage() wraps the message in a BusCall, asks
 * the CallerCheck, then either queues the call while the object is held or passes it to
 * dispatch(), which matches interface, member and signature. Copies of a BusCall share one State,
 * which sends at most one answer and sends an error itself when the last copy goes unanswered.
 * Handlers run synchronously inside dispatch(), so they can hold or release the object while
 * release() is still working through its queue.
 */
#include "lodrin/events/BusObject.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/BusPeer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace lodrin::events {

namespace {

const log::Logger& logger()
{
    // Allocated once and never deleted, so a call dropped during static destruction can still be
    // logged.
    static const auto* l = new log::Logger("org.lodrin.events", "bus");
    return *l;
}

// Interfaces that the bus library answers itself.
bool isStandardInterface(const QString& name)
{
    // handleMessage() returns false for these names, which leaves the message to Qt.
    return name == QLatin1String("org.freedesktop.DBus.Introspectable")
        || name == QLatin1String("org.freedesktop.DBus.Peer")
        || name == QLatin1String("org.freedesktop.DBus.Properties");
}

QString signatureOf(const QList<BusArgument>& arguments)
{
    // Types are joined without a separator, as D-Bus does: arguments of "s" and "a{sv}" give
    // "sa{sv}". No arguments give an empty text, which equals the signature of a message without
    // any.
    QString signature;
    for (const BusArgument& argument : arguments)
        signature += argument.type;
    return signature;
}

std::optional<qint64> daemonUser(const QDBusConnection& connection, const QString& sender)
{
    // A connected sender is settled here; what follows is reached only when the daemon gave no
    // user for the name.
    if (const auto peer = notify::identifyBusPeer(connection, sender)) return peer->uid;
    // The daemon tells only of connected senders. One that sent without waiting for an answer and left
    // (a launcher, whose call may even have waited for the bus to start this process) was of this
    // user where the bus admits no other user; elsewhere it cannot be told.
    const qint64 user = qint64(::getuid());
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus || sender.isEmpty()) return std::nullopt;
    // A failed query and a "not connected" answer are different: only a valid reply of false lets
    // the fallback apply. A sender that is still connected but could not be identified gets no
    // user and is refused.
    const QDBusReply<bool> connected = bus->isServiceRegistered(sender);
    if (connected.isValid() && !connected.value() && notify::busAdmitsOnly(connection, user)) {
        logger().write(log::Level::Info, "A call from %{public}s, which has left the bus that admits only this user",
            { sender.toStdString() });
        return user;
    }
    return std::nullopt;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// CallerCheck

struct CallerCheck::State {
    // Overwritten by the constructor. A failed lookup is an empty optional, not -1, so it cannot
    // match this value.
    qint64 allowedUser = -1;
    UserLookup lookup;
    // Users by connection and sender.
    QHash<QString, qint64> known;
};

CallerCheck::CallerCheck()
    : CallerCheck(qint64(::getuid()), daemonUser)
{
}

// The state sits behind a shared pointer, so copies of a check share one cache, and allows() can
// fill it although it is const.
CallerCheck::CallerCheck(qint64 allowedUser, UserLookup lookup)
    : m_state(std::make_shared<State>())
{
    m_state->allowedUser = allowedUser;
    m_state->lookup = std::move(lookup);
}

bool CallerCheck::allows(const QDBusConnection& connection, const QString& sender) const
{
    // A bus name cannot contain a newline, so two different pairs of connection and sender never
    // give the same key.
    const QString key = connection.name() + QLatin1Char('\n') + sender;
    std::optional<qint64> user;
    // Users other than the allowed one are cached too, so a refused sender is refused again
    // without a new lookup.
    if (auto it = m_state->known.constFind(key); it != m_state->known.constEnd()) {
        user = *it;
    } else if (!sender.isEmpty() && m_state->lookup) {
        user = m_state->lookup(connection, sender);
        // A lookup without a result is not stored; the next call of that sender asks again.
        if (user) {
            // Bounds the cache: with 512 entries stored, the next new sender empties it and
            // becomes the only entry. Forgotten senders merely cost another lookup.
            if (m_state->known.size() >= 512) m_state->known.clear();
            m_state->known.insert(key, *user);
        }
    }
    // An empty sender, a missing lookup function and an unknown user all arrive here without a
    // value and are refused; the log then shows user -1.
    if (user && *user == m_state->allowedUser) return true;
    logger().write(log::Level::Error, "Refused a call from %{public}s (user %ld)",
        { sender.toStdString(), std::int64_t(user.value_or(-1)) });
    return false;
}

// -------------------------------------------------------------------------------------------------
// BusCall

struct BusCall::State {
    QDBusConnection connection;
    QDBusMessage message;
    // A copy of the object's counter taken when the call came, so +1 and -1 reach the same
    // function even if setCallCount() is used in between.
    BusCallCount count;
    bool answered = false;

    State(const QDBusConnection& c, const QDBusMessage& m, BusCallCount n)
        : connection(c)
        , message(m)
        , count(std::move(n))
    {
        // Counted here rather than in BusCall, because copying a BusCall does not create another
        // State.
        if (count) count(+1);
    }
    ~State()
    {
        // Runs when the last copy of the call is gone. A handler that neither answers nor keeps a
        // copy therefore ends here, and the caller gets an error instead of waiting for its
        // timeout.
        if (answered) return;
        logger().write(log::Level::Error, "A call of %{public}s was dropped without an answer",
            { message.member().toStdString() });
        send(message.createErrorReply(busError::failed, QStringLiteral("The call was dropped.")));
    }
    void send(const QDBusMessage& answer)
    {
        // Set before sending and counting, so a counter that reaches back into this call finds it
        // answered.
        answered = true;
        // A caller that asked for no reply is sent nothing, but its call still becomes answered
        // and is counted down.
        if (message.isReplyRequired()) connection.send(answer);
        if (count) count(-1);
    }
};

BusCall::BusCall(const QDBusConnection& connection, const QDBusMessage& message, BusCallCount count)
    : m_state(std::make_shared<State>(connection, message, std::move(count)))
{
}

// The reference stays valid only while some copy of the call exists.
const QDBusMessage& BusCall::message() const
{
    return m_state->message;
}

void BusCall::reply(const QVariantList& values) const
{
    // The first answer wins; a later reply() or fail() does nothing, which also keeps the count
    // from going down twice.
    if (m_state->answered) return;
    m_state->send(m_state->message.createReply(values));
}

void BusCall::fail(const QString& errorName, const QString& text) const
{
    if (m_state->answered) return;
    m_state->send(m_state->message.createErrorReply(errorName, text));
}

bool BusCall::isAnswered() const
{
    return m_state->answered;
}

// -------------------------------------------------------------------------------------------------
// BusObject

BusObject::BusObject(CallerCheck callerCheck)
    : m_callerCheck(std::move(callerCheck))
{
}

BusObject::~BusObject() = default;

// Not to be called from a handler: dispatch() keeps a pointer into this list while the handler
// runs, and appending may move the entries.
void BusObject::addInterface(BusInterface interface)
{
    m_interfaces.append(std::move(interface));
}

void BusObject::hold()
{
    m_held = true;
}

void BusObject::release()
{
    // Cleared before the loop, whose condition reads it again after each handler. With A, B and C
    // waiting and B's handler calling hold(), A and B run and C stays queued.
    m_held = false;
    // A handler may hold the object again; the calls it did not reach wait for the next release.
    while (!m_held && !m_heldCalls.empty()) {
        // Copied and taken off the queue before it runs, so a nested release() cannot run it twice
        // and changes to the vector do not touch it.
        const BusCall call = m_heldCalls.front();
        m_heldCalls.erase(m_heldCalls.begin());
        dispatch(call);
    }
}

// Returns just the interface elements, without an enclosing node. The path is ignored: each path
// served by this object shows the same interfaces.
QString BusObject::introspect(const QString&) const
{
    QString xml;
    for (const BusInterface& interface : m_interfaces) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(interface.name);
        for (const BusMethod& method : interface.methods) {
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(method.name);
            if (!method.description.isEmpty())
                xml += QStringLiteral("      <!-- %1 -->\n").arg(method.description.toHtmlEscaped());
            // Name and type go into a single arg() call, so a "%2" within a name is not replaced
            // by the type.
            for (const BusArgument& argument : method.in)
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                           .arg(argument.name, argument.type.toHtmlEscaped());
            for (const BusArgument& argument : method.out)
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n")
                           .arg(argument.name, argument.type.toHtmlEscaped());
            xml += QStringLiteral("    </method>\n");
        }
        xml += QStringLiteral("  </interface>\n");
    }
    return xml;
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Signals, replies and errors are not calls; false reports them as not handled.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (isStandardInterface(message.interface())) return false;
    // Created before the checks, so refused calls are counted up and down as well.
    const BusCall call(connection, message, m_callCount);
    // Checked before queueing, so callers of other users cannot fill the places for held calls.
    if (!m_callerCheck.allows(connection, message.service())) {
        call.fail(busError::accessDenied, QStringLiteral("Only processes of the session's own user may call."));
        return true;
    }
    if (m_held) {
        // With 256 calls waiting, the next one is answered with an error at once; those already
        // queued keep their places.
        if (qsizetype(m_heldCalls.size()) >= heldCallLimit) {
            call.fail(busError::limitsExceeded, QStringLiteral("Too many calls are waiting."));
            return true;
        }
        // The queued copy keeps the call open after this method returns. If the object is
        // destroyed while still held, the queue goes with it and each waiting call is answered as
        // dropped.
        m_heldCalls.push_back(call);
        return true;
    }
    dispatch(call);
    return true;
}

void BusObject::dispatch(const BusCall& call)
{
    const QDBusMessage& message = call.message();
    const QString interfaceName = message.interface();
    const BusMethod* found = nullptr;
    bool knownInterface = false;
    for (const BusInterface& interface : std::as_const(m_interfaces)) {
        // A D-Bus call may leave out its interface. Then all interfaces are searched in the order
        // they were added, and the first with a method of that name is used.
        if (!interfaceName.isEmpty() && interface.name != interfaceName) continue;
        knownInterface = true;
        for (const BusMethod& method : interface.methods) {
            if (method.name == message.member()) {
                found = &method;
                break;
            }
        }
        if (found) break;
    }
    if (!knownInterface) {
        call.fail(busError::unknownInterface, QStringLiteral("No interface %1 here.").arg(interfaceName));
        return;
    }
    if (!found) {
        call.fail(busError::unknownMethod, QStringLiteral("No method %1 here.").arg(message.member()));
        return;
    }
    // Compared as exact text with no conversion: a method declared with "sa{sv}" refuses a call
    // carrying just "s".
    const QString expected = signatureOf(found->in);
    if (message.signature() != expected) {
        call.fail(busError::invalidArgs,
            QStringLiteral("%1 takes arguments (%2), not (%3).").arg(found->name, expected, message.signature()));
        return;
    }
    found->handler(call);
}

// -------------------------------------------------------------------------------------------------
// Readers

std::optional<QString> BusObject::text(const QVariant& value, qsizetype maximumLength)
{
    // The type is tested first because toString() would also turn a number into text.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    QString result = value.toString();
    if (result.size() > maximumLength) return std::nullopt;
    return result;
}

std::optional<QStringList> BusObject::textList(const QVariant& value, qsizetype maximumCount, qsizetype maximumLength)
{
    if (value.typeId() != QMetaType::QStringList) return std::nullopt;
    QStringList result = value.toStringList();
    if (result.size() > maximumCount) return std::nullopt;
    // One entry that is too long refuses the whole list; nothing is shortened or left out.
    for (const QString& entry : std::as_const(result)) {
        if (entry.size() > maximumLength) return std::nullopt;
    }
    return result;
}

// Readers of nested arguments go through to the end even when they refuse early: every begin must meet
// its end, or the bus library's reader is not freed.
std::optional<QVariantMap> BusObject::variantMap(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // Tested before beginMap(), because the reads below fit only this layout.
    if (argument.currentSignature() != QLatin1String("a{sv}")) return std::nullopt;
    QVariantMap map;
    bool fits = true;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant entry;
        argument.beginMapEntry();
        argument >> key >> entry;
        argument.endMapEntry();
        // Once an entry was refused, the remaining ones are read and thrown away.
        if (!fits) continue;
        const QVariant inner = entry.variant();
        // The size is taken before inserting, so 64 entries pass and a 65th refuses the map.
        fits = map.size() < limits::maximumListLength && key.size() <= limits::maximumIdentifierLength
            && !(inner.typeId() == QMetaType::QString && inner.toString().size() > limits::maximumTextLength);
        if (fits) map.insert(key, inner);
    }
    argument.endMap();
    if (!fits) return std::nullopt;
    return map;
}

std::optional<QVariantList> BusObject::variantList(const QVariant& value, qsizetype maximumCount)
{
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("av")) return std::nullopt;
    QVariantList list;
    bool fits = true;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant entry;
        argument >> entry;
        // Stays false once it is false. With a maximum of 2 and three entries, two are appended,
        // the third is read but not kept, and the result is none.
        fits = fits && list.size() < maximumCount;
        // Only the number of entries is limited here; a handler still has to check each unwrapped
        // value, for instance with text().
        if (fits) list.append(entry.variant());
    }
    argument.endArray();
    if (!fits) return std::nullopt;
    return list;
}

} // namespace lodrin::events
