/*
 * Runs one hosting at a time for a controller, as a small state machine around messages exchanged
 * with the extension's process. beginHosting() installs the handlers, starts the time limit and
 * sends the request; its reply goes to begun(), which takes the first pages and hands out the
 * settings object. After that, eventArrived() and requestArrived() pass the extension's messages
 * on to the signals and the delegate. Endings meet in finish(), directly or through fail().
 * Messages carry a hosting number, so those of an earlier hosting are dropped, and the shared
 * HostingState lets objects already handed out see that their hosting is over.
 */
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/CborFields.h"
#include "lodrin/extensions/HostedObjects.h"
#include "lodrin/extensions/Protocol.h"

#include <QCborArray>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace lodrin::extensions {

using Level = lodrin::log::Level;

static const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger log("com.lodrin.extensions", "hosting");
    return log;
}

// Shared by all controllers, so two hostings of the same extension never have the same number. It
// starts at 1 because 0 stands for no hosting, both in number() and in an ended HostingState.
static std::atomic<qint64> nextHostingNumber { 1 };

namespace {

// Calls the answer once: with what the application gave, or with the fallback when the
// application dropped the callback without calling it.
class AnswerOnce {
public:
    AnswerOnce(ExtensionProcessManager::Responder respond, QCborMap fallback)
        : m_respond(std::move(respond))
        , m_fallback(std::move(fallback))
    {
    }
    ~AnswerOnce()
    {
        // Runs when the last copy of the callback that holds this object is gone. After answer()
        // the responder is empty, so the fallback is not sent as a second answer.
        if (m_respond) m_respond(Result<QCborMap>(m_fallback));
    }
    void answer(const QCborMap& body)
    {
        if (!m_respond) return;
        // The member is emptied before the call, so a second answer(), even one made from inside
        // respond, returns at the check above. The explicit nullptr is needed because a moved-from
        // std::function has an unspecified value.
        auto respond = std::move(m_respond);
        m_respond = nullptr;
        respond(Result<QCborMap>(body));
    }

private:
    ExtensionProcessManager::Responder m_respond;
    QCborMap m_fallback;
};

// Keeps a missing or non-text value (nullopt) apart from an empty text, which is passed on as an
// empty string.
std::optional<QString> optionalText(const QCborValue& v)
{
    if (v.isString()) return v.toString();
    return std::nullopt;
}

} // namespace

struct SettingsExtensionHostViewController::Impl {
    SettingsExtensionHostViewController* q;
    std::shared_ptr<HostingState> hosting; // the current hosting, shared with its objects
    // Set only while the hosting waits for its first pages. begun() and finish() both move it out
    // before calling it, so it is called once.
    Completion completion;
    // The callbacks registered with these handles use a raw Impl pointer. finish() drops the
    // handles, and the controller's destructor calls finish() while Impl still exists.
    std::shared_ptr<void> subscription;
    std::shared_ptr<void> server;
    std::shared_ptr<void> exitWatch;
    std::shared_ptr<void> keepAlive;
    QTimer timeout;
    // The launch of the process that answered beginHosting, or 0 until begun() learns it. While it
    // is 0, events and exits are accepted from any launch.
    int launchNumber = 0;
    // The content of the pages on the stack, by page id, so that a later message can name a page
    // without sending it again.
    QHash<QString, SettingsPage> pages;

    qint64 number() const { return hosting ? hosting->number.load() : 0; }

    QCborMap body() const
    {
        QCborMap map;
        map.insert(QLatin1String("hosting"), number());
        return map;
    }

    ExtensionError error(ErrorCode code, const QString& message) const
    {
        return ExtensionError { code, message, q->m_extension ? q->m_extension->id() : QString(), {} };
    }

