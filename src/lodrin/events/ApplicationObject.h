#pragma once
// The application's object on the session bus: the freedesktop application interface
// (org.freedesktop.Application) through which the desktop (a shell that activates a running
// application, a search provider's launch) and a second start of the application reach the running
// instance.
//
//   Activate(a{sv} platform-data)                     -> reopen application
//   Open(as uris, a{sv} platform-data)                -> get URL (the first URI), or open documents
//                                                        when the first URI is a "file" URL (every URI)
//   ActivateAction(s "pane", av [s identifier], a{sv}) -> reopen application naming the pane
//   ActivateAction(s "pane-<hex>", av [], a{sv})       -> the same, the pane named by the action: the
//                                                        desktop actions of Tessary's desktop entry,
//                                                        the dock beside the pane (a launcher's menu)
//
// While the launch is pending (a start by the bus, which has no launch event of its own), the first
// Activate or ActivateAction is the open-application event instead, and an Open is the launch.
// Nothing a caller sends marks a request as trusted. The dock beside a desktop action's pane is only
// reported (anybody may call the action) and grants nothing.
//
// Each call is checked (BusObject), turned into a KEEvent and handed to the handler in a later turn of
// the main loop, in the order the calls came. Requests that arrive before a handler is set wait for it.
// Activate and an Open of files are answered at once. ActivateAction and an Open of a link are answered
// once the handler says how the request ended (ApplicationRequest::answer): with no values when it was
// carried out, with the error refusedError and the reason when it was refused.
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/events/BusObject.h"
#include "lodrin/events/KEEvent.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace lodrin::events {

struct ApplicationRequest {
    KEEvent event;
    // The desktop's token for taking the focus (platform data "activation-token", else
    // "desktop-startup-id"); empty when none came.
    QString activationToken;
    // Set when the caller waits for the outcome (ActivateAction, an Open of a link): the handler calls it
    // once, with none when the request was carried out, else with the reason it was refused (one line).
    // A request dropped without an answer is answered with org.freedesktop.DBus.Error.Failed.
    std::function<void(const std::optional<QString>& refusal)> answer;
};

class ApplicationObject : public BusObject {
public:
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
    // The error of a request that the application refused; its message says why.
    static inline const QString refusedError = QStringLiteral("org.lodrin.events.Error.Refused");
    // The action that opens a pane by identifier.
    static inline const QString paneAction = QStringLiteral("pane");

    // The action that opens one pane without a parameter: "pane-" and the identifier's UTF-8 as
    // lower-case hex (names of desktop actions allow letters, digits and "-" only).
    static QString paneActionName(const QString& identifier);
    // Whether such an action names the pane: its action name gives the identifier back
    // (paneOfActionName). Only these get an action.
    static bool hasPaneActionName(const QString& identifier);
    // The pane of such an action name: an identifier that is not empty, holds no control character
    // (a desktop entry cannot carry one in its Exec line) and whose UTF-8 is at most
    // limits::maximumIdentifierLength bytes. None for any other name, another identifier, or one that
    // is not UTF-8 or does not come back as the same bytes (a byte order mark in front).
    static std::optional<QString> paneOfActionName(const QString& actionName);

    using Handler = std::function<void(const ApplicationRequest&)>;

    explicit ApplicationObject(CallerCheck callerCheck = {});
    ~ApplicationObject() override;

    // Requests received so far are handed over in a later turn.
    void setHandler(Handler handler);
    // Hands the requests received so far to the handler now, in order (the application's own launch
    // event, while launching begins); later ones come each in a later turn as usual.
    void deliverPending();
    // Queues a request of the process itself (its launch event) like one from the bus.
    void post(ApplicationRequest request);
    void setLaunchPending(bool pending) { m_launchPending = pending; }

private:
    void activate(const BusCall& call);
    void open(const BusCall& call);
    void activateAction(const BusCall& call);
    // Reads the platform data argument; answers InvalidArgs and gives none when it is malformed (and
    // LimitsExceeded when too many requests wait for the handler).
    std::optional<QString> activationToken(const BusCall& call, const QVariant& data);
    void scheduleDelivery();

    Handler m_handler;
    std::deque<ApplicationRequest> m_pending;
    bool m_deliveryScheduled = false;
    bool m_launchPending = false;
    // Last: ends first, before the other members go.
    dispatch::Lifetime m_lifetime;
};

} // namespace lodrin::events
