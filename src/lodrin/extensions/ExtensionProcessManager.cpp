/*
 * Runs extensions as child processes, one at a time per identifier, and exchanges framed messages
 * with them over a socket pair. The public methods post work to one worker thread, where a
 * Connection per identifier owns the process, the request queue and the timers; replies, events,
 * exits and the extension's own requests go out to handlers on the main thread. A request waits in
 * the queue, starts the process when needed, and is sent once the hello and welcome have passed. A
 * fault ends the process, fails what is pending and delays the next start. Impl's mutex guards
 * what several threads touch, while the connections belong to the worker thread alone.
 */
#include "lodrin/extensions/ExtensionProcessManager.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/CborFields.h"
#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/Protocol.h"
#include "lodrin/extensions/SettingsPage.h"
#include "lodrin/extensions/SidebarItem.h"
#include "lodrin/security/Trust.h"

#include <QCborArray>

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lodrin::extensions {

using namespace std::chrono_literals;
using Level = lodrin::log::Level;

static const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger log("com.lodrin.extensions", "process");
    return log;
}

// Text from an extension has to pass the bound check as well as the type check before a handler
// sees it.
static bool isText(const QCborValue& v)
{
    return v.isString() && cbor::isBoundedText(v.toString());
}
// A missing key reads as undefined, so leaving the field out and sending null are both accepted.
static bool isOptionalText(const QCborValue& v)
{
    return v.isUndefined() || v.isNull() || isText(v);
}

// Checks the events that belong to one hosting; each must carry an integer "hosting". A new event
// needs a branch here as well as an entry in isKnownEvent(): with the entry alone its name is
// known but its body counts as malformed, and handleEvent() stops the extension for that.
static bool isWellFormedHostingEvent(const QString& name, const QCborMap& body)
{
    namespace e = protocol::event;
    // value() gives undefined for a missing key, which the type tests below refuse, so no separate
    // test for presence is needed.
    auto field = [&body](const char* key) { return body.value(QLatin1String(key)); };
    if (!field("hosting").isInteger()) return false;
    if (name == QLatin1String(e::Pages)) {
        // One bound serves both lists, and the number of pages is tested before a page is parsed.
        constexpr qsizetype depth = protocol::limits::MaxPageDepth;
        if (!cbor::stringList(field("stack"), depth) || !field("pages").isArray()
            || field("pages").toArray().size() > depth)
            return false;
        for (const QCborValue& page : field("pages").toArray()) {
            if (!SettingsPage::fromCbor(page)) return false;
        }
        return true;
    }
    if (name == QLatin1String(e::RevealAnchor)) return isText(field("page")) && isText(field("row"));
    if (name == QLatin1String(e::HostingFailed)) return isText(field("message"));
    if (name == QLatin1String(e::NavigationStackDidChange))
        return NavigationToken::fromCbor(field("token")).has_value();
    if (name == QLatin1String(e::NavigationTitleDidChange)) return isOptionalText(field("title"));
    if (name == QLatin1String(e::NavigationSubtitleDidChange)) return isOptionalText(field("subtitle"));
    if (name == QLatin1String(e::UpdateTitlebarWithConfig))
        return TitlebarConfiguration::fromCbor(field("config")).has_value();
    if (name == QLatin1String(e::SignalWithMilestone)) return isText(field("milestone"));
    if (name == QLatin1String(e::SignalWithExtensionID))
        return isText(field("extensionID")) && isText(field("milestone"));
    if (name == QLatin1String(e::SwitchTo)) return isText(field("target")) && isOptionalText(field("arguments"));
    if (name == QLatin1String(e::UpdateAccessoryView)) {
        const QCborValue data = field("data");
        return isText(field("extensionIdentifier")) && isText(field("sceneName"))
            && (data.isUndefined() || data.isNull() || data.isByteArray());
    }
    if (name == QLatin1String(e::RegisterUndoAction))
        return isText(field("label")) && isText(field("uuid")) && isText(field("urlString"));
    // This event has no field besides "hosting", which was checked at the top.
    if (name == QLatin1String(e::RemoveAllUndoActions)) return true;
    if (name == QLatin1String(e::RemoveNavigationWithPaths)) {
        // The count comes first, so that an overlong list is refused before any path in it is
        // parsed.
        if (!field("paths").isArray() || field("paths").toArray().size() > protocol::limits::MaxListCount) return false;
        for (const QCborValue& path : field("paths").toArray()) {
            if (!SettingsNavigationPath::fromCbor(path)) return false;
        }
        return true;
    }
    return false;
}

// Separates a malformed event from an unknown one: handleEvent() stops the extension for the first
// and merely logs and ignores the second, so an extension may send events this application does
// not know.
bool isKnownEvent(const QString& name)
{
    namespace e = protocol::event;
    static const char* const names[] = { e::UpdateSidebarWithItems, e::UpdateAvailabilityWithAvailable,
        e::OpenTransactionWithReason, e::CloseTransaction, e::Pages, e::RevealAnchor, e::HostingFailed,
        e::NavigationStackDidChange, e::NavigationTitleDidChange, e::NavigationSubtitleDidChange,
        e::UpdateTitlebarWithConfig, e::SignalWithMilestone, e::SignalWithExtensionID, e::SwitchTo,
        e::UpdateAccessoryView, e::RegisterUndoAction, e::RemoveAllUndoActions, e::RemoveNavigationWithPaths };
    for (const char* n : names) {
        if (name == QLatin1String(n)) return true;
    }
    return false;
}

// The four events handled here by name concern the extension as a whole and need no "hosting"
// field, so they are tested before the rest goes to isWellFormedHostingEvent(). An unknown name
// answers false too; the caller asks isKnownEvent() to tell the cases apart.
bool isWellFormedEvent(const QString& name, const QCborMap& body)
{
    if (name == QLatin1String(protocol::event::UpdateSidebarWithItems))
        return sidebarItemsFromCbor(body.value(QLatin1String("items"))).has_value();
    if (name == QLatin1String(protocol::event::UpdateAvailabilityWithAvailable))
        return body.value(QLatin1String("available")).isBool();
    if (name == QLatin1String(protocol::event::OpenTransactionWithReason)) {
        const QCborValue description = body.value(QLatin1String("description"));
        return isText(body.value(QLatin1String("reason"))) && isOptionalText(description);
    }
    if (name == QLatin1String(protocol::event::CloseTransaction)) return true;
    if (isKnownEvent(name)) return isWellFormedHostingEvent(name, body);
    return false;
}

