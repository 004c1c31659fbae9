#pragma once
// OutsideRequests: how other programs reach the application, put together for VelvixApp - one
// instance per login session (lodrin/events/SessionInstance.h), the event handler that turns the
// requests of the application interface into requests to the pane center (EventHandler.h), the
// desktop's search providers (DesktopSearch.h) and the scripting interface (ScriptingObject.h).
//
//   claim()   right after the application object, before anything heavy is built: reads the command
//             line, serves the bus objects (their calls wait) and owns the session's bus name - or
//             hands the request to the instance that runs, and the process ends without building the
//             pane center;
//   launch()  when launching begins (the pane center exists, the window not yet): installs the
//             handler and handles the launch event at once, so that the initial pane's extension
//             starts while the window is being built; later requests follow in the order they came,
//             each in a turn of its own;
//   attach()  once launching has ended: the search providers (over the search index) and scripts
//             (over the pane center) are answered; the calls that waited run.
//
// Every request of the application interface brings the window forward with its activation token
// (VelvixApp::bringWindowForward()); a pane request with the focus in the pane asked for
// (ContentView::paneRequested()). What the handler passes on is the application's own part: an
// open-application or reopen-application event has nothing more to do; a link or a file passed on
// while a sheet is open goes to the window's open-URL handler, which beeps and drops it.
//
// A start by the bus (--service) has no launch event: its first request of the application interface
// is the launch. Until then the window is kept back (answering the desktop's search shows nothing by
// itself; a picked search result brings it forward), and a script that has to wait for a pane asks
// the center for the initial pane, as an open-application event would. Nobody can quit such an
// instance that was never asked for its window (one started to be introspected or searched, or by a
// call that never came: refused, or dropped by the bus for a sender that left before the instance
// owned its name): once no call to its objects has come or been open for idleLimit (or
// TESSARY_IDLE_LIMIT_MS milliseconds when that is set), it quits as the Quit command does, ending its
// extension processes (once the pane center's start-up, which it then tells to wait for no first pane,
// is over, so that the caches it writes hold every pane).
//
// Script commands that wait for a first pane give up after 20 s, or after TESSARY_SCRIPT_WAIT_LIMIT_MS
// milliseconds when that is set and shorter.
//
// Main thread; one per process.
#include "tessary/app/events/CenterScriptingTarget.h"
#include "tessary/app/events/DesktopSearch.h"
#include "tessary/app/events/EventHandler.h"
#include "tessary/app/events/ScriptingObject.h"

#include "lodrin/events/SessionInstance.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class VelvixApp;

class OutsideRequests {
public:
    static constexpr std::chrono::milliseconds idleLimit { 10000 };

    OutsideRequests();
    ~OutsideRequests();
    OutsideRequests(const OutsideRequests&) = delete;
    OutsideRequests& operator=(const OutsideRequests&) = delete;

    // `arguments` without the program's name; `activationToken` the one the process was started with.
    // None: this process is the session's instance and goes on. Otherwise the status to end with: 0
    // when the request went to the instance that runs (a pane request: once that instance chose the
    // pane), 2 for arguments that cannot be understood, 1 when the running instance could not be
    // reached, 3 when it refused the pane request (each but 0 said on standard error).
    std::optional<int> claim(const QStringList& arguments, const QString& activationToken);

    // Needs claim() to have answered none. `app` outlives this object's requests.
    void launch(VelvixApp& app);
    void attach(VelvixApp& app);

private:
    struct Idle;

    void handle(const lodrin::events::ApplicationRequest& request);
    // The window was asked for: the instance stays.
    void windowAsked();

    lodrin::events::LaunchRequest m_request;
    DesktopSearch m_desktopSearch;
    ScriptingObject m_scripting;
    std::unique_ptr<lodrin::events::SessionInstance> m_session;
    std::unique_ptr<EventHandler> m_handler;
    std::unique_ptr<CenterScriptingTarget> m_scriptingTarget;
    VelvixApp* m_app = nullptr;
    // A start by the bus that no request has launched yet.
    bool m_launchPending = false;
    // A start by the bus until its window is asked for.
    std::shared_ptr<Idle> m_idle;
};

} // namespace tessary
