/*
 * Takes the process from its command line to answering requests from the session bus, and routes
 * these to the event handler, the pane center and the window. claim() must have answered none
 * before launch() uses m_session, and launch() sets the m_app and m_handler that handle() needs.
 * Two members cover a start by the bus: m_launchPending, cleared by the first application request
 * or by a script that has to wait, and m_idle, the countdown to quitting, which ends when its one
 * owning pointer is reset.
 */
#include "OutsideRequests.h"

#include "ContentView.h"
#include "PaneSignposts.h"
#include "ToolbarManager.h"
#include "VelvixApp.h"

#include "tessary/SecondStart.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/search/SXIndexer.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace tessary {

namespace {

std::chrono::milliseconds scriptWaitLimit()
{
    // When the variable is unset or not a whole number, ok stays false and the default holds.
    bool ok = false;
    const qint64 milliseconds = qEnvironmentVariableIntValue("TESSARY_SCRIPT_WAIT_LIMIT_MS", &ok);
    return ok ? std::chrono::milliseconds(milliseconds) : ScriptingObject::defaultWaitLimit;
}

bool isSheetPresented()
{
    return ToolbarManager::shared().isSheetPresented.get();
}

std::chrono::milliseconds idleTimeLimit()
{
    bool ok = false;
    const qint64 milliseconds = qEnvironmentVariableIntValue("TESSARY_IDLE_LIMIT_MS", &ok);
    // Zero and negative numbers also fall back to idleLimit, since such a limit would leave no
    // time for a first call to arrive.
    return ok && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : OutsideRequests::idleLimit;
}

} // namespace

// The calls open on the objects of a start by the bus, and the time since the last one ended.
struct OutsideRequests::Idle {
    static constexpr std::chrono::milliseconds startUpCheckInterval { 250 };

    lodrin::dispatch::Timer timer;
    std::chrono::milliseconds limit = idleTimeLimit();
    int openCalls = 0;

    // Changes from all the objects add up in one number. With two calls open, the end of the first
    // leaves 1 and the timer stays stopped; the end of the second gives 0 and starts the full
    // limit. A change of 0 with no call open starts it as well.
    void count(int change)
    {
        openCalls += change;
        if (openCalls > 0) {
            timer.stop();
        } else {
            timer.start(limit);
        }
    }
    void expired()
    {
        // Start-up is complete first: the caches for the sidebar and the dock menu are written only
        // then, and would keep the last complete start's. It waits for no first pane now.
        PPCenter& center = PPCenter::shared();
        if (!center.startUpIsComplete().get()) {
            center.goOnWithoutAFirstPane();
            // Looks again soon instead of after a whole limit: with a limit of 10000 ms the next
            // check comes after 250 ms, with one of 100 ms after 100 ms.
            timer.start(std::min(limit, startUpCheckInterval));
            return;
        }
        AppLog::shared().log(
            QStringLiteral("Started by the session bus, asked for no window and idle for %1 ms: quitting")
                .arg(limit.count()));
        QCoreApplication::quit();
    }
};

OutsideRequests::OutsideRequests()
    : m_scripting({}, scriptWaitLimit())
{
}

OutsideRequests::~OutsideRequests() = default;

