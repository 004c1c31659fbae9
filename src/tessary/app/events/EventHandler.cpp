#include "EventHandler.h"

#include "tessary/diagnostics/Analytics.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QUrl>

namespace tessary {

using lodrin::events::Descriptor;
using lodrin::events::KEEvent;
namespace code = lodrin::events::code;

namespace {

const QString kOwnScheme = QStringLiteral("x-kelvane.pravell");
// The performance-test harness's scheme: its URLs are the toolkit's to handle.
const QString kTestScheme = QStringLiteral("qlntest");
// Why a pane request goes nowhere while a sheet is open on the main window.
const QString kSheetOpen = QStringLiteral("the settings window has a dialog open");

bool isOpenRequest(const KEEvent& event)
{
    return event.is(code::coreEvents, code::openDocuments) || event.is(code::getURL, code::getURL);
}

bool isApplicationRequest(const KEEvent& event)
{
    return event.is(code::coreEvents, code::openApplication) || event.is(code::coreEvents, code::reopenApplication);
}

EventDecision passOn()
{
    return {};
}

EventDecision openURL(const QString& url, std::optional<lodrin::extensions::KEDescCodable> passThruParams,
    PPCenter::openURLSource source, QString note = {})
{
    return { eventHandled, { CenterCall::Kind::openURL, url, std::move(passThruParams), source }, std::move(note) };
}

EventDecision openRequest(const KEEvent& event)
{
    const auto text = requestedURL(event);
    if (!text) return passOn();
    const QUrl url(*text);
    if (!url.isValid()) return passOn();
    if (event.directObject->isList()) {
        // The first document; the others are ignored. Each is a file's URL.
        if (!url.isLocalFile()) return passOn();
        std::optional<lodrin::extensions::KEDescCodable> wrapper;
        if (event.propertyData && event.propertyData->type() == code::trustedMarker)
            wrapper = event.propertyData->wrapped();
        return openURL(*text, std::move(wrapper), PPCenter::openURLSource::url);
    }
    const bool fromDock = event.propertyData && event.propertyData->type() == code::dock;
    return openURL(*text, std::nullopt, fromDock ? PPCenter::openURLSource::dock : PPCenter::openURLSource::url);
}

EventDecision initialPane(const KEEvent& event)
{
    if (event.eventID == code::reopenApplication) return passOn();
    return { eventNotHandled, { CenterCall::Kind::makeInitialBundle }, QString() };
}

// A pane named by identifier: a trusted open event, with arguments when the event carried a list.
EventDecision paneRequest(const QString& identifier, bool withArguments,
    std::optional<lodrin::extensions::KEDescCodable> keDesc, const QString& note)
{
    CenterCall call { CenterCall::Kind::trustedKE };
    call.pane = identifier;
    call.withArguments = withArguments;
    call.keDesc = std::move(keDesc);
    return { eventHandled, std::move(call), note + identifier };
}

EventDecision applicationRequest(const KEEvent& event)
{
    if (!event.propertyData) return initialPane(event);
    const Descriptor& data = *event.propertyData;
    if (data.type() == code::pane) {
        const auto identifier = data.text();
        if (!identifier || identifier->isEmpty()) return initialPane(event);
        return paneRequest(*identifier, false, std::nullopt, QStringLiteral("Trusted KE for "));
    }
    if (!data.isList() || data.items().size() != 2) return initialPane(event);

    std::optional<QString> identifier;
    std::optional<Descriptor> marker;
    bool fromDock = false;
    for (const Descriptor& item : data.items()) {
        if (item.type() == code::pane) {
            identifier = item.text();
            if (!identifier) return initialPane(event);
        } else if (item.type() == code::trustedMarker) {
            marker = item;
        } else if (item.type() == code::dock) {
            fromDock = true;
        }
    }
    if (!identifier || identifier->isEmpty()) return initialPane(event);
    if (fromDock && !marker) {
        // A pane chosen in the dock: the pane alone, its origin reported.
        EventDecision decision = paneRequest(*identifier, false, std::nullopt, QStringLiteral("Trusted KE for "));
        decision.call.source = PPCenter::openURLSource::dock;
        return decision;
    }
    // Without a marker the pane receives an empty descriptor.
    return paneRequest(
        *identifier, true, marker.value_or(Descriptor()).wrapped(), QStringLiteral("Trusted KE with 'ptru' for "));
}

} // namespace

std::optional<QString> requestedURL(const KEEvent& event)
{
    if (!isOpenRequest(event) || !event.directObject) return std::nullopt;
    const Descriptor& direct = *event.directObject;
    std::optional<QString> text;
    if (!direct.isList()) {
        text = direct.text();
    } else if (!direct.items().isEmpty()) {
        text = direct.items().first().text();
    }
    if (text && QUrl(*text).scheme() == kTestScheme) return std::nullopt;
    return text;
}

QString ownSchemeURL(const QString& paneIdentifier)
{
    return kOwnScheme + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(paneIdentifier));
}

