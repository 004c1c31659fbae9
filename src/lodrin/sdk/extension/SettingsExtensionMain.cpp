/*
 * Runs a settings extension as a process that talks to the settings application in CBOR messages
 * over one socket. runSettingsExtension() takes the descriptor from the environment and gives it
 * to a Runner, which says Hello, expects Welcome, and then answers requests, hands replies to
 * waiting handlers and runs timers in one loop. A BeginHosting request makes a Hosting, which
 * keeps a stack of page ids rather than built pages: it builds them anew through the definition's
 * page callback and, after a first snapshot, sends only pages whose encoding changed. The hostings
 * share the Runner's preference domains and undo stack, so a stored change makes all of them
 * publish again. The HostingContext helpers at the end turn stored values into rows, with the
 * preference key as the row's id.
 */
#include "lodrin/sdk/extension/SettingsExtensionMain.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/Protocol.h"

#include <QCborArray>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <map>
#include <memory>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lodrin::sdk {

namespace protocol = lodrin::extensions::protocol;
using lodrin::extensions::ErrorCode;

namespace {

using Clock = std::chrono::steady_clock;

// What the library says goes to the log, which its process shares with the application: text from
// outside (anchors, row and page identifiers) is quoted there as in the application's own lines.
const lodrin::log::Logger& sdkLog()
{
    static const lodrin::log::Logger logger("com.lodrin.extensions", "sdk");
    return logger;
}

// Hosting calls into the Runner and the Runner owns Hostings, so the Hosting methods that need the
// Runner's members are defined below both classes.
class Runner;

// One showing of the extension's pages, known to the application by its number. Once start() has
// found a page the stack is never empty again: push() adds, pop() keeps the last page and
// setStack() refuses an empty list.
class Hosting final : public HostingContext {
public:
    Hosting(Runner& runner, qint64 number, InitializationParameters parameters)
        : m_runner(runner)
        , m_number(number)
        , m_parameters(std::move(parameters))
    {
    }

    ExtensionContext& extension() override;
    qint64 hostingNumber() const override { return m_number; }
    const InitializationParameters& parameters() const override { return m_parameters; }
    QString rootPage() const override;
    QStringList stack() const override { return m_stack; }
    bool push(const QString& pageId) override
    {
        // The page is built only to learn whether the definition knows it; on failure the stack
        // stays as it was and nothing is sent.
        if (!build(pageId)) return false;
        QStringList next = m_stack;
        next << pageId;
        m_stack = next;
        navigated();
        return true;
    }
    bool pop() override
    {
        // The bottom page cannot be popped: {"root", "wifi"} becomes {"root"}, and a second call
        // returns false.
        if (m_stack.size() <= 1) return false;
        m_stack.removeLast();
        navigated();
        return true;
    }
    bool setStack(const QStringList& pageIds) override
    {
        // An empty stack would leave the hosting with nothing to show. The loop below checks all
        // ids before m_stack is assigned, so a list with one unknown page changes nothing.
        if (pageIds.isEmpty()) return false;
        for (const QString& id : pageIds) {
            if (!build(id)) return false;
        }
        m_stack = pageIds;
        navigated();
        return true;
    }
    bool reveal(const QString& anchor) override;
    void reload() override;
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

    void navigationTitleDidChange(const std::optional<QString>& title) override
    {
        // No title leaves the key out of the body, which differs from an empty title, sent as an
        // empty string.
        QCborMap body;
        if (title) body.insert(QLatin1String("title"), *title);
        event(protocol::event::NavigationTitleDidChange, body);
    }
    void navigationSubtitleDidChange(const std::optional<QString>& subtitle) override
    {
        QCborMap body;
        if (subtitle) body.insert(QLatin1String("subtitle"), *subtitle);
        event(protocol::event::NavigationSubtitleDidChange, body);
    }
    void updateTitlebar(const TitlebarConfiguration& config) override
    {
        QCborMap body;
        body.insert(QLatin1String("config"), config.toCbor());
        event(protocol::event::UpdateTitlebarWithConfig, body);
    }
    void signal(const QString& milestone) override
    {
        QCborMap body;
        body.insert(QLatin1String("milestone"), milestone);
        event(protocol::event::SignalWithMilestone, body);
    }
    void signal(const QString& extensionID, const QString& milestone) override
    {
        QCborMap body;
        body.insert(QLatin1String("extensionID"), extensionID);
        body.insert(QLatin1String("milestone"), milestone);
        event(protocol::event::SignalWithExtensionID, body);
    }
    void switchTo(const QString& target, const std::optional<QString>& arguments) override
    {
        QCborMap body;
        body.insert(QLatin1String("target"), target);
        if (arguments) body.insert(QLatin1String("arguments"), *arguments);
        event(protocol::event::SwitchTo, body);
    }
    void displayScene(const QString& sceneName, const QString& extensionIdentifier, const std::optional<QString>& title,
        std::function<void(bool)> completion) override;
    void updateAccessoryView(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data) override
    {
        QCborMap body;
        body.insert(QLatin1String("extensionIdentifier"), extensionIdentifier);
        body.insert(QLatin1String("sceneName"), sceneName);
        if (data) body.insert(QLatin1String("data"), *data);
        event(protocol::event::UpdateAccessoryView, body);
    }
    void registerUndoAction(const QString& label, const QString& uuid, const QString& urlString) override
    {
        QCborMap body;
        body.insert(QLatin1String("label"), label);
        body.insert(QLatin1String("uuid"), uuid);
        body.insert(QLatin1String("urlString"), urlString);
        event(protocol::event::RegisterUndoAction, body);
    }
    void removeAllUndoActions() override { event(protocol::event::RemoveAllUndoActions, {}); }
    void removeNavigation(const QList<SettingsNavigationPath>& paths) override
    {
        QCborArray list;
        for (const SettingsNavigationPath& path : paths)
            list.append(path.toCbor());
        QCborMap body;
        body.insert(QLatin1String("paths"), list);
        event(protocol::event::RemoveNavigationWithPaths, body);
    }
    void requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply) override;
    // Reports the failure only. The Hosting stays in the Runner's map until the application sends
    // EndHosting.
    void endHosting(const QString& message) override
    {
        QCborMap body;
        body.insert(QLatin1String("message"), message);
        event(protocol::event::HostingFailed, body);
    }

