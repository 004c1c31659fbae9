#pragma once
// Extension processes: started on demand, connected by a socket pair, stopped when they misbehave or
// stay idle.
//
// One process runs per extension identifier at a time. A bundle inside the system's "/System" folder is
// started only while it passes the whole trust check (lodrin::security), which discovery leaves to this
// moment; otherwise its requests fail with InvalidBundle. Socket I/O and process control run on the
// manager's own thread and never block the caller's thread. Every answer and every event is delivered
// on the main thread, through the event loop, never inside the caller's own call.
//
// Faults: a process that crashes, exits, closes its socket, fails the handshake, sends garbage, an
// oversized message, more events and requests than the flood limit allows, or a second answer to a request, or
// that leaves a request unanswered past its time limit, is stopped (killed). Its pending requests fail
// with an error and the next request starts it again, after a back-off that doubles with each fault
// in a row (reset by the next good answer), so a crash loop cannot spin. A process that dies with a
// transaction open is taken to have closed it: subscribers receive "closeTransaction".
//
// Idle: a process with no request in flight, no keep-alive token and no open transaction is asked to
// end ("bye", then its socket is closed) after the idle time limit; it is killed if it is still there
// after the grace period.
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/SettingsExtension.h"

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {

struct ProcessOptions {
    // Time limit of each request, counted from the call (including a start and a back-off) on the dispatch
    // clock.
    std::chrono::milliseconds requestTimeout { 10000 };
    // Time limit from start to the extension's greeting.
    std::chrono::milliseconds startTimeout { 5000 };
    std::chrono::milliseconds idleTimeout { 60000 };
    // How long an idle process may take to end before it is killed.
    std::chrono::milliseconds terminateGrace { 2000 };
    // First back-off after a fault; it doubles with each fault in a row up to the maximum.
    std::chrono::milliseconds initialBackoff { 250 };
    std::chrono::milliseconds maximumBackoff { 30000 };
    std::uint32_t maxMessageSize = 1024 * 1024;
    // Most events and requests an extension may send within one second.
    int floodLimit = 500;
};

// What the application knows of the process on the other end: the one it started.
struct PeerInfo {
    QString identifier;
    qint64 pid = 0;
    QString executablePath;
    QString bundlePath;
    int protocolVersion = 0;
    QStringList capabilities;
    // Which start of this extension this is, from 1.
    int launchNumber = 0;
};

class ExtensionProcessManager {
public:
    explicit ExtensionProcessManager(ProcessOptions options = {});
    // Stops every process (pending requests fail with Cancelled) and ends the manager's thread.
    ~ExtensionProcessManager();
    ExtensionProcessManager(const ExtensionProcessManager&) = delete;
    ExtensionProcessManager& operator=(const ExtensionProcessManager&) = delete;

    // The manager the services use by default. It stops its processes when the application object goes.
    static ExtensionProcessManager& shared();

    ProcessOptions options() const;
    // Applies to processes started and requests made afterwards.
    void setOptions(const ProcessOptions& options);

    using ReplyHandler = std::function<void(Result<QCborMap>)>;
    // Sends a request to the extension, starting its process when needed. The handler runs exactly
    // once, on the main thread: with the answer's body, or with an error.
    void request(const SettingsExtension& extension, const QString& method, const QCborMap& body, ReplyHandler reply);

    using EventHandler = std::function<void(const PeerInfo& sender, const QString& name, const QCborMap& body)>;
    // Events of the extension with this identifier, delivered on the main thread for as long as the
    // returned token lives. Only events of known names with well-formed bodies are delivered.
    [[nodiscard]] std::shared_ptr<void> subscribe(const QString& identifier, EventHandler handler);

    // Answers a request of the extension; call it once (later calls are ignored). An answer for a
    // process that has ended since is dropped.
    using Responder = std::function<void(Result<QCborMap>)>;
    // Requests that the extension sends to the application, delivered on the main thread for as long as
    // the returned token lives. A handler answers true when it takes the request (and then answers it
    // through the responder); a request no handler takes is answered with Unsupported.
    using RequestHandler
        = std::function<bool(const PeerInfo& sender, const QString& method, const QCborMap& body, Responder respond)>;
    [[nodiscard]] std::shared_ptr<void> serve(const QString& identifier, RequestHandler handler);

    // Told on the main thread, for as long as the token lives, when a process of the extension is
    // stopped for a fault (crash, exit, time limit, broken protocol) or by stop(). Not told when an idle
    // process is asked to end.
    using ExitHandler = std::function<void(const PeerInfo& peer, const ExtensionError& error)>;
    [[nodiscard]] std::shared_ptr<void> watchExit(const QString& identifier, ExitHandler handler);

    // Keeps the extension's process from being ended for idleness while the token lives. It does not
    // start the process.
    [[nodiscard]] std::shared_ptr<void> keepAlive(const QString& identifier);

    // Holds back process starts while the returned token (every such token) lives, so that the process
    // of a pane being shown starts alone: a request starts its extension's process only when a hosting
    // ("beginHosting") is among the requests waiting for it. The others wait, their time limits running,
    // and their processes start when the hold ends. Running processes are not affected.
    [[nodiscard]] std::shared_ptr<void> holdStarts();

    // The process currently connected for the identifier (after its handshake), if any.
    std::optional<PeerInfo> peer(const QString& identifier) const;
    // How many times a process was started for the identifier.
    int launchCount(const QString& identifier) const;

    // Stops the extension's process now; its pending requests fail with Cancelled.
    void stop(const QString& identifier);
    // Asks the extension's process to end now if it is idle, as the idle time limit would; a process
    // with a request in flight, a keep-alive token or an open transaction goes on.
    void endIfIdle(const QString& identifier);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// Whether an event's body has the form its name requires (known names only).
bool isWellFormedEvent(const QString& name, const QCborMap& body);
// Whether the application knows the event's name.
bool isKnownEvent(const QString& name);

} // namespace lodrin::extensions