    // Ends the current hosting; the completion (when still waiting) and the delegate hear of it in
    // a later turn. `tellExtension`: ask the extension to drop it (when its process still runs).
    void finish(const std::optional<ExtensionError>& why, bool tellExtension, State next)
    {
        // With nothing hosted this does nothing, so overlapping endings (a timeout, then an exit)
        // report once. A Failed state and its error also stay as they are.
        if (!hosting) return;
        // Read before the number is cleared, because EndHosting below must still name the hosting
        // that ends.
        const qint64 n = number();
        hosting->number = 0; // the settings object stops answering
        hosting.reset();
        timeout.stop();
        subscription.reset();
        server.reset();
        exitWatch.reset();
        if (tellExtension && q->m_extension && q->m_manager->peer(q->m_extension->id())) {
            // Built by hand, since body() would give 0 now that the hosting is reset.
            QCborMap b;
            b.insert(QLatin1String("hosting"), n);
            q->m_manager->request(*q->m_extension, QString::fromLatin1(protocol::method::EndHosting), b, {});
        }
        // Released after the EndHosting request, so the process is still held while the request is
        // handed to the manager.
        keepAlive.reset();
        if (why) {
            logger().write(Level::Error, "Hosting of %{public}s ended: %{public}s",
                { q->m_extension ? q->m_extension->id().toStdString() : std::string(),
                    why->description().toStdString() });
        }
        // Both are moved to locals before the signal below, so a hosting that a slot begins there
        // sets its own completion and delegate without disturbing these.
        Completion pending = std::move(completion);
        completion = nullptr;
        std::shared_ptr<SettingsHostDelegate> delegate = std::move(q->m_delegate);
        q->m_delegate.reset();
        q->m_settingsObject.reset();
        q->m_state = next;
        q->m_error = why;
        if (next != State::Failed) q->m_error.reset();
        // Captures no pointer to the controller, so it may run after the controller is destroyed.
        // A completion still waiting gets nullptr first, then the delegate hears the end; when
        // begun() already took the completion, only the delegate is called.
        lodrin::dispatch::mainAsync([pending = std::move(pending), delegate = std::move(delegate), why] {
            if (pending) pending(nullptr);
            if (delegate) delegate->didEndHosting(why);
        });
        // Kept last: a slot may begin another hosting, and by now the old one is fully put away.
        emit q->stateChanged();
    }

    void fail(const ExtensionError& why, bool stopExtension)
    {
        if (!hosting) return;
        // Copied before finish(), whose signal may lead to a new hosting that replaces
        // m_extension; the stop below must go to the extension that failed.
        const QString id = q->m_extension ? q->m_extension->id() : QString();
        // An extension about to be stopped is not asked to drop the hosting; one that keeps
        // running is.
        finish(why, /*tellExtension=*/!stopExtension, State::Failed);
        if (stopExtension && !id.isEmpty()) q->m_manager->stop(id);
    }

    // Takes a pages message whole or not at all: it works on copies and stores them only at the
    // end, so a false return leaves the pages and the stack as they were.
    bool applyPages(const QCborMap& b)
    {
        constexpr qsizetype depth = protocol::limits::MaxPageDepth;
        const std::optional<QStringList> stack = cbor::stringList(b.value(QLatin1String("stack")), depth);
        const QCborValue list = b.value(QLatin1String("pages"));
        if (!stack || stack->isEmpty() || !list.isArray() || list.toArray().size() > depth) return false;
        // Starts from the known pages, so a message needs to carry only new or changed ones. With
        // "a" stored, stack [a, b] and pages [b] is accepted; a later stack [a] with no pages
        // drops "b", and pushing "b" again without its content is then refused.
        QHash<QString, SettingsPage> next = pages;
        for (const QCborValue& v : list.toArray()) {
            std::optional<SettingsPage> page = SettingsPage::fromCbor(v);
            if (!page) return false;
            // A page with a known id replaces the stored one, and when an id comes twice in one
            // message the later page wins.
            next.insert(page->id, std::move(*page));
        }
        QList<SettingsPage> shown;
        for (const QString& id : *stack) {
            auto it = next.constFind(id);
            // The stack names a page that was neither stored nor sent.
            if (it == next.constEnd()) return false;
            shown << *it;
        }
        // Keep only what the stack shows; a page popped and pushed again comes with its content.
        QHash<QString, SettingsPage> kept;
        for (const SettingsPage& page : std::as_const(shown))
            kept.insert(page.id, page);
        pages = std::move(kept);
        q->m_stack = std::move(shown);
        return true;
    }