    QStringList choiceValues(const QString& key) const override;

    // The runner's side.
    void start();
    QCborMap snapshot();
    void publish();
    void act(const PageAction& action);
    bool undoLast();
    void sendToken();

private:
    friend class Runner;
    struct Undo {
        QString key;
        QVariant oldValue;
    };

    std::optional<SettingsPage> build(const QString& pageId);
    // Pages go out before the token, so when the new navigation path arrives the application
    // already has the pages it names.
    void navigated()
    {
        publish();
        sendToken();
    }
    void event(const char* name, QCborMap body);

    // Valid for the life of the Hosting, because the Runner owns it through m_hostings.
    Runner& m_runner;
    qint64 m_number;
    InitializationParameters m_parameters;
    QStringList m_stack;
    QHash<QString, QByteArray> m_sent; // page id -> the encoding the host has
    // The stack last sent. publish() compares it with m_stack, since a pop may change the stack
    // without changing a page.
    QStringList m_sentStack;
};

// Owns the connection's state and everything the hostings share. It has no lock: callbacks, timers
// and message handling all run one after another on the thread that calls run().
class Runner final : public ExtensionContext {
public:
    Runner(const SettingsExtensionDefinition& definition, int fd, QString identifier, QString bundle)
        : m_definition(definition)
        , m_fd(fd)
        , m_identifier(std::move(identifier))
        , m_bundle(std::move(bundle))
    {
    }

    QString identifier() const override { return m_identifier; }
    QString bundlePath() const override { return m_bundle; }
    QVariant value(const QString& key) const override { return domain(key).value(key); }

    void updateSidebarWithItems(const QList<SidebarItem>& items) override
    {
        QCborMap body;
        body.insert(QLatin1String("items"), lodrin::extensions::toCbor(items));
        event(protocol::event::UpdateSidebarWithItems, body);
    }
    void updateAvailabilityWithAvailable(bool available) override
    {
        QCborMap body;
        body.insert(QLatin1String("available"), available);
        event(protocol::event::UpdateAvailabilityWithAvailable, body);
    }
    void openTransactionWithReason(const QString& reason, const std::optional<QString>& description) override
    {
        QCborMap body;
        body.insert(QLatin1String("reason"), reason);
        if (description) body.insert(QLatin1String("description"), *description);
        event(protocol::event::OpenTransactionWithReason, body);
    }
    void closeTransaction() override { event(protocol::event::CloseTransaction, {}); }

    // Only queues the function; run() calls it between messages. A delay of 0 therefore still lets
    // the current callback return first.
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        m_timers.push_back({ Clock::now() + delay, m_timerSequence++, std::move(fn) });
    }
    // Sets the status and returns. The request being handled is still answered; after it the loop
    // ends, and frames already received but not yet handled are dropped.
    void quit(int status) override { m_exit = status; }

    // Returns the status given to quit(), or 0 when the application says Bye or the connection
    // ends. It returns 2 when Hello cannot be sent, poll() fails, a frame or message cannot be
    // decoded, or the first message is not Welcome.
    int run()
    {
        QCborMap hello;
        hello.insert(QLatin1String("protocol"), protocol::Version);
        hello.insert(QLatin1String("identifier"), m_identifier);
        hello.insert(QLatin1String("capabilities"), QCborArray::fromStringList(capabilities()));
        if (!write(protocol::Message { QString::fromLatin1(protocol::type::Hello), std::nullopt, {}, hello })) return 2;

        bool welcomed = false;
        while (!m_exit) {
            runDueTimers();
            // A timer may have called quit() or met a failed send; without this check poll() could
            // then wait without limit although the run is over.
            if (m_exit) break;
            pollfd pfd { m_fd, POLLIN, 0 };
            const int ready = ::poll(&pfd, 1, timeoutToNextTimer());
            if (ready < 0) {
                if (errno == EINTR) continue;
                return 2;
            }
            // The wait ran out, so go round again: runDueTimers() runs what is due, or a new wait
            // begins if the timeout was capped.
            if (ready == 0) continue;
            char buffer[64 * 1024];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) return 0; // the application closed the connection
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return 0;
            }
            m_reader.append(buffer, n);
            QByteArray payload;
            // One read may bring several frames or part of one. All complete frames must be taken
            // here, because poll() does not report bytes that are already in m_reader.
            for (;;) {
                const auto status = m_reader.next(&payload);
                if (status == protocol::FrameReader::Status::NeedMore) break;
                if (status == protocol::FrameReader::Status::Error) return 2;
                std::optional<protocol::Message> message = protocol::decodePayload(payload);
                if (!message) return 2;
                // Nothing but Welcome is accepted first, so didConnect runs once and before any
                // request is answered.
                if (!welcomed) {
                    if (message->type != QLatin1String(protocol::type::Welcome)) return 2;
                    welcomed = true;
                    if (m_definition.didConnect) m_definition.didConnect(*this);
                } else if (message->type == QLatin1String(protocol::type::Bye)) {
                    return 0;
                } else if (message->type == QLatin1String(protocol::type::Request) && message->id) {
                    answer(*message);
                } else if ((message->type == QLatin1String(protocol::type::Reply)
                               || message->type == QLatin1String(protocol::type::Error))
                    && message->id) {
                    // An answer whose id has no entry is dropped: either ask() got no handler or
                    // the id was answered before.
                    auto waiting = m_waiting.find(*message->id);
                    if (waiting != m_waiting.end()) {
                        // The handler is moved out and its entry erased before the call, because
                        // it may call ask() itself and so change m_waiting.
                        auto handler = std::move(waiting->second);
                        m_waiting.erase(waiting);
                        if (message->type == QLatin1String(protocol::type::Reply)) {
                            handler(message->body);
                        } else {
                            handler(std::nullopt);
                        }
                    }
                }
                // Unknown types are ignored.
                if (m_exit) break;
            }
        }
        // The loop can be left this way only with m_exit set, so the optional holds a value.
        return *m_exit;
    }

