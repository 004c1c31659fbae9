#include "OutsideRequests.h"

#include "ContentView.h"
#include "PaneSignposts.h"
#include "ToolbarManager.h"
#include "VelvixApp.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/search/SXIndexer.h"

#include "lodrin/ui/PerformanceTests.h"

#include <QDBusConnection>
#include <QDir>

#include <cstdio>

namespace tessary {

namespace {

std::chrono::milliseconds scriptWaitLimit()
{
    bool ok = false;
    const qint64 milliseconds = qEnvironmentVariableIntValue("TESSARY_SCRIPT_WAIT_LIMIT_MS", &ok);
    return ok ? std::chrono::milliseconds(milliseconds) : ScriptingObject::defaultWaitLimit;
}

void printError(const QString& text)
{
    std::fprintf(stderr, "tessary: %s\n", text.toLocal8Bit().constData());
}

bool isSheetPresented()
{
    return ToolbarManager::shared().isSheetPresented.get();
}

} // namespace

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
    if (const auto* error = std::get_if<QString>(&parsed)) {
        printError(*error);
        printError(LaunchRequest::usage());
        return 2;
    }
    m_request = std::get<LaunchRequest>(parsed);
    m_request.activationToken = activationToken;

    SessionInstance::Options options;
    options.objects = m_desktopSearch.objects();
    options.objects.append({ ScriptingObject::path, &m_scripting });
    SessionInstance::Start start = SessionInstance::start(m_request, options);
    if (start.role != SessionInstance::Role::primary) return endOfSecondStart(start);
    m_session = std::move(start.instance);
    return std::nullopt;
}

std::optional<int> OutsideRequests::forwardBeforeLaunch(int argc, char** argv, const QString& activationToken)
{
    using lodrin::events::LaunchRequest;
    using lodrin::events::SessionInstance;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    lodrin::ui::PerformanceTests::takeURLs(arguments);
    // Arguments it cannot read (the GUI application's own among them) and starts by the bus are left to
    // claim().
    auto parsed = LaunchRequest::parse(arguments, QDir::currentPath());
    auto* request = std::get_if<LaunchRequest>(&parsed);
    if (!request || request->serviceStart) return std::nullopt;
    request->activationToken = activationToken;
    // No application object yet (an application object made and ended here would leave the bus library
    // unable to serve a primary instance's objects), and a connection of its own, closed before the
    // application's default one is made.
    const QString name = QStringLiteral("tessary-forward");
    SessionInstance::Options options;
    options.connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    const std::optional<SessionInstance::Start> start = SessionInstance::forward(*request, options);
    options.connection.reset();
    QDBusConnection::disconnectFromBus(name);
    if (!start) return std::nullopt;
    return endOfSecondStart(*start);
}

int OutsideRequests::endOfSecondStart(const lodrin::events::SessionInstance::Start& start)
{
    using lodrin::events::SessionInstance;
    switch (start.role) {
    case SessionInstance::Role::primary:
    case SessionInstance::Role::forwarded:
        break;
    case SessionInstance::Role::refused:
        // The running instance has logged it; one line here says why.
        printError(start.error);
        break;
    case SessionInstance::Role::failed:
        AppLog::shared().error(start.error);
        printError(start.error);
        break;
    }
    return start.exitCode;
}

void OutsideRequests::launch(VelvixApp& app)
{
    m_app = &app;
    m_launchPending = m_request.serviceStart;
    if (m_launchPending) app.holdWindow();
    m_handler = std::make_unique<EventHandler>(PPCenter::shared(), EventHandler::Options { &isSheetPresented, {} });
    lodrin::events::ApplicationObject& application = m_session->application();
    application.setHandler([this](const lodrin::events::ApplicationRequest& request) { handle(request); });
    application.deliverPending();
}

void OutsideRequests::handle(const lodrin::events::ApplicationRequest& request)
{
    m_launchPending = false;
    const int result = m_handler->handle(request.event, request.answer);
    m_app->bringWindowForward(request.activationToken);
    if (result != eventNotHandled || !isSheetPresented()) return;
    if (const auto url = requestedURL(request.event)) m_app->contentView().handleOpenURL(*url);
}

void OutsideRequests::attach(VelvixApp& app)
{
    m_app = &app;
    new PaneSignposts(app.window(), app.contentView().paneView());
    PPCenter& center = PPCenter::shared();
    m_scriptingTarget = std::make_unique<CenterScriptingTarget>(center,
        CenterScriptingTarget::Options { &isSheetPresented, [&app] { return app.hasMainWindow(); },
            [this, &center] {
                if (std::exchange(m_launchPending, false)) center.makeInitialBundle();
            } });
    m_scripting.attach(*m_scriptingTarget);
    m_desktopSearch.attach(SXIndexer::shared(), center,
        { [&app](const QString& text) { app.showSearch(text); }, [&app] { app.bringWindowForward(); } });
}

} // namespace tessary
