// Trusted open events: an inter-application open event that names a pane by identifier.
//
// The pane selected is reported to the analytics as a navigation by the event's source: the clicks the
// user makes in it then count for it.
//
// The sender may wait for the outcome (a second start of the application does): a pane selected, or
// the notice of a pane the administrator turned off shown, is carried out; an identifier that names
// no pane the sidebar offers is refused with the reason, during start-up once every step of it has
// answered without bringing the pane. A refusal is logged at error level.
#include "PPCenter.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include <QScopeGuard>

namespace tessary {

namespace {
const QString kFollowUpExtension = QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension");

void answer(const PPCenter::TrustedKEReply& reply)
{
    if (reply) reply(std::nullopt);
}
} // namespace

bool PPCenter::handleTrustedKE(const QString& open, const OpenBundleArgumentsRef& arguments)
{
    return handleTrustedKE(open, arguments, nullptr);
}

bool PPCenter::handleTrustedKE(
    const QString& open, const OpenBundleArgumentsRef& arguments, const TrustedKEReply& reply, openURLSource source)
{
    auto& log = AppLog::shared();
    log.info(QString());
    if (!m_sidebarIsReady) {
        m_pendingTrustedKE = PendingTrustedKE { open, arguments, takeWaitingTrustedKE(open, reply), source };
        return false;
    }
    log.log(QStringLiteral("requested BundleID ") + open);
    // Whatever comes of the event, at a first start the initial pane comes up where it loads no pane, also
    // when it is left waiting for a later step of start-up; but not again for a replay that waits on.
    const bool replay = m_pendingTrustedKE && m_pendingTrustedKE->identifier == open;
    const auto initialPane = qScopeGuard([this, open, replay] {
        const bool waits = m_pendingTrustedKE && m_pendingTrustedKE->identifier == open;
        if (!replay || !waits) showInitialPaneIfNoneLoads();
    });

    // The pane that stands for the identifier: the registered pane as the list of available panes
    // shows it; failing that (only for identifiers nobody registered) the pane whose identifier begins
    // it, then the host of a personality identifier.
    SettingsBundleRef found;
    if (const SettingsBundleRef registered = m_ppBundleMap.value(open)) {
        found = availablePane(registered);
    } else {
        if (hostIdentifier(open) == kFollowUpExtension) {
            refuseTrustedKE(open, reply, trustedKENotFoundReason(open));
            return false;
        }
        found = availablePane(bundle(std::optional<QString>(open), true));
        if (!found) {
            // A composite identifier names a personality pane, one of its host's rows: once start-up is
            // complete (the host has answered) the host stands in for a row it did not bring.
            const auto host = hostIdentifierIfComposite(open);
            if (host && m_startUpIsComplete.get()) {
                const SettingsBundleRef hostPane = m_ppBundleMap.value(*host);
                // Only a host that publishes personality panes stands in for one. Any other pane the
                // sidebar does not offer (an extension whose availability check said no) is not offered
                // this way either.
                if (hostPane && hostPane->publishesPersonalityPanes()) found = hostPane;
            }
        }
    }

    if (found) {
        const TrustedKEReply done = takeWaitingTrustedKE(open, reply);
        // A pane turned off shows its notice: that is the answer to the request.
        if (!isSelectable(found->identifier)) {
            answer(done);
            return false;
        }
        setPane(found, true);
        select(found->identifier, arguments);
        reportNavigation(source, found->identifier);
        answer(done);
        return true;
    }

    const auto container = containerBundleID(open);
    if (!container) {
        // Until start-up is complete its later steps may still bring the pane (the legacy panes, a
        // host's rows, a conditional extension's answer): the event waits for them in the slot, as one
        // that came before the sidebar was ready does (a replay waits on, and the last try refuses it).
        if (!m_startUpIsComplete.get()) {
            m_pendingTrustedKE = PendingTrustedKE { open, arguments, takeWaitingTrustedKE(open, reply), source };
            return false;
        }
        refuseTrustedKE(open, reply, trustedKENotFoundReason(open));
        return false;
    }
    const TrustedKEReply done = takeWaitingTrustedKE(open, reply);
    if (!isSelectable(*container)) {
        answer(done);
        return false;
    }
    if (const SettingsBundleRef pane = m_ppBundleMap.value(*container)) setPane(pane, true);
    select(open, arguments);
    reportNavigation(source, open);
    answer(done);
    return true;
}

PPCenter::TrustedKEReply PPCenter::takeWaitingTrustedKE(const QString& open, const TrustedKEReply& reply)
{
    if (!m_pendingTrustedKE) return reply;
    PendingTrustedKE waiting = std::move(*m_pendingTrustedKE);
    m_pendingTrustedKE.reset();
    if (waiting.identifier != open) {
        refuseTrustedKE(waiting.identifier, waiting.reply,
            QStringLiteral("a later request took the place of the request for ") + waiting.identifier);
        return reply;
    }
    if (!waiting.reply) return reply;
    if (!reply) return waiting.reply;
    return [first = std::move(waiting.reply), second = reply](const std::optional<QString>& refusal) {
        first(refusal);
        second(refusal);
    };
}

void PPCenter::refuseTrustedKE(const QString& open, const TrustedKEReply& reply, const QString& reason)
{
    if (!reply) return;
    AppLog::shared().error(QStringLiteral("Not opening ") + open + QStringLiteral(": ") + reason);
    reply(reason);
}

QString PPCenter::trustedKENotFoundReason(const QString& open) const
{
    if (m_ppBundleMap.contains(open) || m_ppDisabledBundleMap.contains(open)
        || m_ppBundleMap.contains(hostIdentifier(open).value_or(open)))
        return QStringLiteral("the pane ") + open + QStringLiteral(" is not offered");
    return QStringLiteral("no pane has the identifier ") + open;
}
} // namespace tessary