private:
    friend class Hosting;
    struct Timer {
        Clock::time_point due;
        quint64 sequence;
        std::function<void()> fn;
    };

    const SettingsExtensionDefinition& definition() const { return m_definition; }

    // Where a value is kept: the desktop-wide preferences for the definition's desktop keys, else the
    // extension's own domain.
    lodrin::prefs::Domain& domain(const QString& key) const
    {
        // The key alone decides the store, so reading, writing and undoing a value through this
        // method reach the same domain.
        if (m_definition.desktopKeys.contains(key)) {
            if (!m_desktopDomain)
                m_desktopDomain = std::make_unique<lodrin::prefs::Domain>(lodrin::prefs::globalDomainName());
            return *m_desktopDomain;
        }
        if (!m_domain) m_domain = std::make_unique<lodrin::prefs::Domain>(m_identifier);
        return *m_domain;
    }

    // Every hosting builds its pages again and sends what changed.
    void publishAll()
    {
        // The definition's page callback runs in here for the pages on every stack, so it must not
        // call setValue() or reload(), which lead back to this loop.
        for (auto& [number, hosting] : m_hostings)
            hosting->publish();
    }

    // One undo stack serves all hostings, newest entry last. An invalid oldValue makes undoLast()
    // remove the key instead of storing something.
    void pushUndo(const QString& key, const QVariant& oldValue) { m_undo.push_back({ key, oldValue }); }
    bool popUndo(QString* key, QVariant* oldValue)
    {
        if (m_undo.empty()) return false;
        *key = m_undo.back().first;
        *oldValue = m_undo.back().second;
        m_undo.pop_back();
        return true;
    }

    void sendEvent(const char* name, const QCborMap& body) { event(name, body); }

    // A request of our own to the application; the handler gets the answer's body, or none on an error.
    void ask(const char* method, const QCborMap& body, std::function<void(std::optional<QCborMap>)> handler)
    {
        // These ids count only our own requests. The application numbers its requests itself, and
        // the message type keeps the two series apart: Reply and Error are looked up in m_waiting,
        // a Request goes to answer().
        const qint64 id = m_nextRequest++;
        if (handler) m_waiting.emplace(id, std::move(handler));
        write(
            protocol::Message { QString::fromLatin1(protocol::type::Request), id, QString::fromLatin1(method), body });
    }

    QStringList capabilities() const
    {
        // What Hello announces follows from the callbacks that are set: a definition with only
        // openURL lists Events and OpenURL. The conditions must agree with those in answer() and
        // answerHosting(), or the application is offered a method that is then refused as
        // unsupported.
        QStringList list { QString::fromLatin1(protocol::capability::Events) };
        // Hosting methods are listed only with a page callback, since answer() passes them to
        // answerHosting() under the same condition.
        if (m_definition.page) {
            list << QString::fromLatin1(protocol::capability::Hosting)
                 << QString::fromLatin1(protocol::method::RevealElementForKey)
                 << QString::fromLatin1(protocol::method::SetNavigationWithPath)
                 << QString::fromLatin1(protocol::method::PopNavigationStack)
                 << QString::fromLatin1(protocol::method::UndoLast);
            if (m_definition.handleOpenParameter)
                list << QString::fromLatin1(protocol::method::HandleOpenParameterWithKeDesc);
            if (m_definition.openDocument) list << QString::fromLatin1(protocol::method::OpenDocumentWithUrl);
            if (m_definition.didUnselect) list << QString::fromLatin1(protocol::method::DidUnselect);
            if (m_definition.updateWith) list << QString::fromLatin1(protocol::method::UpdateWith);
        }
        if (m_definition.sidebarItems) list << QString::fromLatin1(protocol::capability::SidebarItems);
        if (m_definition.availability) list << QString::fromLatin1(protocol::capability::Availability);
        if (m_definition.sidebarSections) list << QString::fromLatin1(protocol::capability::SidebarSections);
        if (m_definition.openURL) list << QString::fromLatin1(protocol::capability::OpenURL);
        return list;
    }

    // Finds the callback for a request and lets it fill the body, which goes out as one Reply at
    // the end. A method whose callback is not set falls through to the Unsupported error.
    void answer(const protocol::Message& request)
    {
        QCborMap body;
        try {
            const QString& method = request.name;
            if (method == QLatin1String(protocol::method::GetSidebarItems) && m_definition.sidebarItems) {
                body.insert(QLatin1String("items"), lodrin::extensions::toCbor(m_definition.sidebarItems(*this)));
            } else if (method == QLatin1String(protocol::method::IsAvailable) && m_definition.availability) {
                body.insert(QLatin1String("availability"), static_cast<int>(m_definition.availability(*this)));
            } else if (method == QLatin1String(protocol::method::GetSidebarSections) && m_definition.sidebarSections) {
                body.insert(QLatin1String("sections"), lodrin::extensions::toCbor(m_definition.sidebarSections(*this)));
            } else if (method == QLatin1String(protocol::method::OpenURL) && m_definition.openURL) {
                const QUrl url(request.body.value(QLatin1String("url")).toString());
                body.insert(QLatin1String("handled"), m_definition.openURL(url, *this));
            } else if (m_definition.page && isHostingMethod(method)) {
                // False means that a Reply or an Error has already gone out; going on to the write
                // below would answer the same request twice.
                if (!answerHosting(request, body)) return;
            } else {
                fail(request, ErrorCode::Unsupported, QStringLiteral("the extension does not answer ") + method);
                return;
            }
        } catch (const std::exception& e) {
            // An exception from an author's callback becomes an error answer to this request, and
            // the extension keeps running for the next ones.
            fail(request, ErrorCode::RequestFailed, QString::fromLocal8Bit(e.what()));
            return;
        }
        write(protocol::Message { QString::fromLatin1(protocol::type::Reply), request.id, {}, body });
    }

    static bool isHostingMethod(const QString& method)
    {
        namespace m = protocol::method;
        // The names that answerHosting() handles. One added there but not here is refused in
        // answer() before it gets that far, so both places must change together.
        for (const char* name : { m::BeginHosting, m::EndHosting, m::PageAction, m::RevealElementForKey,
                 m::HandleOpenParameterWithKeDesc, m::OpenDocumentWithUrl, m::SetNavigationWithPath,
                 m::PopNavigationStack, m::UndoLast, m::DidUnselect, m::UpdateWith }) {
            if (method == QLatin1String(name)) return true;
        }
        return false;
    }

    // Answers a hosting request into the body; false when it already answered with an error.
    bool answerHosting(const protocol::Message& request, QCborMap& body)
    {
        namespace m = protocol::method;
        const QString& method = request.name;
        const QCborValue number = request.body.value(QLatin1String("hosting"));
        // toInteger() gives 0 for a missing value, so without this check a request that names no
        // hosting could reach the one numbered 0.
        if (!number.isInteger()) {
            fail(request, ErrorCode::RequestFailed, QStringLiteral("the request names no hosting"));
            return false;
        }
        const qint64 n = number.toInteger();
        if (method == QLatin1String(m::BeginHosting)) {
            std::optional<InitializationParameters> parameters
                = InitializationParameters::fromCbor(request.body.value(QLatin1String("parameters")));
            // Missing or malformed parameters do not refuse the hosting; it starts with the
            // defaults, on the definition's root page.
            if (!parameters) parameters = InitializationParameters {};
            auto hosting = std::make_unique<Hosting>(*this, n, *parameters);
            // Stays usable after the move below, because the map then owns the same object.
            Hosting* h = hosting.get();
            m_hostings[n] = std::move(hosting);
            h->start();
            // start() leaves the stack empty when neither the requested path nor the root page
            // could be built. The hosting is removed again, so later requests with this number are
            // answered with an error.
            if (h->m_stack.isEmpty()) {
                m_hostings.erase(n);
                fail(request, ErrorCode::RequestFailed, QStringLiteral("the extension has no page to show"));
                return false;
            }
            // Besides giving the body, snapshot() records what the application now has; publish()
            // measures later changes against that record.
            body = h->snapshot();
            write(protocol::Message { QString::fromLatin1(protocol::type::Reply), request.id, {}, body });
            // After the answer: the token of the first page, the anchor, and the author's hook.
            h->sendToken();
            if (parameters->anchor) h->reveal(*parameters->anchor);
            if (m_definition.didBeginHosting) m_definition.didBeginHosting(*h);
            return false; // answered
        }
        auto it = m_hostings.find(n);
        if (it == m_hostings.end()) {
            // Ending a hosting that is not there counts as success and gets an empty Reply, so
            // EndHosting may be sent twice.
            if (method == QLatin1String(m::EndHosting)) return true;
            fail(request, ErrorCode::RequestFailed, QStringLiteral("no hosting %1").arg(n));
            return false;
        }
        Hosting& h = *it->second;
        const QCborMap& in = request.body;
        if (method == QLatin1String(m::EndHosting)) {
            // Taken out of the map before the hook runs: didEndHosting still gets a live object,
            // but values it sets are no longer published to the ended hosting.
            std::unique_ptr<Hosting> ended = std::move(it->second);
            m_hostings.erase(it);
            if (m_definition.didEndHosting) m_definition.didEndHosting(*ended);
        } else if (method == QLatin1String(m::PageAction)) {
            std::optional<PageAction> action = PageAction::fromCbor(in.value(QLatin1String("action")));
            if (!action) {
                fail(request, ErrorCode::RequestFailed, QStringLiteral("malformed action"));
                return false;
            }
            h.act(*action);
        } else if (method == QLatin1String(m::RevealElementForKey)) {
            // Neither this call nor the navigation calls below report their result in the Reply;
            // the application learns of a change from the events they send.
            h.reveal(in.value(QLatin1String("key")).toString());
        } else if (method == QLatin1String(m::SetNavigationWithPath)) {
            std::optional<SettingsNavigationPath> path
                = SettingsNavigationPath::fromCbor(in.value(QLatin1String("path")));
            // A root path carries no page to use, so the root page is put in its place. Otherwise
            // the components become the whole stack, bottom page first.
            if (path) h.setStack(path->isRoot() ? QStringList { h.rootPage() } : path->components());
        } else if (method == QLatin1String(m::PopNavigationStack)) {
            h.pop();
        } else if (method == QLatin1String(m::UndoLast)) {
            h.undoLast();
        } else if (method == QLatin1String(m::HandleOpenParameterWithKeDesc) && m_definition.handleOpenParameter) {
            std::optional<KEDescCodable> descriptor = KEDescCodable::fromCbor(in.value(QLatin1String("keDesc")));
            if (descriptor) m_definition.handleOpenParameter(*descriptor, h);
        } else if (method == QLatin1String(m::OpenDocumentWithUrl) && m_definition.openDocument) {
            m_definition.openDocument(QUrl(in.value(QLatin1String("url")).toString()), h);
        } else if (method == QLatin1String(m::DidUnselect) && m_definition.didUnselect) {
            m_definition.didUnselect(h);
        } else if (method == QLatin1String(m::UpdateWith) && m_definition.updateWith) {
            const QCborValue data = in.value(QLatin1String("data"));
            // Data that is no byte array reaches the callback as none, the same as data left out.
            m_definition.updateWith(
                data.isByteArray() ? std::optional<QByteArray>(data.toByteArray()) : std::nullopt, h);
        } else {
            // Reached by methods whose callback is not set: isHostingMethod() knows names only and
            // does not look at the definition.
            fail(request, ErrorCode::Unsupported, QStringLiteral("the extension does not answer ") + method);
            return false;
        }
        return true;
    }

    void fail(const protocol::Message& request, ErrorCode code, const QString& text)
    {
        QCborMap body;
        body.insert(QLatin1String("code"), static_cast<int>(code));
        body.insert(QLatin1String("message"), text);
        write(protocol::Message { QString::fromLatin1(protocol::type::Error), request.id, {}, body });
    }

    void event(const char* name, const QCborMap& body)
    {
        write(protocol::Message {
            QString::fromLatin1(protocol::type::Event), std::nullopt, QString::fromLatin1(name), body });
    }

    // Sends the whole frame before it returns, so frames do not mix. False means that the
    // connection failed and m_exit is set; run() then ends after the current handler returns.
    bool write(const protocol::Message& message)
    {
        const QByteArray frame = protocol::encodeFrame(message);
        qsizetype done = 0;
        while (done < frame.size()) {
            // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE. send()
            // may take only part of the frame, and the loop goes on from the first byte not yet
            // sent.
            const ssize_t n = ::send(m_fd, frame.constData() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                m_exit = 0; // the application is gone: end quietly
                return false;
            }
            done += n;
        }
        return true;
    }

    // Runs the timers that were due on entry. The time is read once, so a timer that sets itself
    // again with a delay waits for a later round and the socket gets its turn.
    void runDueTimers()
    {
        const auto now = Clock::now();
        for (;;) {
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                // Among the due timers the one set first runs first, whatever their due times:
                // with timer 0 due 5 ms ago and timer 1 due 20 ms ago, timer 0 goes first.
                if (it->due <= now && (due == m_timers.end() || it->sequence < due->sequence)) due = it;
            }
            if (due == m_timers.end()) return;
            // The function is moved out and its entry erased before the call, because it may call
            // after(), and growing m_timers invalidates iterators. The search starts anew for the
            // same reason.
            std::function<void()> fn = std::move(due->fn);
            m_timers.erase(due);
            fn();
            // After a quit or a failed send the remaining due timers are not run.
            if (m_exit) return;
        }
    }

    int timeoutToNextTimer() const
    {
        // A negative timeout lets poll() wait until the socket has something to say.
        if (m_timers.empty()) return -1;
        auto next = m_timers.front().due;
        for (const Timer& t : m_timers)
            next = std::min(next, t.due);
        // Rounded up: with 0.4 ms left, rounding down would give 0 and poll() would return at once
        // again and again until the timer is due. Here it waits 1 ms.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        // A timer already overdue gives 0, as a negative value would mean waiting without limit.
        // The cap keeps the number within an int; for a timer 90 s away poll() waits 60 s, returns
        // with nothing, and then waits the remaining 30 s.
        return wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
    }

    // Held by reference, so the definition must outlive the run.
    const SettingsExtensionDefinition& m_definition;
    // The hostings live on the heap, so references to one stay valid while others are added or
    // removed.
    std::map<qint64, std::unique_ptr<Hosting>> m_hostings;
    // Handlers by request id, each called at most once. Those still unanswered when the run ends
    // are destroyed without a call.
    std::map<qint64, std::function<void(std::optional<QCborMap>)>> m_waiting;
    qint64 m_nextRequest = 1;
    // Opened at their first use.
    mutable std::unique_ptr<lodrin::prefs::Domain> m_domain;
    mutable std::unique_ptr<lodrin::prefs::Domain> m_desktopDomain;
    std::vector<std::pair<QString, QVariant>> m_undo;
    int m_fd;
    QString m_identifier;
    QString m_bundle;
    protocol::FrameReader m_reader;
    std::vector<Timer> m_timers;
    quint64 m_timerSequence = 0;
    // Empty while the loop should go on; once set it is both the sign to stop and the exit status.
    std::optional<int> m_exit;
};