    // Called for a successful reply while the hosting is still Loading; beginHosting() checks this
    // before the call.
    void begun(const QCborMap& reply)
    {
        if (!applyPages(reply)) {
            fail(error(ErrorCode::MalformedReply, QStringLiteral("the extension's pages are malformed")), true);
            return;
        }
        timeout.stop();
        // From here on, events and exits of another launch of the same extension are ignored.
        if (std::optional<PeerInfo> peer = q->m_manager->peer(q->m_extension->id())) launchNumber = peer->launchNumber;
        q->m_state = State::Hosted;
        // Shares the HostingState, so the object stops answering once finish() sets the number to
        // 0, even if the application still holds it.
        q->m_settingsObject = std::make_shared<RemoteSettingsObject>(q->m_manager, *q->m_extension, hosting);
        logger().write(Level::Info, "Hosting %{public}s, %d pages on the stack",
            { q->m_extension->id().toStdString(), static_cast<std::int64_t>(q->m_stack.size()) });
        emit q->stateChanged();
        emit q->pagesChanged();
        // Emptied before the call, so that a completion that ends the hosting does not make
        // finish() call it again with nullptr.
        Completion pending = std::move(completion);
        completion = nullptr;
        std::shared_ptr<SettingsHostDelegate> delegate = q->m_delegate;
        // The completion may end the hosting, begin another one, or let the controller go.
        const QPointer<SettingsExtensionHostViewController> alive(q);
        if (pending) pending(q->m_settingsObject);
        // If the completion ended the hosting, m_delegate no longer matches and didBeginHosting is
        // skipped; if it let the controller go, alive is null and is tested first.
        if (alive && delegate && alive->m_delegate == delegate) delegate->didBeginHosting();
    }

    void eventArrived(const PeerInfo& sender, const QString& name, const QCborMap& b)
    {
        // A missing or non-integer number reads as -1, which no hosting has, so the event is
        // dropped.
        if (!hosting || b.value(QLatin1String("hosting")).toInteger(-1) != number()) return;
        if (launchNumber != 0 && sender.launchNumber != launchNumber) return;
        namespace e = protocol::event;
        // Keep the delegate alive through the call, even when the call ends the hosting.
        const std::shared_ptr<SettingsHostDelegate> delegate = q->m_delegate;
        auto field = [&b](const char* key) { return b.value(QLatin1String(key)); };
        // The first three events work without a delegate. The branch that tests for a missing
        // delegate guards those after it, so an event that calls the delegate belongs below that
        // branch.
        if (name == QLatin1String(e::Pages)) {
            if (q->m_state != State::Hosted) return; // the answer to beginHosting carries the first pages
            if (!applyPages(b)) {
                fail(error(ErrorCode::ProtocolViolation, QStringLiteral("the extension's pages are malformed")), true);
                return;
            }
            emit q->pagesChanged();
        } else if (name == QLatin1String(e::RevealAnchor)) {
            emit q->anchorRevealed(field("page").toString(), field("row").toString());
        } else if (name == QLatin1String(e::HostingFailed)) {
            // May also come while Loading, in which case the completion gets nullptr. The process
            // is left running, since it reported the failure itself.
            fail(error(ErrorCode::RequestFailed, field("message").toString()), false);
        } else if (!delegate) {
            return;
        } else if (name == QLatin1String(e::NavigationStackDidChange)) {
            // A token that can't be read clears the stored one, and the delegate is not told.
            q->m_token = NavigationToken::fromCbor(field("token"));
            if (q->m_token) delegate->navigationStackDidChange(*q->m_token);
        } else if (name == QLatin1String(e::NavigationTitleDidChange)) {
            delegate->navigationTitleDidChange(optionalText(field("title")));
        } else if (name == QLatin1String(e::NavigationSubtitleDidChange)) {
            delegate->navigationSubtitleDidChange(optionalText(field("subtitle")));
        } else if (name == QLatin1String(e::UpdateTitlebarWithConfig)) {
            if (auto config = TitlebarConfiguration::fromCbor(field("config"))) delegate->updateTitlebar(*config);
        } else if (name == QLatin1String(e::SignalWithMilestone)) {
            delegate->signal(field("milestone").toString());
        } else if (name == QLatin1String(e::SignalWithExtensionID)) {
            delegate->signal(field("extensionID").toString(), field("milestone").toString());
        } else if (name == QLatin1String(e::SwitchTo)) {
            delegate->switchTo(field("target").toString(), optionalText(field("arguments")));
        } else if (name == QLatin1String(e::UpdateAccessoryView)) {
            const QCborValue data = field("data");
            // Data that is not a byte array becomes nullopt, which the delegate can tell from an
            // empty byte array.
            delegate->updateAccessoryView(field("extensionIdentifier").toString(), field("sceneName").toString(),
                data.isByteArray() ? std::optional<QByteArray>(data.toByteArray()) : std::nullopt);
        } else if (name == QLatin1String(e::RegisterUndoAction)) {
            delegate->registerUndoAction(
                field("label").toString(), field("uuid").toString(), field("urlString").toString());
        } else if (name == QLatin1String(e::RemoveAllUndoActions)) {
            delegate->removeAllUndoActions();
        } else if (name == QLatin1String(e::RemoveNavigationWithPaths)) {
            QList<SettingsNavigationPath> paths;
            for (const QCborValue& v : field("paths").toArray()) {
                // Unreadable paths are left out one by one; the delegate is called with the rest,
                // even when the list ends up empty.
                if (auto path = SettingsNavigationPath::fromCbor(v)) paths << *path;
            }
            delegate->removeNavigation(paths);
        }
    }