namespace {

// In the child between fork and exec (async-signal-safe calls only): every descriptor but the standard
// ones and `keep` is closed on exec, whatever the application's libraries opened without the flag.
void closeOnExecAllBut(int keep)
{
    // The flag marks the descriptors instead of closing them, so whatever is still needed between
    // fork and exec keeps working. The loop below does the same one by one where the call fails.
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // 4096 stands in when the limit cannot be read or is infinite. With a soft limit of 1024
        // the loop visits 3 to 1023; a huge limit is cut at 1048576 to keep the start short.
        rlim_t limit = 4096;
        struct rlimit rl;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
        for (int fd = 3; fd < static_cast<int>(std::min<rlim_t>(limit, 1 << 20)); ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            // Flags of -1 mean that the number is not an open descriptor.
            if (flags != -1 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // This has to come last, because both ways above mark `keep` along with the others.
    const int flags = ::fcntl(keep, F_GETFD);
    if (flags != -1) ::fcntl(keep, F_SETFD, flags & ~FD_CLOEXEC);
}

// The token that subscribe() returns holds the strong reference and the manager's list a weak one,
// so dropping the token ends the subscription.
struct Subscriber {
    QString identifier;
    ExtensionProcessManager::EventHandler handler;
};

// Lives as long as the token from serve(). The handler answers true when it takes the request, and
// then no later handler is asked.
struct Server {
    ExtensionProcessManager::RequestHandler handler;
};

// Lives as long as the token from watchExit().
struct ExitWatcher {
    ExtensionProcessManager::ExitHandler handler;
};

// Declared early because Impl keeps pointers to connections, while Connection's own code needs the
// whole of Impl.
class Connection;

} // namespace

// Held by shared pointer so that tokens, responders and time limits can keep weak references and
// find out that the manager is gone. The mutex guards the options, the peers, the counts per
// identifier and the handler lists, and also the moment when `worker` becomes null.
struct ExtensionProcessManager::Impl {
    mutable std::mutex mutex;
    ProcessOptions options;
    QHash<QString, PeerInfo> peers;
    QHash<QString, int> launches;
    QHash<QString, int> keepAlives;
    QHash<QString, QList<std::weak_ptr<Subscriber>>> subscribers;
    QHash<QString, QList<std::weak_ptr<Server>>> servers;
    QHash<QString, QList<std::weak_ptr<ExitWatcher>>> exitWatchers;
    // Set by the constructor. It is weak so that Impl does not keep itself alive, and it is the
    // source of the references that callbacks on other threads hold.
    std::weak_ptr<Impl> self;

    QThread thread;
    QObject* worker = nullptr; // lives on the thread
    QHash<QString, Connection*> connections; // touched on the thread only
    int startHolds = 0; // touched on the thread only: holdStarts() tokens alive

    // Gives a copy, so callers work on without the lock. The mutex is not recursive: this must not
    // be called while it is held.
    ProcessOptions currentOptions() const
    {
        std::lock_guard lock(mutex);
        return options;
    }
    // Takes no lock, so it may be called with the mutex held. Functions run on the worker thread
    // in the order they were posted. A caller that may outlive the manager must first check
    // `worker` under the mutex.
    void post(std::function<void()> fn) { QMetaObject::invokeMethod(worker, std::move(fn), Qt::QueuedConnection); }
    void publishEvent(const PeerInfo& peer, const QString& name, const QCborMap& body);
    void publishExit(const PeerInfo& peer, const ExtensionError& error);
    // Hands a request of the extension to the application's handlers (on the main thread).
    void serveRequest(const PeerInfo& peer, qint64 id, const QString& method, const QCborMap& body);
    Connection* connection(const SettingsExtension& extension);
};

namespace {

// Hands a result over to the main thread, so a reply handler does not run inside the connection's
// own code and may call the manager again. A request without a handler has its result dropped.
void deliver(ExtensionProcessManager::ReplyHandler reply, Result<QCborMap> result)
{
    if (!reply) return;
    lodrin::dispatch::mainAsync(
        [reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
}

// One extension's process and connection. Lives on the manager's thread.
class Connection : public QObject {
public:
    // Runs on the manager's thread, since connection() is called from posted functions; the timers
    // therefore fire there too and share the connection's state without a lock.
    Connection(ExtensionProcessManager::Impl* impl, SettingsExtension extension)
        : m_impl(impl)
        , m_extension(std::move(extension))
    {
        m_startTimer.setSingleShot(true);
        m_idleTimer.setSingleShot(true);
        m_backoffTimer.setSingleShot(true);
        QObject::connect(&m_startTimer, &QTimer::timeout, this, [this] {
            fault(ErrorCode::HandshakeFailed, QStringLiteral("the extension did not greet within the time limit"));
        });
        QObject::connect(&m_idleTimer, &QTimer::timeout, this, [this] { idleTimeout(); });
        // ensureStarted() tests everything afresh, because a stop during the wait may have emptied
        // the queue.
        QObject::connect(&m_backoffTimer, &QTimer::timeout, this, [this] { ensureStarted(); });
    }

    ~Connection() override { shutdown(); }

    // A live process keeps the record it was launched from. A newer record is taken by the first
    // request that finds the connection stopped.
    void setExtension(const SettingsExtension& extension)
    {
        if (m_state == State::Stopped) m_extension = extension;
    }

    // The time limit begins here, so it also covers waiting for a held start, a backoff and the
    // handshake. Only the id goes into the queue; the rest stays in m_pending, where a timeout can
    // remove it without searching the queue. While the process is starting, ensureStarted() does
    // nothing and handleHello() sends the queue later.
    void request(const QString& method, const QCborMap& body, ExtensionProcessManager::ReplyHandler reply)
    {
        const ProcessOptions options = m_impl->currentOptions();
        // Numbering goes on across restarts, so a new process cannot be given an id that an
        // earlier one was still working on.
        const qint64 id = m_nextId++;
        Pending& pending = m_pending[id];
        pending.method = method;
        pending.body = body;
        pending.reply = std::move(reply);
        pending.limit = startLimit(id, options.requestTimeout);
        m_queue.push_back(id);
        if (m_state == State::Running) {
            flushQueue();
        } else {
            ensureStarted();
        }
    }

    // Stops the process now; pending requests fail with the code.
    void stop(ErrorCode code, const QString& reason)
    {
        // Requests can be pending without a process, during a backoff or a held start, and those
        // still have to fail. Unlike fault(), a stop adds no backoff.
        if (m_state == State::Stopped && m_pending.isEmpty()) return;
        endProcess(/*kill=*/true, error(code, reason));
        failAll(code, reason);
    }

    // Reaches further than stop(): processes already detached, such as one still in its grace
    // period, remain children of this object and are collected here. Each may hold up the thread
    // for as much as 1000 ms.
    void shutdown()
    {
        stop(ErrorCode::Cancelled, QStringLiteral("the extension process manager stopped"));
        // Reap what is left without leaving zombies behind.
        for (QProcess* process : findChildren<QProcess*>()) {
            // Without this, the wait below would deliver `finished` to processFinished(), which
            // works on the object that is about to be deleted.
            process->disconnect(this);
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(1000);
            }
            delete process;
        }
    }

    // Answers a request that the extension sent, if the process that sent it still runs.
    void answerPeer(int launchNumber, qint64 id, const Result<QCborMap>& result)
    {
        // The answer comes from the main thread and may be late. Request ids are chosen by the
        // extension and can repeat after a restart: an answer to id 5 of launch 1 must not reach
        // launch 2, which may have its own id 5.
        if (m_state != State::Running || m_peer.launchNumber != launchNumber) return;
        if (result.ok()) {
            send(protocol::Message { QString::fromLatin1(protocol::type::Reply), id, {}, result.value() });
        } else {
            QCborMap body;
            body.insert(QLatin1String("code"), static_cast<int>(result.error().code));
            body.insert(QLatin1String("message"), result.error().message);
            send(protocol::Message { QString::fromLatin1(protocol::type::Error), id, {}, body });
        }
    }

    // Ends the process now if nothing keeps it, as the idle time limit does.
    void endIfIdle() { idleTimeout(); }

    // Starts the process for requests that waited while starts were held.
    void startsReleased() { ensureStarted(); }

private:
    enum class State { Stopped, Starting, Running };

    // A request from the moment it is asked until it is answered, times out or fails. Whoever
    // takes the entry out of m_pending cancels the limit and delivers the reply, which is how the
    // handler gets one result and no second.
    struct Pending {
        QString method;
        QCborMap body;
        ExtensionProcessManager::ReplyHandler reply;
        lodrin::dispatch::TimerHandle limit;
        bool sent = false;
    };

    // Looks each id up, because the queue can still hold ids whose requests have timed out.
    bool hostingQueued() const
    {
        return std::any_of(m_queue.begin(), m_queue.end(), [this](qint64 id) {
            const auto pending = m_pending.constFind(id);
            return pending != m_pending.cend() && pending->method == QLatin1String(protocol::method::BeginHosting);
        });
    }

    ExtensionError error(ErrorCode code, const QString& message) const
    {
        return ExtensionError { code, message, m_extension.id() };
    }

    // The one way to a launch, taken by a new request, by the end of a backoff and by the release
    // of held starts. It may be called at any time: it does nothing unless the connection is
    // stopped and the queue has an entry.
    void ensureStarted()
    {
        if (m_state != State::Stopped) return;
        if (m_queue.empty()) return;
        // While starts are held, only a hosting starts its process; the others start on release.
        if (m_impl->startHolds > 0 && !hostingQueued()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextStart) {
            // Rounded up, so that the timer does not fire just before m_nextStart: 0.4 ms left
            // becomes 1 ms, not 0. A timer already running is left alone, since it waits for the
            // same moment.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_nextStart - now);
            if (!m_backoffTimer.isActive()) m_backoffTimer.start(wait);
            return;
        }
        launch();
    }

    // The refusals before the process exists use failAll() directly. The state is still Stopped
    // there, so fault() would ignore them, and they cause no backoff.
    void launch()
    {
        const ProcessOptions options = m_impl->currentOptions();
        const auto& bundle = m_extension.bundle();
        if (!bundle) {
            failAll(ErrorCode::ExtensionNotFound, QStringLiteral("the extension has no bundle"));
            return;
        }
        // The code of a system bundle runs only while everything in the bundle passes the trust check:
        // discovery looked at where the bundle lies and at its manifest alone.
        const std::optional<QString>& lodrinPath = bundle->lodrinPath();
        if (lodrinPath && lodrinPath->startsWith(QLatin1String("/System/"))) {
            const security::TrustResult trust = security::isTrustedBundle(bundle->path());
            if (!trust) {
                failAll(ErrorCode::InvalidBundle, QStringLiteral("the bundle is not trusted: ") + trust.reason);
                return;
            }
        }
        QString why;
        // Looked up again for each launch, as the files may have changed since the bundle was
        // opened.
        const std::optional<QString> executable = bundle->executablePath(&why);
        if (!executable) {
            failAll(ErrorCode::InvalidBundle, why);
            return;
        }
        int fds[2];
        // Both ends close on exec, so that other programs the application starts do not inherit
        // them; the child clears the flag on its own end just before exec.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            failAll(
                ErrorCode::LaunchFailed, QStringLiteral("socketpair: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // This end is made non-blocking: one thread serves every extension and must not wait for
        // any of them. The child's end stays in blocking mode.
        const int parentFd = fds[0];
        const int childFd = fds[1];
        ::fcntl(parentFd, F_SETFL, ::fcntl(parentFd, F_GETFL) | O_NONBLOCK);

        // The parent matters: shutdown() finds the processes to reap among this object's children.
        auto* process = new QProcess(this);
        process->setProgram(*executable);
        process->setWorkingDirectory(bundle->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A forked child keeps the descriptor numbers, so the number from this process is the
        // right one there.
        env.insert(QLatin1String(protocol::SocketFdVariable), QString::number(childFd));
        env.insert(QLatin1String(protocol::IdentifierVariable), m_extension.id());
        env.insert(QLatin1String(protocol::BundleVariable), bundle->path());
        process->setProcessEnvironment(env);
        // Input is empty and output goes to the application's own streams; the protocol has the
        // socket to itself.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Only this end of the pair survives exec in the child.
        process->setChildProcessModifier([childFd] { closeOnExecAllBut(childFd); });

        // Both counters count attempts, so a launch that fails to start is included. This one
        // tells the connection's processes apart; the one in Impl serves launchCount().
        const int number = ++m_launchNumber;
        {
            std::lock_guard lock(m_impl->mutex);
            m_impl->launches[m_extension.id()] += 1;
        }
        // All of this is set before start(), because a failure can be signalled from inside that
        // call, and the handler needs m_process to match and the state to have left Stopped.
        m_process = process;
        m_fd = parentFd;
        // A fresh reader: half a frame left by the previous process would otherwise be taken for
        // the start of the new stream.
        m_reader = protocol::FrameReader(options.maxMessageSize);
        m_out.clear();
        m_transactionOpen = false;
        m_state = State::Starting;
        m_peer = PeerInfo {};
        m_peer.identifier = m_extension.id();
        m_peer.executablePath = *executable;
        m_peer.bundlePath = bundle->path();
        m_peer.launchNumber = number;

        // Deals with a failed start alone. Later ends show themselves through `finished` or
        // through the socket.
        QObject::connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
            if (process != m_process || e != QProcess::FailedToStart) return;
            fault(ErrorCode::LaunchFailed,
                QStringLiteral("the executable could not be started: ") + process->errorString());
        });
        QObject::connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) { processFinished(process, code, status); });

        // Once the child has its copy, the child's end is closed here. If it stayed open, reading
        // would not report the end of the stream when the extension exits.
        process->start();
        ::close(childFd);
        m_peer.pid = process->processId();
        logger().write(Level::Info, "Started extension %{public}s, pid %ld",
            { m_extension.id().toStdString(), static_cast<std::int64_t>(m_peer.pid) });
        // In that case fault() has already closed the socket, and no notifier may be set up on the
        // old number.
        if (m_process != process) return; // failed synchronously

        m_readNotifier = new QSocketNotifier(parentFd, QSocketNotifier::Read, this);
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readable(); });
        m_writeNotifier = new QSocketNotifier(parentFd, QSocketNotifier::Write, this);
        // A socket is writable most of the time, so this would fire without pause; flushOutput()
        // turns it on while output is waiting.
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flushOutput(); });
        // Runs until handleHello() accepts the greeting or endProcess() ends the attempt.
        m_startTimer.start(options.startTimeout);
    }

    // Called for the current process and for detached ones. For the current one the exit is a
    // fault; for a detached one it was expected and is just logged. The object is deleted either
    // way, and a second deleteLater() after endProcess() does no harm.
    void processFinished(QProcess* process, int code, QProcess::ExitStatus status)
    {
        const QString how = status == QProcess::CrashExit ? QStringLiteral("crashed")
                                                          : QStringLiteral("exited with status %1").arg(code);
        if (process == m_process) {
            fault(ErrorCode::ProcessExited, QStringLiteral("the extension process ") + how);
        } else {
            logger().write(Level::Info, "Extension process of %{public}s %{public}s",
                { m_extension.id().toStdString(), how.toStdString() });
        }
        process->deleteLater();
    }

    // Takes up to about 1 MiB per call, sixteen full buffers, then returns to the event loop so
    // that a busy extension does not keep the others waiting; the notifier fires again if more is
    // there. A message may end the process, hence the test of m_process and m_fd in each round.
    void readable()
    {
        char buffer[64 * 1024];
        qsizetype total = 0;
        QProcess* process = m_process;
        while (process == m_process && m_fd >= 0 && total < 1024 * 1024) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                total += n;
                m_reader.append(buffer, n);
                readFrames();
                continue;
            }
            // Zero is the end of the stream. Frames that came before it have been handled by now,
            // so an answer sent just before closing still counts.
            if (n == 0) {
                fault(ErrorCode::ProcessExited, QStringLiteral("the extension closed its connection"));
                return;
            }
            if (errno == EINTR) continue;
            // The socket is drained, and the notifier will call again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            fault(ErrorCode::ProcessExited,
                QStringLiteral("reading failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    }

    // One read may bring several frames or a part of one. Whole frames are handled in order, and a
    // partial one stays in the reader until more arrives. handle() can end the process, after
    // which the remaining frames are left unread.
    void readFrames()
    {
        QProcess* process = m_process;
        while (process == m_process && m_fd >= 0) {
            QByteArray payload;
            QString why;
            switch (m_reader.next(&payload, &why)) {
            case protocol::FrameReader::Status::NeedMore:
                return;
            case protocol::FrameReader::Status::Error:
                fault(ErrorCode::ProtocolViolation, why);
                return;
            case protocol::FrameReader::Status::Frame: {
                std::optional<protocol::Message> message = protocol::decodePayload(payload, &why);
                if (!message) {
                    fault(ErrorCode::ProtocolViolation, QStringLiteral("garbage from the extension: ") + why);
                    return;
                }
                handle(*message);
                break;
            }
            }
        }
    }

    // Until the greeting is accepted, every message goes to handleHello(). Afterwards each message
    // counts as activity for the idle limit. Answers are not counted by the flood limit, since
    // each has to match a request that was sent. A request without an id could not be answered and
    // falls to the last branch as a violation.
    void handle(const protocol::Message& message)
    {
        if (m_state == State::Starting) {
            handleHello(message);
            return;
        }
        restartIdleTimer();
        const QString& type = message.type;
        if (type == QLatin1String(protocol::type::Reply) || type == QLatin1String(protocol::type::Error)) {
            handleAnswer(message);
        } else if (type == QLatin1String(protocol::type::Event)) {
            if (!withinFloodLimit()) return;
            handleEvent(message);
        } else if (type == QLatin1String(protocol::type::Request) && message.id) {
            // Each request costs a turn of the main thread, like an event.
            if (!withinFloodLimit()) return;
            m_impl->serveRequest(m_peer, *message.id, message.name, message.body);
        } else {
            fault(ErrorCode::ProtocolViolation, QStringLiteral("unexpected message \"%1\"").arg(type));
        }
    }

    // Accepts the greeting once its type, protocol version and identifier are right, and only then
    // moves to Running. A refusal is a fault, so it also delays the next attempt.
    void handleHello(const protocol::Message& message)
    {
        if (message.type != QLatin1String(protocol::type::Hello)) {
            fault(ErrorCode::HandshakeFailed, QStringLiteral("the extension spoke before greeting"));
            return;
        }
        const QCborValue version = message.body.value(QLatin1String("protocol"));
        if (!version.isInteger() || version.toInteger() != protocol::Version) {
            fault(ErrorCode::HandshakeFailed,
                QStringLiteral("the extension speaks protocol %1, not %2")
                    .arg(version.toVariant().toString())
                    .arg(protocol::Version));
            return;
        }
        const QString identifier = message.body.value(QLatin1String("identifier")).toString();
        if (identifier != m_extension.id()) {
            fault(ErrorCode::HandshakeFailed, QStringLiteral("the process greets as \"%1\"").arg(identifier));
            return;
        }
        const QCborValue capabilities = message.body.value(QLatin1String("capabilities"));
        QStringList declared;
        // Capabilities are optional and entries that are not strings are skipped. A missing one
        // does no harm here; flushQueue() refuses the requests that need it.
        if (capabilities.isArray()) {
            for (const QCborValue& c : capabilities.toArray()) {
                if (c.isString()) declared << c.toString();
            }
        }
        // Stopped before the state changes, as its timeout would otherwise end a running
        // extension.
        m_startTimer.stop();
        m_peer.protocolVersion = protocol::Version;
        m_peer.capabilities = declared;
        m_state = State::Running;
        {
            // Entered at this point, so peer() knows a process only after its greeting;
            // endProcess() takes it out again.
            std::lock_guard lock(m_impl->mutex);
            m_impl->peers.insert(m_extension.id(), m_peer);
        }
        QCborMap welcome;
        welcome.insert(QLatin1String("protocol"), protocol::Version);
        welcome.insert(QLatin1String("capabilities"),
            QCborArray::fromStringList({ QString::fromLatin1(protocol::capability::Events),
                QString::fromLatin1(protocol::capability::Hosting) }));
        // The welcome goes into the output ahead of the waiting requests, so the extension reads
        // it first.
        send(protocol::Message { QString::fromLatin1(protocol::type::Welcome), std::nullopt, {}, welcome });
        flushQueue();
        restartIdleTimer();
    }

    // Matches an answer to its request by id. The entry leaves m_pending before the reply is
    // delivered, so a second answer to the same id finds nothing and is a violation.
    void handleAnswer(const protocol::Message& message)
    {
        if (!message.id) {
            fault(ErrorCode::ProtocolViolation, QStringLiteral("an answer without a request id"));
            return;
        }
        const qint64 id = *message.id;
        auto it = m_pending.find(id);
        // An entry that was not sent yet cannot have a true answer, so it is treated like an
        // unknown id.
        if (it == m_pending.end() || !it->sent) {
            if (m_expired.contains(id)) return; // a late answer to a request that already failed
            fault(ErrorCode::ProtocolViolation,
                QStringLiteral("an answer to request %1, which is not waiting for one").arg(id));
            return;
        }
        Pending pending = std::move(*it);
        m_pending.erase(it);
        pending.limit.cancel();
        if (message.type == QLatin1String(protocol::type::Reply)) {
            // A real reply shows that the extension works, so the next fault starts again from the
            // initial backoff. An error answer leaves the count as it is.
            m_failures = 0;
            deliver(std::move(pending.reply), Result<QCborMap>(message.body));
        } else {
            const QString text = message.body.value(QLatin1String("message")).toString();
            const qint64 code = message.body.value(QLatin1String("code")).toInteger(0);
            // Of the codes an extension may send, Unsupported alone is kept. Code 9 stays
            // Unsupported, whereas 5 becomes RequestFailed, so an extension cannot pass its answer
            // off as the library's own TimedOut.
            const ErrorCode errorCode
                = code == static_cast<int>(ErrorCode::Unsupported) ? ErrorCode::Unsupported : ErrorCode::RequestFailed;
            deliver(std::move(pending.reply), Result<QCborMap>(error(errorCode, text)));
        }
    }

    // Counts an event or request of the extension; stops the process and answers false past the limit.
    bool withinFloodLimit()
    {
        // The window is fixed, not sliding: it opens with the first message that comes a second or
        // more after the last one opened. With a limit of 100, the hundredth message in a window
        // passes and the next stops the process.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_windowStart >= 1s) {
            m_windowStart = now;
            m_windowCount = 0;
        }
        if (++m_windowCount > m_impl->currentOptions().floodLimit) {
            fault(ErrorCode::ProtocolViolation, QStringLiteral("the extension floods the application with messages"));
            return false;
        }
        return true;
    }

    void handleEvent(const protocol::Message& message)
    {
        if (!isWellFormedEvent(message.name, message.body)) {
            if (isKnownEvent(message.name)) {
                fault(ErrorCode::ProtocolViolation, QStringLiteral("malformed event ") + message.name);
            } else {
                logger().write(Level::Debug, "Ignoring event %{public}s of %{public}s",
                    { message.name.toStdString(), m_extension.id().toStdString() });
            }
            return;
        }
        // Noted before publishing. An open transaction keeps the idle limit from ending the
        // process, and endProcess() closes it for the subscribers if the extension does not.
        if (message.name == QLatin1String(protocol::event::OpenTransactionWithReason)) m_transactionOpen = true;
        if (message.name == QLatin1String(protocol::event::CloseTransaction)) m_transactionOpen = false;
        m_impl->publishEvent(m_peer, message.name, message.body);
    }

    // Sends the waiting requests in the order they were asked. The state is tested in each round
    // because send() can fault, which stops the process and empties both the queue and m_pending.
    void flushQueue()
    {
        while (!m_queue.empty() && m_state == State::Running) {
            const qint64 id = m_queue.front();
            m_queue.pop_front();
            auto it = m_pending.find(id);
            // The request timed out while it waited and has had its answer.
            if (it == m_pending.end()) continue;
            // Tested here and not in request(), because the capabilities are known only after the
            // greeting. A method for which the lookup gives an empty name goes out untested.
            const QString capability = protocol::capabilityForMethod(it->method);
            if (!capability.isEmpty() && !m_peer.capabilities.contains(capability)) {
                Pending pending = std::move(*it);
                m_pending.erase(it);
                pending.limit.cancel();
                deliver(std::move(pending.reply),
                    Result<QCborMap>(error(ErrorCode::Unsupported,
                        QStringLiteral("the extension does not offer \"%1\"").arg(pending.method))));
                continue;
            }
            // The entry must be finished before send(): a fault in there runs failAll(), which
            // reads `sent` and leaves `it` invalid. The body is released because a request is not
            // sent twice.
            it->sent = true;
            protocol::Message message { QString::fromLatin1(protocol::type::Request), id, it->method, it->body };
            it->body = {};
            send(message);
        }
    }

    // Frames are appended whole and written from the front, so they stay in order even when the
    // socket takes just a part of one.
    void send(const protocol::Message& message)
    {
        if (m_fd < 0) return;
        m_out.append(protocol::encodeFrame(message));
        restartIdleTimer();
        flushOutput();
    }

    void flushOutput()
    {
        QProcess* process = m_process;
        while (!m_out.isEmpty() && m_fd >= 0 && process == m_process) {
            // Without MSG_NOSIGNAL, writing to an extension that has gone would raise SIGPIPE,
            // which by default ends the application; this way it is an ordinary error.
            const ssize_t n = ::send(m_fd, m_out.constData(), m_out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                m_out.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The bound on unsent output, tested when the socket is full: with a message size
                // of 1 MiB, more than 16 MiB waiting means that the extension has stopped reading.
                if (m_out.size() > 16 * qsizetype(m_impl->currentOptions().maxMessageSize)) {
                    fault(ErrorCode::ProtocolViolation, QStringLiteral("the extension does not read its messages"));
                    return;
                }
                if (m_writeNotifier) m_writeNotifier->setEnabled(true);
                return;
            }
            fault(ErrorCode::ProcessExited, QStringLiteral("the extension closed its connection"));
            return;
        }
        // All is written; a notifier left on would now fire again and again.
        if (m_writeNotifier && m_out.isEmpty()) m_writeNotifier->setEnabled(false);
    }

    // A request's time limit runs on the dispatch clock (which tests move instead of waiting): it runs out
    // on the main thread and is handed to this one.
    lodrin::dispatch::TimerHandle startLimit(qint64 id, std::chrono::milliseconds limit) const
    {
        // Captures the identifier and a weak reference instead of `this`, since the connection and
        // the manager may be gone when the limit runs out. The lock keeps the worker from being
        // deleted between the test and the call. The raw pointer is enough from there on: calls
        // still queued when the worker is deleted do not run.
        return lodrin::dispatch::after(limit, [impl = m_impl->self, identifier = m_extension.id(), id] {
            const auto strong = impl.lock();
            if (!strong) return;
            std::lock_guard lock(strong->mutex);
            if (!strong->worker) return;
            QMetaObject::invokeMethod(
                strong->worker,
                [raw = strong.get(), identifier, id] {
                    if (Connection* c = raw->connections.value(identifier)) c->requestTimedOut(id);
                },
                Qt::QueuedConnection);
        });
    }

    // The entry is taken out before fault(), as failAll() would otherwise answer the same request
    // too. A request still in the queue times out alone: the extension has not seen it, so its
    // process is left running.
    void requestTimedOut(qint64 id)
    {
        auto it = m_pending.find(id);
        if (it == m_pending.end()) return;
        Pending pending = std::move(*it);
        m_pending.erase(it);
        pending.limit.cancel();
        rememberExpired(id);
        // A request that went out and got no answer means the extension hangs: it is stopped before
        // anyone hears of the time limit, so the caller already finds it gone.
        if (pending.sent) fault(ErrorCode::TimedOut, QStringLiteral("the extension stopped answering"));
        deliver(std::move(pending.reply),
            Result<QCborMap>(error(ErrorCode::TimedOut,
                QStringLiteral("\"%1\" was not answered within the time limit").arg(pending.method))));
    }

    // Keeps the latest 4096 ids, the set for lookup and the deque for age. The next id pushes out
    // the oldest, and an answer to that one would then count as a violation.
    void rememberExpired(qint64 id)
    {
        m_expired.insert(id);
        m_expiredOrder.push_back(id);
        if (m_expiredOrder.size() > 4096) {
            m_expired.remove(m_expiredOrder.front());
            m_expiredOrder.pop_front();
        }
    }

    // Starting an active timer begins its time anew. The option is read each time, so a changed
    // limit applies from the next activity.
    void restartIdleTimer()
    {
        if (m_state != State::Running) return;
        m_idleTimer.start(m_impl->currentOptions().idleTimeout);
    }

    // Ends the process unless a request is pending, a keep-alive token exists or a transaction is
    // open; then the wait simply begins again. endIfIdle() comes here too, so it obeys the same
    // conditions.
    void idleTimeout()
    {
        if (m_state != State::Running) return;
        int keepAlives = 0;
        {
            // The lock ends with this block, because restartIdleTimer() reads the options under
            // the same mutex.
            std::lock_guard lock(m_impl->mutex);
            keepAlives = m_impl->keepAlives.value(m_extension.id());
        }
        if (!m_pending.isEmpty() || keepAlives > 0 || m_transactionOpen) {
            restartIdleTimer();
            return;
        }
        logger().write(Level::Info, "Ending idle extension %{public}s", { m_extension.id().toStdString() });
        send(protocol::Message { QString::fromLatin1(protocol::type::Bye), std::nullopt, {}, {} });
        // With no reason given, exit watchers are not told of an idle end, and no backoff follows.
        endProcess(/*kill=*/false);
    }

    // A fault of the running process: stop it, fail every request, and back off before the next start.
    void fault(ErrorCode code, const QString& reason)
    {
        // One end can show up twice, as a closed socket and as an exited process. The first report
        // stops the connection, and this line keeps the second from counting as another failure.
        if (m_state == State::Stopped) return;
        logger().write(Level::Error, "Extension %{public}s stopped: %{public}s",
            { m_extension.id().toStdString(), reason.toStdString() });
        endProcess(/*kill=*/true, error(code, reason));
        failAll(code, reason);
        const ProcessOptions options = m_impl->currentOptions();
        // Doubles the wait with each failure since the last reply. From 100 ms with a maximum of 1
        // s the waits are 100, 200, 400 and 800 ms, then 1 s. The loop ends on reaching the
        // maximum, so a long row of failures cannot overflow the value.
        ++m_failures;
        auto backoff = options.initialBackoff;
        for (int i = 1; i < m_failures && backoff < options.maximumBackoff; ++i)
            backoff *= 2;
        backoff = std::min(backoff, options.maximumBackoff);
        // Set in time for callers who ask again from their failure handler: their request is
        // posted to this thread and runs after this function.
        m_nextStart = std::chrono::steady_clock::now() + backoff;
    }

    // Detaches the current process: closes the socket and kills it, or lets it end within the grace period.
    void endProcess(bool kill, std::optional<ExtensionError> why = std::nullopt)
    {
        // From here to the state change the connection is brought back to its stopped form before
        // anyone is told, with the peer and the transaction copied first for the announcements.
        m_startTimer.stop();
        m_idleTimer.stop();
        // The notifiers go before the descriptor is closed, so neither watches a number that the
        // system may give to something else.
        delete m_readNotifier;
        m_readNotifier = nullptr;
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_out.clear();
        QProcess* process = m_process;
        // From now on signals of this process no longer match m_process and are treated as those
        // of a detached one.
        m_process = nullptr;
        const bool hadTransaction = m_transactionOpen;
        const PeerInfo peer = m_peer;
        m_transactionOpen = false;
        if (m_state != State::Stopped) {
            // Held for the removal alone; publishExit() and publishEvent() below take the mutex
            // themselves.
            std::lock_guard lock(m_impl->mutex);
            m_impl->peers.remove(m_extension.id());
        }
        const bool wasRunning = m_state != State::Stopped;
        m_state = State::Stopped;
        if (wasRunning && why) m_impl->publishExit(peer, *why);
        // Subscribers that saw a transaction open also see it close, even when the extension died
        // in the middle of it.
        if (hadTransaction) {
            m_impl->publishEvent(peer, QString::fromLatin1(protocol::event::CloseTransaction), {});
        }
        if (!process) return;
        // A process that failed to start sends no `finished`, so it is deleted here; otherwise
        // processFinished() does it.
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        if (kill) {
            process->kill();
        } else {
            // The process may end and be deleted within the grace period, and the guard is then
            // null. The closed socket has already told the extension that the connection is over.
            QPointer<QProcess> guard(process);
            QTimer::singleShot(m_impl->currentOptions().terminateGrace, this, [guard] {
                if (guard && guard->state() != QProcess::NotRunning) guard->kill();
            });
        }
    }

    // Empties m_pending and the queue in one step before delivering, so each request gets a single
    // failure and nothing is left for a later launch.
    void failAll(ErrorCode code, const QString& reason)
    {
        m_queue.clear();
        QHash<qint64, Pending> pending;
        pending.swap(m_pending);
        // In request order, so that callers see the failures in the order they asked.
        QList<qint64> ids = pending.keys();
        std::sort(ids.begin(), ids.end());
        for (qint64 id : ids) {
            Pending& p = pending[id];
            p.limit.cancel();
            // Ids that had gone out count as expired, so an answer naming one is ignored and not
            // punished.
            if (p.sent) rememberExpired(id);
            deliver(std::move(p.reply), Result<QCborMap>(error(code, reason)));
        }
    }

    // Not owned. The manager's destructor deletes the connections before Impl goes.
    ExtensionProcessManager::Impl* m_impl;
    SettingsExtension m_extension;
    // Between calls, Stopped goes with a null m_process and an m_fd of -1; Starting and Running
    // have both set.
    State m_state = State::Stopped;
    QProcess* m_process = nullptr;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    protocol::FrameReader m_reader;
    // Encoded bytes that the socket has not yet taken.
    QByteArray m_out;
    PeerInfo m_peer;
    int m_launchNumber = 0;
    bool m_transactionOpen = false;

    qint64 m_nextId = 1;
    QHash<qint64, Pending> m_pending;
    std::deque<qint64> m_queue;
    QSet<qint64> m_expired;
    std::deque<qint64> m_expiredOrder;

    // Faults since the last successful reply; sets the length of the backoff.
    int m_failures = 0;
    // The clock's epoch, so the first launch does not wait.
    std::chrono::steady_clock::time_point m_nextStart {};
    std::chrono::steady_clock::time_point m_windowStart {};
    int m_windowCount = 0;

    QTimer m_startTimer;
    QTimer m_idleTimer;
    QTimer m_backoffTimer;
};

} // namespace