ExtensionContext& Hosting::extension()
{
    return m_runner;
}

// A role given by the application takes the place of the definition's root page, unless it is
// empty.
QString Hosting::rootPage() const
{
    if (m_parameters.role && !m_parameters.role->isEmpty()) return *m_parameters.role;
    return m_runner.definition().rootPage;
}

// Asks the definition for the page each time and keeps no copy, so the result reflects the values
// stored now. None means that the id is empty, no page callback is set, or the callback does not
// know the page.
std::optional<SettingsPage> Hosting::build(const QString& pageId)
{
    if (pageId.isEmpty() || !m_runner.definition().page) return std::nullopt;
    std::optional<SettingsPage> page = m_runner.definition().page(pageId, *this);
    // An author may leave the id out; it is filled in because the encoded page and the
    // RevealAnchor event carry it.
    if (page && page->id.isEmpty()) page->id = pageId;
    return page;
}

// Chooses the first stack without sending anything, since the application has not been answered
// yet. The caller checks whether it is still empty.
void Hosting::start()
{
    m_stack.clear();
    if (m_parameters.navigationPath && !m_parameters.navigationPath->isRoot()) {
        const QStringList path = m_parameters.navigationPath->components();
        // The requested path is taken whole or not at all: if "wifi" of {"network", "wifi"} cannot
        // be built, the hosting opens on the root page rather than halfway.
        bool known = true;
        for (const QString& id : path)
            known = known && build(id).has_value();
        if (known) m_stack = path;
    }
    if (m_stack.isEmpty() && build(rootPage())) m_stack = QStringList { rootPage() };
}

