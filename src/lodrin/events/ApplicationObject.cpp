/*
 * Turns calls on the application's bus interface into queued requests and hands them to one
 * handler on the main loop. Each bus method checks its arguments, obtains the activation token,
 * picks the event and posts it. Posting only queues; a scheduled turn, or a direct call to
 * deliverPending, empties the queue in order once a handler is set. A pending launch is used up by
 * the first valid call, which decides between an open and a reopen event. Pane identifiers also
 * travel inside action names as hex, and the encoder and decoder here must stay exact inverses.
 */
#include "lodrin/events/ApplicationObject.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include <QUrl>

#include <algorithm>

namespace lodrin::events {

namespace {

const log::Logger& logger()
{
    static const auto* l = new log::Logger("org.lodrin.events", "application");
    return *l;
}

const BusArgument kPlatformData { QStringLiteral("platform_data"), QStringLiteral("a{sv}") };

} // namespace

ApplicationObject::ApplicationObject(CallerCheck callerCheck)
    : BusObject(std::move(callerCheck))
{
    addInterface({ interfaceName,
        {
            { QStringLiteral("Activate"), { kPlatformData }, {}, [this](const BusCall& c) { activate(c); },
                QStringLiteral("Brings the application forward.") },
            { QStringLiteral("Open"), { { QStringLiteral("uris"), QStringLiteral("as") }, kPlatformData }, {},
                [this](const BusCall& c) { open(c); },
                QStringLiteral("Opens the first URI: a deep link, a pane file to install, a file a pane takes.") },
            { QStringLiteral("ActivateAction"),
                { { QStringLiteral("action_name"), QStringLiteral("s") },
                    { QStringLiteral("parameter"), QStringLiteral("av") }, kPlatformData },
                {}, [this](const BusCall& c) { activateAction(c); },
                QStringLiteral("The action \"pane\" with one string, a pane identifier, opens that pane; so does "
                               "\"pane-<the identifier's UTF-8 in hex>\" without a parameter. Answered once the "
                               "pane is chosen, or with org.lodrin.events.Error.Refused and the reason.") },
        } });
}

ApplicationObject::~ApplicationObject()
{
    // Ended by hand before any member is destroyed; deliverPending holds a token of this lifetime
    // to notice that a handler deleted the object.
    m_lifetime.end();
}

void ApplicationObject::setHandler(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_pending.empty()) scheduleDelivery();
}

void ApplicationObject::post(ApplicationRequest request)
{
    m_pending.push_back(std::move(request));
    if (m_handler) scheduleDelivery();
}

void ApplicationObject::deliverPending()
{
    // A handler may destroy this object, set another handler or post more: take one request at a time.
    const auto alive = m_lifetime.token();
    while (m_handler && !m_pending.empty()) {
        // The request leaves the queue before the handler runs, so a nested deliverPending cannot
        // deliver it twice.
        const ApplicationRequest request = std::move(m_pending.front());
        m_pending.pop_front();
        // A copy, because the handler may call setHandler and would otherwise destroy the function
        // that is still running.
        const Handler handler = m_handler;
        handler(request);
        // After a handler has deleted this object, even the loop condition would read freed
        // members.
        if (!alive.isAlive()) return;
    }
}

void ApplicationObject::scheduleDelivery()
{
    if (m_deliveryScheduled) return;
    m_deliveryScheduled = true;
    m_lifetime.mainAsync([this] {
        // Cleared before delivering, so that a post made by a handler can schedule again. If the
        // running loop has already taken that request, the extra turn finds an empty queue and
        // does nothing.
        m_deliveryScheduled = false;
        deliverPending();
    });
}

// Nullopt means the call has already been answered with an error and the caller must just return.
// An empty string is a success: no token came.
std::optional<QString> ApplicationObject::activationToken(const BusCall& call, const QVariant& data)
{
    // Only calls from the bus meet this limit; a request queued directly through post is not
    // counted against it beforehand.
    if (qsizetype(m_pending.size()) >= heldCallLimit) {
        call.fail(busError::limitsExceeded, QStringLiteral("Too many requests are waiting."));
        return std::nullopt;
    }
    const auto map = variantMap(data);
    if (!map) {
        call.fail(busError::invalidArgs, QStringLiteral("The platform data is malformed or too large."));
        return std::nullopt;
    }
    // The order is the preference. An empty value or one that is not a string is passed over, so
    // the second key can still supply the token.
    for (const char* key : { "activation-token", "desktop-startup-id" }) {
        const QVariant value = map->value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) return value.toString();
    }
    return QString();
}

void ApplicationObject::activate(const BusCall& call)
{
    const auto token = activationToken(call, call.arguments().value(0));
    if (!token) return;
    // Taken only after the checks have passed: a rejected call leaves the launch pending for the
    // next one.
    const bool launch = std::exchange(m_launchPending, false);
    logger().write(log::Level::Info, "Activate from %{public}s", { call.sender().toStdString() });
    post({ launch ? KEEvent::openApplication() : KEEvent::reopenApplication(), *token });
    call.reply();
}