    // Returns true when it took the request, which is then answered exactly once through
    // AnswerOnce, now or later. On false, respond was not used.
    bool requestArrived(
        const PeerInfo&, const QString& method, const QCborMap& b, const ExtensionProcessManager::Responder& respond)
    {
        if (!hosting || b.value(QLatin1String("hosting")).toInteger(-1) != number()) return false;
        const std::shared_ptr<SettingsHostDelegate> delegate = q->m_delegate;
        if (method == QLatin1String(protocol::hostMethod::DisplayScene)) {
            QCborMap no;
            no.insert(QLatin1String("shown"), false);
            auto once = std::make_shared<AnswerOnce>(respond, no);
            // Returning drops the only reference to once, and its destructor sends the fallback,
            // shown = false.
            if (!delegate) return true;
            // The callback owns the answer through once: the delegate may call it later, and if it
            // drops the callback uncalled, the extension still gets shown = false.
            delegate->displayScene(b.value(QLatin1String("scene")).toString(),
                b.value(QLatin1String("extension")).toString(), optionalText(b.value(QLatin1String("title"))),
                [once](bool shown) {
                    QCborMap answer;
                    answer.insert(QLatin1String("shown"), shown);
                    once->answer(answer);
                });
            return true;
        }
        if (method == QLatin1String(protocol::hostMethod::RequestNavigationPathsFromHistory)) {
            // The fallback is an empty list, so without a delegate or an answer the extension sees
            // no history.
            QCborMap none;
            none.insert(QLatin1String("paths"), QCborArray());
            auto once = std::make_shared<AnswerOnce>(respond, none);
            if (!delegate) return true;
            delegate->requestNavigationPathsFromHistory([once](QList<SettingsNavigationPath> paths) {
                QCborArray list;
                for (const SettingsNavigationPath& path : paths)
                    list.append(path.toCbor());
                QCborMap answer;
                answer.insert(QLatin1String("paths"), list);
                once->answer(answer);
            });
            return true;
        }
        return false;
    }
};

SettingsExtensionHostViewController::SettingsExtensionHostViewController(
    ExtensionProcessManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager ? manager : &ExtensionProcessManager::shared())
    , m_impl(std::make_unique<Impl>())
{
    m_impl->q = this;
    m_impl->timeout.setSingleShot(true);
    connect(&m_impl->timeout, &QTimer::timeout, this, [this] {
        // The time limit concerns only the wait for the first pages; a timeout outside Loading is
        // ignored.
        if (m_state != State::Loading) return;
        m_impl->fail(m_impl->error(ErrorCode::TimedOut, QStringLiteral("the extension did not show its page in time")),
            /*stopExtension=*/true);
    });
}

SettingsExtensionHostViewController::~SettingsExtensionHostViewController()
{
    // Must run while the members and Impl are still there: it drops the callbacks that point to
    // Impl and moves the completion and the delegate into the later turn.
    m_impl->finish(std::nullopt, /*tellExtension=*/true, State::Idle);
}

std::shared_ptr<SettingsExtensionHostViewController> SettingsExtensionHostViewController::shared()
{
    // Never destroyed: it may be in use until the process ends.
    static auto* controller = new std::shared_ptr<SettingsExtensionHostViewController>(
        std::make_shared<SettingsExtensionHostViewController>());
    return *controller;
}