// The full state for the answer to BeginHosting: the stack and all of its pages that can be built,
// whether or not they were sent before.
QCborMap Hosting::snapshot()
{
    QCborArray pages;
    m_sent.clear();
    for (const QString& id : std::as_const(m_stack)) {
        // A page may stand on the stack twice; it is sent once, and the stack list carries both
        // places.
        if (m_sent.contains(id)) continue;
        const std::optional<SettingsPage> page = build(id);
        if (!page) continue;
        const QCborMap encoded = page->toCbor();
        m_sent.insert(id, encoded.toCborValue().toCbor());
        pages.append(encoded);
    }
    m_sentStack = m_stack;
    QCborMap body;
    body.insert(QLatin1String("stack"), QCborArray::fromStringList(m_stack));
    body.insert(QLatin1String("pages"), pages);
    return body;
}

// Sends the difference to what the application has: the pages whose encoding changed, with the
// whole stack. Nothing goes out if neither differs, so it may be called after any event that could
// have changed something.
void Hosting::publish()
{
    QCborArray changed;
    QSet<QString> seen;
    for (const QString& id : std::as_const(m_stack)) {
        if (seen.contains(id)) continue;
        // Noted before the build, so a page on the stack that cannot be built just now keeps its
        // record through the clean-up below.
        seen.insert(id);
        const std::optional<SettingsPage> page = build(id);
        if (!page) continue;
        const QCborMap encoded = page->toCbor();
        const QByteArray bytes = encoded.toCborValue().toCbor();
        // Compared byte for byte. A page not sent before yields an empty array here, which no
        // encoded map equals, so it counts as changed.
        if (m_sent.value(id) == bytes) continue;
        m_sent.insert(id, bytes);
        changed.append(encoded);
    }
    // Popping {"root", "wifi"} to {"root"} changes no page, but the stack differs from
    // m_sentStack, so an event with the new stack and no pages still goes out.
    if (changed.isEmpty() && m_sentStack == m_stack) return;
    m_sentStack = m_stack;
    // The host keeps only the pages on the stack: a page pushed again later is sent again.
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        // erase() returns the next entry, so the iterator moves on exactly once on either branch.
        it = seen.contains(it.key()) ? std::next(it) : m_sent.erase(it);
    }
    QCborMap body;
    body.insert(QLatin1String("stack"), QCborArray::fromStringList(m_stack));
    body.insert(QLatin1String("pages"), changed);
    event(protocol::event::Pages, body);
}