void ApplicationObject::open(const BusCall& call)
{
    const QVariantList args = call.arguments();
    const auto uris = textList(args.value(0), limits::maximumListLength, limits::maximumTextLength);
    if (!uris || uris->isEmpty()) {
        call.fail(busError::invalidArgs,
            QStringLiteral("Open takes 1 to %1 URIs of at most %2 characters each.")
                .arg(limits::maximumListLength)
                .arg(limits::maximumTextLength));
        return;
    }
    const auto token = activationToken(call, args.value(1));
    if (!token) return;
    m_launchPending = false;
    logger().write(log::Level::Info, "Open (%ld URIs) from %{public}s",
        { std::int64_t(uris->size()), call.sender().toStdString() });
    const QUrl first(uris->first());
    // The first URI alone decides. A list that starts with a file is passed on whole, while after
    // a leading link the other URIs are ignored. A bare path such as "/tmp/a" has no file scheme
    // and so counts as a link.
    if (first.isLocalFile()) {
        post({ KEEvent::openDocuments(*uris), *token });
        call.reply();
        return;
    }
    // A link is answered once the application has decided: one that opens nothing is not reported as
    // opened.
    post({ KEEvent::getURL(uris->first()), *token, [call](const std::optional<QString>& refusal) {
              // Runs after open has returned, which is why the lambda holds its own copy of the
              // call.
              if (refusal) {
                  call.fail(refusedError, *refusal);
              } else {
                  call.reply();
              }
          } });
}

QString ApplicationObject::paneActionName(const QString& identifier)
{
    // For example, "ab" has the bytes 61 and 62 and gives "pane-6162".
    return paneAction + QLatin1Char('-') + QString::fromLatin1(identifier.toUtf8().toHex());
}

// Also false for an empty identifier, one with a control character and one whose UTF-8 is too
// long, since the decoder refuses them all.
bool ApplicationObject::hasPaneActionName(const QString& identifier)
{
    // By construction: an identifier that its action name does not give back (a lone surrogate, which
    // UTF-8 cannot carry) would have the action of another.
    return paneOfActionName(paneActionName(identifier)) == identifier;
}

std::optional<QString> ApplicationObject::paneOfActionName(const QString& actionName)
{
    const QString prefix = paneAction + QLatin1Char('-');
    if (!actionName.startsWith(prefix)) return std::nullopt;
    const QString hex = actionName.mid(prefix.size());
    // Two digits stand for one byte, hence the even length and the doubled limit. The limit
    // therefore counts bytes here, but characters where "pane" takes its parameter.
    if (hex.isEmpty() || hex.size() % 2 != 0 || hex.size() > 2 * limits::maximumIdentifierLength) return std::nullopt;
    for (const QChar c : hex) {
        // Upper-case digits are refused so that one identifier has exactly one action name.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::nullopt;
    }
    const QByteArray utf8 = QByteArray::fromHex(hex.toLatin1());
    // Decoding replaces invalid bytes instead of failing: "pane-ff" would yield U+FFFD, which
    // encodes to ef bf bd. The comparison below catches that.
    const QString identifier = QString::fromUtf8(utf8);
    // Not UTF-8, or not the same bytes again (a byte order mark in front is dropped): no pane identifier.
    if (identifier.toUtf8() != utf8) return std::nullopt;
    if (std::any_of(
            identifier.cbegin(), identifier.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return std::nullopt;
    return identifier;
}

void ApplicationObject::activateAction(const BusCall& call)
{
    const QVariantList args = call.arguments();
    // Room for the longest valid name: the action, one hyphen and two digits for each byte.
    const auto name = text(args.value(0), paneAction.size() + 1 + 2 * limits::maximumIdentifierLength);
    // "pane" takes the identifier as its one parameter; a desktop action names its pane and takes none.
    std::optional<QString> identifier;
    bool desktopAction = false;
    if (name && *name == paneAction) {
        const auto parameter = variantList(args.value(1), 1);
        if (parameter && parameter->size() == 1) identifier = text(parameter->first(), limits::maximumIdentifierLength);
    } else if (name && variantList(args.value(1), 0)) {
        identifier = paneOfActionName(*name);
        desktopAction = true;
    }
    // Every malformed form ends up here, because an unknown name, a wrong parameter list or
    // undecodable hex leaves the identifier unset.
    if (!identifier || identifier->isEmpty()) {
        call.fail(busError::invalidArgs,
            QStringLiteral("The action \"%1\" takes one pane identifier of 1 to %2 characters; an action "
                           "\"%1-<identifier in hex>\" takes none.")
                .arg(paneAction)
                .arg(limits::maximumIdentifierLength));
        return;
    }
    const auto token = activationToken(call, args.value(2));
    if (!token) return;
    const bool launch = std::exchange(m_launchPending, false);
    logger().write(log::Level::Info, "Pane action from %{public}s", { call.sender().toStdString() });
    // A desktop action is a choice in the launcher's menu, the dock's.
    const Descriptor data = desktopAction ? KEEvent::dockPaneData(*identifier) : KEEvent::paneData(*identifier);
    // Answered once the application has decided: a refused pane is not reported as opened.
    post({ launch ? KEEvent::openApplication(data) : KEEvent::reopenApplication(data), *token,
        [call](const std::optional<QString>& refusal) {
            // A captured copy keeps the call answerable until the handler decides, in a later
            // turn.
            if (refusal) {
                call.fail(refusedError, *refusal);
            } else {
                call.reply();
            }
        } });
}

} // namespace lodrin::events
