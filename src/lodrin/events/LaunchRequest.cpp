/*
 * Turns command line arguments into a request for at most one target, and that request into either
 * an event for this process or a D-Bus message for an instance already running. parse() returns
 * the request or an error text, and fromCommandLine() adds the activation token from the
 * environment. launchEvent() and forwardMessage() then translate the same kind and target for the
 * two routes.
 */
#include "lodrin/events/LaunchRequest.h"

#include "lodrin/events/ApplicationObject.h"
#include "lodrin/events/BusObject.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace lodrin::events {

namespace {

// "scheme:" at the start of an argument makes it a URL; anything else is a path.
bool looksLikeURL(const QString& argument)
{
    // A file name with a colon, such as "notes:today", counts as a URL; "./notes:today" does not,
    // because a scheme begins with a letter.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(argument).hasMatch();
}

QVariantMap platformData(const QString& activationToken)
{
    QVariantMap data;
    // Without a token the map stays empty, so the receiver never sees an empty token.
    if (!activationToken.isEmpty()) {
        data.insert(QStringLiteral("activation-token"), activationToken);
        data.insert(QStringLiteral("desktop-startup-id"), activationToken);
    }
    return data;
}

} // namespace

QString LaunchRequest::usage()
{
    return QStringLiteral("Usage: tessary [URL | FILE | --pane IDENTIFIER]");
}

std::variant<LaunchRequest, QString> LaunchRequest::parse(const QStringList& arguments, const QString& currentDirectory)
{
    LaunchRequest request;
    bool optionsEnded = false;
    // Each target passes through here, which keeps the rule of a single target and the limits in
    // one place. The request changes only after all checks have passed.
    auto setTarget = [&request](Kind kind, const QString& target) -> std::optional<QString> {
        if (request.kind != Kind::none) return QStringLiteral("Only one URL, file or pane can be opened at a time.");
        if (target.isEmpty()) return QStringLiteral("An empty argument names nothing to open.");
        // A file is measured as its encoded URL, where a space takes three characters ("%20").
        const qsizetype limit = kind == Kind::pane ? limits::maximumIdentifierLength : limits::maximumTextLength;
        if (target.size() > limit) return QStringLiteral("The argument is too long.");
        request.kind = kind;
        request.target = target;
        return std::nullopt;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        std::optional<QString> error;
        // Only the first "--" ends the options; a second one is taken as a file of that name. URLs
        // are still recognised afterwards.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && argument == QLatin1String("--service")) {
            request.serviceStart = true;
        } else if (!optionsEnded && argument == QLatin1String("--pane")) {
            if (i + 1 >= arguments.size()) return QStringLiteral("--pane needs a pane identifier.");
            // The next argument is taken whatever it looks like, so "--pane --service" names a
            // pane "--service". Advancing the index keeps it from being read again as an argument
            // of its own.
            error = setTarget(Kind::pane, arguments[++i]);
        } else if (!optionsEnded && argument.startsWith(QLatin1String("--pane="))) {
            // 7 is the length of "--pane="; with nothing after it the target is empty and
            // setTarget() refuses it.
            error = setTarget(Kind::pane, argument.mid(7));
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // A lone "-" does not come here and is treated as a file name.
            return QStringLiteral("Unknown option %1.").arg(argument);
        } else if (looksLikeURL(argument)) {
            const QUrl url(argument);
            // File URLs join the paths as Kind::file in encoded form; other URLs are kept exactly
            // as typed.
            if (url.isLocalFile()) {
                error = setTarget(Kind::file, url.toString(QUrl::FullyEncoded));
            } else {
                error = setTarget(Kind::url, argument);
            }
        } else if (!argument.isEmpty()) {
            // A file path, relative to the current folder unless it begins with "/" (QDir would also take
            // a leading ":" as the start of an absolute resource path).
            const QString absolute
                = argument.startsWith(QLatin1Char('/')) ? argument : currentDirectory + QLatin1Char('/') + argument;
            const QString path = QDir::cleanPath(absolute);
            error = setTarget(Kind::file, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        } else {
            // Passed on only to get the error for an empty argument, or the one for a second
            // target.
            error = setTarget(Kind::file, argument);
        }
        if (error) return *error;
    }
    // Tested after the loop, so it holds whichever of the two came first.
    if (request.serviceStart && request.kind != Kind::none)
        return QStringLiteral("--service takes no URL, file or pane.");
    return request;
}

std::variant<LaunchRequest, QString> LaunchRequest::fromCommandLine(const QStringList& arguments)
{
    auto parsed = parse(arguments, QDir::currentPath());
    // The token is read only for a request that parsed; an error text passes through unchanged.
    if (auto* request = std::get_if<LaunchRequest>(&parsed)) request->activationToken = environmentActivationToken();
    return parsed;
}

QString LaunchRequest::environmentActivationToken()
{
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty()) token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    // An oversized token is dropped rather than reported, so the start goes on without it.
    return token.size() <= limits::maximumTextLength ? token : QString();
}

std::optional<KEEvent> LaunchRequest::launchEvent() const
{
    // Must come before the switch: a service start has Kind::none and would otherwise open the
    // application.
    if (serviceStart) return std::nullopt;
    switch (kind) {
    case Kind::none:
        return KEEvent::openApplication();
    case Kind::pane:
        return KEEvent::openApplication(KEEvent::paneData(target));
    case Kind::url:
        return KEEvent::getURL(target);
    case Kind::file:
        return KEEvent::openDocuments({ target });
    }
    return std::nullopt;
}

QDBusMessage LaunchRequest::forwardMessage(const QString& busName, const QString& objectPath) const
{
    // serviceStart is not looked at below; such a request would be sent as "Activate", so a caller
    // has to tell it apart first.
    const QString& interface = ApplicationObject::interfaceName;
    const QVariantMap data = platformData(activationToken);
    QDBusMessage message;
    switch (kind) {
    case Kind::none:
        message = QDBusMessage::createMethodCall(busName, objectPath, interface, QStringLiteral("Activate"));
        message << data;
        break;
    case Kind::url:
    case Kind::file:
        message = QDBusMessage::createMethodCall(busName, objectPath, interface, QStringLiteral("Open"));
        message << QStringList { target } << data;
        break;
    case Kind::pane:
        message = QDBusMessage::createMethodCall(busName, objectPath, interface, QStringLiteral("ActivateAction"));
        // The list is wrapped in a QVariant so that it travels as one array argument between the
        // action name and the platform data.
        message << ApplicationObject::paneAction << QVariant::fromValue(QVariantList { target }) << data;
        break;
    }
    // The running instance answers; the bus must not start another one for it.
    message.setAutoStartService(false);
    return message;
}

} // namespace lodrin::events