// Tells the application where the hosting stands, with the title of the top page. Unlike publish()
// it compares nothing and sends an event on every call.
void Hosting::sendToken()
{
    NavigationToken token;
    if (!m_stack.isEmpty()) {
        if (const std::optional<SettingsPage> page = build(m_stack.last())) token.title = page->title;
    }
    // The bottom page does not count as pushed: {"root"} gives false, {"root", "wifi"} gives true.
    token.hasPushedContent = m_stack.size() > 1;
    token.navigationPath = SettingsNavigationPath(m_stack);
    QCborMap body;
    body.insert(QLatin1String("token"), token.toCbor());
    event(protocol::event::NavigationStackDidChange, body);
}

// Shows the row that holds an anchor, navigating there if needed, and returns whether one was
// found. In both searches the stack changes before RevealAnchor is sent, so the event names the
// page on top.
bool Hosting::reveal(const QString& anchor)
{
    if (anchor.isEmpty()) return false;
    // The pages on the stack first, the shown one first; then every page reachable from the root.
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
        const std::optional<SettingsPage> page = build(m_stack[i]);
        if (const SettingsRow* row = page ? page->rowWithAnchor(anchor) : nullptr) {
            const QString rowId = row->id;
            // The pages above the match are cut off: with the anchor on "wifi" in {"root", "wifi",
            // "details"}, i is 1 and the stack becomes {"root", "wifi"}. A match on the top page
            // needs no navigation.
            if (i != m_stack.size() - 1) setStack(m_stack.mid(0, i + 1));
            QCborMap body;
            body.insert(QLatin1String("page"), page->id);
            body.insert(QLatin1String("row"), rowId);
            event(protocol::event::RevealAnchor, body);
            return true;
        }
    }
    // Breadth first: paths are taken from the front and added at the back, so a page is reached by
    // the fewest links. Each entry is a full path from the root and can serve directly as the new
    // stack.
    QList<QStringList> queue { QStringList { rootPage() } };
    QSet<QString> visited { rootPage() };
    // Building a page runs the author's code, so the search is bounded. The limit counts the pages
    // found, including those still queued, and also ends a search through pages that keep naming
    // new ones.
    while (!queue.isEmpty() && visited.size() < 256) {
        const QStringList path = queue.takeFirst();
        const std::optional<SettingsPage> page = build(path.last());
        if (!page) continue;
        if (const SettingsRow* row = page->rowWithAnchor(anchor)) {
            const QString rowId = row->id;
            setStack(path);
            QCborMap body;
            body.insert(QLatin1String("page"), page->id);
            body.insert(QLatin1String("row"), rowId);
            event(protocol::event::RevealAnchor, body);
            return true;
        }
        for (const SettingsGroup& group : page->groups) {
            for (const SettingsRow& row : group.rows) {
                if (row.kind == SettingsRow::Kind::Link && !visited.contains(row.destination)) {
                    // Marked when queued, not when built, so pages that link to each other or
                    // share a destination are queued once and the search ends.
                    visited.insert(row.destination);
                    queue.append(path + QStringList { row.destination });
                }
            }
        }
    }
    sdkLog().write(lodrin::log::Level::Default, "No page holds the anchor %{public}s.", { anchor.toStdString() });
    return false;
}

// Publishes all hostings, not only this one, since they show the same stored values.
void Hosting::reload()
{
    m_runner.publishAll();
}

QVariant Hosting::value(const QString& key) const
{
    return m_runner.domain(key).value(key);
}

// For changes made by the extension itself: unlike act() it records no undo step and does not call
// didChangeValue.
void Hosting::setValue(const QString& key, const QVariant& value)
{
    m_runner.domain(key).setValue(key, value);
    m_runner.publishAll();
}

