/*
 * Offers a private bus as the accessibility bus to programs on a session bus, and reads another
 * program's accessibility tree over such a bus. Offer answers the program's question for the bus
 * address from the event loop, while Connection makes blocking calls on a connection of its own. A
 * search first turns the process id into a bus name, then walks from the root object, fetching
 * children and their names as it goes. Nothing of the tree is kept between searches, so each one
 * asks the program again.
 */
#include "AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QUuid>

#include <deque>

namespace testsupport {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
// Limits a single call, not a search, which makes at least one call for each object it walks.
constexpr int kCallLimitMs = 5000;
// A tree that keeps growing while it is walked ends the search.
constexpr int kMostObjects = 20000;

// A private connection to a bus, closed with the object.
QDBusConnection connectTo(const QString& address, QString& name)
{
    // Qt keeps connections by name and hands back the existing one when a name is reused, so the
    // name must be unique. The caller needs it again to disconnect.
    name = QStringLiteral("accessible-tree-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

// org.a11y.Bus at /org/a11y/bus: GetAddress answers the accessibility bus.
struct AccessibilityBus::Offer : QDBusVirtualObject {
    Offer(const QString& sessionBusAddress, QString accessibilityBusAddress)
        : session(connectTo(sessionBusAddress, name))
        , address(std::move(accessibilityBusAddress))
    {
    }
    ~Offer() override { QDBusConnection::disconnectFromBus(name); }

    bool offer()
    {
        // The object is registered before the service name is claimed, so a program that sees the
        // name appear already finds something at the path.
        return session.registerVirtualObject(QStringLiteral("/org/a11y/bus"), this, QDBusConnection::SingleNode)
            && session.registerService(QStringLiteral("org.a11y.Bus"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Only the member name is compared, not the interface. Returning false leaves the call to
        // Qt, which answers it with an error.
        if (message.member() != QLatin1String("GetAddress")) return false;
        connection.send(message.createReply(address));
        return true;
    }

    // Must stay declared before the connection: connectTo writes the name while the connection is
    // being initialised, so the string has to exist by then.
    QString name;
    QDBusConnection session;
    const QString address;
};

std::unique_ptr<AccessibilityBus> AccessibilityBus::start(const QString& sessionBusAddress)
{
    // The constructor is private, which std::make_unique cannot reach. On an early return the
    // pointer takes down whatever was already started.
    std::unique_ptr<AccessibilityBus> bus(new AccessibilityBus);
    bus->m_bus = PrivateSessionBus::start();
    if (!bus->m_bus) return nullptr;
    bus->m_offer = std::make_unique<Offer>(sessionBusAddress, bus->m_bus->address());
    if (!bus->m_offer->offer()) return nullptr;
    return bus;
}

// Defined here, where Offer is complete, as the unique_ptr needs. The offer is destroyed before
// the bus it advertises, being declared after it.
AccessibilityBus::~AccessibilityBus() = default;

struct AccessibleTree::Connection {
    explicit Connection(const QString& address)
        : bus(connectTo(address, name))
    {
    }
    ~Connection() { QDBusConnection::disconnectFromBus(name); }

    QDBusMessage call(
        const Object& object, const QString& interface, const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        // Blocks without running the event loop. A failure or timeout comes back as an error
        // message, so callers check the type before reading arguments.
        return bus.call(message, QDBus::Block, kCallLimitMs);
    }

    // The program's connection on the bus.
    std::optional<QString> serviceOf(qint64 pid)
    {
        // Without a connection interface() is null, so this check must come first.
        if (!bus.isConnected()) return std::nullopt;
        const QStringList names = bus.interface()->registeredServiceNames().value();
        for (const QString& service : names) {
            // Names starting with a colon are the unique ones, one per connection; well-known
            // names would only repeat them. Our own connection is passed over too.
            if (!service.startsWith(QLatin1Char(':')) || service == bus.baseService()) continue;
            if (bus.interface()->servicePid(service).value() == quint32(pid)) return service;
        }
        return std::nullopt;
    }

    QList<Object> children(const Object& object)
    {
        QList<Object> found;
        // Costs one call for the list and one more per child for its name: 10 children take 11
        // calls. A failed call looks like an object without children.
        const QDBusMessage answer = call(object, kAccessible, QStringLiteral("GetChildren"));
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return found;
        // Const matters: it selects the reading overloads of beginArray and beginStructure rather
        // than the writing ones.
        const auto list = answer.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Object child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            child.name = nameOf(child);
            found.append(child);
        }
        list.endArray();
        return found;
    }

    QString nameOf(const Object& object)
    {
        const QDBusMessage answer = call(object, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { kAccessible, QStringLiteral("Name") });
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
        // Properties.Get wraps its result in a D-Bus variant, which has to be unpacked before the
        // string can be read.
        return answer.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QString name;
    QDBusConnection bus;
};

AccessibleTree::AccessibleTree(const QString& busAddress, qint64 pid)
    : m_bus(std::make_unique<Connection>(busAddress))
    , m_pid(pid)
{
}

AccessibleTree::~AccessibleTree() = default;

std::optional<AccessibleTree::Object> AccessibleTree::find(const QString& name, const QString& action)
{
    return search(std::nullopt, name, action);
}

std::optional<AccessibleTree::Object> AccessibleTree::findIn(
    const Object& ancestor, const QString& name, const QString& action)
{
    return search(ancestor, name, action);
}

std::optional<AccessibleTree::Object> AccessibleTree::search(
    const std::optional<Object>& from, const QString& name, const QString& action)
{
    std::deque<Object> waiting;
    if (from) {
        waiting.push_back(*from);
    } else {
        const std::optional<QString> service = m_bus->serviceOf(m_pid);
        if (!service) return std::nullopt;
        waiting.push_back({ *service, kRoot, {} });
    }
    // Counts objects whose children are fetched, not those queued. Nothing remembers visited
    // objects, so this also ends a walk through a tree that loops back on itself.
    for (int walked = 0; !waiting.empty() && walked < kMostObjects; ++walked) {
        const Object object = waiting.front();
        waiting.pop_front();
        for (const Object& child : m_bus->children(object)) {
            // Children are tested as they are found, so the starting object itself never matches.
            // The name is compared first because looking up the action costs another call.
            if (child.name == name && (action.isEmpty() || actionIndex(child, action))) return child;
            waiting.push_back(child);
        }
    }
    return std::nullopt;
}

std::optional<int> AccessibleTree::actionIndex(const Object& object, const QString& action)
{
    const QDBusMessage actions = m_bus->call(object, kAction, QStringLiteral("GetActions"));
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty()) return std::nullopt;
    const auto list = actions.arguments().first().value<QDBusArgument>();
    std::optional<int> index;
    list.beginArray();
    for (int i = 0; !list.atEnd(); ++i) {
        QString actionName;
        QString description;
        QString keyBinding;
        list.beginStructure();
        list >> actionName >> description >> keyBinding;
        list.endStructure();
        // Keeps the first match but reads on to the end of the array. With actions "SetFocus" and
        // "Press", asking for "Press" gives 1, the position DoAction expects.
        if (!index && actionName == action) index = i;
    }
    list.endArray();
    return index;
}

bool AccessibleTree::doAction(const Object& object, const QString& action)
{
    const std::optional<int> index = actionIndex(object, action);
    if (!index) return false;
    const QDBusMessage done = m_bus->call(object, kAction, QStringLiteral("DoAction"), { *index });
    // A reply without arguments yields an invalid variant here, which reads as false.
    return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool();
}

} // namespace testsupport
