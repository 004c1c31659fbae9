/*
 * Makes one process the primary instance on a session bus and lets a later start pass its request
 * on. start() queues the launch event, registers the objects, then alternates between asking for
 * the bus name and handOver() until it owns the name, gets an answer or runs out of attempts.
 * forward() uses handOver() alone. m_registeredPaths and m_ownsName record what was taken from the
 * bus, so that an early return or destruction gives back just that.
 */
#include "lodrin/events/SessionInstance.h"

#include "lodrin/core/log/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>

namespace lodrin::events {

namespace {

const log::Logger& logger()
{
    // Allocated once and not deleted, so that logging still works while static objects are being
    // destroyed.
    static const auto* l = new log::Logger("org.lodrin.events", "instance");
    return *l;
}

// Errors that mean the name's owner left before it answered: the name may be free again.
bool ownerLeft(const QDBusError& error)
{
    // An instance that shuts down releases the name before its objects, so a call already on its
    // way to it can end in UnknownObject. A time-out is not in this list: handOver() reports it as
    // a failure.
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected
        || error.type() == QDBusError::UnknownObject
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The options' connection; the default one only when they name none (it is made on first use).
QDBusConnection connectionOf(const SessionInstance::Options& options)
{
    return options.connection ? *options.connection : QDBusConnection::sessionBus();
}

} // namespace

// The caller check is read from m_options, as the parameter has been moved from by then. This
// relies on m_options being declared before m_application.
SessionInstance::SessionInstance(Options options, QDBusConnection connection)
    : m_options(std::move(options))
    , m_connection(std::move(connection))
    , m_application(m_options.callerCheck)
{
}

SessionInstance::~SessionInstance()
{
    // The name goes first, so that nobody sees it owned while the objects are missing.
    if (m_ownsName) m_connection.unregisterService(m_options.busName);
    unregisterObjects();
}

// Stops at the first path that fails and leaves the earlier ones registered, so the caller has to
// follow a false with unregisterObjects().
bool SessionInstance::registerObjects()
{
    const auto add = [this](const QString& path, BusObject* object) {
        if (!m_connection.registerVirtualObject(path, object, QDBusConnection::SingleNode)) {
            logger().write(log::Level::Error, "Cannot serve %{public}s: %{public}s",
                { path.toStdString(), m_connection.lastError().message().toStdString() });
            return false;
        }
        m_registeredPaths << path;
        return true;
    };
    if (!add(m_options.objectPath, &m_application)) return false;
    for (const auto& [path, object] : std::as_const(m_options.objects)) {
        if (!add(path, object)) return false;
    }
    return true;
}

void SessionInstance::unregisterObjects()
{
    for (const QString& path : std::as_const(m_registeredPaths))
        m_connection.unregisterObject(path);
    // start() may call this before the destructor does; with the list emptied, the second call
    // does nothing.
    m_registeredPaths.clear();
}

SessionInstance::Start SessionInstance::start(const LaunchRequest& request)
{
    return start(request, Options());
}

SessionInstance::Start SessionInstance::start(const LaunchRequest& request, Options options)
{
    // Must come before the next line, which moves the options away.
    QDBusConnection connection = connectionOf(options);
    std::unique_ptr<SessionInstance> instance(new SessionInstance(std::move(options), connection));
    const Options& o = instance->m_options;
    // Queued before the objects are registered, so no call from the bus can get ahead of the
    // launch event.
    if (const auto event = request.launchEvent()) {
        instance->m_application.post({ *event, request.activationToken });
    } else {
        instance->m_application.setLaunchPending(true);
    }

    if (!connection.isConnected()) {
        logger().write(log::Level::Error, "No session bus: this instance runs alone");
        return { Role::primary, 0, QString(), std::move(instance) };
    }
    if (!instance->registerObjects()) {
        instance->unregisterObjects();
        return { Role::failed, failedStatus,
            QStringLiteral("Cannot serve the application's objects on the session bus."), {} };
    }

    // Own the name, or hand the request to its owner. An owner that leaves before it answers frees the
    // name: try again a few times.
    QDBusConnectionInterface* bus = connection.interface();
    // A further attempt happens only when the owner left during handOver(); the third such loss
    // ends the loop in the failure below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // DontQueueService reports a taken name at once; a queued request could make this process
        // the owner after it has handed its request over.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = bus->registerService(
            o.busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered) {
            instance->m_ownsName = true;
            logger().write(log::Level::Default, "Owns %{public}s", { o.busName.toStdString() });
            return { Role::primary, 0, QString(), std::move(instance) };
        }
        // This is an error of the bus request itself, not a taken name, so it is not tried again.
        if (!owned.isValid()) {
            instance->unregisterObjects();
            return { Role::failed, failedStatus,
                QStringLiteral("Cannot ask for the bus name: ") + owned.error().message(), {} };
        }

        if (std::optional<Start> handed = handOver(connection, request, o)) {
            instance->unregisterObjects();
            return std::move(*handed);
        }
    }
    instance->unregisterObjects();
    return { Role::failed, failedStatus, QStringLiteral("The bus name changed hands too often."), {} };
}

std::optional<SessionInstance::Start> SessionInstance::forward(const LaunchRequest& request, const Options& options)
{
    QDBusConnection connection = connectionOf(options);
    if (!connection.isConnected()) return std::nullopt;
    // Sent to the name straight away: the call starts no service, and a name without an owner answers
    // it with an error that handOver() reads as "no instance" - no round trip to ask the bus first.
    return handOver(connection, request, options);
}

std::optional<SessionInstance::Start> SessionInstance::handOver(
    QDBusConnection& connection, const LaunchRequest& request, const Options& options)
{
    const QDBusMessage reply = connection.call(request.forwardMessage(options.busName, options.objectPath),
        QDBus::Block, int(options.forwardTimeLimit.count()));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        logger().write(log::Level::Default, "Handed the request to the running instance");
        return Start { Role::forwarded, forwardedStatus, QString(), {} };
    }
    const QDBusError error(reply);
    if (error.name() == ApplicationObject::refusedError) {
        logger().write(log::Level::Info, "The running instance refused the request");
        return Start { Role::refused, refusedStatus, error.message(), {} };
    }
    if (ownerLeft(error)) return std::nullopt;
    return Start { Role::failed, failedStatus,
        QStringLiteral("The running instance did not take the request: ") + error.message(), {} };
}

} // namespace lodrin::events