// Carries out what the user did to a row: checks it against the page as it is now, stores the new
// value with an undo step, calls the author's hooks and publishes. The row's id serves as the
// preference key.
void Hosting::act(const PageAction& action)
{
    const SettingsExtensionDefinition& definition = m_runner.definition();
    const std::optional<SettingsPage> page = build(action.pageId);
    // Points into the local page, which therefore has to live to the end of the method.
    const SettingsRow* row = page ? page->row(action.rowId) : nullptr;
    if (!row) {
        sdkLog().write(lodrin::log::Level::Error, "Action on an unknown row %{public}s of page %{public}s.",
            { action.rowId.toStdString(), action.pageId.toStdString() });
        return;
    }
    // Only what the user can change: a row the page has enabled, on a page the hosting shows (its
    // stack). The host's own controls send nothing else, but a control may be changed from elsewhere
    // (assistive technology), or the host act on a page it no longer has.
    if (!row->enabled || !m_stack.contains(action.pageId)) {
        sdkLog().write(lodrin::log::Level::Error,
            "Action on row %{public}s of page %{public}s, which the user cannot change now.",
            { action.rowId.toStdString(), action.pageId.toStdString() });
        return;
    }
    // Stays invalid for actions that store nothing, which is what the check further down looks
    // for.
    QVariant stored;
    switch (action.kind) {
    case PageAction::Kind::Toggled:
        stored = action.value.toBool();
        break;
    // With the texts {"low", "high"}, index 1 stores "high", and index 2 leaves the value invalid
    // so that nothing is stored. For a key without texts the index itself is stored.
    case PageAction::Kind::Chose: {
        const qint64 index = action.value.toInteger();
        const QStringList texts = choiceValues(row->id);
        if (texts.isEmpty()) {
            stored = index;
        } else if (index >= 0 && index < texts.size()) {
            stored = texts.at(index);
        }
        break;
    }
    case PageAction::Kind::Slid:
        stored = action.value.toDouble();
        break;
    case PageAction::Kind::EditedText:
        stored = action.value.toString();
        break;
    case PageAction::Kind::Followed:
        // Navigation happens before onAction is called, so the author's hook already sees the new
        // stack.
        if (row->kind == SettingsRow::Kind::Link) push(row->destination);
        break;
    case PageAction::Kind::Pressed:
        break;
    }
    bool changed = false;
    if (stored.isValid() && definition.storesValues) {
        // Kept for the undo step: undoLast() stores a valid old value again and removes the key
        // for an invalid one.
        const QVariant old = m_runner.domain(row->id).userValue(row->id);
        // Setting the value already there writes nothing, adds no undo step and does not call
        // didChangeValue.
        if (old != stored) {
            m_runner.domain(row->id).setValue(row->id, stored);
            m_runner.pushUndo(row->id, old);
            // The identifier is not kept here, because UndoLast takes the newest entry. Each
            // registration must therefore go with exactly one pushUndo().
            registerUndoAction(row->title, QUuid::createUuid().toString(QUuid::WithoutBraces), QString());
            changed = true;
        }
    }
    // Called for every accepted action, also one that changed no value, and ahead of
    // didChangeValue.
    if (definition.onAction) definition.onAction(action, *this);
    if (changed && definition.didChangeValue) definition.didChangeValue(row->id, *this);
    // Comes last so that whatever the hooks changed goes out with it.
    m_runner.publishAll();
}

// The stored texts for a choice, in the order of its entries. An empty list means that act() and
// choice() work with the index instead.
QStringList Hosting::choiceValues(const QString& key) const
{
    return m_runner.definition().choiceValues.value(key);
}

// Takes back the newest stored change of any hosting. The undo is not recorded itself, so it
// cannot be undone in turn.
bool Hosting::undoLast()
{
    QString key;
    QVariant old;
    // False when there is nothing left to undo; no value changes and nothing is published.
    if (!m_runner.popUndo(&key, &old)) return false;
    if (old.isValid()) {
        m_runner.domain(key).setValue(key, old);
    } else {
        m_runner.domain(key).remove(key);
    }
    if (m_runner.definition().didChangeValue) m_runner.definition().didChangeValue(key, *this);
    m_runner.publishAll();
    return true;
}

void Hosting::displayScene(const QString& sceneName, const QString& extensionIdentifier,
    const std::optional<QString>& title, std::function<void(bool)> completion)
{
    QCborMap body;
    body.insert(QLatin1String("hosting"), m_number);
    body.insert(QLatin1String("scene"), sceneName);
    body.insert(QLatin1String("extension"), extensionIdentifier);
    if (title) body.insert(QLatin1String("title"), *title);
    // The handler runs from run() long after this method has returned, so it holds its own copy of
    // the completion. It does not capture the Hosting, which may have ended by then. An error
    // answer counts as not shown.
    m_runner.ask(protocol::hostMethod::DisplayScene, body, [completion](std::optional<QCborMap> answer) {
        if (completion) completion(answer && answer->value(QLatin1String("shown")).toBool());
    });
}

void Hosting::requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply)
{
    QCborMap body;
    body.insert(QLatin1String("hosting"), m_number);
    m_runner.ask(
        protocol::hostMethod::RequestNavigationPathsFromHistory, body, [reply](std::optional<QCborMap> answer) {
            // Stays empty when the application answers with an error, so the caller gets its reply
            // in either case. Entries that are no valid path are skipped and the others are kept.
            QList<SettingsNavigationPath> paths;
            if (answer) {
                for (const QCborValue& v : answer->value(QLatin1String("paths")).toArray()) {
                    if (std::optional<SettingsNavigationPath> path = SettingsNavigationPath::fromCbor(v))
                        paths << *path;
                }
            }
            if (reply) reply(paths);
        });
}

// Adds the hosting's number to the body, so the application can tell which hosting an event
// belongs to. Events for the whole extension are sent by the Runner without it.
void Hosting::event(const char* name, QCborMap body)
{
    body.insert(QLatin1String("hosting"), m_number);
    m_runner.sendEvent(name, body);
}

