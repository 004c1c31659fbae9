#pragma once
// One instance of the application per login session, with the bus name as the lock.
//
// The application's main() calls start() right after creating the application object and before it
// builds anything else:
//
//   auto request = LaunchRequest::fromCommandLine(app.arguments().mid(1));   // (usage error: exit 2)
//   auto start = SessionInstance::start(request, options);
//   if (start.role != SessionInstance::Role::primary) return start.exitCode;  // forwarded: 0
//   ... build the pane center and the window ...
//   start.instance->application().setHandler(...);   // the launch event comes first
//
// start() registers the application object (and the further objects of the options, which may still
// be held until the work behind them exists) and then asks for the bus name, so that whoever sees
// the name owned finds the objects in place. When another process owns the name, the request is sent
// to it as the matching call of the application interface and start() reports it forwarded: that
// process then exits 0 without building anything. A request the owner refuses (a pane it does not
// offer) is reported refused, with the owner's reason: that process exits 3. When the owner went away
// meanwhile, start() tries to own the name again. Without a session bus the process runs alone (a
// warning is logged).
//
// A second start can ask forward() before it makes its application object or connects to a display:
// when it hands the request over there, the process ends without them.
//
// The primary instance queues its own launch event (LaunchRequest::launchEvent()) first; a start by
// the bus (--service) has none, and its first Activate or ActivateAction becomes the launch.
//
// Main thread. The instance keeps the name and the objects until it is destroyed.
#include "lodrin/events/ApplicationObject.h"
#include "lodrin/events/BusObject.h"
#include "lodrin/events/LaunchRequest.h"

#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace lodrin::events {

class SessionInstance {
public:
    struct Options {
        QString busName = QStringLiteral("com.kelvane.pravell");
        // The application object's path: the bus name with "/" for ".".
        QString objectPath = QStringLiteral("/com/kelvane/pravell");
        // The session bus unless given.
        std::optional<QDBusConnection> connection;
        // How long a second start waits for the running instance to take its request. A pane request is
        // answered once the instance has decided, which waits for its panes to be found when it is
        // still starting (their search may take 10 s): the bus's own time-out.
        std::chrono::milliseconds forwardTimeLimit { 25000 };
        // Further objects served beside the application object (path, object; not owned, they must
        // outlive the instance).
        QList<QPair<QString, BusObject*>> objects;
        CallerCheck callerCheck;
    };

    enum class Role { primary, forwarded, refused, failed };
    // What the process exits with when it is not the primary instance.
    static constexpr int forwardedStatus = 0;
    static constexpr int failedStatus = 1;
    static constexpr int refusedStatus = 3;
    struct Start {
        Role role = Role::failed;
        int exitCode = failedStatus;
        // Why it failed, or why the running instance refused the request.
        QString error;
        std::unique_ptr<SessionInstance> instance; // the primary's only
    };

    static Start start(const LaunchRequest& request);
    static Start start(const LaunchRequest& request, Options options);
    // Only hands the request to the process that owns the name, serving and owning nothing: for a
    // second start that has not made its application object yet (give it a connection of its own). None
    // when the name has no owner (or it left before it answered) or there is no session bus: then
    // start() decides. Never the primary role.
    static std::optional<Start> forward(const LaunchRequest& request, const Options& options);

    ~SessionInstance();
    SessionInstance(const SessionInstance&) = delete;
    SessionInstance& operator=(const SessionInstance&) = delete;

    ApplicationObject& application() { return m_application; }
    const QDBusConnection& connection() const { return m_connection; }
    // False when the process runs without a session bus.
    bool ownsName() const { return m_ownsName; }

private:
    SessionInstance(Options options, QDBusConnection connection);
    // Sends the request to the name's owner: forwarded, refused or failed; none when the owner left.
    static std::optional<Start> handOver(
        QDBusConnection& connection, const LaunchRequest& request, const Options& options);
    bool registerObjects();
    void unregisterObjects();

    Options m_options;
    QDBusConnection m_connection;
    ApplicationObject m_application;
    QStringList m_registeredPaths;
    bool m_ownsName = false;
};

} // namespace lodrin::events