// Copies the list under the lock and calls the handlers without it, so a handler may subscribe or
// make requests. Entries whose tokens are gone are dropped on the way, which is how the list gets
// cleaned.
void ExtensionProcessManager::Impl::publishEvent(const PeerInfo& peer, const QString& name, const QCborMap& body)
{
    QList<std::weak_ptr<Subscriber>> targets;
    {
        std::lock_guard lock(mutex);
        auto it = subscribers.find(peer.identifier);
        if (it == subscribers.end()) return;
        it->removeIf([](const std::weak_ptr<Subscriber>& s) { return s.expired(); });
        targets = *it;
    }
    if (targets.isEmpty()) return;
    lodrin::dispatch::mainAsync([targets = std::move(targets), peer, name, body] {
        for (const std::weak_ptr<Subscriber>& weak : targets) {
            // Locked again on the main thread: a token dropped after the event was posted gets
            // nothing, and a handler that drops its own token stays alive until it returns.
            if (std::shared_ptr<Subscriber> subscriber = weak.lock()) {
                if (subscriber->handler) subscriber->handler(peer, name, body);
            }
        }
    });
}

// Works like publishEvent(). `peer` is a copy of what was known of the process, which by now is no
// longer listed in peers.
void ExtensionProcessManager::Impl::publishExit(const PeerInfo& peer, const ExtensionError& error)
{
    QList<std::weak_ptr<ExitWatcher>> targets;
    {
        std::lock_guard lock(mutex);
        auto it = exitWatchers.find(peer.identifier);
        if (it == exitWatchers.end()) return;
        it->removeIf([](const std::weak_ptr<ExitWatcher>& w) { return w.expired(); });
        targets = *it;
    }
    if (targets.isEmpty()) return;
    lodrin::dispatch::mainAsync([targets = std::move(targets), peer, error] {
        for (const std::weak_ptr<ExitWatcher>& weak : targets) {
            if (std::shared_ptr<ExitWatcher> watcher = weak.lock()) {
                if (watcher->handler) watcher->handler(peer, error);
            }
        }
    });
}