// A stored value that a page cannot carry (the application refuses a page over its limits, and
// with it the whole pane): the row shows its default instead, and the value stays stored. Said once
// per key, although pages are built again and again.
void unusableStoredValue(const QString& key, const char* why)
{
    static QSet<QString> reported; // the extension's own thread only
    if (reported.contains(key)) return;
    reported.insert(key);
    sdkLog().write(lodrin::log::Level::Error, "The stored value of %{public}s is %{public}s: showing the default",
        { key.toStdString(), std::string(why) });
}

} // namespace

// The key becomes the row's id, and act() stores the user's change under that id; this is what
// ties a row to its value in the helpers below as well.
SettingsRow HostingContext::toggle(const QString& key, const QString& title, bool defaultValue) const
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Toggle;
    row.id = key;
    row.title = title;
    const QVariant v = value(key);
    // The default applies only while nothing is stored; a stored false wins over a default of
    // true.
    row.checked = v.isValid() ? v.toBool() : defaultValue;
    return row;
}

SettingsRow HostingContext::choice(
    const QString& key, const QString& title, const QStringList& choices, int defaultIndex) const
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Choice;
    row.id = key;
    row.title = title;
    row.choices = choices;
    const QVariant v = value(key);
    const QStringList texts = choiceValues(key);
    if (!v.isValid()) {
        row.selectedIndex = defaultIndex;
    } else if (texts.isEmpty()) {
        row.selectedIndex = v.toInt();
    } else {
        // The reverse of the mapping in act(): with the texts {"low", "high"}, a stored "high"
        // gives 1. A text not in the list, or a stored value that is no string, gives -1.
        row.selectedIndex = v.typeId() == QMetaType::QString ? int(texts.indexOf(v.toString())) : -1;
    }
    // Applies to stored and default indexes alike: 5 with three choices becomes -1, so the row
    // carries either a valid index or -1.
    if (row.selectedIndex < -1 || row.selectedIndex >= choices.size()) row.selectedIndex = -1;
    return row;
}

SettingsRow HostingContext::slider(
    const QString& key, const QString& title, double minimum, double maximum, double defaultValue, double step) const
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Slider;
    row.id = key;
    row.title = title;
    row.minimum = minimum;
    row.maximum = maximum;
    row.step = step;
    // Set first, so the default stands both when nothing is stored and when the stored value is
    // refused below.
    row.number = defaultValue;
    const QVariant v = value(key);
    if (v.isValid()) {
        bool isNumber = false;
        const double stored = v.toDouble(&isNumber);
        // A text such as "abc" fails the conversion, while NaN and infinity convert but are not
        // finite; each of them leaves the default in place.
        if (isNumber && std::isfinite(stored)) {
            row.number = stored;
        } else {
            unusableStoredValue(key, "no finite number");
        }
    }
    return row;
}

SettingsRow HostingContext::textField(const QString& key, const QString& title, const QString& placeholder) const
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::TextField;
    row.id = key;
    row.title = title;
    row.placeholder = placeholder;
    row.text = value(key).toString();
    // size() counts UTF-16 units, and a text of exactly the limit still passes. A longer one
    // leaves the field empty on the page.
    if (row.text->size() > protocol::limits::MaxTextLength) {
        unusableStoredValue(key, "longer than a page's texts may be");
        row.text = QString();
    }
    return row;
}

// Shows a given text and reads no stored value. No value stays none here, whereas textField()
// always sets a text.
SettingsRow HostingContext::text(const QString& id, const QString& title, const std::optional<QString>& value)
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Text;
    row.id = id;
    row.title = title;
    row.text = value;
    return row;
}

// Pressing it stores nothing: act() only passes the action on to onAction and publishes.
SettingsRow HostingContext::button(const QString& id, const QString& title)
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Button;
    row.id = id;
    row.title = title;
    return row;
}

// The destination is a page id, which act() pushes when the link is followed and reveal() uses to
// find pages that are not on the stack.
SettingsRow HostingContext::link(const QString& id, const QString& title, const QString& destination)
{
    SettingsRow row;
    row.kind = SettingsRow::Kind::Link;
    row.id = id;
    row.title = title;
    row.destination = destination;
    return row;
}

// Runs the extension until its connection ends or quit() is called, and returns the process's exit
// status. It takes over the descriptor named in the environment and closes it at the end, so it
// can run only once for a given connection.
int runSettingsExtension(const SettingsExtensionDefinition& definition)
{
    // Holds for the whole process: MSG_NOSIGNAL covers only our own send() calls, and a write by
    // other code to a closed pipe would otherwise end the extension.
    std::signal(SIGPIPE, SIG_IGN);
    const char* fdText = std::getenv(protocol::SocketFdVariable);
    char* end = nullptr;
    const long fd = fdText ? std::strtol(fdText, &end, 10) : -1;
    // The order matters: without the variable, end is still null and must not be read. A text such
    // as "7x" is refused because the conversion stops at the x.
    if (!fdText || *end != '\0' || fd < 0) {
        std::fprintf(stderr, "This settings extension runs only when the settings application starts it.\n");
        return 2;
    }
    // The connection is the extension's own: programs it starts do not inherit it.
    const int fdFlags = ::fcntl(static_cast<int>(fd), F_GETFD);
    // Adds the flag to those already set; if they could not be read, nothing is written back.
    if (fdFlags != -1) ::fcntl(static_cast<int>(fd), F_SETFD, fdFlags | FD_CLOEXEC);
    const char* envIdentifier = std::getenv(protocol::IdentifierVariable);
    const char* envBundle = std::getenv(protocol::BundleVariable);
    // The definition's own identifier goes before the one from the environment. It also names the
    // preference domain, so changing it makes the extension read and write its values elsewhere.
    const QString identifier = !definition.identifier.isEmpty() ? definition.identifier
                                                                : QString::fromUtf8(envIdentifier ? envIdentifier : "");
    Runner runner(definition, static_cast<int>(fd), identifier, QString::fromUtf8(envBundle ? envBundle : ""));
    const int status = runner.run();
    ::close(static_cast<int>(fd));
    return status;
}

} // namespace lodrin::sdk
