/*
 * Delivers named notifications through two centers, each backed by an ObserverRegistry that does
 * the matching and calling. Center posts straight into its registry on the caller's thread.
 * DistributedCenter sends a signal on the session bus instead; DistributedReceiver::onSignal takes
 * it back in, looks up the sender and hands it to Private::deliver, while without a bus post()
 * queues the same deliver() call. Values pass sanitized() on the way out, and those from the bus
 * pass fromBus() on the way in. The bus subscription lasts until stopListening() runs when the
 * application object goes.
 */
#include "lodrin/core/notify/Notify.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/BusPeer.h"
#include "lodrin/core/notify/ObserverRegistry.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <optional>
#include <unistd.h>

namespace lodrin::notify {

namespace {

const log::Logger& logger()
{
    // Never deleted, so logging still works while other statics are destroyed at exit.
    static const auto* l = new log::Logger("org.lodrin.core", "notify");
    return *l;
}

const QString kPath = QStringLiteral("/org/lodrin/Notifications");
const QString kInterface = QStringLiteral("org.lodrin.Notifications");
const QString kSignal = QStringLiteral("Posted");

} // namespace

// MARK: Observation

Observation::Observation(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
{
}

Observation::~Observation()
{
    cancel();
}

// std::exchange leaves the other object with an empty function; a plain move leaves a
// std::function unspecified, and both objects could then cancel the same observer.
Observation::Observation(Observation&& other) noexcept
    : m_cancel(std::exchange(other.m_cancel, {}))
{
}

Observation& Observation::operator=(Observation&& other) noexcept
{
    // Self-assignment must not cancel the observer; otherwise the one held so far is removed
    // before the new one is taken over.
    if (this != &other) {
        cancel();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

void Observation::cancel()
{
    // Moved out first: the cancel function may run while this object is being destroyed from inside
    // the observer's own callback.
    if (auto cancel = std::exchange(m_cancel, {})) {
        cancel();
    }
}

// MARK: Center

struct Center::Registry : detail::ObserverRegistry<Notification> { };

// The registry has to be owned by a shared_ptr, since its add() calls shared_from_this().
Center::Center()
    : m_registry(std::make_shared<Registry>())
{
}

// An Observation may outlive the center: its cancel function holds only a weak reference to the
// registry.
Center::~Center() = default;

Center& Center::defaultCenter()
{
    static auto* center = new Center;
    return *center;
}

void Center::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    m_registry->post(name, Notification { name, sender, userInfo });
}

Observation Center::addObserver(const QString& name, const void* senderFilter, Callback callback)
{
    detail::ObserverRegistry<Notification>::Filter filter;
    if (senderFilter) {
        // Compares addresses and does not dereference the sender. With a null senderFilter the
        // filter stays empty, which the registry takes as accept.
        filter = [senderFilter](const Notification& n) { return n.sender == senderFilter; };
    }
    return m_registry->add(name, std::move(filter), std::move(callback));
}

// MARK: Distributed center

namespace {

// Keeps only values the bus can carry; records the key paths of what it dropped.
std::optional<QVariant> sanitized(const QVariant& value, QStringList& dropped, const QString& where)
{
    // Containers come back rebuilt, even if empty; an unsupported value yields nullopt and the
    // caller leaves it out. For { "a": [1, X] } with X unsupported, the result is { "a": [1] } and
    // dropped gets "a[1]". Later list items move up by one, so an index in dropped refers to the
    // original list.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return value;
    case QMetaType::QVariantList: {
        QVariantList out;
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (auto item = sanitized(list[i], dropped, QStringLiteral("%1[%2]").arg(where).arg(i))) {
                out << *item;
            }
        }
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (auto item = sanitized(it.value(), dropped, where.isEmpty() ? it.key() : where + "." + it.key())) {
                out.insert(it.key(), *item);
            }
        }
        return out;
    }
    default:
        dropped << where;
        return std::nullopt;
    }
}

// Undoes the bus's wrapping of nested containers on the receiving side.
QVariant fromBus(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return fromBus(qvariant_cast<QDBusVariant>(value).variant());
    }
    // A QDBusArgument is still marshalled data: it must be cast to a concrete map or list before
    // its items can be unwrapped in turn. Types other than map and array become an invalid
    // QVariant.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = qvariant_cast<QDBusArgument>(value);
        if (arg.currentType() == QDBusArgument::MapType) {
            QVariantMap map = qdbus_cast<QVariantMap>(arg);
            for (auto it = map.begin(); it != map.end(); ++it) {
                it.value() = fromBus(it.value());
            }
            return map;
        }
        if (arg.currentType() == QDBusArgument::ArrayType) {
            QVariantList list = qdbus_cast<QVariantList>(arg);
            for (auto& item : list) {
                item = fromBus(item);
            }
            return list;
        }
        return {};
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (auto& item : list) {
            item = fromBus(item);
        }
        return list;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            it.value() = fromBus(it.value());
        }
        return map;
    }
    return value;
}

