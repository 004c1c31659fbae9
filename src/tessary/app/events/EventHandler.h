#pragma once
// The application's handler of inter-application events: every open request from outside (a second
// start, the desktop's application interface, a link opened with xdg-open) passes through it first.
//
// decideEvent() is the decision alone: the result code and the pane-center call an event asks for,
// with a sheet open on the main window or not. EventHandler::handle() logs the event, reports it to
// the analytics as a script event, decides, and makes the call: the open request in a later turn of
// the main loop (at once on the main thread while the center's sidebar is not ready: it then only waits
// there), the initial pane at once when on the main thread. What the handler passes on
// (eventNotHandled) is the toolkit's own part: an open-application event still launches the window,
// a reopen-application event brings it forward.
//
// A pane named by identifier (property data 'pref', alone or beside the marker 'ptru' or the dock) is
// a trusted open event: it reaches the pane center's handleTrustedKE(), where the administrator's
// policy and the panes the sidebar offers decide, and not the gate of links from outside (its senders
// are processes of the session's own user: the bus objects answer no other). Its sender may wait for
// the outcome. Links stay requests from outside with every check of a link; the marker is handed to
// the pane as data and grants nothing; a dock origin is only reported (the navigation's source).
#include "tessary/center/PPCenter.h"

#include "lodrin/events/KEEvent.h"
#include "lodrin/extensions/KEDescCodable.h"

#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// Result codes: the event was handled, or it goes on to the toolkit's ordinary handling.
inline constexpr int eventHandled = 0;
inline constexpr int eventNotHandled = -1708;

// The pane-center call an event asks for.
struct CenterCall {
    enum class Kind { none, openURL, trustedKE, makeInitialBundle };
    Kind kind = Kind::none;
    // openURL: the URL as its sender wrote it, the pass-through parameters. openURL and trustedKE: the
    // source (dock for a pane chosen in the dock).
    QString url;
    std::optional<lodrin::extensions::KEDescCodable> passThruParams;
    PPCenter::openURLSource source = PPCenter::openURLSource::url;
    // trustedKE: the pane identifier, and whether the event hands the pane arguments (the event
    // descriptor of its marker, in keDesc; none when it could not be wrapped).
    QString pane;
    bool withArguments = false;
    std::optional<lodrin::extensions::KEDescCodable> keDesc;

    bool operator==(const CenterCall&) const = default;
};

struct EventDecision {
    int result = eventNotHandled;
    CenterCall call;
    // A line for the log at info level, when the decision has one.
    QString note;
};

EventDecision decideEvent(const lodrin::events::KEEvent& event, bool sheetPresented);

// The URL an open request carries (the direct object's text, or the first document's) as its sender
// wrote it; none for other events, for one without text, and for the performance-test harness's
// scheme, whose URLs the application leaves alone. What the window's own open-URL handler receives
// when the handler passes the request on.
std::optional<QString> requestedURL(const lodrin::events::KEEvent& event);

// "x-kelvane.pravell:" and the pane identifier, percent-encoded.
QString ownSchemeURL(const QString& paneIdentifier);

class EventHandler {
public:
    struct ScriptEvent {
        std::optional<QString> eventClass;
        std::optional<QString> eventID;
        std::optional<QString> directObject;
    };
    struct Options {
        // Whether a sheet is open on the main window (the window's ToolbarManager.isSheetPresented).
        std::function<bool()> isSheetPresented;
        // Where script events are reported; the shared analytics when not given.
        std::function<void(const ScriptEvent&)> reportScriptEvent;
    };

    // The center is not owned; it outlives the handler.
    EventHandler(PPCenter& center, Options options);

    // `reply`, when given, learns how a pane request ended (PPCenter::TrustedKEReply); any other event
    // answers it at once: refused while a sheet is open (the request is passed on and goes nowhere),
    // else carried out.
    int handle(const lodrin::events::KEEvent& event, const PPCenter::TrustedKEReply& reply = {});

private:
    // Makes a pane-center call for an open request (EventHandler.cpp says when).
    void callCenter(std::function<void()> call);

    PPCenter& m_center;
    Options m_options;
};

} // namespace tessary