// Unlike an event, a request without handlers is not dropped: the extension waits for an answer,
// so the empty list goes on to the Unsupported answer at the end.
void ExtensionProcessManager::Impl::serveRequest(
    const PeerInfo& peer, qint64 id, const QString& method, const QCborMap& body)
{
    QList<std::weak_ptr<Server>> targets;
    {
        std::lock_guard lock(mutex);
        auto it = servers.find(peer.identifier);
        if (it != servers.end()) {
            it->removeIf([](const std::weak_ptr<Server>& s) { return s.expired(); });
            targets = *it;
        }
    }
    std::weak_ptr<Impl> weakImpl = self;
    // Shared by all copies of the responder. The first answer sets it, and later ones return
    // without effect.
    auto answered = std::make_shared<std::atomic_bool>(false);
    ExtensionProcessManager::Responder respond = [weakImpl, answered, peer, id](Result<QCborMap> result) {
        if (answered->exchange(true)) return;
        std::shared_ptr<Impl> impl = weakImpl.lock();
        if (!impl) return;
        // A handler may answer long afterwards and from any thread. The lock keeps the worker in
        // place until the answer is posted to it.
        std::lock_guard lock(impl->mutex);
        if (!impl->worker) return;
        Impl* raw = impl.get();
        raw->post([raw, peer, id, result = std::move(result)] {
            if (Connection* c = raw->connections.value(peer.identifier)) c->answerPeer(peer.launchNumber, id, result);
        });
    };
    lodrin::dispatch::mainAsync([targets = std::move(targets), peer, method, body, respond] {
        for (const std::weak_ptr<Server>& weak : targets) {
            if (std::shared_ptr<Server> server = weak.lock()) {
                // Handlers are asked in the order they were registered. One that returns true has
                // taken over the answer and may give it later; one that returns false must leave
                // it to the next.
                if (server->handler && server->handler(peer, method, body, respond)) return;
            }
        }
        respond(Result<QCborMap>(ExtensionError {
            ErrorCode::Unsupported, QStringLiteral("the application answers no request ") + method, peer.identifier }));
    });
}