void SettingsExtensionHostViewController::beginHosting(const SettingsExtension& extension,
    std::shared_ptr<SettingsHostDelegate> delegate, const InitializationParameters& initializationParameters,
    Completion completion)
{
    // Ends the previous hosting first, so its delegate hears the end and a completion still
    // waiting gets nullptr. Observers see Idle before the Loading signalled below.
    m_impl->finish(std::nullopt, /*tellExtension=*/true, State::Idle);
    Impl* impl = m_impl.get();
    const qint64 n = nextHostingNumber++;
    impl->hosting = std::make_shared<HostingState>();
    impl->hosting->number = n;
    impl->completion = std::move(completion);
    impl->launchNumber = 0;
    impl->pages.clear();
    m_extension = extension;
    m_delegate = std::move(delegate);
    m_parameters = initializationParameters;
    m_stack.clear();
    m_token.reset();
    m_error.reset();
    m_state = State::Loading;

    const QString id = extension.id();
    // The handlers are in place before the request at the end, so events, requests and an exit
    // during the start are not missed.
    impl->keepAlive = m_manager->keepAlive(id);
    impl->subscription
        = m_manager->subscribe(id, [impl](const PeerInfo& sender, const QString& name, const QCborMap& body) {
              impl->eventArrived(sender, name, body);
          });
    impl->server = m_manager->serve(id,
        [impl](const PeerInfo& sender, const QString& method, const QCborMap& body,
            ExtensionProcessManager::Responder respond) {
            return impl->requestArrived(sender, method, body, respond);
        });
    impl->exitWatch = m_manager->watchExit(id, [impl](const PeerInfo& peer, const ExtensionError& why) {
        // Before begun() the launch is unknown, so any exit reported for this extension fails the
        // hosting; later, only the exit of the launch that hosts does.
        if (impl->launchNumber != 0 && peer.launchNumber != impl->launchNumber) return;
        impl->fail(why, /*stopExtension=*/false);
    });
    impl->timeout.start(m_hostingTimeout);
    logger().write(
        Level::Info, "Begin hosting %{public}s (hosting %ld)", { id.toStdString(), static_cast<std::int64_t>(n) });
    // Sent with the state at Loading and the stack empty, so views drop the old pages before the
    // extension answers.
    emit stateChanged();
    emit pagesChanged();

    QCborMap body = impl->body();
    body.insert(QLatin1String("parameters"), initializationParameters.toCbor());
    QPointer<SettingsExtensionHostViewController> self(this);
    m_manager->request(
        extension, QString::fromLatin1(protocol::method::BeginHosting), body, [self, n](Result<QCborMap> answer) {
            // The answer may come after the controller went, or after this hosting ended. If
            // hosting 5 was replaced by 6, the reply to 5 finds number 6 and is dropped.
            if (!self || self->m_impl->number() != n || self->m_state != State::Loading) return;
            if (!answer.ok()) {
                // A failed start or a broken process was already stopped by the manager.
                self->m_impl->fail(answer.error(), /*stopExtension=*/false);
                return;
            }
            self->m_impl->begun(answer.value());
        });
}

void SettingsExtensionHostViewController::endHosting()
{
    // When nothing is hosted finish() returns at once, and only the pagesChanged below is emitted.
    m_impl->finish(std::nullopt, /*tellExtension=*/true, State::Idle);
    emit pagesChanged();
}

void SettingsExtensionHostViewController::sendAction(const PageAction& action)
{
    // Actions are dropped unless the page is hosted; in that state m_extension has a value, which
    // the code below relies on.
    if (m_state != State::Hosted) return;
    QCborMap body = m_impl->body();
    body.insert(QLatin1String("action"), action.toCbor());
    const QString id = m_extension->id();
    // The answer's callback keeps only the id, so it may arrive after the controller went. A
    // failed action is logged and by itself does not end the hosting here.
    m_manager->request(
        *m_extension, QString::fromLatin1(protocol::method::PageAction), body, [id](Result<QCborMap> answer) {
            if (!answer.ok())
                logger().write(Level::Error, "An action on a page of %{public}s failed: %{public}s",
                    { id.toStdString(), answer.error().description().toStdString() });
        });
}

std::shared_ptr<SettingsAccessoryViewProtocol> SettingsExtensionHostViewController::makeAccessoryObject() const
{
    // Also null while Loading. The object shares the HostingState, so it can tell when the hosting
    // it was made for is over.
    if (m_state != State::Hosted || !m_impl->hosting) return nullptr;
    return std::make_shared<RemoteAccessoryObject>(m_manager, *m_extension, m_impl->hosting);
}

void SettingsExtensionHostViewController::popPage()
{
    // The root page is never popped. m_stack is not changed here; it follows when the extension
    // sends its new stack in a Pages event.
    if (m_state != State::Hosted || m_stack.size() < 2) return;
    if (m_settingsObject && m_settingsObject->respondsTo(SettingsMessage::popNavigationStack))
        m_settingsObject->popNavigationStack();
}

} // namespace lodrin::extensions
