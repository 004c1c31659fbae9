#pragma once
// What a start of the application was asked to do, from its command line:
//
//   tessary                      open the application (a second start: bring the running one forward)
//   tessary URL                  open the URL ("x-kelvane.pravell:<pane>?<anchor>", a "file" URL, ...)
//   tessary PATH                 open a file (a pane bundle to install, a file a pane takes)
//   tessary --pane ID            open the pane with this identifier
//   tessary --service            started by the session bus to answer its calls: do nothing by itself
//
// A first start turns the request into its launch event; a second start sends it to the running
// instance as the matching call of the application interface (see SessionInstance).
#include "lodrin/events/KEEvent.h"

#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace lodrin::events {

struct LaunchRequest {
    enum class Kind { none, url, file, pane };

    Kind kind = Kind::none;
    // The URL as given, the file's absolute "file" URL, or the pane identifier.
    QString target;
    bool serviceStart = false;
    // The desktop's token that lets the instance that handles the request take the focus.
    QString activationToken;

    // The arguments after the program's name. An error text for arguments that cannot be understood.
    static std::variant<LaunchRequest, QString> parse(const QStringList& arguments, const QString& currentDirectory);
    // parse() with the current folder and environmentActivationToken().
    static std::variant<LaunchRequest, QString> fromCommandLine(const QStringList& arguments);
    // The activation token the process was started with: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID
    // (empty when neither is set or it is too long). Read it before the application object exists:
    // Qt's X11 platform takes DESKTOP_STARTUP_ID out of the environment when it starts.
    static QString environmentActivationToken();
    static QString usage();

    // What the first instance handles at launch: an open-application event (naming the pane when one
    // is asked for), a get-URL event or an open-documents event. None for a start by the bus.
    std::optional<KEEvent> launchEvent() const;
    // The call of org.freedesktop.Application that hands the request to the running instance:
    // Activate, Open or ActivateAction("pane", [ID]).
    QDBusMessage forwardMessage(const QString& busName, const QString& objectPath) const;

    bool operator==(const LaunchRequest&) const = default;
};

} // namespace lodrin::events