// For the manager's thread only. The index operator adds a null entry for a new identifier.
// Connections stay until the manager is destroyed, so the backoff, the request numbers and the
// expired ids outlast each process.
Connection* ExtensionProcessManager::Impl::connection(const SettingsExtension& extension)
{
    Connection*& c = connections[extension.id()];
    if (!c) {
        c = new Connection(this, extension);
        c->setParent(worker);
    } else {
        c->setExtension(extension);
    }
    return c;
}

ExtensionProcessManager::ExtensionProcessManager(ProcessOptions options)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->options = options;
    m_impl->self = m_impl;
    m_impl->thread.setObjectName(QStringLiteral("lodrin.extensions"));
    // Created without a parent, because an object with one cannot be moved to another thread.
    // Functions invoked on it run on that thread.
    m_impl->worker = new QObject;
    m_impl->worker->moveToThread(&m_impl->thread);
    m_impl->thread.start();
}

ExtensionProcessManager::~ExtensionProcessManager()
{
    Impl* impl = m_impl.get();
    // The connections are deleted on their own thread, where their timers, notifiers and processes
    // live. The function is queued, so work posted earlier runs first.
    QMetaObject::invokeMethod(
        impl->worker,
        [impl] {
            for (Connection* c : std::as_const(impl->connections))
                delete c;
            impl->connections.clear();
            {
                // Tokens, responders and time limits test `worker` under this mutex, so they
                // either post before the deletion or see null.
                std::lock_guard lock(impl->mutex);
                delete impl->worker;
                impl->worker = nullptr;
            }
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Waits until the thread has left its loop, which is what lets posted functions use a raw Impl
    // pointer. Processes that are slow to die prolong it.
    impl->thread.wait();
}

ExtensionProcessManager& ExtensionProcessManager::shared()
{
    // Never destroyed: its processes are stopped when the application object goes, and any left
    // read the end of their connection when this process exits.
    static ExtensionProcessManager* manager = [] {
        auto* m = new ExtensionProcessManager;
        // The routine takes no captures, so it finds the manager through shared(). The blocking
        // call makes the application's end wait until the processes are reaped.
        qAddPostRoutine([] {
            Impl* impl = ExtensionProcessManager::shared().m_impl.get();
            QMetaObject::invokeMethod(
                impl->worker,
                [impl] {
                    for (Connection* c : std::as_const(impl->connections))
                        c->shutdown();
                },
                Qt::BlockingQueuedConnection);
        });
        return m;
    }();
    return *manager;
}

ProcessOptions ExtensionProcessManager::options() const
{
    return m_impl->currentOptions();
}

// Takes effect wherever the options are read next. Limits already running keep their length, and
// the maximum size of incoming messages stays as it was at launch.
void ExtensionProcessManager::setOptions(const ProcessOptions& options)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->options = options;
}

// Returns at once; even a start that is refused comes back through the handler. Requests made from
// one thread keep their order.
void ExtensionProcessManager::request(
    const SettingsExtension& extension, const QString& method, const QCborMap& body, ReplyHandler reply)
{
    Impl* impl = m_impl.get();
    impl->post([impl, extension, method, body, reply = std::move(reply)]() mutable {
        impl->connection(extension)->request(method, body, std::move(reply));
    });
}

// The returned token is the sole owner of the handler: ignoring it ends the subscription at once.
// Several handlers may share an identifier and are called in the order they subscribed.
std::shared_ptr<void> ExtensionProcessManager::subscribe(const QString& identifier, EventHandler handler)
{
    auto subscriber = std::make_shared<Subscriber>(Subscriber { identifier, std::move(handler) });
    std::lock_guard lock(m_impl->mutex);
    m_impl->subscribers[identifier].append(subscriber);
    return subscriber;
}

// The token owns the handler, as with subscribe(). The order of registration decides which handler
// is asked first.
std::shared_ptr<void> ExtensionProcessManager::serve(const QString& identifier, RequestHandler handler)
{
    auto server = std::make_shared<Server>(Server { std::move(handler) });
    std::lock_guard lock(m_impl->mutex);
    m_impl->servers[identifier].append(server);
    return server;
}

// Called for faults and for stops, the latter with the code Cancelled, but not when a process ends
// because it is idle.
std::shared_ptr<void> ExtensionProcessManager::watchExit(const QString& identifier, ExitHandler handler)
{
    auto watcher = std::make_shared<ExitWatcher>(ExitWatcher { std::move(handler) });
    std::lock_guard lock(m_impl->mutex);
    m_impl->exitWatchers[identifier].append(watcher);
    return watcher;
}

// Counts tokens. A process with one or more is not ended for being idle, though stop() and faults
// still end it, and a token alone starts nothing.
std::shared_ptr<void> ExtensionProcessManager::keepAlive(const QString& identifier)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->keepAlives[identifier] += 1;
    }
    std::weak_ptr<Impl> weak = m_impl;
    // The pointer is null, but the deleter still runs when the last copy goes. So a live token
    // tests as false and must not be checked that way.
    return std::shared_ptr<void>(nullptr, [weak, identifier](void*) {
        if (std::shared_ptr<Impl> impl = weak.lock()) {
            std::lock_guard lock(impl->mutex);
            impl->keepAlives[identifier] -= 1;
        }
    });
}