struct Identity {
    qint64 pid = -1;
    qint64 uid = -1;
    QString executable;
};

} // namespace

// Receives the bus's signals on the main thread.
class DistributedReceiver : public QObject {
    Q_OBJECT
public:
    explicit DistributedReceiver(DistributedCenter::Private* center)
        : m_center(center)
    {
    }

public Q_SLOTS:
    // The SLOT() strings below name this signature as text, so after a rename they still compile
    // but the connection fails at run time.
    void onSignal(const QDBusMessage& message);

private:
    DistributedCenter::Private* m_center;
};

struct DistributedCenter::Private {
    std::shared_ptr<detail::ObserverRegistry<DistributedNotification>> registry
        = std::make_shared<detail::ObserverRegistry<DistributedNotification>>();
    DistributedReceiver* receiver = nullptr; // lives on the main thread, never deleted
    bool connected = false;
    std::once_flag warnOnce;
    QHash<QString, Identity> identities; // by unique bus name; main thread only

    Identity identify(const QString& busName)
    {
        // The daemon does not reuse a unique name for another connection, so an answer stays valid
        // for that name.
        if (auto it = identities.constFind(busName); it != identities.constEnd()) {
            return *it;
        }
        Identity id;
        if (const auto peer = identifyBusPeer(QDBusConnection::sessionBus(), busName))
            id = Identity { peer->pid, peer->uid, peer->executable };
        if (id.pid < 0) {
            logger().write(log::Level::Error, "Cannot identify the sender %{public}s of a distributed notification",
                { busName.toStdString() });
            return id; // not cached: a later lookup may succeed
        }
        // Bounds the cache: an insert that finds 513 names empties it first, leaving one. Dropped
        // senders are merely asked about again.
        if (identities.size() > 512) {
            identities.clear();
        }
        identities.insert(busName, id);
        return id;
    }

    void deliver(const DistributedNotification& n) { registry->post(n.name, n); }
};

namespace {

// The center that listens on the bus, for the application object's clean-up.
DistributedCenter::Private* listening = nullptr;

// Ends the subscription when the application object goes: the bus library's thread would otherwise go
// on handing signals (of any program of the session) to the receiver while the process's statics are
// destroyed at exit.
void stopListening()
{
    if (!listening || !listening->connected) return;
    // The arguments have to match those of connect() in the constructor, or the subscription
    // stays.
    QDBusConnection::sessionBus().disconnect(
        QString(), kPath, kInterface, kSignal, listening->receiver, SLOT(onSignal(QDBusMessage)));
    listening->connected = false;
}

} // namespace

void DistributedReceiver::onSignal(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // Any program on the bus can emit this signal, so the shape is checked before the arguments
    // are used. sendOnBus() writes the name first and the map second.
    if (args.size() < 2 || args[0].typeId() != QMetaType::QString) {
        return;
    }
    DistributedNotification n;
    n.name = args[0].toString();
    // Comes before the unwrapping and the blocking identity lookup, so that names nobody observes
    // here cost neither.
    if (!m_center->registry->hasObservers(n.name)) {
        return;
    }
    n.userInfo = fromBus(args[1]).toMap();
    n.senderBusName = message.service();
    const Identity id = m_center->identify(n.senderBusName);
    n.senderPid = id.pid;
    n.senderUid = id.uid;
    n.senderExecutable = id.executable;
    m_center->deliver(n);
}