EventDecision decideEvent(const KEEvent& event, bool sheetPresented)
{
    if (sheetPresented) return passOn();
    if (isOpenRequest(event)) return openRequest(event);
    if (isApplicationRequest(event)) return applicationRequest(event);
    return passOn();
}

EventHandler::EventHandler(PPCenter& center, Options options)
    : m_center(center)
    , m_options(std::move(options))
{
    if (!m_options.reportScriptEvent) {
        m_options.reportScriptEvent = [](const ScriptEvent& event) {
            Analytics::shared().postScriptEvent(event.eventClass, event.eventID, event.directObject);
        };
    }
}

void EventHandler::callCenter(std::function<void()> call)
{
    // Until its sidebar is ready the center keeps an open request in its waiting slot, which every step
    // of start-up replays: handed over at once, the request is there before the first step. In a later
    // turn it could come after it and look for a pane that a later step offers (an extension's items),
    // find nothing and leave a launch without a pane and without its window.
    if (lodrin::dispatch::isMainThread() && !m_center.sidebarIsReady())
        call();
    else
        lodrin::dispatch::mainAsync(std::move(call));
}

int EventHandler::handle(const KEEvent& event, const PPCenter::TrustedKEReply& reply)
{
    auto& log = AppLog::shared();
    log.info(QString());
    log.log(QStringLiteral("eventID ") + QString::number(event.eventID));
    m_options.reportScriptEvent({ lodrin::events::typeText(event.eventClass), lodrin::events::typeText(event.eventID),
        event.directObject ? std::optional<QString>(lodrin::events::typeText(event.directObject->type()))
                           : std::nullopt });

    const bool sheetPresented = m_options.isSheetPresented && m_options.isSheetPresented();
    if (sheetPresented && (isOpenRequest(event) || isApplicationRequest(event)))
        log.debug(QStringLiteral("-- ignoring event because a sheet is open"));

    EventDecision decision = decideEvent(event, sheetPresented);
    if (!decision.note.isEmpty()) log.info(decision.note);
    CenterCall& call = decision.call;
    // A pane request and a link are answered by the center once it has decided.
    if (reply && call.kind != CenterCall::Kind::trustedKE && call.kind != CenterCall::Kind::openURL) {
        if (sheetPresented) {
            log.error(QStringLiteral("Not opening a pane: ") + kSheetOpen);
            reply(kSheetOpen);
        } else {
            reply(std::nullopt);
        }
    }
    // The center logs a refusal when it has somebody to tell.
    const PPCenter::TrustedKEReply told = reply ? reply : [](const std::optional<QString>&) {};
    switch (call.kind) {
    case CenterCall::Kind::none:
        break;
    case CenterCall::Kind::trustedKE: {
        const OpenBundleArgumentsRef arguments = call.withArguments
            ? std::make_shared<OpenBundleArguments>(std::nullopt, std::nullopt, call.keDesc)
            : nullptr;
        callCenter([center = &m_center, pane = call.pane, arguments, told, source = call.source] {
            center->handleTrustedKE(pane, arguments, told, source);
        });
        break;
    }
    case CenterCall::Kind::openURL:
        callCenter(
            [center = &m_center, call, told] { center->openURL(call.url, call.passThruParams, call.source, told); });
        break;
    case CenterCall::Kind::makeInitialBundle:
        if (lodrin::dispatch::isMainThread()) {
            m_center.makeInitialBundle();
        } else {
            log.error(QStringLiteral("Not a main thread?"));
            lodrin::dispatch::mainAsync([center = &m_center] { center->makeInitialBundle(); });
        }
        break;
    }
    return decision.result;
}

} // namespace tessary