std::optional<int> OutsideRequests::claim(const QStringList& arguments, const QString& activationToken)
{
    using lodrin::events::LaunchRequest;
    using lodrin::events::SessionInstance;
    auto parsed = LaunchRequest::parse(arguments, QDir::currentPath());
    // A command line that cannot be parsed ends here, before the session's instance is looked for
    // or any object is served.
    if (const auto* error = std::get_if<QString>(&parsed)) return refuseCommandLine(*error);
    m_request = std::get<LaunchRequest>(parsed);
    // The token is not part of the arguments, so it is added before start() is given the request.
    m_request.activationToken = activationToken;

    SessionInstance::Options options;
    options.objects = m_desktopSearch.objects();
    options.objects.append({ ScriptingObject::path, &m_scripting });
    SessionInstance::Start start = SessionInstance::start(m_request, options);
    // Any role but primary ends with a status, leaving m_session empty; launch() must not follow.
    if (start.role != SessionInstance::Role::primary) return endOfSecondStart(start);
    m_session = std::move(start.instance);
    if (m_request.serviceStart) {
        m_idle = std::make_shared<Idle>();
        // The timer belongs to Idle, so its callback can hold a plain pointer. A shared pointer
        // there would form a cycle and keep the countdown alive after windowAsked().
        Idle* idle = m_idle.get();
        m_idle->timer.setCallback([idle] { idle->expired(); });
        // The objects' calls come on the main thread, and may be answered after this object is gone.
        const auto count = [weak = std::weak_ptr<Idle>(m_idle)](int change) {
            if (const auto alive = weak.lock()) alive->count(change);
        };
        m_session->application().setCallCount(count);
        for (const auto& [path, object] : std::as_const(options.objects))
            object->setCallCount(count);
        // Starts the countdown at once, so that an instance no call ever reaches quits too.
        m_idle->count(0);
    }
    return std::nullopt;
}

void OutsideRequests::windowAsked()
{
    // The timer goes with Idle, and the call counters find their weak pointer expired from then
    // on. Later requests reset an empty pointer, which does nothing.
    m_idle.reset();
}

void OutsideRequests::launch(VelvixApp& app)
{
    m_app = &app;
    m_launchPending = m_request.serviceStart;
    if (m_launchPending) app.holdWindow();
    // The handler and m_app are in place before deliverPending(), because handle() uses both.
    m_handler = std::make_unique<EventHandler>(PPCenter::shared(), EventHandler::Options { &isSheetPresented, {} });
    lodrin::events::ApplicationObject& application = m_session->application();
    application.setHandler([this](const lodrin::events::ApplicationRequest& request) { handle(request); });
    application.deliverPending();
}

void OutsideRequests::handle(const lodrin::events::ApplicationRequest& request)
{
    // Cleared before the request is handled, so that a script waiting later does not ask for the
    // initial pane on top of what this request chose.
    m_launchPending = false;
    windowAsked();
    const EventDecision decision = decideEvent(request.event, isSheetPresented());
    // The launch request comes before the window is made; the focus goes where it goes in a new window.
    if (decision.call.kind == CenterCall::Kind::trustedKE && m_app->hasContentView())
        m_app->contentView().paneRequested(decision.call.pane);
    const int result = m_handler->handle(request.event, request.answer);
    m_app->bringWindowForward(request.activationToken);
    if (result != eventNotHandled || !isSheetPresented()) return;
    if (const auto url = requestedURL(request.event)) m_app->contentView().handleOpenURL(*url);
}

void OutsideRequests::attach(VelvixApp& app)
{
    m_app = &app;
    // The window is passed on as the QObject parent and deletes this object, so no pointer is
    // kept.
    new PaneSignposts(app.window(), app.contentView().paneView());
    PPCenter& center = PPCenter::shared();
    m_scriptingTarget = std::make_unique<CenterScriptingTarget>(center,
        CenterScriptingTarget::Options { &isSheetPresented, [&app] { return app.hasMainWindow(); },
            [this, &center] {
                // The exchange lets one waiting script ask for the initial pane. In a start that
                // was not by the bus, or after a first request, the flag is already false and
                // nothing is asked.
                if (std::exchange(m_launchPending, false)) center.makeInitialBundle();
            } });
    m_scripting.attach(*m_scriptingTarget);
    // These two callbacks do not pass through handle(), so they stop the idle countdown themselves
    // before the window comes up.
    m_desktopSearch.attach(SXIndexer::shared(), center,
        { [this, &app](const QString& text) {
             windowAsked();
             app.showSearch(text);
         },
            [this, &app] {
                windowAsked();
                app.bringWindowForward();
            } });
}

} // namespace tessary