DistributedCenter::DistributedCenter()
    : d(std::make_unique<Private>())
{
    d->receiver = new DistributedReceiver(d.get());
    // shared() may first be called on a worker thread. The move precedes the bus connection, so
    // signals are handled on the application's thread from the first one.
    if (auto* app = QCoreApplication::instance(); app && d->receiver->thread() != app->thread()) {
        d->receiver->moveToThread(app->thread());
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The empty service name subscribes to signals from any sender.
    d->connected = bus.isConnected()
        && bus.connect(QString(), kPath, kInterface, kSignal, d->receiver, SLOT(onSignal(QDBusMessage)));
    if (d->connected && QCoreApplication::instance()) {
        // A post routine is a plain function without arguments, so it finds the center through
        // this pointer.
        listening = d.get();
        qAddPostRoutine(stopListening);
    }
}

// Has to be defined where Private is complete, for the unique_ptr to delete it.
DistributedCenter::~DistributedCenter() = default;

DistributedCenter& DistributedCenter::shared()
{
    static auto* center = new DistributedCenter;
    return *center;
}

bool DistributedCenter::isConnected() const
{
    return d->connected;
}

namespace {

// The values of a notification's userInfo that the bus can carry; what it drops is logged.
QVariantMap busValues(const QString& name, const QVariantMap& userInfo)
{
    QStringList dropped;
    const QVariantMap info = sanitized(userInfo, dropped, QString()).value_or(QVariant()).toMap();
    if (!dropped.isEmpty()) {
        logger().write(log::Level::Error,
            "Distributed notification %{public}s: dropped values the bus cannot carry: %{public}s",
            { name.toStdString(), dropped.join(", ").toStdString() });
    }
    return info;
}

bool sendOnBus(const QString& name, const QVariantMap& info)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kSignal);
    signal << name << info;
    // True means the message was queued for sending, not that anyone received it.
    if (QDBusConnection::sessionBus().send(signal)) return true;
    logger().write(log::Level::Error, "Cannot send the distributed notification %{public}s: %{public}s",
        { name.toStdString(), QDBusConnection::sessionBus().lastError().message().toStdString() });
    return false;
}

} // namespace

bool postToSession(const QString& name, const QVariantMap& userInfo)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        logger().write(log::Level::Error, "No session bus: the distributed notification %{public}s is not sent",
            { name.toStdString() });
        return false;
    }
    return sendOnBus(name, busValues(name, userInfo));
}

void DistributedCenter::post(const QString& name, const QVariantMap& userInfo)
{
    const QVariantMap info = busValues(name, userInfo);
    // No local delivery here: the bus hands the signal back to this process through onSignal(),
    // and observers would otherwise be called twice.
    if (d->connected) {
        sendOnBus(name, info);
        return;
    }
    std::call_once(d->warnOnce,
        [] { logger().write(log::Level::Error, "No session bus: distributed notifications stay in this process"); });
    DistributedNotification n;
    n.name = name;
    n.userInfo = info;
    // Filled in by hand, since no daemon reports a sender; the process's own uid lets SameUser
    // observers hear the post. senderBusName stays empty.
    n.senderPid = ::getpid();
    n.senderUid = ::getuid();
    n.senderExecutable = executableOf(n.senderPid);
    Private* p = d.get();
    // Queued even when called on the receiver's own thread, so callbacks never run inside post(),
    // just as with the bus. The lambda holds its own copy of n.
    QMetaObject::invokeMethod(
        d->receiver, [p, n] { p->deliver(n); }, Qt::QueuedConnection);
}

Observation DistributedCenter::addObserver(const QString& name, Callback callback, SenderFilter filter)
{
    detail::ObserverRegistry<DistributedNotification>::Filter accepts;
    if (filter == SenderFilter::SameUser) {
        const qint64 me = ::getuid();
        // An unidentified sender has uid -1, which never matches: getuid() is unsigned and widens
        // to a non-negative number.
        accepts = [me](const DistributedNotification& n) { return n.senderUid == me; };
    }
    return d->registry->add(name, std::move(accepts), std::move(callback));
}

} // namespace lodrin::notify

#include "Notify.moc"