// The count is changed by posted functions, so it keeps its place among the requests: one made
// after this call from the same thread finds the hold in force.
std::shared_ptr<void> ExtensionProcessManager::holdStarts()
{
    Impl* impl = m_impl.get();
    impl->post([impl] { ++impl->startHolds; });
    std::weak_ptr<Impl> weak = m_impl;
    return std::shared_ptr<void>(nullptr, [weak](void*) {
        const std::shared_ptr<Impl> impl = weak.lock();
        if (!impl) return;
        std::lock_guard lock(impl->mutex);
        if (!impl->worker) return;
        impl->post([raw = impl.get()] {
            // Other tokens still hold the starts; the last one to go releases them.
            if (--raw->startHolds > 0) return;
            // A copy: a start that fails at once can touch the connections.
            const QList<Connection*> waiting = raw->connections.values();
            for (Connection* c : waiting)
                c->startsReleased();
        });
    });
}

// Answers for a process that has greeted and not yet ended. The result is a copy and does not
// change when the process does.
std::optional<PeerInfo> ExtensionProcessManager::peer(const QString& identifier) const
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->peers.constFind(identifier);
    if (it == m_impl->peers.constEnd()) return std::nullopt;
    return *it;
}

// Attempts since the manager was made, zero for an unknown identifier.
int ExtensionProcessManager::launchCount(const QString& identifier) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->launches.value(identifier);
}

// Does nothing for an identifier that has had no request. Otherwise pending requests fail with
// Cancelled, and a later request may start the process again.
void ExtensionProcessManager::stop(const QString& identifier)
{
    Impl* impl = m_impl.get();
    impl->post([impl, identifier] {
        if (Connection* c = impl->connections.value(identifier))
            c->stop(ErrorCode::Cancelled, QStringLiteral("the extension was stopped"));
    });
}

// When something still keeps the process, this merely begins the idle wait anew.
void ExtensionProcessManager::endIfIdle(const QString& identifier)
{
    Impl* impl = m_impl.get();
    impl->post([impl, identifier] {
        if (Connection* c = impl->connections.value(identifier)) c->endIfIdle();
    });
}

} // namespace lodrin::extensions
